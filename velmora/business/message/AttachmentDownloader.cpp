/*
 * Takes a received attachment from pending to a plain file on disk: it asks for the location,
 * downloads to the attachment's path, decrypts into a neighbouring file, swaps that into place,
 * then settles name, size and type. Callbacks only emit signals, and the queued connections bring
 * the work back to this object's thread. Each answer carries the sign-in generation of its request
 * and is dropped when that has passed. Under an unchanged sign-in a task ends with one call of
 * m_done, after success or failure. Saving thumbnails is a separate path that shares the message
 * cache.
 */
#include "business/message/AttachmentDownloader.h"

#include "app/SignInGeneration.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageNotifier.h"
#include "network/restapi/AttachmentApi.h"
#include "secure/SecureService.h"
#include "util/FileTypeInfo.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"
#include "util/base/SensitiveCategory.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMetaType>
#include <QMimeType>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <atomic>

namespace velmora {

namespace {

// Marks the plain file while decryption writes it beside the encrypted one. The cleanup in
// failDownload and discardPartial finds leftovers by the same suffix.
const QLatin1String kDecryptedSuffix(".decrypted");

// Guards thumbSizeRule, which is shared by the whole process and not by one downloader.
QMutex thumbSizeLock;
AttachmentDownloader::ThumbSize thumbSizeRule;

std::atomic<qint64> unannouncedSizeBound{AttachmentDownloader::kUnannouncedSizeBound};

QSize targetThumbSize(QSize source)
{
    // The rule runs with the lock held, so it must not call installThumbSize itself: the mutex is
    // not recursive. Without a rule the thumb keeps its own size.
    QMutexLocker locker(&thumbSizeLock);
    return thumbSizeRule ? thumbSizeRule(source) : source;
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

bool isImage(NormalContentType type)
{
    return type == ContentImage || type == ContentImageAlt;
}

// The content type a generic file becomes from the kind of its name; pictures and videos
// stay generic files.
NormalContentType refinedFileType(const QString &name)
{
    const FileKind kind = mimeInfoForFileByName(name).kind;
    if (kind == FileKind::Image || kind == FileKind::Video)
        return ContentOtherFile;
    return MessageComposer::fileContentType(kind);
}

// Progress in percent; a download without a known size stays at 0.
qint32 percentOf(int64_t received, int64_t total)
{
    // Integer division rounds down: 50 of 200 gives 25, and 199 of 200 gives 99, so 100 appears
    // only when everything has arrived.
    return total > 0 ? qint32(received * 100 / total) : 0;
}

} // namespace

AttachmentDownloader::AttachmentDownloader(const std::atomic<int64_t> &account, MessageCache &cache,
                                           MessageNotifier &notifier, PendingRecall pendingRecall, Done done,
                                           QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_cache(cache)
    , m_notifier(notifier)
    , m_pendingRecall(std::move(pendingRecall))
    , m_done(std::move(done))
{
    // Queued connections copy their arguments through Qt's meta type system, so the types are
    // registered before the first signal can be sent.
    registerMetaTypes();
    // Queued even when a refused request calls back at once on this thread.
    connect(this, &AttachmentDownloader::fetchAttachmentLocationApiResponse, this,
            &AttachmentDownloader::onFetchAttachmentLocationApiResponse, Qt::QueuedConnection);
    connect(this, &AttachmentDownloader::downloadAttachmentApiProgress, this,
            &AttachmentDownloader::onDownloadAttachmentApiProgress, Qt::QueuedConnection);
    connect(this, &AttachmentDownloader::downloadAttachmentApiResponse, this,
            &AttachmentDownloader::onDownloadAttachmentApiResponse, Qt::QueuedConnection);
    connect(this, &AttachmentDownloader::attachmentDecryptionResponse, this,
            &AttachmentDownloader::onAttachmentDecryptionResponse, Qt::QueuedConnection);
}

void AttachmentDownloader::registerMetaTypes()
{
    const auto log = [](const char *name, int id) {
        qDebug().noquote() << QStringLiteral("Meta type ID (%1):").arg(QLatin1String(name)) << id;
    };
    log("FetchAttachmentLocationApiResponse",
        qRegisterMetaType<FetchAttachmentLocationApiResponse>("FetchAttachmentLocationApiResponse"));
    log("DownloadAttachmentApiProgress",
        qRegisterMetaType<DownloadAttachmentApiProgress>("DownloadAttachmentApiProgress"));
    log("DownloadAttachmentApiResponse",
        qRegisterMetaType<DownloadAttachmentApiResponse>("DownloadAttachmentApiResponse"));
    log("AttachmentDecryptionResponse",
        qRegisterMetaType<AttachmentDecryptionResponse>("AttachmentDecryptionResponse"));
}

void AttachmentDownloader::installThumbSize(ThumbSize rule)
{
    QMutexLocker locker(&thumbSizeLock);
    thumbSizeRule = std::move(rule);
}

QString AttachmentDownloader::pathOf(const Message *message) const
{
    // Worked out afresh on each call, so it follows the current file name; finishAttachment relies
    // on getting a new path after it changes the name.
    return message->body.attachment.filePath(account());
}

// --- the task ----------------------------------------------------------------------------

void AttachmentDownloader::downloadAttachment(Message *message)
{
    // A message with a pending recall is not downloaded, but the task still has to be reported as
    // over.
    if (m_pendingRecall(message)) {
        m_done();
        return;
    }
    const MessageAttachment &attachment = message->body.attachment;
    if (attachment.state != AttachmentPending) {
        qWarning() << "Wrong state to download attachment" << attachment.stateName();
        m_done();
        return;
    }
    // Only these two carry attachments; anything else could never be decrypted.
    if (message->type != MessageTypeP2P && message->type != MessageTypeGroup) {
        qWarning() << "Unknown message type" << message->typeName() << "to download attachment";
        // failDownload calls m_done itself, so this branch must not call it again.
        failDownload(message, ReasonNoCipherPath);
        return;
    }
    // Set before the request goes out, so that a second call for the same message is turned away
    // by the state check above.
    setState(message, AttachmentDownloading);
    announce(message);
    // Taken now and compared when the answers arrive. The records carry message as a bare pointer,
    // so handlers check the generation before they follow it.
    const uint64_t generation = SignInGeneration::current();
    // The successful end of the task, handed from step to step. It runs after decryption, or right
    // after the download when the attachment is not encrypted.
    const std::function<void()> next = [this, message] {
        finishAttachment(message);
        m_done();
    };
    fetchAttachmentLocation(qint64(attachment.id), [=](bool ok, const QString &location) {
        emit fetchAttachmentLocationApiResponse({ok, location, next, message, generation});
    });
}

void AttachmentDownloader::onFetchAttachmentLocationApiResponse(const FetchAttachmentLocationApiResponse &response)
{
    // A dropped answer ends here without m_done: the task belonged to a sign-in that is over.
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment location"))
        return;
    Message *message = response.message;
    // A reply that reports success but names no location is treated like a failed request.
    if (!response.success || response.location.isEmpty()) {
        failDownload(message, ReasonHttp);
        return;
    }
    const QString path = pathOf(message);
    const QString location = response.location;
    const std::function<void()> next = response.continuation;
    // m_unanswered counts the downloads per path whose end has not been handled yet, whichever
    // sign-in started them.
    if (!m_unanswered.contains(path)) {
        startDownload(message, location, next);
        return;
    }
    // A download of an earlier sign-in still writes there, and its failure would remove
    // whatever lies at the path then.
    qDebug() << "Attachment download waits for an earlier download of the same file to end";
    const uint64_t generation = SignInGeneration::current();
    // Run by onDownloadAttachmentApiResponse once the path is free. The sign-in may have changed
    // again by then, so the generation is checked before message is used.
    m_waitingStarts.insert(path, [=] {
        if (SignInGeneration::isCurrent(generation))
            startDownload(message, location, next);
    });
}

void AttachmentDownloader::startDownload(Message *message, const QString &location,
                                         const std::function<void()> &continuation)
{
    const QString path = pathOf(message);
    // An existing file is removed so that the download begins with nothing at the path. If there
    // was one, its folder exists as well, so the folder is created only in the other case.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    else
        QDir().mkpath(QFileInfo(path).absolutePath());
    // Counted down in onDownloadAttachmentApiResponse. The entry outlives a sign-out, which is how
    // a later sign-in learns that the path is still being written.
    ++m_unanswered[path];
    const uint64_t generation = SignInGeneration::current();
    // The velmora:: prefix is needed because the member function of the same name hides the free
    // one. The returned function ends the transfer and is kept for endDownloads.
    m_endRunning = velmora::downloadAttachment(
        path, location,
        [=](bool ok) { emit downloadAttachmentApiResponse({ok, continuation, message, generation, path}); },
        [=](qint64 received, qint64 total) {
            emit downloadAttachmentApiProgress({received, total, message, generation});
        },
        downloadBound(message->body.attachment));
}

void AttachmentDownloader::endDownloads()
{
    // Empty when no transfer of the current sign-in is running.
    if (!m_endRunning)
        return;
    qDebug() << "Sign-out ends the attachment download in flight";
    // m_unanswered is left alone on purpose of the count: the path becomes free only when the
    // ended download's answer has been handled.
    m_endRunning();
    m_endRunning = nullptr;
}

qint64 AttachmentDownloader::downloadBound(const MessageAttachment &attachment)
{
    // Pictures, videos and voice come without a size: they get a bound well above what
    // clients send, so that a body without end still stops long before the disk is full.
    const qint64 plain = attachment.announcedSize > 0 ? attachment.announcedSize : unannouncedSizeBound.load();
    // The limit applies to the bytes as they are transferred, so the plain size is converted for
    // the cipher version. An announced size of 1000 is used as it is; 0 falls back to the bound
    // for unannounced sizes.
    return SecureService::attachmentCipherBound(attachment.cipherTextVersion, plain);
}

void AttachmentDownloader::installUnannouncedSizeBound(qint64 bytes)
{
    // Zero or a negative value restores the default bound.
    unannouncedSizeBound = bytes > 0 ? bytes : kUnannouncedSizeBound;
}

void AttachmentDownloader::onDownloadAttachmentApiProgress(const DownloadAttachmentApiProgress &progress)
{
    if (!SignInGeneration::isCurrent(progress.signInGeneration))
        return;
    Message *message = progress.message;
    const qint32 percent = percentOf(progress.received, progress.total);
    qCDebug(sensitiveCategory).nospace() << "Message " << message->messageId
                                         << " attachment downloading progress: " << percent << "% ("
                                         << progress.received << "/" << progress.total << ")";
    // Progress is changed in the cache and announced, without the m_cache.update that settle makes
    // once the outcome is known.
    m_cache.change(message, [percent](Message &m) { m.body.attachment.progress = percent; });
    announce(message);
}

void AttachmentDownloader::onDownloadAttachmentApiResponse(const DownloadAttachmentApiResponse &response)
{
    // Whatever sign-in it belongs to, the download no longer writes its path.
    if (--m_unanswered[response.path] <= 0) {
        // The entry has to go before the waiting start runs: startDownload counts the same path up
        // again, and removing it afterwards would lose that count.
        m_unanswered.remove(response.path);
        // take removes the start from the map as it hands it out, so it runs at most once.
        const std::function<void()> waiting = m_waitingStarts.take(response.path);
        if (waiting)
            waiting();
    }
    // Checked only after the bookkeeping above, because an answer of an earlier sign-in must still
    // free its path.
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment download"))
        return;
    // Cleared only past the generation check. An outdated answer may just have launched the
    // waiting start, whose own end function is now stored here and must stay.
    m_endRunning = nullptr;
    Message *message = response.message;
    if (!response.success) {
        failDownload(message, ReasonHttp);
        return;
    }
    setState(message, AttachmentDownloaded);
    decryptAttachment(message, response.continuation);
}

void AttachmentDownloader::decryptAttachment(Message *message, const std::function<void()> &continuation)
{
    const MessageAttachment &attachment = message->body.attachment;
    // The file at the path is already plain, so the task goes straight to its final step.
    if (attachment.cipherTextVersion == CipherNone) {
        continuation();
        return;
    }
    const QString source = pathOf(message);
    // Decrypting into a second file keeps the encrypted one whole until the result code is known.
    const QString target = source + kDecryptedSuffix;
    setState(message, AttachmentDecrypting);
    const uint64_t generation = SignInGeneration::current();
    const DecryptCallback done = [=](int code, const QByteArray &) {
        emit attachmentDecryptionResponse({code, source, target, continuation, message, generation});
    };
    SecureService *secure = SecureService::instance();
    // downloadAttachment lets only peer and group messages through, so the other branch means a
    // peer message.
    if (message->type == MessageTypeGroup)
        secure->decryptGroupAttachment(attachment.cipherTextVersion, attachment.key, source, target, done);
    else
        secure->decryptPeerAttachment(attachment.cipherTextVersion, attachment.key, source, target, done);
}

void AttachmentDownloader::onAttachmentDecryptionResponse(const AttachmentDecryptionResponse &response)
{
    if (!SignInGeneration::accepts(response.signInGeneration, "attachment decryption"))
        return;
    Message *message = response.message;
    if (response.code != 0) {
        qWarning() << "Fail to decrypt message attachment: code" << response.code;
        qCWarning(sensitiveCategory) << "Fail to decrypt message" << message->messageId << "attachment: code"
                                     << response.code;
        QFile::remove(response.targetPath);
        failDownload(message, ReasonCipher);
        return;
    }
    qCDebug(sensitiveCategory) << "Decrypted message" << message->messageId << "attachment:" << response.sourcePath;
    // The attachment counts as decrypted only once its plain file is in place.
    if (!QFile::remove(response.sourcePath)) {
        qCWarning(sensitiveCategory) << "Fail to remove encrypted attachment of message" << message->messageId
                                     << response.sourcePath;
        QFile::remove(response.targetPath);
        failDownload(message, ReasonCipher);
        return;
    }
    // QFile::rename does not overwrite an existing file, which is why the encrypted file had to be
    // removed first.
    if (!QFile::rename(response.targetPath, response.sourcePath)) {
        qCWarning(sensitiveCategory) << "Fail to rename attachment of message" << message->messageId << "from"
                                     << response.targetPath << "to" << response.sourcePath;
        QFile::remove(response.targetPath);
        failDownload(message, ReasonCipher);
        return;
    }
    // Reached only with the plain file at the attachment's own path, which finishAttachment reads
    // next.
    response.continuation();
}

void AttachmentDownloader::finishAttachment(Message *message)
{
    const NormalContentType type = message->normalContentType;
    if (isImage(type) || type == ContentVideo) {
        const QString oldPath = pathOf(message);
        const QString oldName = message->body.attachment.filename;
        // The suffix comes from the type found for the downloaded file: "photo1" recognised as a
        // JPEG becomes "photo1.jpg" if that is the preferred suffix. When no suffix is known, the
        // name stays.
        const QString suffix = mimeInfoForFile(oldPath, true).mimeType.preferredSuffix();
        if (!suffix.isEmpty()) {
            // The name is changed first because pathOf derives the new path from it. If the rename
            // on disk fails, the old name is put back, so that the message keeps pointing at the
            // file that exists.
            m_cache.change(message, [&](Message &m) { m.body.attachment.filename = oldName + '.' + suffix; });
            const QString newPath = pathOf(message);
            if (!QFile::rename(oldPath, newPath)) {
                qCWarning(sensitiveCategory) << "Fail to rename image/video attachment from" << oldPath << "to"
                                             << newPath;
                m_cache.change(message, [&](Message &m) { m.body.attachment.filename = oldName; });
            }
        }
    }
    if (isImage(type)) {
        // Asks for the path again, since the file may just have been renamed. QImageReader reports
        // an invalid size for a picture it cannot read, and both fields then become -1.
        const QSize size = QImageReader(pathOf(message)).size();
        m_cache.change(message, [size](Message &m) {
            m.body.attachment.width = size.width();
            m.body.attachment.height = size.height();
        });
    }
    // State, type and retry flag change in one step, so the cache never holds a decrypted
    // attachment with the retry flag still set by this task.
    m_cache.change(message, [](Message &m) {
        m.body.attachment.state = AttachmentDecrypted;
        // By the name as it reads and lies on disk, so the icon tells what opens it.
        if (m.normalContentType == ContentOtherFile)
            m.normalContentType = refinedFileType(m.body.attachment.shownName());
        m.retrying = false;
    });
    // m_done is not called here; the continuation built in downloadAttachment does that after this
    // method returns.
    settle(message);
}

void AttachmentDownloader::failDownload(Message *message, int reason)
{
    qWarning() << "Fail to download attachment with reason" << reason;
    qCWarning(sensitiveCategory) << "Fail to download attachment of" << message->messageId << "with reason"
                                 << reason;
    // Nothing of a failed download stays: neither what came (encrypted or not) nor a
    // half-written decryption. A retry downloads the file again.
    const QString path = pathOf(message);
    // Covers both places a failed step can leave data: the download path and the decryption target
    // next to it.
    for (const QString &partial : {path, path + kDecryptedSuffix}) {
        if (QFileInfo::exists(partial) && !QFile::remove(partial))
            qCWarning(sensitiveCategory) << "Fail to remove partial attachment" << partial;
    }
    // downloadAttachment accepts only AttachmentPending, so a retry has to set that state again
    // before it calls.
    m_cache.change(message, [reason](Message &m) {
        m.body.attachment.state = AttachmentFailed;
        m.reason = MessageReason(reason);
        m.retrying = false;
    });
    // The failure is settled before m_done reports the task as over, so whatever m_done sets off
    // finds the final state.
    settle(message);
    m_done();
}

// Touches only the disk: the message state stays as it is, and m_done is not called.
void AttachmentDownloader::discardPartial(const Message *message) const
{
    const MessageAttachment &attachment = message->body.attachment;
    const QString path = attachment.filePath(account());
    // With an empty path the list below would hold the bare name ".decrypted", which means a file
    // in the working directory.
    if (path.isEmpty())
        return;
    QStringList files{path, path + kDecryptedSuffix};
    // With a name the file lies in <store>/<fileId>/, a folder of its own, where a plain
    // file may already have been renamed to carry its suffix.
    const QString &folderName = attachment.fileId;
    // The folder is emptied only when it surely belongs to this attachment. A file id such as ".."
    // or one with a slash would lead to another directory, and the loop below would then delete
    // files of other attachments.
    const bool ownFolder = !attachment.diskName().isEmpty() && !folderName.isEmpty()
                           && !folderName.contains(QLatin1Char('/')) && folderName != QLatin1String(".")
                           && folderName != QLatin1String("..");
    if (ownFolder) {
        // Hidden files are included, while subfolders and symbolic links are left alone.
        for (const QFileInfo &file : QFileInfo(path).dir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
            files << file.filePath();
    }
    for (const QString &partial : files) {
        // The folder listing can name path a second time; by then the file is gone, and the
        // existence check skips it without a warning.
        if (QFileInfo::exists(partial) && !QFile::remove(partial))
            qCWarning(sensitiveCategory) << "Fail to remove partial attachment" << partial;
    }
}

void AttachmentDownloader::settle(Message *message)
{
    // A message recalled during the download is neither updated nor announced. Callers still
    // finish the task through m_done.
    if (m_pendingRecall(message))
        return;
    m_cache.update(message->messageId);
    announce(message);
}

void AttachmentDownloader::setState(Message *message, int state)
{
    m_cache.change(message, [state](Message &m) { m.body.attachment.state = AttachmentState(state); });
}

void AttachmentDownloader::announce(Message *message)
{
    // With an account of -1 there is no one to tell; saveThumb turns the same value away.
    if (account() != -1)
        m_notifier.notifyUpdated(message->messageId, false);
}

// --- thumbnails --------------------------------------------------------------------------

bool AttachmentDownloader::saveThumb(Message *message, const QByteArray &bytes)
{
    // Only a thumb still in the created state is accepted, so bytes arriving in another state do
    // not overwrite a file.
    if (account() == -1 || message->body.attachment.thumbState != AttachmentCreated)
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    if (!reader.canRead()) {
        qWarning() << "Fail to read thumb data:" << reader.errorString();
        return false;
    }
    // Asked before read(), because QImageReader no longer reports the format reliably afterwards.
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    const QSize target = targetThumbSize(size);
    // Has to be set before read(), which then delivers the scaled picture directly: a 400x300
    // thumb with a target of 200x150 is returned as 200x150.
    if (target != size)
        reader.setScaledSize(target);
    qDebug().noquote() << "Received thumb size: " + sizeText(size) + ", target thumb size: " + sizeText(target);
    const QString path = message->body.attachment.thumbPath(account());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Qt reads GIF but does not write it, and read() would return a single frame. The received
    // bytes are therefore stored unchanged, which keeps the animation and also the original size.
    if (format == "gif") {
        QFile file(path);
        if (!openOwnerOnly(file)) {
            logWithPersonalPath(QtWarningMsg, "Fail to open file to save thumb:", PersonalPath(path));
            return false;
        }
        // A short write, as on a full disk, counts as a failure.
        if (file.write(bytes) != bytes.size()) {
            logWithPersonalPath(QtWarningMsg, "Fail to write thumb to file:", PersonalPath(path));
            return false;
        }
    } else {
        const QImage image = reader.read();
        if (image.isNull()) {
            qWarning() << "Fail to read image:" << reader.errorString();
            return false;
        }
        // The format is passed explicitly because a QIODevice has no file name to derive it from;
        // a PNG thumb is saved as PNG whatever the path ends in.
        if (!writeOwnerOnly(path, [&](QIODevice &file) { return image.save(&file, format.constData()); })) {
            logWithPersonalPath(QtWarningMsg, "Fail to save thumb", PersonalPath(path));
            return false;
        }
    }
    // Reached only once the file is written. The failing exits above leave thumbState unchanged,
    // so a later call with readable bytes is still accepted.
    m_cache.change(message, [](Message &m) { m.body.attachment.thumbState = AttachmentState(5); });
    return true;
}

} // namespace velmora
