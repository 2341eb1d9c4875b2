#include "HttpRequest.h"

#include "ApiPaths.h"
#include "HttpController.h"
#include "HttpWorker.h"
#include "HttpWorkerPool.h"

#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"

#include <QDebug>
#include <QFile>

namespace velmora {

namespace {

constexpr int kReadyUrlApiId = -2;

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

HttpReplyCallback completeDownload(QFile *file, const QString &path, HttpResultCallback success,
                                   HttpResultCallback failure)
{
    return [file, path, success = std::move(success), failure = std::move(failure)](
               QNetworkReply::NetworkError error, int status, QMultiHash<QString, QString> headers,
               HttpPayload payload) {
        const HttpApiResult result{error, status, std::move(headers), std::move(payload)};
        delete file;
        if (error == QNetworkReply::NoError && status != 0) {
            if (success)
                success(result);
            return;
        }
        QFile::remove(path);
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
    worker->payload = HttpPayload();
    worker->setCallbacks(splitResult(std::move(success), std::move(failure)), nullptr);
    sent = true;
    httpGetMethod(worker);
}

void HttpRequest::put(const HttpPayload &payload, HttpResultCallback success, HttpResultCallback failure,
                      HttpProgressCallback progress)
{
    send(payload, std::move(success), std::move(failure), std::move(progress), &httpPutMethod);
}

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
    auto *file = new QFile(path);
    if (!openOwnerOnly(*file)) {
        logWithPersonalPath(QtWarningMsg, "Fail to open file:", PersonalPath(path));
        delete file;
        if (failure)
            failure(HttpApiResult{QNetworkReply::NoError, 0, {}, HttpPayload()});
        return;
    }
    worker->setCallbacks(completeDownload(file, path, std::move(success), std::move(failure)), std::move(progress));
    worker->downloadLimit = maxBytes;
    sent = true;
    HttpController::instance()->download(worker, file);
}

void HttpRequest::abort()
{
    if (sent && worker)
        worker->requestAbort();
}

} // namespace velmora
