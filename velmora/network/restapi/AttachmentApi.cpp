#include "AttachmentApi.h"

#include "ApiReply.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"
#include "util/base/PersonalPath.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace velmora {

namespace {

// A download in flight. Its request may be aborted only until its outcome arrived: the
// HTTP layer then hands the worker to other requests. Shared by the download's callbacks
// (HTTP Control Thread) and its end function (the caller's thread).
struct RunningDownload {
    explicit RunningDownload(const QUrl &url) : request(url) {}

    void end()
    {
        QMutexLocker lock(&mutex);
        ended = true;
        if (running)
            request.abort();
    }
    // Whether it was ended; an abort sent before the transfer began is lost, so it goes
    // again while the transfer runs.
    bool isEnded()
    {
        QMutexLocker lock(&mutex);
        if (ended && running)
            request.abort();
        return ended;
    }
    // The outcome arrived; whether it was ended before.
    bool finish()
    {
        QMutexLocker lock(&mutex);
        running = false;
        return ended;
    }

    QMutex mutex;
    bool running = true;
    bool ended = false;
    HttpRequest request;
};

// The upload's open file, shared by the two copies of its adapter: whichever runs closes
// and deletes it, exactly once; if neither ever runs it goes with the last copy.
struct UploadSource {
    std::unique_ptr<QFile> file;
};

UploadAttachmentResponse uploadResponseFrom(const HttpPayload &payload)
{
    const QJsonObject reply = payload.toJsonObject();
    UploadAttachmentResponse response;
    response.code = reply.value(QLatin1String("code")).toInt();
    response.message = reply.value(QLatin1String("message")).toString();
    response.data = reply.value(QLatin1String("data")).toInt();
    response.error = reply.value(QLatin1String("error")).toBool();
    return response;
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

bool attachmentFromLocation(const QString &location, NewAttachmentResponse *response)
{
    static const QRegularExpression documentId(QStringLiteral("/document/([^?]*)"));
    const QRegularExpressionMatch match = documentId.match(location);
    if (!match.hasMatch() || match.lastCapturedIndex() != 1) {
        qWarning() << "Fail to extract attachment ID from location:" << loggableUrl(location);
        return false;
    }
    bool isNumber = false;
    const quint64 id = match.captured(1).toULongLong(&isNumber);
    if (!isNumber) {
        // An id that is no number names no attachment: the message would carry id 0.
        qWarning() << "Attachment ID in location is not a number:" << loggableUrl(location);
        return false;
    }
    *response = NewAttachmentResponse{id, location};
    return true;
}

void createAttachment(qint32 type, NewAttachmentCallback callback)
{
    const HttpResultCallback adapter = [callback, type](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to create new attachment for type" << type;
            callback(false, NewAttachmentResponse());
            return;
        }
        const QString location = result.payload.toJsonObject().value(QLatin1String("location")).toString();
        NewAttachmentResponse response;
        if (!attachmentFromLocation(location, &response)) {
            callback(false, NewAttachmentResponse());
            return;
        }
        callback(true, response);
    };
    HttpRequest request(ServerInfo::instance().imUrl(), ApiCreateAttachment, QString::number(type));
    request.get(adapter, adapter);
}

void uploadAttachment(const QString &path, const QString &url, UploadAttachmentCallback callback,
                      HttpProgressCallback progress)
{
    auto source = std::make_shared<UploadSource>();
    source->file = std::make_unique<QFile>(path);
    if (!source->file->open(QIODevice::ReadOnly)) {
        logWithPersonalPath(QtWarningMsg, "Fail to open file:", PersonalPath(path));
        callback(false, UploadAttachmentResponse());
        return;
    }
    QIODevice *device = source->file.get();
    const HttpResultCallback adapter = [callback, source, url](const HttpApiResult &result) {
        source->file.reset();
        // A redirect is not followed: the file was not stored.
        if (!isApiSuccess(result) || !isSuccessStatus(result.status)) {
            warnWithUrl("Fail to upload attachment to", url);
            callback(false, UploadAttachmentResponse());
            return;
        }
        const UploadAttachmentResponse response = uploadResponseFrom(result.payload);
        callback(response.code == 0, response);
    };
    HttpRequest request{QUrl(url)};
    request.send(HttpPayload(HttpPayload::Raw, QByteArray(), device), adapter, adapter, std::move(progress),
                 &httpPutMethod);
}

void fetchAttachmentLocation(qint64 id, AttachmentLocationCallback callback)
{
    if (id == 0) {
        qWarning() << "Empty attachment ID";
        callback(false, QString());
        return;
    }
    const HttpResultCallback adapter = [callback, id](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning() << "Fail to fetch attachment location for" << id;
            callback(false, QString());
            return;
        }
        callback(true, result.payload.toJsonObject().value(QLatin1String("location")).toString());
    };
    HttpRequest request(ServerInfo::instance().imUrl(), ApiAttachmentLocation, QString::number(id));
    request.get(adapter, adapter);
}

EndAttachmentDownload downloadAttachment(const QString &path, const QString &url, DownloadAttachmentCallback callback,
                                         HttpProgressCallback progress, qint64 maxBytes)
{
    const auto running = std::make_shared<RunningDownload>(QUrl(url));
    const HttpResultCallback adapter = [callback, path, url, running](const HttpApiResult &result) {
        if (running->finish()) {
            qDebug() << "Drop the answer of an ended attachment download";
            callback(false);
            return;
        }
        if (!isApiSuccess(result)) {
            warnWithUrl("Fail to download attachment from", url);
            callback(false);
            return;
        }
        if (QFileInfo(path).size() > 0) {
            callback(true);
            return;
        }
        // A redirect or an empty answer wrote nothing.
        logWithPersonalPath(QtWarningMsg, "Downloaded attachment", PersonalPath(path), "is empty");
        if (!QFile::remove(path))
            logWithPersonalPath(QtWarningMsg, "Fail to remove empty attachment", PersonalPath(path));
        callback(false);
    };
    HttpProgressCallback reported;
    if (progress) {
        reported = [running, progress = std::move(progress)](qint64 received, qint64 total) {
            if (!running->isEnded())
                progress(received, total);
        };
    }
    running->request.download(path, adapter, adapter, std::move(reported), maxBytes);
    return [running] { running->end(); };
}

} // namespace velmora
