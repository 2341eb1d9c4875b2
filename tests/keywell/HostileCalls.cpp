#include "HostileCalls.h"

#include "KeyBlobs.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace keywell_test {

namespace {

// The most C2 bytes the token's SM2 takes: its 32 KiB work area less C1 and C3 (96 bytes).
constexpr ULONG kTokenMaxCipher = 32768 - 96;
constexpr ULONG kHuge = 0xFFFFFFF0;
constexpr size_t kCipherBlobHeader = 164;
constexpr size_t kEnvelopeBytes = 388;
constexpr ULONG kMaxFileSize = 1024 * 1024;

template <typename Function>
Function exported(const HostileTarget &target, const char *name)
{
    auto function = reinterpret_cast<Function>(target.symbol(name));
    if (!function)
        ADD_FAILURE() << name << " is not exported";
    return function;
}
#define SKF(target, name) exported<decltype(&name)>(target, #name)

// A zeroed cipher blob that holds `holds` cipher bytes and claims `cipherLen`.
Bytes cipherBlobClaiming(ULONG cipherLen, size_t holds)
{
    Bytes blob(kCipherBlobHeader + holds, 0);
    std::memcpy(blob.data() + 160, &cipherLen, 4);
    return blob;
}

ECCCIPHERBLOB *asBlob(Bytes &bytes)
{
    return reinterpret_cast<ECCCIPHERBLOB *>(bytes.data());
}

struct Case {
    const char *name;
    ULONG keywell;     // from libkeywell.so
    ULONG softtoken;   // through libsofttoken.so
    std::function<ULONG()> call;
};

// The decryptions of a blob that claims `cipherLen` and holds `holds` bytes, into an output of
// `holds` bytes (at least one, so that it is not NULL) that the caller says is `plainLen` long
// (NULL output: a size request).
ULONG extDecrypt(const HostileTarget &t, ULONG cipherLen, size_t holds, ULONG plainLen, bool sizeRequest = false)
{
    Bytes blob = cipherBlobClaiming(cipherLen, holds);
    ECCPRIVATEKEYBLOB key = privateBlob(Bytes(32, 0x11));
    Bytes plain(std::max<size_t>(holds, 1));
    return SKF(t, SKF_ExtECCDecrypt)(t.device, &key, asBlob(blob), sizeRequest ? nullptr : plain.data(), &plainLen);
}

ULONG containerDecrypt(const HostileTarget &t, ULONG cipherLen, size_t holds, ULONG plainLen,
                       bool sizeRequest = false)
{
    Bytes blob = cipherBlobClaiming(cipherLen, holds);
    Bytes plain(std::max<size_t>(holds, 1));
    return SKF(t, SKF_ECCPrvKeyDecryptEx)(t.container, TRUE, asBlob(blob), sizeRequest ? nullptr : plain.data(),
                                          &plainLen);
}

// SKF_ExtECCEncrypt of `plainLen` bytes, of which the caller's buffer holds `holds`, into a blob
// that claims `cipherLen` and holds as many.
ULONG extEncrypt(const HostileTarget &t, ULONG plainLen, size_t holds, ULONG cipherLen)
{
    Bytes blob = cipherBlobClaiming(cipherLen, holds);
    Bytes plain(holds, 0x5A);
    ECCPUBLICKEYBLOB key = publicBlob(Bytes(64, 0x22));
    return SKF(t, SKF_ExtECCEncrypt)(t.device, &key, plain.data(), plainLen, asBlob(blob));
}

// SKF_ImportSessionKey of a buffer of `length` bytes (a blob claiming `cipherLen`), which the
// caller says is `length` long.
ULONG importSessionKey(const HostileTarget &t, size_t length, ULONG cipherLen)
{
    Bytes wrapped(length, 0);
    std::memcpy(wrapped.data() + 160, &cipherLen, 4);
    HANDLE key = nullptr;
    return SKF(t, SKF_ImportSessionKey)(t.container, 0x401, wrapped.data(), static_cast<ULONG>(length), &key);
}

// An envelope of the standard's layout, acceptable but for the field written at `offset`.
ULONG importEnvelope(const HostileTarget &t, size_t offset, ULONG value)
{
    Bytes envelope(kEnvelopeBytes, 0);
    const ULONG fields[][2] = {{0, 1}, {4, 0x401}, {8, 256}, {76, 256}, {368, 16}};
    for (const auto &field : fields)
        std::memcpy(envelope.data() + field[0], &field[1], 4);
    std::memcpy(envelope.data() + offset, &value, 4);
    return SKF(t, SKF_ImportECCKeyPair)(t.container, reinterpret_cast<ENVELOPEDKEYBLOB *>(envelope.data()));
}

ULONG cipherInit(const HostileTarget &t, HANDLE key, bool encrypt, ULONG ivLen)
{
    BLOCKCIPHERPARAM param{};
    param.IVLen = ivLen;
    param.PaddingType = 1;
    return encrypt ? SKF(t, SKF_EncryptInit)(key, param) : SKF(t, SKF_DecryptInit)(key, param);
}

// The container's signing pair, and an encryption pair that OpenSSL made, imported in an
// envelope: with both in place, a blob that passes the checks is read.
void fillContainer(const HostileTarget &t)
{
    ECCPUBLICKEYBLOB signing{};
    ASSERT_EQ(SKF(t, SKF_GenECCKeyPair)(t.container, 0x00020100, &signing), SAR_OK);
    const sealkit_test::Sm2Keys encryption = sealkit_test::opensslSm2Generate();
    Bytes sealed = envelope(xyOf(signing), Bytes(16, 0x21), encryption.privateKey, encryption.publicKey);
    ASSERT_EQ(SKF(t, SKF_ImportECCKeyPair)(t.container, reinterpret_cast<ENVELOPEDKEYBLOB *>(sealed.data())),
              SAR_OK);
}

} // namespace

