#pragma once
// A group key as the key service hands it to one member: the group and key version, the
// key wrapped with SM2 for the member's encryption key, and the service's SM2 signature
// over all of it.
//
//   "MCG1" | u16 length, group id | u32 version | u16 length, wrapped key | u16 length, signature

#include "Bytes.h"
#include "Sealed.h"

namespace mirocrypt {

class Sm2Key;

struct GroupKeyBlob {
    KeyRef ref;
    Bytes wrappedKey;
    Bytes signedPart; // everything before the signature field
    Bytes signature;

    // Empty when a key operation fails or the group id is too long.
    static Bytes build(const Sm2Key &serviceKey, const KeyRef &ref, const SecretBytes &groupKey,
                       const Sm2Key &memberKey);
    static bool parse(const uint8_t *data, size_t size, GroupKeyBlob &blob);
};

// The pull request: protobuf {1: string group id, 2: int32 version}.
Bytes encodeGroupKeyRequest(const KeyRef &ref);
bool decodeGroupKeyRequest(const uint8_t *data, size_t size, KeyRef &ref);

} // namespace mirocrypt
