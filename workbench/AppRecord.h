#pragma once
// One enterprise app as an "open" command carries it and as its tab keeps it, and the
// rule that says which pages may speak for it. A plain value, used on the GUI thread.

#include <QString>

class QJsonObject;
class QUrl;

namespace velmora {

struct AppRecord {
    QString enterpriseId;
    QString appId;
    QString name; // tab text, tooltip and the authorisation dialog
    QString icon; // URL of the app's icon
    QString url;  // the start page
    bool authorized = false;

    // Reads the members of an "open" command's "data"; members of another JSON type read
    // as empty or false.
    static AppRecord fromJson(const QJsonObject &data);

    // enterpriseId + "." + appId: at most one tab per key.
    QString key() const;

    // True when pageUrl has the scheme, host and port of the start page: only such pages
    // may ask for this app's authorisation or receive its answer.
    bool servesOrigin(const QUrl &pageUrl) const;
};

} // namespace velmora
