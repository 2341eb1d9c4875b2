#include "HostileCalls.h"

#include "KeyBlobs.h"
#include "OpenSslReference.h"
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
    std::string name;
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
ULONG extEncrypt(const HostileTarget &t, ULONG plainLen, size_t holds, ULONG cipherLen,
                 const Bytes &xy = sealkit_test::opensslSm2Generate().publicKey)
{
    Bytes blob = cipherBlobClaiming(cipherLen, holds);
    Bytes plain(holds, 0x5A);
    ECCPUBLICKEYBLOB key = publicBlob(xy);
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
// envelope: with both in place, a blob that passes the checks is read. The signing public key.
Bytes fillContainer(const HostileTarget &t)
{
    ECCPUBLICKEYBLOB signing{};
    EXPECT_EQ(SKF(t, SKF_GenECCKeyPair)(t.container, 0x00020100, &signing), SAR_OK);
    const sealkit_test::Sm2Keys encryption = sealkit_test::opensslSm2Generate();
    Bytes sealed = envelope(xyOf(signing), Bytes(16, 0x21), encryption.privateKey, encryption.publicKey);
    EXPECT_EQ(SKF(t, SKF_ImportECCKeyPair)(t.container, reinterpret_cast<ENVELOPEDKEYBLOB *>(sealed.data())),
              SAR_OK);
    return xyOf(signing);
}

// Public keys that are no curve points, and private keys outside [1, n-2].
struct NamedKey {
    const char *name;
    Bytes value;
};

Bytes one()
{
    Bytes d(32, 0);
    d[31] = 1;
    return d;
}

std::vector<NamedKey> badPublicKeys()
{
    Bytes oneOne(64, 0);
    oneOne[31] = oneOne[63] = 1;
    return {{"(0, 0)", Bytes(64, 0)}, {"(1, 1)", oneOne}, {"x + p", sm2UnreducedPoint()}};
}

std::vector<NamedKey> badPrivateKeys()
{
    return {{"0", Bytes(32, 0)},
            {"n-1", sm2OrderPlus(-1)},
            {"n", sm2OrderPlus(0)},
            {"n+1", sm2OrderPlus(1)},
            {"FF..FF", Bytes(32, 0xFF)}};
}

// The cases of keys that are not keys, through every function a caller's key enters by: all are
// refused as arguments.
void addBadKeyCases(const HostileTarget &t, const Bytes &signingXy, HANDLE sessionKey, std::vector<Case> *cases)
{
    const Bytes generator = sealkit_test::opensslSm2Multiply({}, one());
    for (const NamedKey &bad : badPublicKeys()) {
        const Bytes xy = bad.value;
        const std::string key = std::string(" public key ") + bad.name;
        cases->push_back({"ExtECCEncrypt" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                          [&t, xy] { return extEncrypt(t, 16, 16, 16, xy); }});
        cases->push_back({"ExtECCVerify" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, [&t, xy] {
                              ECCPUBLICKEYBLOB blob = publicBlob(xy);
                              BYTE e[32] = {1};
                              ECCSIGNATUREBLOB signature = signatureBlob(Bytes(64, 0x01));
                              return SKF(t, SKF_ExtECCVerify)(t.device, &blob, e, 32, &signature);
                          }});
        cases->push_back({"ECCExportSessionKey" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, [&t, xy] {
                              ECCPUBLICKEYBLOB blob = publicBlob(xy);
                              Bytes cipher = cipherBlobClaiming(16, 16);
                              HANDLE key = nullptr;
                              const ULONG rv =
                                  SKF(t, SKF_ECCExportSessionKey)(t.container, 0x401, &blob, asBlob(cipher), &key);
                              EXPECT_EQ(key, nullptr);
                              return rv;
                          }});
        cases->push_back({"ECCWrapSessionKeyEx" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                          [&t, xy, sessionKey] {
                              ECCPUBLICKEYBLOB blob = publicBlob(xy);
                              Bytes cipher = cipherBlobClaiming(16, 16);
                              return SKF(t, SKF_ECCWrapSessionKeyEx)(sessionKey, &blob, asBlob(cipher));
                          }});
        cases->push_back({"ImportECCKeyPair" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, [&t, xy, signingXy] {
                              Bytes sealed = envelope(signingXy, Bytes(16, 0x21), one(), xy);
                              return SKF(t, SKF_ImportECCKeyPair)(t.container,
                                                                  reinterpret_cast<ENVELOPEDKEYBLOB *>(sealed.data()));
                          }});
    }
    for (const NamedKey &bad : badPrivateKeys()) {
        const Bytes d = bad.value;
        const std::string key = std::string(" private key ") + bad.name;
        cases->push_back({"ExtECCSign" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, [&t, d] {
                              ECCPRIVATEKEYBLOB blob = privateBlob(d);
                              BYTE e[32] = {1};
                              ECCSIGNATUREBLOB signature{};
                              return SKF(t, SKF_ExtECCSign)(t.device, &blob, e, 32, &signature);
                          }});
        cases->push_back({"ExtECCDecrypt" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR, [&t, d] {
                              ECCPRIVATEKEYBLOB blob = privateBlob(d);
                              Bytes cipher = cipherBlob(sealkit_test::opensslSm2Encrypt(
                                  sealkit_test::opensslSm2Generate().publicKey, Bytes(16, 0x33)));
                              BYTE plain[16];
                              ULONG length = sizeof(plain);
                              return SKF(t, SKF_ExtECCDecrypt)(t.device, &blob, asBlob(cipher), plain, &length);
                          }});
        // With G as its public key, n+1 would pass for the key 1.
        cases->push_back({"ImportECCKeyPair" + key, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
                          [&t, d, signingXy, generator] {
                              Bytes sealed = envelope(signingXy, Bytes(16, 0x21), d, generator);
                              return SKF(t, SKF_ImportECCKeyPair)(t.container,
                                                                  reinterpret_cast<ENVELOPEDKEYBLOB *>(sealed.data()));
                          }});
    }
    // The ends of the range sign.
    for (const NamedKey &good : {NamedKey{"1", one()}, NamedKey{"n-2", sm2OrderPlus(-2)}}) {
        const Bytes d = good.value;
        cases->push_back({std::string("ExtECCSign private key ") + good.name, SAR_OK, SAR_OK, [&t, d] {
                              ECCPRIVATEKEYBLOB blob = privateBlob(d);
                              BYTE e[32] = {1};
                              ECCSIGNATUREBLOB signature{};
                              return SKF(t, SKF_ExtECCSign)(t.device, &blob, e, 32, &signature);
                          }});
    }
}

const Bytes kSymmetricKey = sealkit_test::fromHex("00112233445566778899aabbccddeeff");
const Bytes kIv = sealkit_test::fromHex("0f0e0d0c0b0a09080706050403020100");

HANDLE newSessionKey(const HostileTarget &t)
{
    Bytes value = kSymmetricKey;
    HANDLE key = nullptr;
    EXPECT_EQ(SKF(t, SKF_SetSymmKey)(t.device, value.data(), 0x402, &key), SAR_OK);
    return key;
}

ULONG cbcInit(const HostileTarget &t, HANDLE key, bool encrypt, ULONG padding)
{
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, kIv.data(), kIv.size());
    param.IVLen = static_cast<ULONG>(kIv.size());
    param.PaddingType = padding;
    return encrypt ? SKF(t, SKF_EncryptInit)(key, param) : SKF(t, SKF_DecryptInit)(key, param);
}

