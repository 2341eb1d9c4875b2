/*
 * Performs the actual network traffic: each slot turns a prepared worker into a QNetworkReply of
 * one shared manager and, when that reply finishes, copies the result into the worker and emits
 * replyReady. Requests are refused up front while the network is down, and running ones are
 * aborted when it goes down, which ends them through the same finish path. Only GET is retried
 * here. Everything runs in the dispatcher's own thread, so a worker may be touched from the moment
 * its slot is called until replyReady is emitted, and not after.
 */
#include "HttpDispatcher.h"

#include "HttpWorker.h"
#include "LowDelaySockets.h"
#include "NetworkMonitor.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace velmora {

namespace {

// The sequence number and the API id as one tag for the transaction line, signed: a ready
// URL's negative id makes a negative tag, which read as unsigned would be a 20-digit number.
qint64 transactionTag(quint64 sequence, int apiId)
{
    // With sequence 5, API id 3 gives the tag 6 and API id -1 gives -6.
    return static_cast<qint64>(sequence) ^ static_cast<qint64>(apiId);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives 0 when no HTTP status was received, because the missing attribute converts to 0;
// finishGet() and finishReply() rely on that.
int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Null when the body is held as bytes. A first send finds the device in place; after a rejection
// it has been read on. A file handed over at position 100 of 500 then stands at 500 and goes back
// to 100.
QIODevice *rewoundBody(HttpWorker *worker)
{
    QIODevice *device = worker->payload.device;
    if (device && !device->isSequential() && device->pos() != worker->bodyStartPos)
        device->seek(worker->bodyStartPos);
    return device;
}

} // namespace

// The manager is a child of the dispatcher and so moves with it into the dispatch thread; the
// monitor is shared and not owned.
HttpDispatcher::HttpDispatcher()
    : manager(new QNetworkAccessManager(this))
    , monitor(NetworkMonitor::instance())
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(manager, &QNetworkAccessManager::networkAccessibleChanged, manager,
            [](QNetworkAccessManager::NetworkAccessibility accessible) {
                qDebug() << "Network accessibility changed:" << accessible;
            }, Qt::DirectConnection);
    QT_WARNING_POP
    connect(monitor, &NetworkMonitor::networkUp, this, &HttpDispatcher::onNetworkUp);
    connect(monitor, &NetworkMonitor::networkDown, this, &HttpDispatcher::onNetworkDown);
    // Read after connecting, so that a change in between is not lost; the signals tell only of
    // changes, not of the state at the start.
    setAccessible(monitor->isAccessible());
    if (!LowDelaySockets::installed())
        qWarning() << "Requests with a body will wait for the server's delayed acknowledgements: "
                      "Qt refused the hook that turns Nagle's algorithm off";
}

void HttpDispatcher::setAccessible(bool isAccessible)
{
    qDebug() << "Set http accessible:" << isAccessible;
    accessible = isAccessible;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    manager->setNetworkAccessible(isAccessible ? QNetworkAccessManager::Accessible
                                               : QNetworkAccessManager::NotAccessible);
    QT_WARNING_POP
}

