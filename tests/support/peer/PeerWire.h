#pragma once
// The envelopes and contents a headless peer sends and reads, built from the wire schema
// alone (the generated protobuf classes), not through the message engine: an engine fault
// made alike on both sides still shows against these.

#include "business/proto/MessageSignal.pb.h"

#include <cstdint>
#include <string>

namespace velmora::test {

// The cipher format of everything the peer encrypts: the message-crypto library.
constexpr uint32_t kLibraryCipher = 6;
// Normal content types the peer sends.
constexpr uint32_t kTextContent = 1;
constexpr uint32_t kFileContent = 13;
// Acknowledgement types.
constexpr uint32_t kReadReceipt = 2;
constexpr uint32_t kRecall = 4;

// 32 lower-case hexadecimal characters: the MD5 digest of a new random UUID's text.
std::string newMessageId();

// A serialised MessageContent holding a text.
std::string textContent(const std::string &text);
// A serialised MessageContent holding a file attachment.
std::string fileContent(uint64_t attachmentId, const std::string &fileName, uint64_t size, const std::string &key,
                        uint32_t contentType = kFileContent);

// The envelope of an encrypted content message from self to a peer or group.
proto::MessageSignal contentEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target,
                                     uint32_t contentType, const std::string &cipherText, bool wantsReceipt);
// A plain control from self to a peer or group holding content; an acknowledgement in it is
// also set as the envelope's own (as acknowledgements travel).
proto::MessageSignal controlEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target,
                                     uint32_t controlContentType, const proto::MessageContent &content,
                                     const std::string &reserved = "{}");
// The plain acknowledgement of one message: a read receipt or a recall.
proto::MessageSignal ackEnvelope(proto::MessageSignal::Type type, int64_t self, int64_t target, uint32_t ackType,
                                 int64_t ackedSender, const std::string &ackedMessageId);

} // namespace velmora::test
