/*
 * Turns one call into a pooled worker with callbacks and hands it to HttpController. The
 * constructors take the worker, a send method fills it and sets sent, and from then on the HTTP
 * layer holds it; the destructor gives back only an unsent one. The caller's success and failure
 * callbacks are folded into one reply callback, which for a download also owns the target file.
 */
#include "HttpRequest.h"

#include "ApiPaths.h"
#include "HttpController.h"
#include "HttpWorker.h"
#include "HttpWorkerPool.h"

#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"

#include <QDebug>
#include <QFile>

#include <memory>

namespace velmora {

namespace {

constexpr int kReadyUrlApiId = -2;

// Merges two callbacks into the single one a worker carries. Success needs both no error and a
// nonzero status, so NoError with status 0 goes to failure. Either callback may be empty.
HttpReplyCallback splitResult(HttpResultCallback success, HttpResultCallback failure)
{
    return [success = std::move(success), failure = std::move(failure)](
               QNetworkReply::NetworkError error, int status, QMultiHash<QString, QString> headers,
               HttpPayload payload) {
        const HttpApiResult result{error, status, std::move(headers), std::move(payload)};
        if (error == QNetworkReply::NoError && status != 0) {
            if (success)
                success(result);
            return;
        }
        if (failure)
            failure(result);
    };
}

// The file a download writes, held by its callback: closed and kept when the call
// succeeds, removed when it fails, and also when the callback goes without ever running
// (the HTTP layer stopped with the download in flight).
struct DownloadTarget {
    explicit DownloadTarget(const QString &filePath) : file(filePath), path(filePath) {}
    ~DownloadTarget()
    {
        // Reached unsettled only when the callback was destroyed without running; the partial file
        // is then removed.
        if (!settled)
            discard();
    }
    DownloadTarget(const DownloadTarget &) = delete;
    DownloadTarget &operator=(const DownloadTarget &) = delete;

    // Once only: the path may be a later download's by the time the callback goes.
    void discard()
    {
        settled = true;
        file.close();
        QFile::remove(path);
    }

    QFile file;
    // Apart: a file opened by its descriptor has no name to remove it by.
    const QString path;
    bool settled = false;
};

// The callback shares ownership of the target, so the file stays open as long as the worker keeps
// the callback. The shared pointer also keeps the lambda copyable, which DownloadTarget itself is
// not.
HttpReplyCallback completeDownload(std::shared_ptr<DownloadTarget> target, HttpResultCallback success,
                                   HttpResultCallback failure)
{
    return [target = std::move(target), success = std::move(success), failure = std::move(failure)](
               QNetworkReply::NetworkError error, int status, QMultiHash<QString, QString> headers,
               HttpPayload payload) {
        const HttpApiResult result{error, status, std::move(headers), std::move(payload)};
        if (error == QNetworkReply::NoError && status != 0) {
            // Settled first, so the destructor leaves the finished file in place; closing before
            // success runs lets the caller open a fully flushed file.
            target->settled = true;
            target->file.close();
            if (success)
                success(result);
            return;
        }
        // Removed before failure runs, so the caller can retry the same path without this target
        // deleting the new file later.
        target->discard();
        if (failure)
            failure(result);
    };
}

} // namespace

void httpGetMethod(HttpWorker *worker)
{
    HttpController::instance()->get(worker);
}

void httpPostMethod(HttpWorker *worker)
{
    HttpController::instance()->post(worker);
}

void httpPutMethod(HttpWorker *worker)
{
    HttpController::instance()->put(worker);
}

void httpDeleteMethod(HttpWorker *worker)
{
    HttpController::instance()->deleteResource(worker);
}

HttpRequest::HttpRequest(const QString &base, int apiId, const QString &first, const QString &second)
    : worker(acquireHttpWorker(apiId, QUrl(apiUrl(base, apiId, first, second))))
{
}

HttpRequest::HttpRequest(const QString &base, int apiId)
    : HttpRequest(base, apiId, QString(), QString())
{
}

HttpRequest::HttpRequest(const QUrl &url)
    : worker(acquireHttpWorker(kReadyUrlApiId, url))
{
}

HttpRequest::HttpRequest(int apiId, const QUrl &url)
    : worker(acquireHttpWorker(apiId, url))
{
}

HttpRequest::~HttpRequest()
{
    // After a send the worker may already be serving its request in another thread, so releasing
    // it here would let the pool hand it out twice.
    if (!sent)
        HttpWorkerPool::instance().release(worker);
}

bool HttpRequest::canSend() const
{
    if (!sent)
        return true;
    qWarning() << "HTTP request handle used twice";
    return false;
}

void HttpRequest::get(HttpResultCallback success, HttpResultCallback failure)
{
    if (!canSend())
        return;
    // A recycled worker's payload has kind Raw after reset(); a new one sets kind None, for which
    // contentTypeHeader is empty.
    worker->payload = HttpPayload();
    worker->setCallbacks(splitResult(std::move(success), std::move(failure)), nullptr);
    // Set before the hand-over, so the destructor cannot release a worker that is now in flight.
    sent = true;
    httpGetMethod(worker);
}

void HttpRequest::put(const HttpPayload &payload, HttpResultCallback success, HttpResultCallback failure,
                      HttpProgressCallback progress)
{
    send(payload, std::move(success), std::move(failure), std::move(progress), &httpPutMethod);
}

// The shared path for requests with a body: put() comes through here with its own functor. The
// payload's device pointer is copied, not the stream behind it.
void HttpRequest::send(const HttpPayload &payload, HttpResultCallback success, HttpResultCallback failure,
                       HttpProgressCallback progress, HttpMethodFunctor method)
{
    if (!canSend())
        return;
    worker->payload = payload;
    worker->setCallbacks(splitResult(std::move(success), std::move(failure)), std::move(progress));
    sent = true;
    method(worker);
}

void HttpRequest::download(const QString &path, HttpResultCallback success, HttpResultCallback failure,
                           HttpProgressCallback progress, qint64 maxBytes)
{
    if (!canSend())
        return;
    auto target = std::make_shared<DownloadTarget>(path);
    if (!openOwnerOnly(target->file)) {
        logWithPersonalPath(QtWarningMsg, "Fail to open file:", PersonalPath(path));
        target->settled = true; // not made here: nothing to remove
        // Runs in the caller's thread, before download() returns. Since sent is still false, the
        // destructor returns the worker to the pool.
        if (failure)
            failure(HttpApiResult{QNetworkReply::NoError, 0, {}, HttpPayload()});
        return;
    }
    // Taken before target is moved into the callback; the pointer stays valid while that callback
    // exists.
    QFile *file = &target->file;
    worker->setCallbacks(completeDownload(std::move(target), std::move(success), std::move(failure)),
                         std::move(progress));
    worker->downloadLimit = maxBytes;
    sent = true;
    HttpController::instance()->download(worker, file);
}

void HttpRequest::abort()
{
    if (sent && worker)
        HttpController::instance()->abort(worker);
}

} // namespace velmora
