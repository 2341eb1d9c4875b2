/*
 * Builds message records in the cache and hands them to the message service through its signals,
 * which send, forward or save them. Texts, files and forwards go through outgoing(), which creates
 * and fills a record before the signal carries its pointer away; a forward first takes a copy of
 * its source. Notices take their wording from the notice sources and meet in saveTip(), which
 * moves itself to the service's thread before it makes a record. Group control messages are the
 * exception: their record lives just long enough to be serialized and is then evicted.
 */
#include "business/message/MessageComposer.h"

#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageService.h"
#include "business/message/MessageWire.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

namespace velmora {

namespace {

// A thumbnail's state uses the same enum as its file's. These two names show, where a record is
// filled, whether a thumbnail is still to be made.
constexpr AttachmentState kNoThumb = AttachmentNone;
constexpr AttachmentState kBuildThumb = AttachmentPending;

} // namespace

// The service and the cache are held by reference, so both must outlive the composer; the notice
// sources are moved in and owned here.
MessageComposer::MessageComposer(MessageService &service, const std::atomic<int64_t> &account, MessageCache &cache,
                                 NoticeSources sources)
    : m_service(service)
    , m_account(account)
    , m_cache(cache)
    , m_texts(std::move(sources))
{
}

// Kinds without a case of their own fall to ContentOtherFile. sendFile() relies on this: a file it
// demotes to FileKind::Other gets that type, whatever its name promised.
NormalContentType MessageComposer::fileContentType(FileKind kind)
{
    switch (kind) {
    case FileKind::Image: return ContentImage;
    case FileKind::Audio: return ContentAudioFile;
    case FileKind::Video: return ContentVideo;
    case FileKind::Text: return ContentTextFile;
    case FileKind::Document: return ContentWordDocument;
    case FileKind::Spreadsheet: return ContentSpreadsheet;
    case FileKind::Presentation: return ContentPresentation;
    case FileKind::Pdf: return ContentPdf;
    case FileKind::Archive: return ContentArchive;
    default: return ContentOtherFile;
    }
}

// Gives a filled record that is not yet handed over, or null when the cache made none, in which
// case fill never runs. The target serves as both recipient and conversation. As fill runs last it
// could override these, and as it runs under the cache's lock it must not call the cache.
Message *MessageComposer::outgoing(MessageType type, int64_t target, const std::function<void(Message &)> &fill)
{
    // Direction 0 marks what this class sends, against the 1 of saveTip(). With no id passed, the
    // cache picks a fresh one.
    Message *message = m_cache.create(0, type);
    if (!message)
        return nullptr;
    // The record is in the live set from create() on, where other threads may already copy it, so
    // even its first fields are written under the lock.
    m_cache.change(message, [&](Message &m) {
        m.targetId = target;
        m.dialogId = target;
        fill(m);
    });
    return message;
}

// Gives the source as a copy, so that a forward can keep reading it while the message thread
// changes or frees the record. Callers must test the result, which is also empty when the record
// vanishes between the two cache calls.
std::optional<Message> MessageComposer::forwardSource(const QString &messageId, const char *what)
{
    // The pointer serves as a test for null and is not dereferenced, since this may not be the
    // message thread.
    if (!m_cache.message(messageId)) {
        qCWarning(sensitiveCategory) << "Fail to fetch message" << messageId << what;
        return std::nullopt;
    }
    return m_cache.copy(messageId);
}

// Takes the origin the source already names, not the source's own sender. A message that started
// at X and is forwarded twice therefore still names X.
void MessageComposer::copyOrigin(Message &to, const Message &from)
{
    to.body.originId = from.body.originId;
    to.body.originName = from.body.originName;
    to.body.permission = from.body.permission;
}

// --- composing ---------------------------------------------------------------------------

void MessageComposer::sendText(MessageType type, int64_t target, const QString &text, MessagePermission permission,
                               const QString &originId, const QString &originName)
{
    Message *message = outgoing(type, target, [&](Message &m) {
        m.normalContentType = ContentText;
        m.body.content = text.toUtf8();
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = kNoThumb;
        m.body.originId = originId;
        m.body.originName = originName;
        m.body.permission = permission;
    });
    // An empty path tells the service that no file comes with the message, and false that there is
    // none to remove.
    if (message)
        emit m_service.sendMessage(message, QString(), false);
}

void MessageComposer::sendFile(MessageType type, int64_t target, const QString &path, MessagePermission permission,
                               const QString &filename, const QString &originId, const QString &originName,
                               bool removeOrigin)
{
    FileKind kind = mimeInfoForFileByName(path).kind;
    // Images and videos get a thumbnail and a media type, so their name alone is not enough and
    // the file itself is looked at too. On a mismatch the kind becomes Other, not the real one: a
    // video named photo.jpg goes out as ContentOtherFile without a thumbnail.
    if (kind == FileKind::Image || kind == FileKind::Video) {
        const FileKind real = mimeInfoForFile(path, true).kind;
        if (real != kind) {
            qDebug() << "Wrong file suffix type" << int(kind) << "from real type" << int(real);
            kind = FileKind::Other;
        }
    }
    // The lambda sees kind after the check above, so content type and thumbnail state agree.
    Message *message = outgoing(type, target, [&](Message &m) {
        m.body.attachment.state = AttachmentPending;
        m.body.attachment.filename = filename;
        m.body.originId = originId;
        m.body.originName = originName;
        m.body.permission = permission;
        m.normalContentType = fileContentType(kind);
        m.body.attachment.thumbState = kind == FileKind::Image || kind == FileKind::Video ? kBuildThumb : kNoThumb;
    });
    // The path is not written into the record here; it travels beside it, with removeOrigin saying
    // whether the file at that path may go afterwards.
    if (message)
        emit m_service.sendMessage(message, path, removeOrigin);
}

// --- forwarding --------------------------------------------------------------------------

void MessageComposer::forwardAppShare(MessageType type, int64_t target, const QString &messageId)
{
    const std::optional<Message> source = forwardSource(messageId, "to forward app share");
    if (!source)
        return;
    Message *message = outgoing(type, target, [&](Message &m) {
        m.normalContentType = ContentAppShare;
        m.body.extension = source->body.extension;
        m.body.attachment.state = AttachmentNone;
        // The thumbnail is to be made anew for this message, from the source's thumbnail file
        // passed as the path below.
        m.body.attachment.thumbState = kBuildThumb;
        m.body.attachment.thumbWidth = source->body.attachment.thumbWidth;
        m.body.attachment.thumbHeight = source->body.attachment.thumbHeight;
        copyOrigin(m, *source);
    });
    // False because that file still belongs to the source message and must stay.
    if (message)
        emit m_service.sendMessage(message, source->body.attachment.thumbPath(account()), false);
}

void MessageComposer::forwardFile(MessageType type, int64_t target, const QString &messageId)
{
    const std::optional<Message> source = forwardSource(messageId, "to forward file");
    if (!source)
        return;
    const MessageAttachment &file = source->body.attachment;
    // A file on its way may be partial at its path. Re-sent, those bytes would travel; by
    // reference, the copy shares that path (same fileId) and counts it whole at once, and an
    // outgoing file not yet uploaded has no server copy to refer to.
    if (!file.isAtRest()) {
        qWarning() << "File of message" << messageId << "is not whole yet to forward, state" << file.stateName();
        return;
    }
    // A file under one of these two cipher versions can be forwarded by reference. With another
    // version it is sent as a new file from its local path, with a record and fileId of its own
    // and its kind worked out again; false keeps the source's local file.
    if (file.cipherTextVersion != CipherNone && file.cipherTextVersion != CipherLibrary) {
        sendFile(type, target, file.localFilePath(account()), source->body.permission, file.filename,
                 source->body.originId, source->body.originName, false);
        return;
    }
    Message *message = outgoing(type, target, [&](Message &m) {
        m.normalContentType = source->normalContentType;
        MessageAttachment &copy = m.body.attachment;
        copy.state = AttachmentForwarded;
        copy.id = file.id;
        // Replaces the fresh fileId that create() gave, so both messages name one file. The id,
        // cipher version and key describe that same file and must be copied with it, or the
        // reference would not match its bytes.
        copy.fileId = file.fileId;
        copy.filename = file.filename;
        copy.width = file.width;
        copy.height = file.height;
        copy.cipherTextVersion = file.cipherTextVersion;
        copy.key = file.key;
        copy.thumbState = file.thumbState;
        copy.thumbWidth = file.thumbWidth;
        copy.thumbHeight = file.thumbHeight;
        copyOrigin(m, *source);
    });
    // No path goes along, as nothing is read from disk to be sent.
    if (message)
        emit m_service.forwardMessage(message);
}

void MessageComposer::forwardHtmlUrl(MessageType type, int64_t target, const QString &messageId)
{
    const std::optional<Message> source = forwardSource(messageId, "to forward HTML URL");
    if (!source)
        return;
    // The link is complete in its body fields, the picture as an address in imageUrl, so there is
    // neither a file nor a thumbnail to prepare.
    Message *message = outgoing(type, target, [&](Message &m) {
        m.normalContentType = ContentLink;
        m.body.extension = source->body.extension;
        m.body.title = source->body.title;
        m.body.description = source->body.description;
        m.body.url = source->body.url;
        m.body.imageUrl = source->body.imageUrl;
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = kNoThumb;
        copyOrigin(m, *source);
    });
    if (message)
        emit m_service.sendMessage(message, QString(), false);
}

void MessageComposer::forwardLocation(MessageType type, int64_t target, const QString &messageId)
{
    const std::optional<Message> source = forwardSource(messageId, "to forward location");
    if (!source)
        return;
    Message *message = outgoing(type, target, [&](Message &m) {
        m.normalContentType = ContentLocation;
        m.body.latitude = source->body.latitude;
        m.body.longitude = source->body.longitude;
        m.body.address = source->body.address;
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = kNoThumb;
        m.body.attachment.thumbWidth = source->body.attachment.thumbWidth;
        m.body.attachment.thumbHeight = source->body.attachment.thumbHeight;
        copyOrigin(m, *source);
    });
    // Unlike the other forwards this one returns early, because the record is read below before it
    // is handed over.
    if (!message)
        return;
    const QString from = source->body.attachment.thumbPath(account());
    // The new message gets its own copy of the map picture, made before the signal so that it is
    // in place when the service takes over. A failed copy is logged and the message goes out
    // without it.
    if (!copyOwnerOnly(from, message->body.attachment.thumbPath(account())))
        qCDebug(sensitiveCategory) << "copy file failed" << from;
    emit m_service.sendMessage(message, QString(), false);
}

// --- group operations --------------------------------------------------------------------

QByteArray MessageComposer::buildGroupControlMessage(int64_t groupId, const proto::GroupContext &context)
{
    // This record is never passed to the service or stored; it is there to give the serializers an
    // id and the sender fields. Both source ids are the signed-in account.
    Message *message = outgoing(MessageTypeGroup, groupId, [&](Message &m) {
        m.controlType = 1;
        m.controlContentType = 1;
        m.cipherTextType = CipherTextPlain;
        m.cipherTextVersion = CipherNone;
        m.sourceId = account();
        m.realSourceId = account();
    });
    // An empty result means that no record could be made, so callers must check for it before
    // sending.
    if (!message)
        return QByteArray();
    // Serializing must come before evict(), which frees the record. As evict() belongs to the
    // message thread, so does this method.
    const QByteArray body = serializeMessageSignal(*message, serializeGroupContextContent(*message, context));
    m_cache.evict(message);
    return body;
}

GroupControlMessages MessageComposer::groupControlMessages()
{
    GroupControlMessages messages;
    // Each function captures this, so the returned set must not be called after the composer is
    // gone. The account is read when a function runs, not when the set is built.
    messages.buildControlMessage = [this](qint64 groupId, const proto::GroupContext &context) {
        return buildGroupControlMessage(groupId, context);
    };
    messages.inviteTip = [this](const proto::GroupContext &context, bool waitsForConfirmation) {
        saveInviteTip(context, waitsForConfirmation);
    };
    messages.createdTip = [this](const proto::GroupContext &context) { groupCreatedTip(context); };
    messages.removedTip = [this](const proto::GroupContext &context) { membersRemovedTip(context); };
    messages.configurationTip = [this](const proto::GroupContext &context, qint64 oldConfiguration) {
        groupConfigurationTip(context, oldConfiguration);
    };
    messages.renamedTip = [this](const proto::GroupContext &context) { groupRenamedTip(context); };
    messages.ownerChangedTip = [this](const proto::GroupContext &context) { groupOwnerChangedTip(context); };
    return messages;
}

// --- tips --------------------------------------------------------------------------------

void MessageComposer::saveTip(MessageType type, int64_t dialogId, const QString &text, NormalContentType contentType)
{
    // An empty text means there is nothing to tell. Tested first, it leaves no blank record behind
    // and queues no call.
    if (text.isEmpty())
        return;
    // Asked for elsewhere (a sign-in's own notice comes from the thread that signs in), the
    // tip is made on the message thread, behind the sign-out and sign-in asked for before
    // it. Made at once, a sign-out still waiting there would retire it with the account
    // before, and the next account's sign-in would free it while its save still waits.
    if (QThread::currentThread() != m_service.thread()) {
        // The arguments are captured by value because the caller has returned by the time this
        // runs. The second call finds itself on the service's thread and goes on below. The
        // service as context drops the call if it is destroyed first, but this is not guarded that
        // way, so the composer must still exist then.
        QMetaObject::invokeMethod(
            &m_service, [this, type, dialogId, text, contentType] { saveTip(type, dialogId, text, contentType); },
            Qt::QueuedConnection);
        return;
    }
    // Direction 1 because a tip is shown in the conversation and not sent; the signal at the end
    // asks for a save.
    Message *message = m_cache.create(1, type);
    if (!message)
        return;
    m_cache.change(message, [&](Message &m) {
        m.targetId = dialogId;
        m.dialogId = dialogId;
        m.normalContentType = contentType;
        m.body.content = text.toUtf8();
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = kNoThumb;
    });
    emit m_service.saveMessage(message);
}

void MessageComposer::saveLocalTip(MessageType type, int64_t dialogId, const QString &text, bool keep)
{
    // The wish to keep the tip survives solely as its content type; the tips made further down use
    // plain ContentTip.
    saveTip(type, dialogId, text, keep ? ContentKeptTip : ContentTip);
}

void MessageComposer::saveFriendTip(int64_t peer)
{
    saveTip(MessageTypeP2P, peer, m_texts.friendNoticeText(peer), ContentTip);
}

void MessageComposer::saveGroupTip(const proto::GroupContext &context, const QString &text)
{
    // The text is finished before saveTip() may queue itself, so its wording reflects the account
    // and the context at the time of the call, and the context need not outlive it.
    saveTip(MessageTypeGroup, context.group_id(), text, ContentTip);
}

void MessageComposer::saveInviteTip(const proto::GroupContext &context, bool waitConfirm)
{
    // Both outcomes of an invitation come here, and waitConfirm selects the wording.
    saveGroupTip(context, m_texts.inviteNoticeText(context, account(), waitConfirm));
}

void MessageComposer::groupCreatedTip(const proto::GroupContext &context)
{
    saveGroupTip(context, m_texts.createdNoticeText(context, account()));
}

void MessageComposer::membersRemovedTip(const proto::GroupContext &context)
{
    saveGroupTip(context, m_texts.removedNoticeText(context, account()));
}

void MessageComposer::groupConfigurationTip(const proto::GroupContext &context, int64_t previousConfiguration)
{
    // The cast keeps the bits and changes the sign: a previous value of -1 reaches the text source
    // as 18446744073709551615.
    saveGroupTip(context, m_texts.configNoticeText(context, account(), uint64_t(previousConfiguration)));
}

void MessageComposer::groupRenamedTip(const proto::GroupContext &context)
{
    saveGroupTip(context, m_texts.renameNoticeText(context, account()));
}

void MessageComposer::groupOwnerChangedTip(const proto::GroupContext &context)
{
    // As with the other group tips, an empty text from the source ends in saveTip() without a
    // record.
    saveGroupTip(context, m_texts.ownerNoticeText(context, account()));
}

} // namespace velmora
