#pragma once
// The front of the HTTP layer, in the thread "HTTP Control Thread": it numbers requests,
// sets their headers, holds the token state, hands prepared requests to the dispatcher
// (in "HTTP Dispatch Thread") and delivers every outcome, once, to its callback.
//
// Tokens: the access token goes only over HTTPS and only to the service's own servers (the
// account, IM and service origins of ServerInfo): a token-bound request over plain HTTP is
// refused at once, one to any other host is sent without the token. A token-bound request
// is refused at once while no access token is held. A request that the server rejects
// (401) under the current token triggers one synchronous renewal; every request rejected
// under an older token is sent again with the new one. A failed renewal is announced on
// HttpSignals::tokenRefreshError().
//
// Lifetime: one instance, never freed (keptServiceInstance); it owns both threads, which
// it starts at creation and its shutdown hook stops and joins when the application object
// goes. The dispatcher and its network manager are freed in their own thread as it ends,
// so no thread of the manager outlives the stop. The controller holds every request from
// the moment it is taken until its outcome was delivered; the stop frees those it still
// holds (in flight, or handed on to a thread that never got to them), and their callbacks
// never run. A request taken after the stop is dropped with a warning: its worker is freed
// and its callback never runs.

#include "HttpDispatcher.h"
#include "app/ServiceInstance.h"

#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

class QFile;
class QNetworkReply;
class QNetworkRequest;

namespace velmora {

class HttpWorker;

class HttpController : public QObject {
    Q_OBJECT
public:
    static HttpController *instance();
    ~HttpController() override;

    // The shutdown hook: ends the control thread, then the dispatch thread, which frees the
    // dispatcher as it ends, waits for both, then frees the pool's idle workers and every
    // request still taken and not delivered, without calling its callback. Main thread.
    void stop();

    // Take a request for sending; callable from any thread.
    void get(HttpWorker *worker);
    void post(HttpWorker *worker);
    void put(HttpWorker *worker);
    void deleteResource(HttpWorker *worker);
    void download(HttpWorker *worker, QFile *file);
    // The caller's abort of a request taken; does nothing once stopped, when the worker
    // may be gone. Any thread.
    void abort(HttpWorker *worker);
    // Requests taken and not yet delivered (nor freed by the stop).
    int takenCount() const;

    void setUserAgent(const QString &clientId);
    QString userAgent() const;

    // Stores both tokens of a login and starts a new token generation.
    void setTokens(const QString &accessToken, const QString &refreshToken);
    int currentTokenGeneration() const;
    bool hasAccessToken() const;
    bool hasRefreshToken() const;

    // False, with the outcome already on its way to delivery, for a token-bound request
    // while no access token is held.
    bool checkToken(HttpWorker *worker);
    void setAuthorization(QNetworkRequest &request) const;
    void prepareRequest(int method, HttpWorker *worker);
    // Synchronous renewal of the access token, in the control thread.
    bool refreshToken();
    bool parseRefreshReply(QNetworkReply *reply);

    // Null once stopped.
    HttpDispatcher *httpDispatcher() const;
    QThread *httpControlThread() { return &controlThread; }
    QThread *httpDispatchThread() { return &dispatchThread; }

public slots:
    // Signing out: both tokens go, so nothing is sent with the old token any more.
    void logout();
    void handleProgress(velmora::HttpWorker *worker, int64_t recvd, int64_t total);
    void handleReply(velmora::HttpWorker *worker);
    // The re-send rule without delivery: true when the worker was sent again.
    bool handleUnauthReply(velmora::HttpWorker *worker);

signals:
    void connectPrepared(QUrl *url);
    void getPrepared(velmora::HttpWorker *worker);
    void postPrepared(velmora::HttpWorker *worker);
    void putPrepared(velmora::HttpWorker *worker);
    void deletePrepared(velmora::HttpWorker *worker);
    void downloadPrepared(velmora::HttpWorker *worker, QFile *file);

private:
    HttpController();
    friend HttpController *keptServiceInstance<HttpController>();

    void take(int method, HttpWorker *worker, QFile *file = nullptr);
    // Refuses, like checkToken, a token-bound request to a URL that is not HTTPS; one to a
    // host outside the service's servers goes on without the token.
    bool checkTransport(HttpWorker *worker);
    void refuse(HttpWorker *worker, int error, int status);
    void emitPrepared(HttpWorker *worker, QFile *file = nullptr);
    bool resend(HttpWorker *worker);
    void deliver(HttpWorker *worker);
    // Frees the requests still taken; only once both threads have ended.
    void freeTaken();

    // Held for reading while a request is handed on, for writing while the stop begins.
    mutable QReadWriteLock stopLock;
    bool stopped = false;
    mutable QMutex takenLock;
    QSet<HttpWorker *> taken;
    mutable QReadWriteLock tokenLock;
    int tokenGeneration = 0;
    QString accessToken;
    QString refreshTokenValue;
    QString agent;
    QThread controlThread;
    QThread dispatchThread;
    HttpDispatcher *dispatcher; // lives in the dispatch thread, freed as it ends
    std::atomic<quint64> sequence{0};
};

} // namespace velmora
