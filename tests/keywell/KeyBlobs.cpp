/*
 * Converts SM2 keys, signatures and ciphertexts between raw byte strings and the SKF structures,
 * writing at fixed offsets through a few small helpers for words and right-aligned fields.
 * Envelopes are built on top of the ciphertext conversion, with OpenSSL doing the encryption. The
 * last two functions use BIGNUM arithmetic on OpenSSL's curve parameters to make key values that
 * lie at or outside the valid range. Nothing is shared between calls, and inputs are expected to
 * have their full raw lengths, as sizes are not checked.
 */
#include "KeyBlobs.h"

#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace keywell_test {

namespace {

void putWord(Bytes &bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

uint32_t wordAt(const Bytes &bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// 64-byte fields: the value in the last 32 bytes.
void putField(uint8_t *field, const uint8_t *value)
{
    // The first 32 bytes are left as they were, so a filler written beforehand survives.
    std::memcpy(field + 32, value, 32);
}

} // namespace

ECCPUBLICKEYBLOB publicBlob(const Bytes &xy, uint8_t junk)
{
    ECCPUBLICKEYBLOB blob;
    // The filler must go in first, since BitLen and the low half of each coordinate are then
    // written over it.
    std::memset(&blob, junk, sizeof(blob));
    blob.BitLen = 256;
    putField(blob.XCoordinate, xy.data());
    putField(blob.YCoordinate, xy.data() + 32);
    return blob;
}

Bytes xyOf(const ECCPUBLICKEYBLOB &blob)
{
    Bytes xy(blob.XCoordinate + 32, blob.XCoordinate + 64);
    xy.insert(xy.end(), blob.YCoordinate + 32, blob.YCoordinate + 64);
    return xy;
}

ECCPRIVATEKEYBLOB privateBlob(const Bytes &d)
{
    ECCPRIVATEKEYBLOB blob{};
    blob.BitLen = 256;
    putField(blob.PrivateKey, d.data());
    return blob;
}

ECCSIGNATUREBLOB signatureBlob(const Bytes &rs)
{
    ECCSIGNATUREBLOB blob{};
    putField(blob.r, rs.data());
    putField(blob.s, rs.data() + 32);
    return blob;
}

Bytes rsOf(const ECCSIGNATUREBLOB &blob)
{
    Bytes rs(blob.r + 32, blob.r + 64);
    rs.insert(rs.end(), blob.s + 32, blob.s + 64);
    return rs;
}

// Offsets: XCoordinate 0, YCoordinate 64, HASH 128, CipherLen 160, Cipher 164.
Bytes emptyCipherBlob(ULONG room)
{
    Bytes blob(164 + room, 0);
    putWord(blob, 160, room);
    return blob;
}

Bytes cipherBlob(const Bytes &c1c3c2)
{
    // C1 takes 64 bytes and C3 32, so the input needs at least 96. For example, 130 bytes leave a
    // C2 of 34 and give a blob of 198.
    const size_t c2 = c1c3c2.size() - 96;
    Bytes blob = emptyCipherBlob(static_cast<ULONG>(c2));
    putField(blob.data(), c1c3c2.data());
    putField(blob.data() + 64, c1c3c2.data() + 32);
    std::memcpy(blob.data() + 128, c1c3c2.data() + 64, 32);
    std::memcpy(blob.data() + 164, c1c3c2.data() + 96, c2);
    return blob;
}

Bytes c1c3c2Of(const Bytes &blob)
{
    // The C2 length comes from the blob's own CipherLen, so the blob must really hold that many
    // bytes after offset 164.
    const uint32_t c2 = wordAt(blob, 160);
    Bytes out(blob.begin() + 32, blob.begin() + 64);
    out.insert(out.end(), blob.begin() + 96, blob.begin() + 128);
    out.insert(out.end(), blob.begin() + 128, blob.begin() + 160);
    out.insert(out.end(), blob.begin() + 164, blob.begin() + 164 + c2);
    return out;
}

// Offsets: Version 0, ulSymmAlgID 4, ulBits 8, cbEncryptedPriKey 12, PubKey 76 (BitLen 76,
// x 80, y 144), ECCCipherBlob 208.
Bytes envelope(const Bytes &signingXy, const Bytes &sm4Key, const Bytes &d, const Bytes &xy)
{
    Bytes env(388, 0);
    putWord(env, 0, 1);
    putWord(env, 4, 0x401);
    putWord(env, 8, 256);
    // The pair is not checked for consistency, so a test can pass a private key that does not
    // belong to xy and expect the import to be refused.
    Bytes field(32, 0);
    field.insert(field.end(), d.begin(), d.end());
    const Bytes encrypted = sealkit_test::opensslSm4("SM4-ECB", true, sm4Key, {}, field);
    std::memcpy(env.data() + 12, encrypted.data(), 64);
    putWord(env, 76, 256);
    putField(env.data() + 80, xy.data());
    putField(env.data() + 144, xy.data() + 32);
    // A 16-byte SM4 key gives a blob of 164 + 16 = 180 bytes, which ends exactly at 388; a longer
    // key would not fit.
    const Bytes wrapped = cipherBlob(sealkit_test::opensslSm2Encrypt(signingXy, sm4Key));
    std::memcpy(env.data() + 208, wrapped.data(), wrapped.size());
    return env;
}

namespace {

using Bignum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bignum bignum(const uint8_t *bytes = nullptr)
{
    // BN_new starts at zero; given bytes are read as 32 big-endian ones.
    Bignum n(bytes ? BN_bin2bn(bytes, 32, nullptr) : BN_new(), BN_free);
    if (!n)
        throw std::runtime_error("BN_new");
    return n;
}

Bytes bytesOf(const BIGNUM *n)
{
    Bytes out(32);
    // Padding keeps leading zeros, and a value too large for 32 bytes fails here and throws.
    if (BN_bn2binpad(n, out.data(), 32) != 32)
        throw std::runtime_error("BN_bn2binpad");
    return out;
}

} // namespace

Bytes sm2OrderPlus(int delta)
{
    const Bytes params = sealkit_test::opensslSm2CurveParams();
    // The order follows p, a, b and the two generator coordinates, 32 bytes each, hence offset
    // 160.
    Bignum n = bignum(params.data() + 160);
    const auto step = static_cast<BN_ULONG>(delta < 0 ? -delta : delta);
    if (!(delta < 0 ? BN_sub_word(n.get(), step) : BN_add_word(n.get(), step)))
        throw std::runtime_error("BN word arithmetic");
    return bytesOf(n.get());
}

Bytes sm2UnreducedPoint()
{
    const Bytes params = sealkit_test::opensslSm2CurveParams();
    Bignum p = bignum(params.data()), a = bignum(params.data() + 32), b = bignum(params.data() + 64);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bignum x = bignum(), rhs = bignum(), t = bignum(), y = bignum(), check = bignum();
    for (BN_ULONG candidate = 1; candidate < 1000; ++candidate) {
        // rhs = x^3 + a x + b mod p
        BN_set_word(x.get(), candidate);
        // Computed as (x^2 + a) * x + b, which saves a separate cube.
        BN_mod_sqr(t.get(), x.get(), p.get(), ctx.get());
        BN_mod_add(t.get(), t.get(), a.get(), p.get(), ctx.get());
        BN_mod_mul(rhs.get(), t.get(), x.get(), p.get(), ctx.get());
        BN_mod_add(rhs.get(), rhs.get(), b.get(), p.get(), ctx.get());
        if (!BN_mod_sqrt(y.get(), rhs.get(), p.get(), ctx.get())) {
            // A candidate without a square root leaves an error in OpenSSL's queue, which later
            // calls could mistake for their own.
            ERR_clear_error();
            continue;
        }
        // Squaring the root back confirms that the point is on the curve before it is used.
        BN_mod_sqr(check.get(), y.get(), p.get(), ctx.get());
        if (BN_cmp(check.get(), rhs.get()) != 0)
            continue;
        // A plain addition, not a modular one, keeps x at or above p; as x is below 1000, the sum
        // still fits in 32 bytes.
        BN_add(x.get(), x.get(), p.get());
        Bytes xy = bytesOf(x.get());
        const Bytes yBytes = bytesOf(y.get());
        xy.insert(xy.end(), yBytes.begin(), yBytes.end());
        return xy;
    }
    throw std::runtime_error("no small x on the curve");
}

} // namespace keywell_test
