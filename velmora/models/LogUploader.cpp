/*
 * Packs the log folder and sends it through a chain of asynchronous requests, each started from
 * the callback of the one before: create an attachment, upload the archive to its location, post
 * its id. One shared Archive passes along the chain and keeps the folder on disk while a step may
 * still read it. The caller's callback is wrapped once in upload(), so each outcome after the zip
 * passes through the same cleanup.
 */
#include "models/LogUploader.h"

#include "app/AppDirectories.h"
#include "network/restapi/AccountApi.h"
#include "network/restapi/AttachmentApi.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QTemporaryDir>

#include <JlCompress.h>

#include <memory>

namespace velmora {

namespace {

// One upload's archive in a private folder (mode 0700), alive until its last step ran.
struct Archive {
    // QTemporaryDir replaces the XXXXXX with random characters, so two uploads at once get
    // different folders.
    explicit Archive(const QString &parent) : folder(parent + QStringLiteral("/velmora-log-XXXXXX")) {}
    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.filePath(QStringLiteral("logs.zip")); }

    QTemporaryDir folder;
};

void postLogRecord(quint64 attachmentId, const LogUploader::Done &done)
{
    uploadLog(attachmentId, [attachmentId, done](bool ok) {
        done(ok);
        if (ok)
            qCDebug(sensitiveCategory) << "Upload log" << attachmentId << "success";
        else
            qWarning() << "Fail to upload log" << attachmentId;
    });
}

void sendArchive(const std::shared_ptr<Archive> &archive, const NewAttachmentResponse &attachment,
                 const LogUploader::Done &done)
{
    // The callback holds the archive handle, so the folder cannot be deleted by its destructor
    // while the file is being sent.
    uploadAttachment(
        archive->path(), attachment.location,
        [archive, attachment, done](bool ok, UploadAttachmentResponse) {
            if (!ok) {
                qWarning() << "Fail to upload attachment";
                qCDebug(sensitiveCategory) << "Fail to upload attachment" << archive->path() << "to"
                                           << attachment.location;
                done(false);
                return;
            }
            postLogRecord(attachment.id, done);
        },
        nullptr);
}

} // namespace

bool LogUploader::compressLogs(const QString &folder, const QString &archivePath)
{
    return !folder.isEmpty() && QDir(folder).exists() && JlCompress::compressDir(archivePath, folder, true);
}

bool LogUploader::upload(Done done)
{
    const QString parent = tempDir();
    if (parent.isEmpty()) {
        qWarning() << "Fail to compress logs: no temporary directory";
        return false;
    }
    auto archive = std::make_shared<Archive>(parent);
    // On this early return the only handle goes out of scope, and the destructor of QTemporaryDir
    // deletes the folder with any partial zip.
    if (!archive->isValid() || !compressLogs(logDir(), archive->path())) {
        qWarning() << "Fail to compress logs to" << archive->path();
        return false;
    }
    // The archive goes as the upload ends, whoever still holds a copy of its handle.
    const Done finish = [archive, done](bool success) {
        // Removing explicitly deletes the files before the caller hears of the end, even though
        // callbacks not yet destroyed still hold the handle.
        archive->folder.remove();
        done(success);
    };
    createAttachment(kLogAttachmentType, [archive, done = finish](bool ok, NewAttachmentResponse attachment) {
        if (!ok) {
            qWarning() << "Fail to create attachment for log";
            done(false);
            return;
        }
        sendArchive(archive, attachment, done);
    });
    // True says only that the chain has started; its result comes through done.
    return true;
}

} // namespace velmora
