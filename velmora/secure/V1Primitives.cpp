/*
 * Supplies the V1 cipher's hashing, key derivation, random bytes and SM4 key stream, keeping no
 * state between calls. deriveV1Key runs sm3Kdf, which strings together sm3Digest blocks, and
 * yields the 16 bytes that sm4Keystream demands as its key. The hash functions report failure as
 * an empty array, sm4Keystream as a negative code.
 */
#include "secure/V1Primitives.h"

#include "sm4.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora {

bool randomBytes(char *buffer, int count)
{
    return count >= 0 && RAND_bytes(reinterpret_cast<unsigned char *>(buffer), count) == 1;
}

QByteArray sm3Digest(const QByteArray &data)
{
    QByteArray out(kSm3DigestSize, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &len,
                   EVP_sm3(), nullptr)
        != 1)
        return {};
    return out;
}

QByteArray sm3Kdf(const QByteArray &input, int outputLength)
{
    QByteArray out;
    // For 40 bytes the loop makes two 32-byte blocks and the surplus 24 are cut off below. A
    // length of 0 or less hashes nothing and gives an empty array.
    for (quint32 counter = 1; out.size() < outputLength; ++counter) {
        const char be[4] = {char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
        const QByteArray block = sm3Digest(input + QByteArray(be, 4));
        if (block.isEmpty())
            return {};
        out += block;
    }
    return out.left(std::max(outputLength, 0));
}

QByteArray deriveV1Key(const QByteArray &prefixBlock, const QByteArray &key)
{
    if (key.size() < kV1BlockSize || prefixBlock.size() != kV1BlockSize)
        return {};
    return sm3Kdf(prefixBlock + key.left(kV1BlockSize), kV1BlockSize);
}

int sm4Keystream(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen, const unsigned char *in,
                 int inLen, unsigned char *out, int *outLen)
{
    // Tested before the key, so empty input succeeds even without one.
    if (!in || inLen <= 0) {
        if (outLen)
            *outLen = 0;
        return 0;
    }
    if (!key || keyLen != kV1BlockSize)
        return -1;
    if (!out || !outLen || *outLen < inLen) {
        if (outLen)
            *outLen = inLen;
        return -2;
    }
    // Starts as zeros, which pads a short IV; bytes of a longer one beyond 16 are ignored.
    unsigned char reg[kV1BlockSize] = {};
    if (iv && ivLen > 0)
        std::memcpy(reg, iv, size_t(std::min(ivLen, kV1BlockSize)));
    // The token stack's SM4, whose S-box is computed in registers: OpenSSL's reads tables by
    // key and data bytes, which the cache shows to whoever shares their pages.
    std::unique_ptr<sm4_context, decltype(&sm4_free)> ctx(sm4_init(key), &sm4_free);
    if (!ctx || sm4_set_iv(ctx.get(), reg) != SM4_OK || sm4_ofb_encrypt(ctx.get(), in, size_t(inLen), out) != SM4_OK)
        return -1;
    *outLen = inLen;
    return 0;
}

} // namespace velmora
