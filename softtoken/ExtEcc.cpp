// The SM2 functions with caller-supplied keys, done in software instead of forwarded, so
// that every backend gives the same results. They require a connected device although they
// never call it, take no lock and touch no shared state but the curve constants.

#include "ConsoleLog.h"
#include "Dispatcher.h"
#include "SoftSm2.h"
#include "skf.h"

#include <cstring>
#include <vector>

using namespace softtoken;

namespace {

constexpr size_t kFieldTail = 32;  // values are right-aligned in 64-byte fields

// Taking the array by reference keeps sizeof(field) at 64; a plain pointer parameter would break
// the offset of 64 - 32 = 32. The result points into the caller's blob.
const uint8_t *tail(const BYTE (&field)[64])
{
    return field + sizeof(field) - kFieldTail;
}

// Writes bytes 32 to 63 only, so the caller must have zeroed the first half beforehand, as
// encryption and signing do.
void putTail(BYTE (&field)[64], const uint8_t *value)
{
    std::memcpy(field + sizeof(field) - kFieldTail, value, kFieldTail);
}

// Joins X and Y into the bare 64 bytes the SM2 functions take, without a leading format byte.
void rawPublicKey(const ECCPUBLICKEYBLOB &blob, uint8_t out[64])
{
    std::memcpy(out, tail(blob.XCoordinate), 32);
    std::memcpy(out + 32, tail(blob.YCoordinate), 32);
}

ULONG refuse(const char *who, ULONG code)
{
    logLine("%s exit 0x%x", who, code);
    return code;
}

bool connected()
{
    return Dispatcher::instance().active() != nullptr;
}

bool publicKeyValid(const ECCPUBLICKEYBLOB &blob)
{
    uint8_t raw[64];
    rawPublicKey(blob, raw);
    return SM2PublicKeyValid(raw);
}

bool privateKeyValid(const ECCPRIVATEKEYBLOB &blob)
{
    return SM2PrivateKeyValid(tail(blob.PrivateKey));
}

// The checks that signing and verification share: a connected device, the three blocks, a key
// of the curve and a 32-byte value. SAR_OK when the call may go on.
template <typename Key>
ULONG checkSignatureCall(const char *who, const Key *key, const BYTE *data, ULONG dataLen, const void *signature,
                         bool (*keyValid)(const Key &))
{
    if (!connected())
        return SAR_NOTINITIALIZEERR;
    // The order matters: keyValid dereferences key and runs only after the NULL tests. The 32
    // bytes are used as they are; nothing here hashes them.
    if (!key || !data || !signature || dataLen != 32 || !keyValid(*key))
        return refuse(who, SAR_INVALIDPARAMERR);
    return SAR_OK;
}

} // namespace

