#pragma once
// The workbench host's service: it sends the signed-in user's access token with its app
// store requests. Login hands it every new access token. Callable from any thread; the
// token is guarded by a mutex. Nothing here can fail.

#include <QMutex>
#include <QObject>
#include <QString>

namespace velmora {

class WorkBenchService : public QObject {
    Q_OBJECT
public:
    static WorkBenchService *instance();

    void setAccessToken(const QString &token);
    QString accessToken() const;

private:
    WorkBenchService() = default;

    mutable QMutex m_mutex;
    QString m_accessToken;
};

} // namespace velmora
