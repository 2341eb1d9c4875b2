/*
 * Repacks SM2 public keys, signatures and ciphertexts between the callers' fixed-layout blobs and
 * the packed bytes the token and the software SM2 code work on. Reading and filling mirror each
 * other, with putValue placing a value where fieldValue finds it. Only the two ciphertext
 * conversions depend on the device, through the order flag their callers pass.
 */
#include "EccBlobs.h"

#include "sm2.h"

#include <cstddef>
#include <cstring>

namespace keywell {

// cipherBytes() steps over the header by this number, so the fields must lie without gaps: 64 + 64
// + 32 + 4 = 164.
static_assert(offsetof(ECCCIPHERBLOB, Cipher) == kEccCipherBlobHeader, "cipher blob layout");

namespace {

constexpr size_t kC3Bytes = 32;

void putValue(const BYTE *value, BYTE (&field)[64])
{
    // Writes bytes 32 to 63 and leaves 0 to 31 as they are, so callers zero the blob first.
    std::memcpy(field + 64 - kEccValueBytes, value, kEccValueBytes);
}

} // namespace

Bytes publicKeyValue(const ECCPUBLICKEYBLOB &blob)
{
    Bytes xy(fieldValue(blob.XCoordinate), fieldValue(blob.XCoordinate) + kEccValueBytes);
    xy.insert(xy.end(), fieldValue(blob.YCoordinate), fieldValue(blob.YCoordinate) + kEccValueBytes);
    return xy;
}

bool publicKeyValid(const ECCPUBLICKEYBLOB &blob)
{
    return ECC_CheckPublicKey(nullptr, publicKeyValue(blob).data()) == ECC_OK;
}

bool privateKeyValid(const BYTE d[32])
{
    return ECC_CheckPrivateKey(nullptr, d) == ECC_OK;
}

void fillPublicKeyBlob(const BYTE *xy, ECCPUBLICKEYBLOB *blob)
{
    std::memset(blob, 0, sizeof(*blob));
    blob->BitLen = kEccBits;
    putValue(xy, blob->XCoordinate);
    putValue(xy + kEccValueBytes, blob->YCoordinate);
}

void fillSignatureBlob(const BYTE *rs, ECCSIGNATUREBLOB *blob)
{
    std::memset(blob, 0, sizeof(*blob));
    putValue(rs, blob->r);
    putValue(rs + kEccValueBytes, blob->s);
}

Bytes signatureValue(const ECCSIGNATUREBLOB &blob)
{
    Bytes rs(fieldValue(blob.r), fieldValue(blob.r) + kEccValueBytes);
    rs.insert(rs.end(), fieldValue(blob.s), fieldValue(blob.s) + kEccValueBytes);
    return rs;
}

Bytes tokenCiphertext(const ECCCIPHERBLOB &blob, bool standardOrder)
{
    Bytes out(fieldValue(blob.XCoordinate), fieldValue(blob.XCoordinate) + kEccValueBytes);
    out.insert(out.end(), fieldValue(blob.YCoordinate), fieldValue(blob.YCoordinate) + kEccValueBytes);
    const BYTE *c2 = cipherBytes(blob);
    if (standardOrder) {
        out.insert(out.end(), blob.HASH, blob.HASH + kC3Bytes);
        out.insert(out.end(), c2, c2 + blob.CipherLen);
    } else {
        out.insert(out.end(), c2, c2 + blob.CipherLen);
        out.insert(out.end(), blob.HASH, blob.HASH + kC3Bytes);
    }
    return out;
}

void fillCipherBlob(const BYTE *cipher, size_t length, bool standardOrder, ECCCIPHERBLOB *blob)
{
    // Below 96 this would wrap around. A wrapped 16-byte key has length 112, which gives a C2 of
    // 16 bytes and 180 bytes written to the blob.
    const size_t c2Length = length - kEccCipherOverhead;
    std::memset(blob, 0, kEccCipherBlobHeader + c2Length);
    putValue(cipher, blob->XCoordinate);
    putValue(cipher + kEccValueBytes, blob->YCoordinate);
    const BYTE *rest = cipher + kEccPublicBytes;
    const BYTE *c3 = standardOrder ? rest : rest + c2Length;
    const BYTE *c2 = standardOrder ? rest + kC3Bytes : rest;
    std::memcpy(blob->HASH, c3, kC3Bytes);
    blob->CipherLen = static_cast<ULONG>(c2Length);
    std::memcpy(cipherBytes(blob), c2, c2Length);
}

} // namespace keywell
