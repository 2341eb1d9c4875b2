/*
 * Takes a request from the calling thread, stamps it with a number, start time and headers, and
 * passes it by queued signal to the dispatcher, whose replyReady signal brings it back to
 * handleReply() in the control thread. There it is either sent once more after a token rejection
 * or handed to its callback and released to the pool. Refusals made before sending come back by
 * the same signal, so callers see one path for outcomes. stopLock keeps the hand-over apart from
 * shutdown, takenLock guards the set of undelivered workers, and tokenLock guards the tokens,
 * their generation and the user agent.
 */
#include "HttpController.h"

#include "ApiPaths.h"
#include "HttpSignals.h"
#include "HttpWorker.h"
#include "HttpWorkerPool.h"
#include "ServerInfo.h"
#include "TokenRenewal.h"
#include "UserAgent.h"
#include "app/AppSignals.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QReadLocker>
#include <QWriteLocker>

namespace velmora {

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A missing port counts as 443, so a URL without a port equals one that spells out 443. Scheme,
// host and port must all match; the path plays no part.
bool sameOrigin(const QUrl &url, const QUrl &base)
{
    return url.scheme() == base.scheme() && url.host() == base.host() && url.port(443) == base.port(443);
}

// The account, IM and service servers: the only hosts that see the access token.
bool isServiceOrigin(const QUrl &url)
{
    const ServerInfo &info = ServerInfo::instance();
    for (const QString &base : {info.accountUrl(), info.imUrl(), info.serviceUrl()}) {
        // checkTransport() has let only https URLs through by now, so a server configured with
        // another scheme never matches.
        if (sameOrigin(url, QUrl(base)))
            return true;
    }
    return false;
}

// A request without a device keeps its body as bytes in the payload, which can be sent any number
// of times. A sequential device, such as a pipe, cannot seek back to its start.
bool isRewindable(const HttpWorker *worker)
{
    const QIODevice *device = worker->payload.device;
    return !device || !device->isSequential();
}

} // namespace

HttpController *HttpController::instance()
{
    return keptServiceInstance<HttpController>();
}

HttpController::HttpController()
    : dispatcher(new HttpDispatcher)
{
    // Queued connections look up argument types by name, and the progress signal carries int64_t.
    qRegisterMetaType<int64_t>("int64_t");
    controlThread.setObjectName(QStringLiteral("HTTP Control Thread"));
    dispatchThread.setObjectName(QStringLiteral("HTTP Dispatch Thread"));
    moveToThread(&controlThread);
    dispatcher->moveToThread(&dispatchThread);
    // Deferred deletes are still run in a thread that has emitted finished.
    connect(&dispatchThread, &QThread::finished, dispatcher, &QObject::deleteLater, Qt::DirectConnection);
    HttpWorkerPool::instance().setWorkerThread(&dispatchThread);
    controlThread.start(QThread::InheritPriority);
    dispatchThread.start(QThread::InheritPriority);

    // The controller lives in the control thread, so a sign-out emitted in another thread is
    // queued and clears the tokens there.
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &HttpController::logout);
    // Always queued, also when a request is taken in the thread of its receiver: an
    // outcome is never delivered inside the call that sent it.
    connect(this, &HttpController::connectPrepared, dispatcher, &HttpDispatcher::doConnect, Qt::QueuedConnection);
    connect(this, &HttpController::getPrepared, dispatcher, &HttpDispatcher::doGet, Qt::QueuedConnection);
    connect(this, &HttpController::postPrepared, dispatcher, &HttpDispatcher::doPost, Qt::QueuedConnection);
    connect(this, &HttpController::putPrepared, dispatcher, &HttpDispatcher::doPut, Qt::QueuedConnection);
    connect(this, &HttpController::deletePrepared, dispatcher, &HttpDispatcher::doDelete, Qt::QueuedConnection);
    connect(this, &HttpController::downloadPrepared, dispatcher, &HttpDispatcher::doDownload, Qt::QueuedConnection);
    connect(dispatcher, &HttpDispatcher::progressReady, this, &HttpController::handleProgress, Qt::QueuedConnection);
    connect(dispatcher, &HttpDispatcher::replyReady, this, &HttpController::handleReply, Qt::QueuedConnection);
}