Bytes opensslCbc(bool encrypt, const Bytes &data)
{
    return sealkit_test::opensslSm4("SM4-CBC", encrypt, kSymmetricKey, kIv, data);
}

Bytes withPadding(Bytes data)
{
    const size_t p = 16 - data.size() % 16;
    data.insert(data.end(), p, static_cast<uint8_t>(p));
    return data;
}

// A call that writes into a caller's buffer (the output and its length).
using Writing = std::function<ULONG(BYTE *, ULONG *)>;

// The call asked for its size first, with a NULL output and with a buffer one byte short, and
// then made: the answers must leave the operation as it was. What it wrote.
Bytes askedThenCalled(const Writing &call, const std::string &what)
{
    ULONG needed = 0;
    EXPECT_EQ(call(nullptr, &needed), SAR_OK) << what << ", size request";
    if (needed) {
        Bytes shortBuffer(needed);
        ULONG length = needed - 1;
        EXPECT_EQ(call(shortBuffer.data(), &length), SAR_BUFFER_TOO_SMALL) << what << ", one byte short";
        EXPECT_EQ(length, needed) << what << ", one byte short";
    }
    Bytes out(needed + 1);
    ULONG length = needed;
    EXPECT_EQ(call(out.data(), &length), SAR_OK) << what;
    out.resize(std::min(length, needed));
    return out;
}

