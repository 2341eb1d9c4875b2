#include "SoftSm2.h"

#include "ConsoleLog.h"
#include "sm2.h"
#include "sys_random.h"
#include "wipe.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace softtoken {

namespace {

constexpr uint32_t kMaxCipherText = kSm2MaxPlainText + kSm2CipherOverhead;

// Released when the library is unloaded: a host may load and unload it many times.
const ecc_context *curve()
{
    static const std::unique_ptr<ecc_context, int (*)(ecc_context *)> context(ECC_Init(nullptr), ECC_Release);
    return context.get();
}

// A nonce that is wiped on every way out.
struct Wiped {
    uint8_t bytes[32];
    ~Wiped() { sk_wipe(bytes, sizeof(bytes)); }
};

} // namespace

int SM2Init()
{
    return curve() ? 0 : -1;
}

bool SM2PublicKeyValid(const uint8_t publicKey[64])
{
    return ECC_CheckPublicKey(curve(), publicKey) == ECC_OK;
}

bool SM2PrivateKeyValid(const uint8_t privateKey[32])
{
    return ECC_CheckPrivateKey(curve(), privateKey) == ECC_OK;
}

int SM2SignHash(const uint8_t e[32], const uint8_t privateKey[32], uint8_t *signature, uint32_t *signatureLen)
{
    if (!e || !privateKey || !signatureLen)
        return -1;
    if (!signature || *signatureLen < ECC_SIGNATURE_SIZE) {
        *signatureLen = ECC_SIGNATURE_SIZE;
        return signature ? -1 : 0;
    }
    if (ECDSA_SignWithDrawnNonce(curve(), e, privateKey, signature, rbg_gen_sys_random) != ECC_OK)
        return -1;
    *signatureLen = ECC_SIGNATURE_SIZE;
    return 0;
}

int SM2VerifyHash(const uint8_t e[32], const uint8_t publicKey[64], const uint8_t signature[64])
{
    return ECDSA_Verification(curve(), e, publicKey, signature) == ECC_OK ? 0 : -1;
}

int SM2Encrypt(const uint8_t *plain, uint32_t length, const uint8_t publicKey[64], uint8_t *cipher,
               uint32_t *cipherLen)
{
    if (!plain || !publicKey || !cipherLen || length == 0 || length > kSm2MaxPlainText)
        return -1;
    const uint32_t needed = length + kSm2CipherOverhead;
    if (!cipher) {
        *cipherLen = needed;
        return 0;
    }
    if (*cipherLen < needed)
        return -1;
    std::vector<uint8_t> c1c3c2(needed);
    // -3: this k gives an all-zero key stream (one k in 256 for a single byte), so another is
    // drawn; a caller could not tell a give-up from a broken token.
    int rc = -3;
    for (int draw = 0; draw < ECC_NONCE_MAX_DRAWS && rc == -3; ++draw) {
        Wiped k;
        if (ECC_DrawNonce(curve(), k.bytes, rbg_gen_sys_random) != ECC_OK)
            return -1;
        rc = ECES_Encryption(curve(), plain, length, publicKey, c1c3c2.data(), k.bytes);
    }
    if (rc != ECC_OK)
        return rc;
    std::memcpy(cipher, c1c3c2.data(), 64);
    std::memcpy(cipher + 64, c1c3c2.data() + 96, length);
    std::memcpy(cipher + 64 + length, c1c3c2.data() + 64, 32);
    *cipherLen = needed;
    return 0;
}

int SM2Decrypt(const uint8_t *cipher, uint32_t length, const uint8_t privateKey[32], uint8_t *plain,
               uint32_t *plainLen)
{
    if (!cipher || !privateKey || !plainLen || length <= kSm2CipherOverhead || length > kMaxCipherText)
        return -1;
    const uint32_t plainLength = length - kSm2CipherOverhead;
    if (!plain) {
        *plainLen = plainLength;
        return 0;
    }
    if (*plainLen < plainLength)
        return -1;
    std::vector<uint8_t> c1c3c2(length);
    std::memcpy(c1c3c2.data(), cipher, 64);
    std::memcpy(c1c3c2.data() + 64, cipher + 64 + plainLength, 32);
    std::memcpy(c1c3c2.data() + 96, cipher + 64, plainLength);
    std::vector<uint8_t> out(plainLength);
    // sealkit compares C3 in constant time and writes the plain text only when it matches.
    const int rc = ECES_Decryption(curve(), c1c3c2.data(), length, privateKey, out.data());
    if (rc != ECC_OK) {
        if (rc == -4)
            logLine("i==MAXBNWordLen");
        else if (rc == -5)
            logLine("i==iPlainTextLen");
        else if (rc == -6)
            logLine("U!=pbC3");  // no byte position: it would tell a caller where the hash differs
        logLine("ret = %d", rc);
        return rc;
    }
    std::memcpy(plain, out.data(), plainLength);
    *plainLen = plainLength;
    sk_wipe(out.data(), out.size());
    return 0;
}

int SM2KDF(const uint8_t z[64], uint32_t bits, uint8_t *out)
{
    if (!z || !out || bits % 8 != 0)
        return -1;
    return sm3_kdf(out, z, 64, bits / 8, 0) == 1 ? 0 : -1;
}

} // namespace softtoken