HttpController::~HttpController()
{
    stop();
}

// Must not be called from either of the two threads, since it waits for both to end.
void HttpController::stop()
{
    {
        // Waits for every take() under way; later ones see the flag and drop their request. The
        // lock is given up before the waits below, because a callback running in the control
        // thread may itself send a request, and would block on this lock while wait() waits for
        // that thread.
        QWriteLocker lock(&stopLock);
        stopped = true;
    }
    // Nothing in the control thread hands on requests once it has ended.
    controlThread.quit();
    controlThread.wait();
    dispatchThread.quit();
    dispatchThread.wait();
    HttpWorkerPool::instance().shutDown();
    freeTaken();
}

void HttpController::freeTaken()
{
    QSet<HttpWorker *> left;
    {
        QMutexLocker lock(&takenLock);
        // Swapped out so that the workers are deleted without the lock: destroying a callback's
        // captures can run foreign code, which may ask for takenCount().
        left.swap(taken);
    }
    if (!left.isEmpty())
        qDebug() << "HTTP layer stopped with" << left.size() << "requests undelivered";
    // No thread of the layer runs any more, and no event that names them will ever run.
    qDeleteAll(left);
}

// The read lock keeps the stop from freeing the worker during the call. It says nothing about
// delivery: a delivered worker is back in the pool, so the caller must not abort it any more.
void HttpController::abort(HttpWorker *worker)
{
    QReadLocker lock(&stopLock);
    if (!stopped)
        worker->requestAbort();
}

int HttpController::takenCount() const
{
    QMutexLocker lock(&takenLock);
    return taken.size();
}

// The pointer is good only until the stop, since the lock is gone when this returns.
HttpDispatcher *HttpController::httpDispatcher() const
{
    QReadLocker lock(&stopLock);
    return stopped ? nullptr : dispatcher;
}

void HttpController::get(HttpWorker *worker)
{
    take(HttpGet, worker);
}

void HttpController::post(HttpWorker *worker)
{
    take(HttpPost, worker);
}

void HttpController::put(HttpWorker *worker)
{
    take(HttpPut, worker);
}

void HttpController::deleteResource(HttpWorker *worker)
{
    take(HttpDelete, worker);
}

void HttpController::download(HttpWorker *worker, QFile *file)
{
    take(HttpDownload, worker, file);
}

// Holds stopLock for reading to the end, so the dispatcher exists for every emit below. Once the
// worker is emitted it belongs to the other threads, and nothing here may touch it again.
void HttpController::take(int method, HttpWorker *worker, QFile *file)
{
    QReadLocker lock(&stopLock);
    if (stopped) {
        qWarning() << "HTTP layer stopped, request dropped";
        worker->reset(); // its callbacks, and what they hold, go now
        HttpWorkerPool::instance().release(worker);
        return;
    }
    {
        // Inserted before anything can produce an outcome. Otherwise deliver() could remove the
        // worker first, and the late insert would leave a released worker for freeTaken() to
        // delete.
        QMutexLocker takenLocker(&takenLock);
        taken.insert(worker);
    }
    // Qt lets an object be moved only from the thread it lives in, so a worker that is not yet in
    // the dispatch thread must be passed in by its own thread.
    if (worker->thread() != &dispatchThread)
        worker->moveToThread(&dispatchThread);
    worker->sequence = sequence.fetch_add(1);
    worker->apiStartMs = nowMs();
    // The body may start in the middle of its device; a second send goes back to this position,
    // not to 0.
    if (worker->payload.device)
        worker->bodyStartPos = worker->payload.device->pos();
    // The transport check comes first because it may clear needsToken, and then a missing access
    // token no longer matters. A request refused here already has its outcome queued.
    if (!checkTransport(worker) || !checkToken(worker))
        return;
    prepareRequest(method, worker);
    emitPrepared(worker, file);
}

// Borrows the dispatcher's signal. Its connection is queued, so the callback runs later in the
// control thread and not inside the caller's send.
void HttpController::refuse(HttpWorker *worker, int error, int status)
{
    worker->error = error;
    worker->status = status;
    emit dispatcher->replyReady(worker);
}