// True means that the outcome has been emitted already, so the calling slot must return without
// touching the worker.
bool HttpDispatcher::refuseWhileDown(HttpWorker *worker)
{
    // The manager's own flag no longer refuses anything on this Qt version; this keeps its
    // rule, loopback hosts included.
    const QString host = worker->request.url().host();
    // Nothing is resolved here: a host name other than localhost parses to a null address, which
    // does not count as loopback.
    if (accessible || host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
        return false;
    qWarning() << "Network access is disabled, request" << worker->sequence << "not sent";
    worker->issueStartMs = 0;
    // With this error and status 0 the controller delivers the outcome without a token renewal. A
    // GET waiting for its next try ends here as well if the network has gone down meanwhile.
    worker->error = QNetworkReply::UnknownNetworkError;
    worker->status = 0;
    emit replyReady(worker);
    return true;
}

void HttpDispatcher::onNetworkUp(bool)
{
    setAccessible(true);
}

// Bars later requests only; those already running are aborted through the connection made in
// watch().
void HttpDispatcher::onNetworkDown(bool)
{
    setAccessible(false);
}

// Opens a connection ahead of use and produces no outcome. Takes ownership of the URL, which must
// come from new. Any scheme but http is treated as encrypted.
void HttpDispatcher::doConnect(QUrl *url)
{
    if (url->scheme() == QLatin1String("http"))
        manager->connectToHost(url->host(), static_cast<quint16>(url->port(80)));
    else
        manager->connectToHostEncrypted(url->host(), static_cast<quint16>(url->port(443)),
                                        QSslConfiguration::defaultConfiguration());
    delete url;
}

void HttpDispatcher::doGet(HttpWorker *worker)
{
    if (refuseWhileDown(worker))
        return;
    worker->issueStartMs = nowMs();
    // Counted only once the request really goes out; finishGet() compares it with maxAttempts.
    ++worker->attempts;
    QNetworkReply *reply = manager->get(worker->request);
    // The timeout is started again with each sign of progress, so a slow transfer that keeps
    // moving is not taken for a dead one. The reply is the context object, so the connection ends
    // with it and cannot reach a worker that has moved on.
    connect(reply, &QNetworkReply::downloadProgress, reply, [worker] { worker->startTimeout(); });
    watch(worker, reply);
    connect(reply, &QNetworkReply::finished, this, [this, worker, reply] { finishGet(worker, reply); });
    worker->startTimeout();
}

void HttpDispatcher::doPost(HttpWorker *worker)
{
    if (refuseWhileDown(worker))
        return;
    worker->issueStartMs = nowMs();
    QIODevice *body = rewoundBody(worker);
    // The manager reads the device while the upload runs, so it must stay open and alive until the
    // reply has finished.
    QNetworkReply *reply = body ? manager->post(worker->request, body)
                                : manager->post(worker->request, worker->payload.data);
    connect(reply, &QNetworkReply::uploadProgress, reply, [worker] { worker->startTimeout(); });
    finishOnEnd(worker, reply);
}

void HttpDispatcher::doPut(HttpWorker *worker)
{
    if (refuseWhileDown(worker))
        return;
    worker->issueStartMs = nowMs();
    QIODevice *body = rewoundBody(worker);
    QNetworkReply *reply = body ? manager->put(worker->request, body)
                                : manager->put(worker->request, worker->payload.data);
    connect(reply, &QNetworkReply::uploadProgress, reply, [this, worker](qint64 sent, qint64 total) {
        worker->startTimeout();
        reportUpload(worker, sent, total);
    });
    finishOnEnd(worker, reply);
}

void HttpDispatcher::doDelete(HttpWorker *worker)
{
    if (refuseWhileDown(worker))
        return;
    worker->issueStartMs = nowMs();
    // deleteResource() cannot carry a body, so a DELETE that has one goes out as a custom request
    // with the same verb.
    QNetworkReply *reply = worker->payload.data.isEmpty()
        ? manager->deleteResource(worker->request)
        : manager->sendCustomRequest(worker->request, QByteArrayLiteral("DELETE"), worker->payload.data);
    finishOnEnd(worker, reply);
}

// The file must be open for writing and outlive the reply; it is neither opened nor closed here.
void HttpDispatcher::doDownload(HttpWorker *worker, QFile *file)
{
    if (refuseWhileDown(worker))
        return;
    worker->issueStartMs = nowMs();
    // Stored as sent: the network layer then reads no more than the announced length, while
    // a body it inflated by itself could grow without bound.
    QNetworkRequest request = worker->request;
    // Set on a copy, so the worker's own request keeps its headers.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    QNetworkReply *reply = manager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, worker](qint64 received, qint64 total) {
        worker->startTimeout();
        reportDownload(worker, received, total);
    });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [worker, reply] { checkAnnouncedLength(worker, reply); });
    connect(reply, &QNetworkReply::readyRead, reply, [worker, reply, file] { writeDownload(worker, reply, file); });
    finishOnEnd(worker, reply);
}

