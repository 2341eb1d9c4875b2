#pragma once
// Announcements of the HTTP layer: a token renewal failed, emitted on "HTTP Control
// Thread". One instance, made on first use and never freed, so instance() always hands out
// a live object; it owns no thread and has no slots, so the thread it happens to belong to
// plays no part.

#include <QObject>

namespace velmora {

class HttpSignals : public QObject {
    Q_OBJECT
public:
    static HttpSignals *instance();

signals:
    void tokenRefreshError();

private:
    HttpSignals() = default;
};

} // namespace velmora