bool HttpController::checkToken(HttpWorker *worker)
{
    if (!worker->needsToken || hasAccessToken())
        return true;
    qWarning() << "No access token to proceed http request" << worker->sequence;
    // Looks like a rejection by the server. After logout() the refresh token is empty too, so
    // handleReply() delivers the 401 without trying a renewal.
    refuse(worker, QNetworkReply::AuthenticationRequiredError, 401);
    return false;
}

bool HttpController::checkTransport(HttpWorker *worker)
{
    if (!worker->needsToken)
        return true;
    const QUrl &url = worker->request.url();
    if (url.scheme() != QLatin1String("https")) {
        qWarning() << "Refusing to send the access token without TLS, request" << worker->sequence;
        refuse(worker, QNetworkReply::InsecureRedirectError, 0);
        return false;
    }
    if (!isServiceOrigin(url)) {
        qDebug() << "Request" << worker->sequence << "goes outside the service's servers, without the access token";
        worker->needsToken = false;
    }
    return true;
}

void HttpController::prepareRequest(int method, HttpWorker *worker)
{
    // Read before the token is. If setTokens() comes in between, the worker has the new token
    // under the old number, and a 401 costs a re-send; the other order would pair the old token
    // with the new number and cost a needless renewal.
    const int generation = currentTokenGeneration();
    if (worker->tokenGeneration == generation)
        return;
    worker->tokenGeneration = generation;
    worker->method = method;
    worker->request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    worker->request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (worker->needsToken)
        setAuthorization(worker->request);
    if (worker->payload.contentType != HttpPayload::None)
        worker->request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  HttpPayload::contentTypeHeader(worker->payload.contentType));
}

void HttpController::emitPrepared(HttpWorker *worker, QFile *file)
{
    switch (worker->method) {
    case HttpGet:
        emit getPrepared(worker);
        break;
    case HttpPost:
        emit postPrepared(worker);
        break;
    case HttpPut:
        emit putPrepared(worker);
        break;
    case HttpDelete:
        emit deletePrepared(worker);
        break;
    case HttpDownload:
        emit downloadPrepared(worker, file);
        break;
    default:
        break;
    }
}