void runHostileCalls(const HostileTarget &t)
{
    fillContainer(t);
    if (::testing::Test::HasFatalFailure())
        return;
    BYTE keyValue[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE sessionKey = nullptr;
    ASSERT_EQ(SKF(t, SKF_SetSymmKey)(t.device, keyValue, 0x402, &sessionKey), SAR_OK);
    char fileName[] = "hostile";
    ASSERT_EQ(SKF(t, SKF_CreateFile)(t.application, fileName, 16, 0xFF, 0xFF), SAR_OK);
    ECCPUBLICKEYBLOB publicKey = publicBlob(Bytes(64, 0x22));

    const Case cases[] = {
        // The external decryption: keywell refuses a claim beyond the token's limit before it
        // reads; softtoken's software SM2 fails any C2 over 1,024 bytes.
        {"ExtECCDecrypt CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_FAIL,
         [&] { return extDecrypt(t, kHuge, 0, 0xFFFFFFFF); }},
        {"ExtECCDecrypt CipherLen one past the token's limit", SAR_INVALIDPARAMERR, SAR_FAIL,
         [&] { return extDecrypt(t, kTokenMaxCipher + 1, 0, 0xFFFFFFFF); }},
        {"ExtECCDecrypt size request for CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_OK,
         [&] { return extDecrypt(t, kHuge, 0, 0, true); }},
        {"ExtECCDecrypt CipherLen at the token's limit", SAR_FAIL, SAR_FAIL,
         [&] { return extDecrypt(t, kTokenMaxCipher, kTokenMaxCipher, kTokenMaxCipher); }},
        // The container's decryption goes to keywell on both libraries.
        {"ECCPrvKeyDecryptEx CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return containerDecrypt(t, kHuge, 0, 0xFFFFFFFF); }},
        {"ECCPrvKeyDecryptEx CipherLen one past the token's limit", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return containerDecrypt(t, kTokenMaxCipher + 1, 0, 0xFFFFFFFF); }},
        {"ECCPrvKeyDecryptEx size request for CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return containerDecrypt(t, kHuge, 0, 0, true); }},
        {"ECCPrvKeyDecryptEx CipherLen at the token's limit", SAR_FAIL, SAR_FAIL,
         [&] { return containerDecrypt(t, kTokenMaxCipher, kTokenMaxCipher, kTokenMaxCipher); }},
        // Plain texts the token cannot encrypt are refused before they are read or copied.
        {"ExtECCEncrypt plain length one past the token's limit", SAR_INVALIDPARAMERR, SAR_FAIL,
         [&] { return extEncrypt(t, kTokenMaxCipher + 1, kTokenMaxCipher + 1, kTokenMaxCipher + 1); }},
        {"ExtECCEncrypt plain length 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_FAIL,
         [&] { return extEncrypt(t, kHuge, 16, kHuge); }},
        // A wrapped session key whose stated length does not cover the blob with its 16 bytes.
        {"ImportSessionKey length of the header only", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return importSessionKey(t, kCipherBlobHeader, 16); }},
        {"ImportSessionKey length one short of the cipher", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return importSessionKey(t, kCipherBlobHeader + 15, 16); }},
        {"ImportSessionKey CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return importSessionKey(t, kCipherBlobHeader + 16, kHuge); }},
        {"ImportECCKeyPair CipherLen 0xFFFFFFF0", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return importEnvelope(t, 368, kHuge); }},
        {"ImportECCKeyPair public BitLen 0xFFFFFFFF", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return importEnvelope(t, 76, 0xFFFFFFFF); }},
        // Output blobs too small for a wrapped key say how much they need.
        {"ECCExportSessionKey CipherLen 0", SAR_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL,
         [&] {
             Bytes blob = cipherBlobClaiming(0, 0);
             HANDLE key = nullptr;
             const ULONG rv =
                 SKF(t, SKF_ECCExportSessionKey)(t.container, 0x401, &publicKey, asBlob(blob), &key);
             EXPECT_EQ(asBlob(blob)->CipherLen, 16u);
             return rv;
         }},
        {"ECCWrapSessionKeyEx CipherLen 15", SAR_BUFFER_TOO_SMALL, SAR_BUFFER_TOO_SMALL,
         [&] {
             Bytes blob = cipherBlobClaiming(15, 15);
             return SKF(t, SKF_ECCWrapSessionKeyEx)(sessionKey, &publicKey, asBlob(blob));
         }},
        {"EncryptInit IVLen 0xFFFFFFFF", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return cipherInit(t, sessionKey, true, 0xFFFFFFFF); }},
        {"DecryptInit IVLen 33", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] { return cipherInit(t, sessionKey, false, MAX_IV_LEN + 1); }},
        {"DigestInit identifier length 0xFFFFFFFF", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             BYTE id[16] = {};
             HANDLE hash = nullptr;
             return SKF(t, SKF_DigestInit)(t.device, 1, &publicKey, id, 0xFFFFFFFF, &hash);
         }},
        {"ReadFile offset 0xFFFFFFFF", SAR_FILEERR, SAR_FILEERR,
         [&] {
             BYTE out[16];
             ULONG length = sizeof(out);
             return SKF(t, SKF_ReadFile)(t.application, fileName, 0xFFFFFFFF, 16, out, &length);
         }},
        {"WriteFile offset 0xFFFFFFFF", SAR_FILEERR, SAR_FILEERR,
         [&] {
             BYTE data[16] = {};
             return SKF(t, SKF_WriteFile)(t.application, fileName, 0xFFFFFFFF, data, sizeof(data));
         }},
        // Files live whole in memory and on the token: 1 MiB at most.
        {"CreateFile size 0xFFFFFFFF", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             char name[] = "huge";
             return SKF(t, SKF_CreateFile)(t.application, name, 0xFFFFFFFF, 0xFF, 0xFF);
         }},
        {"CreateFile size one past 1 MiB", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             char name[] = "huge";
             return SKF(t, SKF_CreateFile)(t.application, name, kMaxFileSize + 1, 0xFF, 0xFF);
         }},
        {"WriteFile growing the file one past 1 MiB", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             Bytes data(kMaxFileSize - 16 + 1, 0x42);
             return SKF(t, SKF_WriteFile)(t.application, fileName, 16, data.data(), ULONG(data.size()));
         }},
        {"CreateApplication administrator PIN of 255 bytes", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             std::string name = "HOSTILE", admin(255, 'a'), user = "user-pin-1";
             HAPPLICATION app = nullptr;
             return SKF(t, SKF_CreateApplication)(t.device, name.data(), admin.data(), 5, user.data(), 3, 0xFF, &app);
         }},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), t.softwareExtEcc ? c.softtoken : c.keywell) << c.name;

    EXPECT_EQ(SKF(t, SKF_DeleteFile)(t.application, fileName), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_CloseHandle)(sessionKey), SAR_OK);
}

} // namespace keywell_test