// One operation on a fresh SM4-CBC key: a single-part call, or an update (unless there is no
// input) and a final, every call asked for its size first. Its whole output is `expected`.
struct SizeAnswerRow {
    const char *name;
    bool encrypt;
    ULONG padding;
    bool singlePart;
    Bytes input;
    Bytes expected;
};

void runSizeAnswers(const HostileTarget &t, const SizeAnswerRow &row)
{
    HANDLE key = newSessionKey(t);
    ASSERT_EQ(cbcInit(t, key, row.encrypt, row.padding), SAR_OK) << row.name;
    Bytes input = row.input;
    const auto inLength = static_cast<ULONG>(input.size());
    const Writing single = [&](BYTE *out, ULONG *length) {
        return row.encrypt ? SKF(t, SKF_Encrypt)(key, input.data(), inLength, out, length)
                           : SKF(t, SKF_Decrypt)(key, input.data(), inLength, out, length);
    };
    const Writing update = [&](BYTE *out, ULONG *length) {
        return row.encrypt ? SKF(t, SKF_EncryptUpdate)(key, input.data(), inLength, out, length)
                           : SKF(t, SKF_DecryptUpdate)(key, input.data(), inLength, out, length);
    };
    const Writing finish = [&](BYTE *out, ULONG *length) {
        return row.encrypt ? SKF(t, SKF_EncryptFinal)(key, out, length) : SKF(t, SKF_DecryptFinal)(key, out, length);
    };
    Bytes out;
    const auto take = [&](const Writing &call, const char *what) {
        const Bytes written = askedThenCalled(call, row.name + std::string(what));
        out.insert(out.end(), written.begin(), written.end());
    };
    if (row.singlePart) {
        take(single, ", single-part");
    } else {
        if (!input.empty())
            take(update, ", update");
        take(finish, ", final");
    }
    EXPECT_EQ(sealkit_test::toHex(out), sealkit_test::toHex(row.expected)) << row.name;
    EXPECT_EQ(SKF(t, SKF_CloseHandle)(key), SAR_OK) << row.name;
}

void runDigestSizeAnswers(const HostileTarget &t)
{
    Bytes data = sealkit_test::pattern(20, 9);
    const std::string expected = sealkit_test::toHex(sealkit_test::opensslSm3(data));
    for (bool singlePart : {true, false}) {
        HANDLE hash = nullptr;
        ASSERT_EQ(SKF(t, SKF_DigestInit)(t.device, 1, nullptr, nullptr, 0, &hash), SAR_OK);
        Bytes digest;
        if (singlePart) {
            digest = askedThenCalled(
                [&](BYTE *out, ULONG *length) {
                    return SKF(t, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), out, length);
                },
                "Digest");
        } else {
            EXPECT_EQ(SKF(t, SKF_DigestUpdate)(hash, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
            digest = askedThenCalled(
                [&](BYTE *out, ULONG *length) { return SKF(t, SKF_DigestFinal)(hash, out, length); }, "DigestFinal");
        }
        EXPECT_EQ(sealkit_test::toHex(digest), expected) << (singlePart ? "Digest" : "DigestFinal");
        EXPECT_EQ(SKF(t, SKF_CloseHandle)(hash), SAR_OK);
    }
}

// A key whose operation is still running when it is closed: an encryption amid its updates, or
// a decryption whose final found no valid padding.
ULONG closeAmidEncryption(const HostileTarget &t)
{
    HANDLE key = newSessionKey(t);
    EXPECT_EQ(cbcInit(t, key, true, 0), SAR_OK);
    Bytes data(32, 0x44);
    BYTE out[32];
    ULONG length = sizeof(out);
    EXPECT_EQ(SKF(t, SKF_EncryptUpdate)(key, data.data(), 32, out, &length), SAR_OK);
    return SKF(t, SKF_CloseHandle)(key);
}

ULONG closeAfterFailedDecryptFinal(const HostileTarget &t)
{
    HANDLE key = newSessionKey(t);
    EXPECT_EQ(cbcInit(t, key, false, 1), SAR_OK);
    // One block that decrypts to sixteen zero bytes: its last byte is no padding.
    Bytes cipher = opensslCbc(true, Bytes(16, 0));
    BYTE out[32];
    ULONG length = sizeof(out);
    EXPECT_EQ(SKF(t, SKF_DecryptUpdate)(key, cipher.data(), 16, out, &length), SAR_OK);
    length = sizeof(out);
    EXPECT_EQ(SKF(t, SKF_DecryptFinal)(key, out, &length), SAR_INDATAERR);
    return SKF(t, SKF_CloseHandle)(key);
}

} // namespace