void HttpController::setAuthorization(QNetworkRequest &request) const
{
    QString token;
    {
        QReadLocker lock(&tokenLock);
        token = accessToken;
    }
    // setRawHeader() replaces an earlier value, so resend() can use this on a request that still
    // carries the old token.
    if (!token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
}

void HttpController::setUserAgent(const QString &clientId)
{
    // Built before locking, so that token readers wait only for the assignment.
    const QString built = buildUserAgent(clientId);
    QWriteLocker lock(&tokenLock);
    agent = built;
}

QString HttpController::userAgent() const
{
    QReadLocker lock(&tokenLock);
    return agent;
}

void HttpController::setTokens(const QString &newAccessToken, const QString &newRefreshToken)
{
    QWriteLocker lock(&tokenLock);
    // Raised on each call, even for equal tokens, which marks every request stamped earlier as
    // sent under an older token.
    ++tokenGeneration;
    accessToken = newAccessToken;
    refreshTokenValue = newRefreshToken;
}

int HttpController::currentTokenGeneration() const
{
    QReadLocker lock(&tokenLock);
    return tokenGeneration;
}

bool HttpController::hasAccessToken() const
{
    QReadLocker lock(&tokenLock);
    return !accessToken.isEmpty();
}

bool HttpController::hasRefreshToken() const
{
    QReadLocker lock(&tokenLock);
    return !refreshTokenValue.isEmpty();
}

void HttpController::logout()
{
    QWriteLocker lock(&tokenLock);
    accessToken.clear();
    // Without a refresh token handleReply() skips the renewal, so requests rejected after the
    // sign-out are delivered as they are.
    refreshTokenValue.clear();
}

// Progress and outcome are queued from the same thread to this object and run in order, so the
// worker has not been released yet when this runs.
void HttpController::handleProgress(HttpWorker *worker, int64_t recvd, int64_t total)
{
    if (worker->progressCallback)
        worker->progressCallback(recvd, total);
}

void HttpController::handleReply(HttpWorker *worker)
{
    // Only a request sent with the token can have been refused for it.
    if (worker->error == QNetworkReply::AuthenticationRequiredError && worker->needsToken && hasRefreshToken()
        && handleUnauthReply(worker))
        return;
    deliver(worker);
}

// True means the worker is in flight again and must be left alone; false leaves the rejection for
// the caller to deliver.
bool HttpController::handleUnauthReply(HttpWorker *worker)
{
    if (worker->resentAfterRejection) {
        // Rejected again after a re-send: the server will not take this request.
        qWarning() << "Request" << worker->sequence << "rejected again after a token renewal";
        return false;
    }
    // The order of the test saves renewals. Say two requests sent under generation 3 are rejected:
    // the first matches, renews and raises the generation to 4; the second then finds 3 against 4,
    // skips refreshToken() and is just sent again.
    if (worker->tokenGeneration == currentTokenGeneration() && !refreshToken()) {
        qDebug() << "Emit token refresh error signal";
        emit HttpSignals::instance()->tokenRefreshError();
        return false;
    }
    return resend(worker);
}

bool HttpController::resend(HttpWorker *worker)
{
    // Downloads need their file, which the emitPrepared() call below does not pass.
    if (worker->method < HttpGet || worker->method > HttpDelete) {
        qWarning() << "Unhandled method:" << worker->method;
        return false;
    }
    if (!isRewindable(worker)) {
        qWarning() << "Request" << worker->sequence << "streams a body that cannot be read again";
        return false;
    }
    if (worker->needsToken) {
        worker->tokenGeneration = currentTokenGeneration();
        setAuthorization(worker->request);
    }
    // Limits the request to one re-send, so a server that keeps answering 401 cannot cause an
    // endless loop.
    worker->resentAfterRejection = true;
    // Location values are inserted, not replaced, and an unreadable reply leaves the payload
    // alone, so leftovers of the rejected try would be delivered with the new outcome.
    worker->headers.clear();
    worker->replyPayload.clear();
    emitPrepared(worker);
    return true;
}

void HttpController::deliver(HttpWorker *worker)
{
    const qint64 apiTime = nowMs() - worker->apiStartMs;
    worker->apiStartMs = 0;
    qDebug().nospace() << "HTTP " << worker->sequence << " API Elapsed: " << apiTime << "ms (" << ")";
    // Called with no lock held, so the callback can send further requests. Until it returns, the
    // worker still counts as taken.
    if (worker->replyCallback)
        worker->replyCallback(static_cast<QNetworkReply::NetworkError>(worker->error), worker->status,
                              worker->headers, worker->replyPayload);
    {
        QMutexLocker lock(&takenLock);
        // Must precede the release: the pool may hand the worker out at once, and a late removal
        // would strike the new request from the set.
        taken.remove(worker);
    }
    HttpWorkerPool::instance().release(worker);
}

bool HttpController::refreshToken()
{
    QString token;
    {
        QReadLocker lock(&tokenLock);
        token = refreshTokenValue;
    }
    // Sent outside take(), whose outcome would be queued to this very thread while it is busy with
    // the renewal. The request is built afresh and carries no Authorization header.
    QNetworkRequest request(QUrl(apiUrl(ServerInfo::instance().imUrl(), ApiRefreshToken, token)));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    qDebug() << "Send refresh token request";
    return TokenRenewal::run(request, [this](QNetworkReply *reply) { return parseRefreshReply(reply); });
}

bool HttpController::parseRefreshReply(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The URL holds the refresh token: it is never written.
    qDebug().nospace().noquote() << "\r\n\t<<< HTTP Transaction (Token Refresh) >>>\r\n"
                                 << "\tURL: " << "\r\n"
                                 << "\tError: " << reply->error() << "\r\n"
                                 << "\tStatus Code: " << status;
    if (reply->error() == QNetworkReply::NoError && reply->isReadable()) {
        const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
        const QString newAccess = object.value(QLatin1String("access_token")).toString();
        const QString newRefresh = object.value(QLatin1String("refresh_token")).toString();
        // Both tokens or neither: a reply with only one leaves the old pair in place. Malformed
        // JSON ends here too, since it gives an empty object and so two empty strings.
        if (!newAccess.isEmpty() && !newRefresh.isEmpty()) {
            setTokens(newAccess, newRefresh);
            return true;
        }
    }
    qWarning() << "Fail to refresh token";
    return false;
}

} // namespace velmora
