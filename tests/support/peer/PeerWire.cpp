/*
 * Builds the protobuf messages a peer sends, from plain content to finished envelope. textContent
 * and fileContent serialise a content, which the caller encrypts before contentEnvelope wraps it;
 * controls skip encryption, and ackEnvelope is a control built through controlEnvelope. Both kinds
 * of envelope start from envelopeHead, which stamps the time and a new message id. The functions
 * keep no state between calls.
 */
#include "PeerWire.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>

namespace velmora::test {

namespace {

int64_t now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Fills what content and control envelopes have in common; the cipher and content type fields are
// left to the caller. Each call draws a new id, so building an envelope twice from the same
// content gives two different messages.
proto::MessageSignal envelopeHead(proto::MessageSignal::Type type, proto::MessageSignal::ControlType control,
                                  int64_t self, int64_t target)
{
    proto::MessageSignal signal;
    signal.set_type(type);
    signal.set_control_type(control);
    signal.set_duration_type(proto::MessageSignal::DURATION_NORMAL);
    signal.set_source_id(self);
    signal.set_real_source_id(self);
    signal.set_target_id(target);
    signal.set_timestamp(now());
    signal.set_send_state(proto::MessageSignal::SEND_PREPARED);
    signal.set_message_id(newMessageId());
    signal.set_reserved("{}");
    signal.set_client_type("vpc");
    return signal;
}

} // namespace

std::string newMessageId()
{
    const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The 36-character text, hyphens included, is hashed; the 16-byte digest becomes 32
    // hexadecimal characters.
    return QCryptographicHash::hash(uuid, QCryptographicHash::Md5).toHex().toStdString();
}

std::string textContent(const std::string &text)
{
    proto::MessageContent content;
    proto::Message *message = content.mutable_message();
    message->set_text(text);
    message->set_normal_content_type(kTextContent);
    message->set_attachment_key(std::string());
    message->set_attachment_cipher_version(0);
    // The returned pointer is dropped: the call is made for its side effect of creating the field,
    // which stays empty.
    message->mutable_source();
    return content.SerializeAsString();
}

std::string fileContent(uint64_t attachmentId, const std::string &fileName, uint64_t size, const std::string &key,
                        uint32_t contentType)
{
    proto::MessageContent content;
    proto::Message *message = content.mutable_message();
    message->set_attachment_id(attachmentId);
    message->set_file_name(fileName);
    message->set_file_size(size);
    message->set_normal_content_type(contentType);
    message->set_attachment_key(key);
    message->set_attachment_cipher_version(kLibraryCipher);
    message->mutable_source();
    return content.SerializeAsString();
}

// cipherText must already be encrypted, as it is stored unchanged. contentType stands outside the
// cipher text and is not compared with the type inside it.
proto::MessageSignal contentEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target,
                                     uint32_t contentType, const std::string &cipherText, bool wantsReceipt)
{
    proto::MessageSignal signal = envelopeHead(type, proto::MessageSignal::NORMAL, self, target);
    signal.set_cipher_text_type(proto::MessageSignal::CIPHER_3);
    signal.set_cipher_text_version(kLibraryCipher);
    signal.set_content(cipherText);
    signal.set_cipher_code(14);
    signal.set_normal_content_type(contentType);
    signal.set_receipt_flag(wantsReceipt ? 1 : 0);
    signal.set_field_20(0);
    signal.set_field_21(0);
    signal.set_field_22(0);
    signal.set_field_23(0);
    return signal;
}

proto::MessageSignal controlEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target,
                                     uint32_t controlContentType, const proto::MessageContent &content,
                                     const std::string &reserved)
{
    proto::MessageSignal signal = envelopeHead(type, proto::MessageSignal::CONTROL, self, target);
    // PLAIN with version and code 0 matches the content below, which is serialised without
    // encryption.
    signal.set_cipher_text_type(proto::MessageSignal::PLAIN);
    signal.set_cipher_text_version(0);
    signal.set_cipher_code(0);
    signal.set_normal_content_type(0);
    signal.set_control_content_type(controlContentType);
    signal.set_reserved(reserved);
    // Without this check mutable_ack_content() would create an empty acknowledgement on controls
    // that carry none.
    if (content.has_ack_content())
        *signal.mutable_ack_content() = content.ack_content();
    signal.set_content(content.SerializeAsString());
    return signal;
}

// ackedMessageId goes only into the pair, while the envelope gets an id of its own. A receipt for
// message "ab" from sender 7 has ackType 2 and the single pair (7, "ab").
proto::MessageSignal ackEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target, uint32_t ackType,
                                 int64_t ackedSender, const std::string &ackedMessageId)
{
    proto::MessageContent content;
    proto::AckMessageContent *ack = content.mutable_ack_content();
    ack->set_ack_type(ackType);
    proto::Pair *pair = ack->add_acked_messages();
    pair->set_sender_id(ackedSender);
    pair->set_message_id(ackedMessageId);
    ack->set_ack_time(now());
    // The 4 is the control content type of every acknowledgement built here, not kRecall: a read
    // receipt with ackType 2 travels under it as well.
    return controlEnvelope(type, self, target, 4, content);
}

} // namespace velmora::test
