// The SKF blobs of SM2 keys, signatures and ciphertexts written and read by hand for the key
// tests, from the field offsets callers use (256-bit values right-aligned in 64-byte fields),
// so that the tests do not lean on the library's own conversions. Ciphertexts in the raw form
// are C1 || C3 || C2, as OpenSSL's helpers speak them.
#pragma once

#include "Hex.h"
#include "skf.h"

namespace keywell_test {

using sealkit_test::Bytes;

// Zero-padded, BitLen 256; `junk` fills the unused first 32 bytes of each field instead.
ECCPUBLICKEYBLOB publicBlob(const Bytes &xy, uint8_t junk = 0);
Bytes xyOf(const ECCPUBLICKEYBLOB &blob);
ECCPRIVATEKEYBLOB privateBlob(const Bytes &d);
ECCSIGNATUREBLOB signatureBlob(const Bytes &rs);
Bytes rsOf(const ECCSIGNATUREBLOB &blob);

// An ECCCIPHERBLOB with room for `room` cipher bytes (CipherLen says `room`), as bytes.
Bytes emptyCipherBlob(ULONG room);
// The blob of a C1 || C3 || C2 ciphertext.
Bytes cipherBlob(const Bytes &c1c3c2);
Bytes c1c3c2Of(const Bytes &blob);
inline ECCCIPHERBLOB *asCipherBlob(Bytes &blob)
{
    return reinterpret_cast<ECCCIPHERBLOB *>(blob.data());
}

// An envelope (388 bytes) carrying the pair (d, xy) under the SM4 key `sm4Key`, which is
// SM2-encrypted by OpenSSL to `signingXy`; the private key is SM4-ECB encrypted as 32 zero
// bytes followed by d.
Bytes envelope(const Bytes &signingXy, const Bytes &sm4Key, const Bytes &d, const Bytes &xy);

// Keys that are not keys, for the checks of every entry point. The curve's order n plus `delta`
// (-2 to +1), 32 bytes, from OpenSSL's curve parameters.
Bytes sm2OrderPlus(int delta);
// x || y of a curve point written with x + p in place of x: the same point modulo p, but its x
// is no coordinate. x is the smallest for which OpenSSL finds a square root, so the sum fits.
Bytes sm2UnreducedPoint();

} // namespace keywell_test
