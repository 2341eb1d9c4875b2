#pragma once
// Announcements of the HTTP layer: a token renewal failed.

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
