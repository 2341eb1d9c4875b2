#pragma once
// A message record in its wire forms: the content (a serialised proto::MessageContent,
// which the sender encrypts unless the message is plain) and the envelope
// (proto::MessageSignal) around those content bytes. Plain functions on a record the
// caller may read (see MessageCache.h), any thread. Only serializeMessageContent can fail:
// it gives empty bytes, with a warning, when the thumbnail file cannot be read.
//
// Voice messages carry their attachment id and duration, so a forwarded voice message
// keeps its attachment.

#include <QByteArray>
#include <QString>

namespace velmora {

namespace proto {
class GroupContext;
}

class Message;

// The content of an ordinary message. filePath and thumbPath are the attachment's
// filePath() and thumbPath() for the signed-in account.
QByteArray serializeMessageContent(const Message &message, const QString &filePath, const QString &thumbPath);
// The content of a read receipt or a recall.
QByteArray serializeAckContent(const Message &message);
// The content that carries a group operation; the record is not read.
QByteArray serializeGroupContextContent(const Message &message, const proto::GroupContext &groupContext);
// The envelope around body, the content bytes as encrypted (or plain). Its time and wire
// state are the record's at this moment.
QByteArray serializeMessageSignal(const Message &message, const QByteArray &body);

} // namespace velmora
