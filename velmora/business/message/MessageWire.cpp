/*
 * Turns a message record into protobuf bytes in two layers, content first and envelope second. A
 * content function fills a MessageContent holder and serialises it; the caller then hands those
 * bytes, encrypted or plain, to serializeMessageSignal, which wraps them with the record's
 * addressing, version and state fields. One helper writes the acknowledgement fields for both
 * layers, so a receipt carries them inside its content and again in its envelope. Nothing is kept
 * between calls.
 */
#include "business/message/MessageWire.h"

#include "business/message/Message.h"
#include "business/proto/LocationAddress.h"
#include "business/proto/MessageSignal.pb.h"
#include "business/proto/ProtoSerializer.h"
#include "business/proto/WireCodes.h"
#include "util/base/PersonalPath.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <string>

namespace velmora {

namespace {

std::string utf8(const QString &text)
{
    // toStdString encodes as UTF-8, the encoding protobuf expects in string fields; a null QString
    // becomes an empty string.
    return text.toStdString();
}

std::string bytes(const QByteArray &data)
{
    // Copied by length, so zero bytes inside a key or a picture survive.
    return data.toStdString();
}

QByteArray serialized(const google::protobuf::MessageLite &message)
{
    return QByteArray::fromStdString(ProtoSerializer::serializeAsString(message));
}

bool isImage(qint32 contentType)
{
    return contentType == ContentImage || contentType == ContentImageAlt;
}

// Content types that travel with the file's name and size.
bool isFileCard(qint32 contentType)
{
    // The range test relies on the numeric order of the enumerators: a type given a value between
    // ContentWordDocument and ContentTextFile counts as a file card without being named here.
    return (contentType >= ContentWordDocument && contentType <= ContentTextFile) || contentType == ContentOtherFile
           || contentType == ContentAudioFile;
}

// Appends one pair, the acknowledged message's sender and id, so ack must arrive empty: a second
// call on it would list two messages.
void fillAck(const Message &message, proto::AckMessageContent *ack)
{
    ack->set_ack_type(quint32(message.ackType));
    proto::Pair *pair = ack->add_acked_messages();
    pair->set_sender_id(message.ackAccountId);
    pair->set_message_id(utf8(message.ackMessageId));
    ack->set_ack_time(message.ackTimestamp);
}

void fillThumbSize(const MessageAttachment &attachment, proto::Message *content)
{
    // The wire fields are unsigned, so the sizes must not be negative: -1 would go out as
    // 4294967295.
    content->set_width(quint32(attachment.thumbWidth));
    content->set_height(quint32(attachment.thumbHeight));
}

// Sets only the fields that belong to the record's content type. A type without a branch adds
// nothing here and still gets the common fields from serializeMessageContent.
void fillByType(const Message &message, const QString &filePath, proto::Message *content)
{
    const MessageBody &body = message.body;
    const MessageAttachment &attachment = body.attachment;
    const qint32 type = message.normalContentType;
    if (type == ContentText) {
        content->set_text(bytes(body.content));
    } else if (isImage(type) || type == ContentVideo) {
        // A picture's own name is not sent. Only an image whose name ends in ".gif" is marked, so
        // "cat.gif" goes out as the bare word "gif".
        if (isImage(type) && attachment.filename.endsWith(QLatin1String(".gif")))
            content->set_file_name("gif");
        content->set_attachment_id(attachment.id);
        fillThumbSize(attachment, content);
    } else if (type == ContentVoice) {
        content->set_attachment_id(attachment.id);
        content->set_duration(quint32(attachment.duration));
    } else if (isFileCard(type)) {
        content->set_attachment_id(attachment.id);
        content->set_file_name(utf8(attachment.filename));
        const QFileInfo file(filePath);
        // The size is read from the disk at this moment, not from the record; with no file at
        // filePath it is 0 and the message is still built.
        content->set_file_size(file.exists() ? quint64(file.size()) : 0);
    } else if (type == ContentLink) {
        content->set_title(utf8(body.title));
        content->set_description(utf8(body.description));
        content->set_image_url(utf8(body.imageUrl));
        content->set_url(utf8(body.url));
        content->set_extension(utf8(body.extension));
    } else if (type == ContentLocation) {
        proto::LocationInfo *location = content->mutable_location();
        location->set_longitude(utf8(body.longitude));
        location->set_latitude(utf8(body.latitude));
        LocationAddress::write(body.address, location);
        fillThumbSize(attachment, content);
    } else if (type == ContentAppShare) {
        fillThumbSize(attachment, content);
        content->set_extension(utf8(body.extension));
    }
}

} // namespace

QByteArray serializeMessageContent(const Message &message, const QString &filePath, const QString &thumbPath)
{
    proto::MessageContent holder;
    proto::Message *content = holder.mutable_message();
    if (message.hasThumbnail()) {
        QFile thumb(thumbPath);
        if (thumb.open(QIODevice::ReadOnly)) {
            content->set_thumbnail(bytes(thumb.readAll()));
        } else if (message.normalContentType == ContentLocation) {
            // A forwarded location whose picture could not be copied goes without one.
            qDebug() << "Send location without thumb";
        } else {
            logWithPersonalPath(QtWarningMsg, "Fail to open thumb:", PersonalPath(thumbPath));
            // Empty bytes can stand for failure because a filled holder never serialises to
            // nothing: its message field is present even when all fields inside are default.
            return QByteArray();
        }
    }
    fillByType(message, filePath, content);

    const MessageBody &body = message.body;
    // The envelope maps the type through the same function, so both layers name the same wire
    // type.
    content->set_normal_content_type(WireCodes::contentTypeOnWire(quint32(message.normalContentType)));
    content->set_attachment_cipher_version(quint32(body.attachment.cipherTextVersion));
    content->set_attachment_key(bytes(body.attachment.key));
    // mutable_source() makes the source present even when the record's origin id and name are
    // empty.
    proto::SourceInfo *source = content->mutable_source();
    source->set_origin_id(utf8(body.originId));
    source->set_origin_name(utf8(body.originName));
    source->set_permission(quint32(body.permission));
    return serialized(holder);
}

QByteArray serializeAckContent(const Message &message)
{
    proto::MessageContent holder;
    fillAck(message, holder.mutable_ack_content());
    return serialized(holder);
}

QByteArray serializeGroupContextContent(const Message &, const proto::GroupContext &groupContext)
{
    proto::MessageContent holder;
    *holder.mutable_group_context() = groupContext;
    return serialized(holder);
}

QByteArray serializeMessageSignal(const Message &message, const QByteArray &body)
{
    using Signal = proto::MessageSignal;
    Signal envelope;
    // These casts pass the record's numbers on unmapped, so the record's values must equal those
    // of the proto enums. Only the content type and the cipher code are translated by WireCodes.
    envelope.set_type(Signal::Type(message.type));
    envelope.set_control_type(Signal::ControlType(message.controlType));
    envelope.set_cipher_text_type(Signal::CipherTextType(message.cipherTextType));
    envelope.set_duration_type(Signal::DurationType(message.durationType));
    envelope.set_source_id(message.sourceId);
    envelope.set_real_source_id(message.realSourceId);
    envelope.set_target_id(message.targetId);
    envelope.set_cipher_text_version(quint32(message.cipherTextVersion));
    envelope.set_timestamp(message.timestamp());
    envelope.set_send_state(Signal::SendState(message.wireState()));
    envelope.set_message_id(utf8(message.messageId));
    envelope.set_cipher_code(WireCodes::cipherCode(quint32(message.cipherTextVersion)));
    envelope.set_normal_content_type(WireCodes::contentTypeOnWire(quint32(message.normalContentType)));
    envelope.set_reserved("{}");
    envelope.set_client_type("vpc");
    // ReceiptSender sets exactly this pair on its acknowledgements. Both values must match for the
    // envelope to repeat the acknowledgement outside its content; other messages get the zero
    // fields instead.
    if (message.controlType == 1 && message.controlContentType == 4) {
        envelope.set_control_content_type(quint32(message.controlContentType));
        fillAck(message, envelope.mutable_ack_content());
    } else {
        envelope.set_receipt_flag(0);
        envelope.set_field_20(0);
        envelope.set_field_21(0);
        envelope.set_field_22(0);
        envelope.set_field_23(0);
    }
    // The body goes in as given: encryption, if there is any, has to be done before this call.
    envelope.set_content(bytes(body));
    return serialized(envelope);
}

} // namespace velmora
