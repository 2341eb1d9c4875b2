#pragma once
// A pulled message in its record: the envelope's fields with the ones derived from them
// (conversation, unread, receipts), and the fields of a content message by its content
// type. Plain functions on a record the caller may write (see MessageCache.h), any thread;
// they fail nothing but say, for content, whether the message is to be shown.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velmora {

namespace proto {
class Message;
class MessageSignal;
} // namespace proto

class Message;

// Fills a record made under the envelope's global id, for the signed-in account: the
// received message waits in state RECVD with its content as it came (encrypted or plain).
// A work id that is no decimal 64-bit number gives -1.
void readEnvelope(Message &message, const proto::MessageSignal &envelope, int64_t accountId);

// The fields of a content message from the content's message part, by normal content type;
// thumbnail bytes that came with it go to *thumb, not into the record. False for content
// that is not shown (a broadcast); content of a type this client does not know, or of a
// restricted duration, becomes the unsupported-message notice.
bool fillContent(Message &message, const proto::Message &content, int64_t accountId, QByteArray *thumb);

// "Unsupported message is received", translated.
QString unsupportedMessageText();

} // namespace velmora