void runHostileCalls(const HostileTarget &t)
{
    const Bytes signingXy = fillContainer(t);
    if (::testing::Test::HasFailure())
        return;
    BYTE keyValue[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    HANDLE sessionKey = nullptr;
    ASSERT_EQ(SKF(t, SKF_SetSymmKey)(t.device, keyValue, 0x402, &sessionKey), SAR_OK);
    char fileName[] = "hostile";
    ASSERT_EQ(SKF(t, SKF_CreateFile)(t.application, fileName, 16, 0xFF, 0xFF), SAR_OK);
    ECCPUBLICKEYBLOB publicKey = publicBlob(sealkit_test::opensslSm2Generate().publicKey);

    std::vector<Case> cases = {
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
        // An empty name would end the enumeration's list before the applications after it.
        {"CreateApplication empty name", SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR,
         [&] {
             std::string name, admin = "admin-pin-1", user = "user-pin-1";
             HAPPLICATION app = nullptr;
             return SKF(t, SKF_CreateApplication)(t.device, name.data(), admin.data(), 5, user.data(), 3, 0xFF, &app);
         }},
        // Closing a key ends its operation first.
        {"CloseHandle amid an encryption", SAR_OK, SAR_OK, [&] { return closeAmidEncryption(t); }},
        {"CloseHandle after a failed DecryptFinal", SAR_OK, SAR_OK, [&] { return closeAfterFailedDecryptFinal(t); }},
    };
    addBadKeyCases(t, signingXy, sessionKey, &cases);
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), t.softwareExtEcc ? c.softtoken : c.keywell) << c.name;

    const Bytes p20 = sealkit_test::pattern(20, 5), p32 = sealkit_test::pattern(32, 7);
    const SizeAnswerRow sizeAnswers[] = {
        {"Encrypt", true, 0, true, p32, opensslCbc(true, p32)},
        {"Encrypt with padding", true, 1, true, p20, opensslCbc(true, withPadding(p20))},
        {"EncryptFinal after no update", true, 0, false, {}, {}},
        {"EncryptUpdate and EncryptFinal", true, 0, false, p32, opensslCbc(true, p32)},
        // Padding is added by the final only after an update.
        {"EncryptFinal with padding after no update", true, 1, false, {}, {}},
        {"EncryptUpdate and EncryptFinal with padding", true, 1, false, p20, opensslCbc(true, withPadding(p20))},
        {"Decrypt", false, 0, true, opensslCbc(true, p32), p32},
        {"Decrypt with padding", false, 1, true, opensslCbc(true, withPadding(p20)), p20},
        {"DecryptUpdate and DecryptFinal", false, 0, false, opensslCbc(true, p32), p32},
        {"DecryptUpdate and DecryptFinal with padding", false, 1, false, opensslCbc(true, withPadding(p20)), p20},
    };
    for (const SizeAnswerRow &row : sizeAnswers)
        runSizeAnswers(t, row);
    runDigestSizeAnswers(t);

    EXPECT_EQ(SKF(t, SKF_DeleteFile)(t.application, fileName), SAR_OK);
    EXPECT_EQ(SKF(t, SKF_CloseHandle)(sessionKey), SAR_OK);
}

} // namespace keywell_test