void HttpDispatcher::watch(HttpWorker *worker, QNetworkReply *reply)
{
    // Aborting still makes the reply emit finished, so a request cut off by the network gets its
    // outcome like any other.
    connect(monitor, &NetworkMonitor::networkDown, reply, &QNetworkReply::abort);
    connect(worker, &HttpWorker::abort, reply, &QNetworkReply::abort);
    // The caller may have aborted before this reply was there to hear it: the request went
    // out all the same. Queued, so that the reply's other connections are made first.
    if (worker->abortRequested())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void HttpDispatcher::finishOnEnd(HttpWorker *worker, QNetworkReply *reply)
{
    watch(worker, reply);
    connect(reply, &QNetworkReply::finished, this, [this, worker, reply] {
        // Must come before finishReply(): that emits the worker to the control thread, after which
        // its timer may already belong to another request.
        worker->stopTimeout();
        finishReply(worker, reply);
        // Deferred, because the reply is still emitting the signal that called this.
        reply->deleteLater();
    });
    worker->startTimeout();
}

void HttpDispatcher::finishGet(HttpWorker *worker, QNetworkReply *reply)
{
    worker->stopTimeout();
    const int status = statusOf(reply);
    // Retries when no status arrived or the server failed, as long as tries are left. With
    // maxAttempts 3, a 503 on tries 1 and 2 is retried and on try 3 delivered; a 404 is delivered
    // at once.
    if (worker->attempts < worker->maxAttempts && (status <= 0 || status >= 500)) {
        qDebug() << "HTTP" << worker->sequence << "retry" << worker->attempts << "/" << worker->maxAttempts
                 << "status code" << status;
        // The finished reply must not hear an abort meant for the next try. One requested during
        // the wait is noticed by watch() when that try starts.
        disconnect(worker, &HttpWorker::abort, reply, &QNetworkReply::abort);
        // The worker stays in the controller's set of taken requests meanwhile, so a stop during
        // the wait still frees it; the timer's call is dropped with the dispatcher.
        QTimer::singleShot(worker->retryIntervalMs, this, [this, worker] { doGet(worker); });
        reply->deleteLater();
        return;
    }
    finishReply(worker, reply);
    reply->deleteLater();
}

void HttpDispatcher::finishReply(HttpWorker *worker, QNetworkReply *reply)
{
    // The worker goes on to other requests: this reply must not hear its abort() again.
    disconnect(worker, &HttpWorker::abort, reply, &QNetworkReply::abort);

    const qint64 httpTime = nowMs() - worker->issueStartMs;
    worker->issueStartMs = 0;
    const int status = statusOf(reply);
    const QNetworkReply::NetworkError error = reply->error();
    qDebug().nospace().noquote() << "\r\n\t<<< HTTP Transaction " << worker->sequence << " >>>\r\n"
                                 << "\tURL(" << transactionTag(worker->sequence, worker->apiId)
                                 << "): " << "\r\n"
                                 << "\tElapsed: " << httpTime << "ms\r\n"
                                 << "\tError: " << error << "\r\n"
                                 << "\tStatus Code: " << status;

    // Read once for both the log and the payload, because reading empties the reply.
    const QByteArray body = reply->isReadable() && reply->bytesAvailable() > 0 ? reply->readAll() : QByteArray();
    // Needs a real HTTP status: a 404 is logged in detail, while a connection that failed before
    // any status is not.
    if (error != QNetworkReply::NoError && status >= 1 && status != 200) {
        qDebug().nospace().noquote() << "\tURL(" << worker->apiId << "): "
                                     << worker->request.url().adjusted(QUrl::RemoveQuery).toString() << "\r\n"
                                     << "\tElapsed: " << httpTime << "ms\r\n"
                                     << "\tError: " << error << "\r\n"
                                     << "\tStatus Code: " << status;
        // Error bodies may echo what was sent: personal data stays out of the plain log.
        qCDebug(sensitiveCategory).nospace().noquote() << "Error Info: " << body;
    }

    worker->error = error;
    worker->status = status;
    if (status == 302) {
        const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        // A missing Location header converts to an empty, invalid URL and adds nothing.
        if (location.isValid())
            worker->headers.insert(QStringLiteral("Location"), location.toString());
    }
    if (reply->isReadable())
        worker->replyPayload = HttpPayload(HttpPayload::Raw, body);
    // Last on purpose: from here the control thread may deliver, re-send or release the worker.
    emit replyReady(worker);
}

void HttpDispatcher::reportUpload(HttpWorker *worker, qint64 sent, qint64 total)
{
    // Qt reports a total of -1 for an unknown size and may report 0 when there is nothing to
    // upload. Both are dropped, so the callback can divide by the total.
    if (!worker->progressCallback || total <= 0)
        return;
    qDebug().nospace() << "HTTP " << worker->sequence << " upload progress: sent(" << sent << "), total(" << total
                       << ")";
    emit progressReady(worker, sent, total);
}

void HttpDispatcher::reportDownload(HttpWorker *worker, qint64 received, qint64 total)
{
    if (!worker->progressCallback)
        return;
    qDebug().nospace() << "HTTP " << worker->sequence << " download progress: received(" << received << "), total("
                       << total << ")";
    // Without an announced length Qt gives the total as -1: 5000 of -1 is passed on as 0 of 1,
    // which shows as no progress and keeps the total above zero.
    if (total <= 0) {
        qDebug() << "HTTP" << worker->sequence << "download progress adjusted: received(0), total(1)";
        received = 0;
        total = 1;
    }
    emit progressReady(worker, received, total);
}

// Stops an oversized download before its body is written. With a limit of 1000, an announced 1000
// passes and 1001 is aborted; a negative limit means none, and a missing length is left to
// writeDownload().
void HttpDispatcher::checkAnnouncedLength(HttpWorker *worker, QNetworkReply *reply)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (worker->downloadLimit < 0 || statusOf(reply) != 200 || !announced.isValid()
        || announced.toLongLong() <= worker->downloadLimit)
        return;
    qWarning() << "HTTP" << worker->sequence << "download of" << announced.toLongLong() << "bytes passes its bound of"
               << worker->downloadLimit;
    reply->abort();
}

void HttpDispatcher::writeDownload(HttpWorker *worker, QNetworkReply *reply, QFile *file)
{
    // An error body stays unread in the reply and does not get into the file; finishReply() then
    // picks it up as the payload.
    if (statusOf(reply) != 200)
        return;
    const qint64 available = reply->bytesAvailable();
    // A body without a length (or with a false one) stops at the bound, not at a full disk.
    if (worker->downloadLimit >= 0 && file->pos() + available > worker->downloadLimit) {
        qWarning() << "HTTP" << worker->sequence << "download passes its bound of" << worker->downloadLimit << "bytes";
        reply->abort();
        return;
    }
    const QByteArray bytes = reply->read(available);
    const qint64 written = file->write(bytes);
    // Covers a partial write as well as the -1 that write() returns on an error.
    if (written < available) {
        qWarning().nospace() << "Fail to write data for downloading (" << available << "/" << written
                             << "):" << file->errorString();
        reply->abort();
    }
}

} // namespace velmora