extern "C" {

// CipherLen works both ways: on entry the room in Cipher, on return the bytes used or needed.
ULONG SKF_ExtECCEncrypt(DEVHANDLE dev, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG plainLen, ECCCIPHERBLOB *cipher)
{
    constexpr const char *who = "SKF_ExtECCEncrypt";
    if (!connected())
        return SAR_NOTINITIALIZEERR;
    if (!dev || !key || !plain || !cipher || plainLen == 0 || !publicKeyValid(*key))
        return refuse(who, SAR_INVALIDPARAMERR);
    // With room for 16 and 20 bytes of text, CipherLen becomes 20 and the caller can retry with a
    // larger blob. This must come before the memset below, which wipes the room given.
    if (cipher->CipherLen < plainLen) {
        cipher->CipherLen = plainLen;
        return refuse(who, SAR_BUFFER_TOO_SMALL);
    }
    // SM2Encrypt would refuse the length too, but only after the buffer for it was made.
    if (plainLen > kSm2MaxPlainText) {
        logLine("%s exit, SM2Encrypt error", who);
        return SAR_FAIL;
    }
    uint8_t publicKey[64];
    rawPublicKey(*key, publicKey);
    std::vector<uint8_t> raw(static_cast<size_t>(plainLen) + kSm2CipherOverhead);
    uint32_t rawLen = static_cast<uint32_t>(raw.size());
    if (SM2Init() != 0 || SM2Encrypt(plain, plainLen, publicKey, raw.data(), &rawLen) != 0) {
        logLine("%s exit, SM2Encrypt error", who);
        return SAR_FAIL;
    }
    // Cleared up to the caller's cipher only: the blob holds CipherLen bytes of it, no more.
    std::memset(cipher, 0, offsetof(ECCCIPHERBLOB, Cipher));
    // raw holds X at 0, Y at 32, the ciphertext at 64 and the hash behind it: for 20 bytes of
    // text, the hash fills bytes 84 to 115.
    putTail(cipher->XCoordinate, raw.data());
    putTail(cipher->YCoordinate, raw.data() + 32);
    // Set again because the memset cleared it.
    cipher->CipherLen = plainLen;
    std::memcpy(cipher->Cipher, raw.data() + 64, plainLen);
    std::memcpy(cipher->HASH, raw.data() + 64 + plainLen, 32);
    return SAR_OK;
}

ULONG SKF_ExtECCDecrypt(DEVHANDLE dev, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *plainLen)
{
    constexpr const char *who = "SKF_ExtECCDecrypt";
    if (!connected())
        return SAR_NOTINITIALIZEERR;
    if (!dev || !key || !cipher || !plainLen || !privateKeyValid(*key))
        return refuse(who, SAR_INVALIDPARAMERR);
    logLine("pbPlainText %p pulPlainTextLen %d", static_cast<void *>(plain), static_cast<int>(*plainLen));
    const ULONG cipherLen = cipher->CipherLen;
    // A NULL plain asks for the length, which equals CipherLen because SM2 ciphertext is as long
    // as its text. The key has to be valid even for this query.
    if (!plain) {
        *plainLen = cipherLen;
        logLine("%s exit with return 0x%lx", who, static_cast<unsigned long>(SAR_OK));
        return SAR_OK;
    }
    if (*plainLen < cipherLen) {
        logLine("%s exit 0x%x, input len %d, expected %d", who, SAR_BUFFER_TOO_SMALL, static_cast<int>(*plainLen),
                static_cast<int>(cipherLen));
        *plainLen = cipherLen;
        return SAR_BUFFER_TOO_SMALL;
    }
    *plainLen = cipherLen;
    // Checked before raw is sized from the caller's number. *plainLen is already set by now, so
    // after a failure only the status tells whether plain holds a result.
    if (cipherLen == 0 || cipherLen > kSm2MaxPlainText) {
        logLine("%s exit, SM2Decrypt error", who);
        return SAR_FAIL;
    }
    // Rebuilds the layout that encryption took apart: X, Y, ciphertext, hash.
    std::vector<uint8_t> raw(static_cast<size_t>(cipherLen) + kSm2CipherOverhead);
    std::memcpy(raw.data(), tail(cipher->XCoordinate), 32);
    std::memcpy(raw.data() + 32, tail(cipher->YCoordinate), 32);
    std::memcpy(raw.data() + 64, cipher->Cipher, cipherLen);
    std::memcpy(raw.data() + 64 + cipherLen, cipher->HASH, 32);
    uint32_t outLen = cipherLen;
    if (SM2Init() != 0 || SM2Decrypt(raw.data(), static_cast<uint32_t>(raw.size()), tail(key->PrivateKey), plain,
                                     &outLen) != 0) {
        logLine("%s exit, SM2Decrypt error", who);
        return SAR_FAIL;
    }
    return SAR_OK;
}

ULONG SKF_ExtECCSign(DEVHANDLE, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature)
{
    constexpr const char *who = "SKF_ExtECCSign";
    // Works because SAR_OK is 0: any refusal is non-zero and returned at once.
    if (const ULONG refused = checkSignatureCall(who, key, data, dataLen, signature, privateKeyValid))
        return refused;
    uint8_t raw[64];
    uint32_t rawLen = sizeof(raw);
    if (SM2Init() != 0 || SM2SignHash(data, tail(key->PrivateKey), raw, &rawLen) != 0) {
        logLine("%s exit, SM2SignHash error", who);
        return SAR_FAIL;
    }
    // This blob has a fixed size, so unlike the cipher blob it can be cleared whole; putTail
    // relies on the zeroed first halves.
    std::memset(signature, 0, sizeof(*signature));
    putTail(signature->r, raw);
    putTail(signature->s, raw + 32);
    return SAR_OK;
}

ULONG SKF_ExtECCVerify(DEVHANDLE, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG dataLen, ECCSIGNATUREBLOB *signature)
{
    constexpr const char *who = "SKF_ExtECCVerify";
    if (const ULONG refused = checkSignatureCall(who, key, data, dataLen, signature, publicKeyValid))
        return refused;
    uint8_t publicKey[64];
    uint8_t raw[64];
    rawPublicKey(*key, publicKey);
    std::memcpy(raw, tail(signature->r), 32);
    std::memcpy(raw + 32, tail(signature->s), 32);
    // A signature that does not match and a failed SM2Init both end as SAR_FAIL; the status does
    // not tell them apart.
    if (SM2Init() != 0 || SM2VerifyHash(data, publicKey, raw) != 0) {
        logLine("%s exit, SM2VerifyHash error", who);
        return SAR_FAIL;
    }
    return SAR_OK;
}

} // extern "C"
