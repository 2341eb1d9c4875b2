/*
 * Takes an outgoing message from its source path to a copy in the attachment store, as a chain of
 * callbacks. prepareFile settles the file name, then either goes straight to copyIntoCache or
 * first to buildThumbnail, whose result callback goes on to the copy. Record changes go through
 * MessageCache::change, and the thumbnail state moves from kThumbToBuild to kThumbBuilding and
 * then to kThumbBuilt or kThumbNone. The chain ends in onSuccess or onFailure, unless the sign-in
 * changed while a thumbnail was being built.
 */
#include "business/message/AttachmentPreparation.h"

#include "app/SignInGeneration.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/ThumbMaker.h"
#include "util/FileTypeInfo.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/PersonalPath.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSize>

namespace velmora {

namespace {

// Thumbnail states of an outgoing message, in the attachment state codes.
constexpr AttachmentState kThumbToBuild = AttachmentPending;       // 2
constexpr AttachmentState kThumbBuilding = AttachmentCreating;     // 3
constexpr AttachmentState kThumbBuilt = AttachmentEncrypting;      // 5
constexpr AttachmentState kThumbNone = AttachmentNone;             // 1, also a failed one

bool isImage(qint32 type)
{
    return type == ContentImage || type == ContentImageAlt;
}

bool takesThumbnail(qint32 type)
{
    return isImage(type) || type == ContentVideo || type == ContentLocation || type == ContentAppShare;
}

} // namespace

AttachmentPreparation::AttachmentPreparation(MessageCache &cache, const std::atomic<int64_t> &account)
    : m_cache(cache)
    , m_account(account)
{
}

QString AttachmentPreparation::imageFileName(const QString &source, const QString &name)
{
    const QFileInfo file(source);
    // The type comes from the file itself, not from the message: PNG content in "a.b.jpg" gives
    // "a.b.png", since completeBaseName cuts only the last suffix.
    const QMimeType type = mimeInfoForFile(source, true).mimeType;
    const QString preferred = type.preferredSuffix();
    // A type without suffixes (unknown content) keeps the name: there is nothing to repair it with.
    if (preferred.isEmpty() || type.suffixes().contains(file.suffix()))
        return name;
    return file.completeBaseName() + QLatin1Char('.') + preferred;
}

int AttachmentPreparation::progressPercent(int64_t sent, int64_t total)
{
    if (total <= 0)
        return 0;
    // Multiplying before dividing keeps the fraction: 1 of 3 gives 33, where dividing first would
    // give 0. The result is rounded down, so 999 of 1000 is still 99.
    return int(sent * 100 / total);
}

void AttachmentPreparation::prepareFile(Message *msg, const Done &onSuccess, const Failed &onFailure)
{
    const QString source = QString::fromUtf8(msg->body.content);
    if (msg->hasFile()) {
        // A forwarded attachment succeeds here with its record untouched: no renaming, no
        // thumbnail, no copy.
        if (msg->body.attachment.state == AttachmentForwarded) {
            onSuccess();
            return;
        }
        m_cache.change(msg, [&source](Message &m) {
            MessageAttachment &attachment = m.body.attachment;
            // The empty name is filled first because imageFileName hands back the name it was
            // given when the suffix already fits.
            if (attachment.filename.isEmpty())
                attachment.filename = QFileInfo(source).fileName();
            if (isImage(m.normalContentType))
                attachment.filename = imageFileName(source, attachment.filename);
        });
    }
    if (!takesThumbnail(msg->normalContentType) || msg->body.attachment.thumbState != kThumbToBuild) {
        copyIntoCache(msg, source, onSuccess, onFailure);
        return;
    }
    m_cache.change(msg, [](Message &m) { m.body.attachment.thumbState = kThumbBuilding; });
    // The copy waits in this callback, which for a video runs after prepareFile has returned;
    // source and both callbacks are therefore captured by value.
    buildThumbnail(msg, source, [this, msg, source, onSuccess, onFailure](bool ok) {
        if (!ok)
            qDebug() << "Fail to build thumb, send as normal file";
        m_cache.change(msg, [ok](Message &m) {
            if (ok) {
                m.body.attachment.thumbState = kThumbBuilt;
                return;
            }
            m.normalContentType = ContentOtherFile;
            m.body.attachment.thumbState = kThumbNone;
        });
        copyIntoCache(msg, source, onSuccess, onFailure);
    });
}

void AttachmentPreparation::buildThumbnail(Message *msg, const QString &source, const ThumbDone &callback)
{
    const QString thumbPath = msg->body.attachment.thumbPath(m_account.load());
    // An earlier picture at this path is removed first, so that it is not taken for the new
    // thumbnail if the build fails.
    if (QFileInfo::exists(thumbPath))
        QFile::remove(thumbPath);
    const qint32 type = msg->normalContentType;
    // Noted before the build starts, so that the callback can tell whether the same sign-in still
    // holds.
    const uint64_t generation = SignInGeneration::current();
    const ThumbMaker::Done built = [this, msg, source, callback, generation](bool ok, QSize size, QSize thumbSize) {
        // This check must come before any use of msg. On a mismatch the callback is not run
        // either, so no copy follows and neither onSuccess nor onFailure is called.
        if (!SignInGeneration::isCurrent(generation)) {
            qDebug() << "Drop the thumbnail of an earlier sign-in";
            return;
        }
        if (ok) {
            // The sizes are stored before the callback sets kThumbBuilt, so an image or video
            // marked as built already has its dimensions.
            m_cache.change(msg, [size, thumbSize](Message &m) {
                MessageAttachment &attachment = m.body.attachment;
                attachment.width = size.width();
                attachment.height = size.height();
                attachment.thumbWidth = thumbSize.width();
                attachment.thumbHeight = thumbSize.height();
            });
        } else {
            qCDebug(sensitiveCategory) << "Fail to build thumb for" << source;
        }
        callback(ok);
    };
    if (isImage(type)) {
        ThumbMaker::buildImage(source, thumbPath, built);
    } else if (type == ContentVideo) {
        ThumbMaker::buildVideo(source, thumbPath, built);
    } else if (type == ContentAppShare) {
        // For this type the source itself serves as the thumbnail: it is copied unscaled, no
        // dimensions are recorded, and the callback runs before this method returns.
        const bool copied = !thumbPath.isEmpty() && copyOwnerOnly(source, thumbPath);
        if (!copied)
            logWithPersonalPath(QtWarningMsg, "Fail to copy thumb from", PersonalPath(source));
        callback(copied);
    } else {
        qWarning() << "Unknown content type" << type << "to build thumb";
        callback(false);
    }
}

void AttachmentPreparation::copyIntoCache(Message *msg, const QString &source, const Done &onSuccess,
                                          const Failed &onFailure)
{
    if (msg->hasFile()) {
        const QString target = msg->body.attachment.filePath(m_account.load());
        // A file already at the target shows that its folder exists, so the folder is created only
        // in the other case.
        if (QFileInfo::exists(target))
            QFile::remove(target);
        else if (!target.isEmpty())
            QDir().mkpath(QFileInfo(target).absolutePath());
        // An empty target fails here just like a copy that did not work, and the source file stays
        // in place.
        if (target.isEmpty() || !copyOwnerOnly(source, target)) {
            qWarning() << "Fail to copy file into the attachment store";
            qCWarning(sensitiveCategory) << "Fail to copy file from" << source << "to" << target;
            onFailure(ReasonAttachmentFile);
            return;
        }
        // Reached only after a successful copy, so the original is not deleted while it is the
        // sole copy.
        if (msg->removeOrigin) {
            qCDebug(sensitiveCategory) << "Remove original file" << source;
            QFile::remove(source);
        }
    }
    // A message without a file comes straight here. Progress is reset before onSuccess, so
    // whatever runs next starts from 0.
    m_cache.change(msg, [](Message &m) { m.body.attachment.progress = 0; });
    onSuccess();
}

} // namespace velmora
