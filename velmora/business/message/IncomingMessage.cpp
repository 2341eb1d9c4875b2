/*
 * Fills a message record in two steps. readEnvelope() copies the outer fields and derives
 * conversation, unread flag and receipts from them; fillContent() then reads the content part,
 * choosing the fields by the content and duration types the first step stored. The order therefore
 * matters, and the record's type and direction must be set before either runs. Thumbnail bytes are
 * returned through a separate pointer, while the attachment states note which parts the message
 * has.
 */
#include "business/message/IncomingMessage.h"

#include "business/message/Message.h"
#include "business/proto/LocationAddress.h"
#include "business/proto/MessageSignal.pb.h"

#include <QCoreApplication>
#include <QDebug>

#include <charconv>
#include <system_error>

namespace velmora {

namespace {

// A message with this duration type is replaced by the unsupported notice, whatever its content
// type.
constexpr qint32 kRestrictedDuration = 2;
// Same number as SystemBroadcast in ControlDispatcher.cpp, the one control type that arrives
// unread.
constexpr qint32 kControlContentNotice = 17;

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// Decimal digits with an optional minus sign and nothing else, within 64 bits; else -1.
int64_t workIdOf(const std::string &value)
{
    int64_t id = -1;
    const char *end = value.data() + value.size();
    // from_chars stops at the first character that does not fit, so the end pointer must be
    // compared as well: "42" gives 42, while "42a", "+42" and an empty text give -1. A real -1
    // cannot be told from a failure.
    const std::from_chars_result result = std::from_chars(value.data(), end, id);
    return result.ec == std::errc() && result.ptr == end ? id : -1;
}

// Sets both states in one call so that each content type has to decide on the file and on the
// thumbnail.
void setStates(Message &message, AttachmentState file, AttachmentState thumbnail)
{
    message.body.attachment.state = file;
    message.body.attachment.thumbState = thumbnail;
}

// Overwrites the content with the notice text and clears both states, so that no file is expected
// for the message. The content type is left to the caller.
void makeUnsupported(Message &message)
{
    message.unsupported = true;
    message.body.content = unsupportedMessageText().toUtf8();
    setStates(message, AttachmentNone, AttachmentNone);
}

// The attachment every file-carrying type has: its id, cipher version and key.
void readAttachment(Message &message, const proto::Message &m)
{
    MessageAttachment &attachment = message.body.attachment;
    attachment.id = m.attachment_id();
    attachment.cipherTextVersion = CipherTextVersion(m.attachment_cipher_version());
    attachment.key = QByteArray::fromStdString(m.attachment_key());
}

void readThumbnail(Message &message, const proto::Message &m, QByteArray *thumb)
{
    // The message carries a single width and height. For an image or video they also describe the
    // file, so 1920 by 1080 is stored for both; a location or app share uses them for the
    // thumbnail alone.
    message.body.attachment.thumbWidth = qint32(m.width());
    message.body.attachment.thumbHeight = qint32(m.height());
    *thumb = QByteArray::fromStdString(m.thumbnail());
}

void readMedia(Message &message, const proto::Message &m, const QString &fileName, QByteArray *thumb)
{
    // The file is still to be fetched while the thumbnail came with the message, hence the two
    // different states.
    setStates(message, AttachmentPending, AttachmentCreated);
    readAttachment(message, m);
    message.body.attachment.filename = fileName;
    message.body.attachment.width = qint32(m.width());
    message.body.attachment.height = qint32(m.height());
    readThumbnail(message, m, thumb);
}

} // namespace

QString unsupportedMessageText()
{
    // The context name and the English text together are the lookup key of the translation;
    // changing either one loses it, and the English text is returned instead.
    return QCoreApplication::translate("MessageReceiver", "Unsupported message is received");
}

void readEnvelope(Message &message, const proto::MessageSignal &envelope, int64_t accountId)
{
    message.controlType = qint32(envelope.control_type());
    message.normalContentType = NormalContentType(envelope.normal_content_type());
    message.controlContentType = qint32(envelope.control_content_type());
    message.durationType = qint32(envelope.duration_type());
    message.cipherTextType = CipherTextType(envelope.cipher_text_type());
    message.cipherTextVersion = CipherTextVersion(envelope.cipher_text_version());
    message.sourceId = envelope.source_id();
    message.realSourceId = envelope.real_source_id();
    message.targetId = envelope.target_id();
    message.workId = workIdOf(envelope.work_id());
    message.recvTimestamp = envelope.timestamp();
    message.body.content = QByteArray::fromStdString(envelope.content());
    message.reserved = text(envelope.reserved());
    message.state = MessageRecvd;

    // Judged by the real source, so that line has to come after realSourceId is filled. For
    // account 5, a direct message from 9 to 5 and one from 5 to 9 both land in dialog 9, the first
    // unread and the second read.
    const bool fromSelf = message.realSourceId == accountId;
    // A message this account sent from its other device is filed under its peer.
    message.dialogId = message.type == MessageTypeGroup || fromSelf ? message.targetId : message.realSourceId;
    // Control type 0 stands for ordinary content, unread unless this account sent it. Other
    // envelopes start out read, except for the one notice type.
    message.unread = message.controlType == 0 ? !fromSelf : message.controlContentType == kControlContentNotice;
    message.isReceipt = envelope.receipt_flag() != 0;
    // This account owes no receipt for its own messages, even if they ask for one.
    message.needReceipt = message.isReceipt && !fromSelf;
}

bool fillContent(Message &message, const proto::Message &m, int64_t accountId, QByteArray *thumb)
{
    if (message.type == MessageTypeBroadcast) {
        qDebug() << "Ignore broadcast with normal content type";
        return false;
    }
    MessageBody &body = message.body;
    // Read ahead of the duration test, so a restricted message keeps its origin and permission
    // too.
    body.originId = text(m.source().origin_id());
    body.originName = text(m.source().origin_name());
    body.permission = MessagePermission(m.source().permission());
    if (message.durationType == kRestrictedDuration) {
        // Turned into a text so that the notice in the content is what gets read, and not a file
        // of the former type.
        message.normalContentType = ContentText;
        makeUnsupported(message);
        return true;
    }
    switch (message.normalContentType) {
    case ContentText:
        setStates(message, AttachmentNone, AttachmentNone);
        body.content = QByteArray::fromStdString(m.text());
        break;
    case ContentImage:
    case ContentImageAlt:
        readMedia(message, m, QStringLiteral("image"), thumb);
        break;
    case ContentVideo:
        readMedia(message, m, QStringLiteral("video"), thumb);
        break;
    case ContentVoice:
        setStates(message, AttachmentPending, AttachmentNone);
        readAttachment(message, m);
        body.attachment.duration = qint32(m.duration());
        // A voice message this account sent from another device counts as heard.
        // effectiveDirection() compares the real source with the account, which is why the
        // envelope must have been read before.
        body.attachment.listened = message.effectiveDirection(accountId) == 0;
        break;
    case ContentWordDocument:
    case ContentPdf:
    case ContentSpreadsheet:
    case ContentPresentation:
    case ContentArchive:
    case ContentTextFile:
    case ContentOtherFile:
        setStates(message, AttachmentPending, AttachmentNone);
        readAttachment(message, m);
        body.attachment.filename = text(m.file_name());
        // The size as the sender states it; the JSON form leaves it out when it is not above 0.
        body.attachment.announcedSize = qint64(m.file_size());
        break;
    case ContentLink:
        // The picture of a link is given by address, so there are no thumbnail bytes and no
        // thumbnail state.
        setStates(message, AttachmentNone, AttachmentNone);
        body.extension = text(m.extension());
        body.title = text(m.title());
        body.description = text(m.description());
        body.url = text(m.url());
        body.imageUrl = text(m.image_url());
        break;
    case ContentLocation:
        // No file to fetch, but a thumbnail that came along; the same holds for app shares below.
        setStates(message, AttachmentNone, AttachmentCreated);
        body.latitude = text(m.location().latitude());
        body.longitude = text(m.location().longitude());
        body.address = LocationAddress::read(m.location());
        readThumbnail(message, m, thumb);
        break;
    case ContentAppShare:
        setStates(message, AttachmentNone, AttachmentCreated);
        body.extension = text(m.extension());
        readThumbnail(message, m, thumb);
        break;
    default:
        // The original content type stays in the record here, unlike for a restricted duration.
        makeUnsupported(message);
        break;
    }
    return true;
}

} // namespace velmora
