#pragma once
// The sealed-box format shared by message cipher texts, attachment keys and the MQTT
// password: a header naming the group and key version, then SM4-CTR cipher text under a
// fresh IV and an HMAC-SM3 tag over everything before it (encrypt-then-MAC).
//
//   magic[4] | u16 group id length | group id (UTF-8) | u32 key version | IV[16] | C | tag[32]

#include "Bytes.h"

#include <string>

namespace mirocrypt {

// Key versions travel as int32 in the pull request; 0 there means "the newest".
constexpr uint32_t kMaxKeyVersion = 0x7FFFFFFF;

// What a sealed box says about the key that opens it.
struct KeyRef {
    std::string groupId;
    uint32_t version = 0;
};

using Magic = char[5];
constexpr Magic kMessageMagic = "MCM1";
constexpr Magic kAttachmentKeyMagic = "MCK1";
constexpr Magic kPasswordMagic = "MCP1";

// Bytes that a sealed box adds to its plaintext for a group id of that size.
size_t sealedOverhead(size_t groupIdSize);

// Seals plain under key (kSymmetricKeySize bytes). Empty on a provider failure.
Bytes seal(const Magic &magic, const KeyRef &ref, const SecretBytes &key, const uint8_t *plain, size_t size);

// Reads the header; false unless the magic matches and the box is long enough.
bool readKeyRef(const Magic &magic, const uint8_t *data, size_t size, KeyRef &ref);

// Checks the tag in constant time and only then decrypts. Returns an MC_* code.
int open(const Magic &magic, const uint8_t *data, size_t size, const SecretBytes &key, SecretBytes &plain);

} // namespace mirocrypt
