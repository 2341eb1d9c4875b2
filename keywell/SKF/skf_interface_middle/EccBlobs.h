// Conversions between the SKF blobs of SM2 keys, signatures and ciphertexts and the raw forms
// that sealkit takes: 256-bit values sit right-aligned in 64-byte blob fields (only the last
// 32 bytes are read; a filled blob is zeroed first), and token ciphertexts are C1 (x || y),
// then C2 and C3 in the device's order: C1 C3 C2 when its standard SM2 flag is set, else
// C1 C2 C3.
// Threads: any; no state. Failure: none (callers check lengths first).
#pragma once

#include "skf.h"

#include <vector>

namespace keywell {

constexpr ULONG kEccBits = 256;
constexpr size_t kEccValueBytes = 32;
constexpr size_t kEccPublicBytes = 64;
constexpr size_t kEccCipherOverhead = 96;
constexpr size_t kEccCipherBlobHeader = 164;   // the fields before Cipher
// The longest C2 (and SM2 plain text) the token takes: its 32 KiB SM2 work area less C1 and
// C3. A blob that claims more cannot be one this system made or can use, so the workers refuse
// it before they read its cipher bytes.
constexpr ULONG kEccMaxCipherLen = 32768 - kEccCipherOverhead;

using Bytes = std::vector<BYTE>;

// The last 32 bytes of a 64-byte field.
inline const BYTE *fieldValue(const BYTE (&field)[64])
{
    return field + 64 - kEccValueBytes;
}

// The cipher bytes of a blob, which run past the one-byte field the structure declares.
inline BYTE *cipherBytes(ECCCIPHERBLOB *blob)
{
    return reinterpret_cast<BYTE *>(blob) + kEccCipherBlobHeader;
}
inline const BYTE *cipherBytes(const ECCCIPHERBLOB &blob)
{
    return reinterpret_cast<const BYTE *>(&blob) + kEccCipherBlobHeader;
}

// x || y of a public key blob.
Bytes publicKeyValue(const ECCPUBLICKEYBLOB &blob);
// Whether a caller's key is one of the curve: a public key a point on it (coordinates below p,
// never the point at infinity), a private key in [1, n-2]. Anyone can read what is encrypted to
// a point off the curve, and a signature by d = 0 gives its nonce away.
bool publicKeyValid(const ECCPUBLICKEYBLOB &blob);
bool privateKeyValid(const BYTE d[32]);
// Zeroed, BitLen 256, x and y from `xy` (64 bytes) right-aligned.
void fillPublicKeyBlob(const BYTE *xy, ECCPUBLICKEYBLOB *blob);
// Zeroed, r and s from `rs` (64 bytes) right-aligned.
void fillSignatureBlob(const BYTE *rs, ECCSIGNATUREBLOB *blob);
// r || s of a signature blob.
Bytes signatureValue(const ECCSIGNATUREBLOB &blob);

// The token ciphertext of a blob's first CipherLen cipher bytes, in the device's order; the
// caller has checked CipherLen against kEccMaxCipherLen.
Bytes tokenCiphertext(const ECCCIPHERBLOB &blob, bool standardOrder);
// Zeroes the blob's 164 + (length - 96) bytes and fills them from a token ciphertext of
// `length` (at least 96) bytes in the device's order.
void fillCipherBlob(const BYTE *cipher, size_t length, bool standardOrder, ECCCIPHERBLOB *blob);

} // namespace keywell
