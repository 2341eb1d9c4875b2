// The external SM2 functions against OpenSSL as the independent peer (the helpers convert
// between OpenSSL's DER and the C1 || C3 || C2 and r || s forms): ciphertexts and signatures
// cross both ways, limits, a tampered hash, fresh nonces, and several threads; and signatures
// crossing with the real soft token's own SM2 behind softtoken.
#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "RealKeywellUser.h"
#include "SoftSm2.h"
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace softtoken_test;
using keywell_test::privateBlob;
using keywell_test::publicBlob;
using sealkit_test::Bytes;

namespace {

const DEVHANDLE kDev = testBackendDeviceHandle();

// An ECCCIPHERBLOB with room for `length` bytes of cipher.
struct CipherBlob {
    // The vector zero-fills the blob, so the upper coordinate halves start at 0. CipherLen must be
    // set before the blob is handed over: for encryption it states the room behind the header, and
    // for decryption it is the length of the cipher text.
    explicit CipherBlob(size_t length)
        : bytes(sizeof(ECCCIPHERBLOB) + length)
    {
        get()->CipherLen = static_cast<ULONG>(length);
    }
    // The pointer refers to the vector's storage, so it is good only while the CipherBlob lives
    // and its bytes are not resized.
    ECCCIPHERBLOB *get() { return reinterpret_cast<ECCCIPHERBLOB *>(bytes.data()); }
    std::vector<uint8_t> bytes;
};

// e = SM3(Z || M) with Z over the default user ID, computed from OpenSSL's curve parameters.
Bytes digestForSignature(const Bytes &publicKey, const Bytes &message)
{
    const std::string id = sealkit_test::kSm2DefaultId;
    const Bytes curve = sealkit_test::opensslSm2CurveParams();
    // Z hashes the two-byte ID length, the ID, four curve values of 32 bytes (128) and the public
    // point X || Y (64).
    Bytes z(2 + id.size() + 128 + 64);
    // The length prefix counts bits, high byte first: a 16-byte ID is 128 bits and gives 00 80.
    z[0] = static_cast<uint8_t>((id.size() * 8) >> 8);
    z[1] = static_cast<uint8_t>(id.size() * 8);
    std::memcpy(z.data() + 2, id.data(), id.size());
    // The first 32 bytes of the curve parameters are skipped because they do not enter Z.
    std::memcpy(z.data() + 2 + id.size(), curve.data() + 32, 128);  // a, b, Gx, Gy
    std::memcpy(z.data() + 2 + id.size() + 128, publicKey.data(), 64);
    Bytes zm = sealkit_test::opensslSm3(z);
    zm.insert(zm.end(), message.begin(), message.end());
    return sealkit_test::opensslSm3(zm);
}

// Each test gets its own staged library, a connected device and a new OpenSSL key pair. The
// helpers turn flat byte strings into the SKF blobs and back, so the tests can pass the same bytes
// to either implementation.
class ExtEcc : public ::testing::Test {
protected:
    void SetUp() override
    {
        staged = std::make_unique<StagedSofttoken>(std::vector<StagedBackend>{{"keywell"}});
        DEVHANDLE dev = nullptr;
        char name[] = "HBK_VLTL1";
        // The external functions answer SAR_NOTINITIALIZEERR until a connect has succeeded, so
        // this has to come before any helper is used.
        ASSERT_EQ(api().SKF_ConnectDev(name, &dev), SAR_OK);
        keys = sealkit_test::opensslSm2Generate();
    }
    const skfFunctionList &api() const { return staged->api(); }

    // SKF_ExtECCEncrypt's blob as C1 || C3 || C2.
    Bytes encrypt(const Bytes &plain)
    {
        // Failures here are EXPECTs because a gtest ASSERT cannot return from a function with a
        // result. The blob has exactly as much room as the plain text needs, as SM2 cipher text C2
        // is as long as the message.
        CipherBlob blob(plain.size());
        ECCPUBLICKEYBLOB key = publicBlob(keys.publicKey);
        Bytes copy = plain;
        EXPECT_EQ(api().SKF_ExtECCEncrypt(kDev, &key, copy.data(), static_cast<ULONG>(copy.size()), blob.get()),
                  SAR_OK);
        const ECCCIPHERBLOB *c = blob.get();
        EXPECT_EQ(c->CipherLen, plain.size());
        // The coordinate fields are 64 bytes wide and a 32-byte SM2 coordinate sits right-aligned
        // in them, so the value starts at offset 32 and the half before it must be zero.
        EXPECT_TRUE(std::all_of(c->XCoordinate, c->XCoordinate + 32, [](BYTE b) { return b == 0; }));
        // The fixed part is X, Y and the hash, 32 bytes each: a 20-byte plain text gives 116
        // bytes.
        Bytes out(96 + c->CipherLen);
        std::memcpy(out.data(), c->XCoordinate + 32, 32);
        std::memcpy(out.data() + 32, c->YCoordinate + 32, 32);
        std::memcpy(out.data() + 64, c->HASH, 32);
        std::memcpy(out.data() + 96, c->Cipher, c->CipherLen);
        return out;
    }

    // SKF_ExtECCDecrypt of a C1 || C3 || C2 ciphertext; the status, and the plain text.
    ULONG decrypt(const Bytes &c1c3c2, Bytes *plain)
    {
        // The input must hold at least the 96 bytes of C1 and C3, otherwise this unsigned
        // subtraction wraps round.
        const size_t length = c1c3c2.size() - 96;
        CipherBlob blob(length);
        ECCCIPHERBLOB *c = blob.get();
        std::memcpy(c->XCoordinate + 32, c1c3c2.data(), 32);
        std::memcpy(c->YCoordinate + 32, c1c3c2.data() + 32, 32);
        std::memcpy(c->HASH, c1c3c2.data() + 64, 32);
        std::memcpy(c->Cipher, c1c3c2.data() + 96, length);
        ECCPRIVATEKEYBLOB key = privateBlob(keys.privateKey);
        // The 0xEE fill lets a caller see whether a failed decryption wrote anything into the
        // buffer.
        plain->assign(length, 0xEE);
        ULONG plainLen = static_cast<ULONG>(length);
        const ULONG rv = api().SKF_ExtECCDecrypt(kDev, &key, c, plain->data(), &plainLen);
        // The length is checked for failing calls too: a hash mismatch must still leave the full
        // length here.
        EXPECT_EQ(plainLen, length);
        return rv;
    }

    // Signs a 32-byte digest and returns r || s. The null device is deliberate: signing and
    // verifying accept it once a device is connected, while encryption refuses it.
    Bytes sign(const Bytes &e)
    {
        ECCPRIVATEKEYBLOB key = privateBlob(keys.privateKey);
        ECCSIGNATUREBLOB signature;
        // Filling the blob with 0xFF first makes the zero check on the upper half of r meaningful,
        // since those zeros can then only come from the call.
        std::memset(&signature, 0xFF, sizeof(signature));
        Bytes copy = e;
        EXPECT_EQ(api().SKF_ExtECCSign(nullptr, &key, copy.data(), 32, &signature), SAR_OK);
        Bytes rs(64);
        std::memcpy(rs.data(), signature.r + 32, 32);
        std::memcpy(rs.data() + 32, signature.s + 32, 32);
        EXPECT_EQ(Bytes(signature.r, signature.r + 32), Bytes(32, 0)) << "cleared before it is filled";
        return rs;
    }

    // Returns the status instead of expecting success, and passes the digest's real size on, so
    // tests can also try a wrong digest or one of the wrong length.
    ULONG verify(const Bytes &e, const Bytes &rs)
    {
        ECCPUBLICKEYBLOB key = publicBlob(keys.publicKey);
        ECCSIGNATUREBLOB signature{};
        std::memcpy(signature.r + 32, rs.data(), 32);
        std::memcpy(signature.s + 32, rs.data() + 32, 32);
        Bytes copy = e;
        return api().SKF_ExtECCVerify(nullptr, &key, copy.data(), static_cast<ULONG>(copy.size()), &signature);
    }

    std::unique_ptr<StagedSofttoken> staged;
    sealkit_test::Sm2Keys keys;
};

TEST_F(ExtEcc, CiphertextsCrossWithOpenSslBothWays)
{
    // The KDF produces 32 bytes per SM3 block: 1 is a partial block, 32 exactly one, 100 three
    // blocks and 4 bytes, and 1024 is the longest message accepted, as the next test shows with
    // 1025.
    for (size_t length : {1u, 32u, 100u, 1024u}) {
        SCOPED_TRACE(length);
        const Bytes plain = sealkit_test::pattern(length, static_cast<uint8_t>(length));
        const Bytes ours = encrypt(plain);
        EXPECT_EQ(sealkit_test::opensslSm2Decrypt(keys, ours), plain);

        const Bytes theirs = sealkit_test::opensslSm2Encrypt(keys.publicKey, plain);
        Bytes decrypted;
        EXPECT_EQ(decrypt(theirs, &decrypted), SAR_OK);
        EXPECT_EQ(decrypted, plain);
    }
}

TEST_F(ExtEcc, EncryptionLimitsAndBufferSizes)
{
    ECCPUBLICKEYBLOB key = publicBlob(keys.publicKey);
    Bytes plain(1025, 0x5A);
    // The blob has room for all 1025 bytes, so the refusal comes from the message limit and not
    // from the buffer.
    CipherBlob big(1025);
    EXPECT_EQ(api().SKF_ExtECCEncrypt(kDev, &key, plain.data(), 1025, big.get()), SAR_FAIL);
    EXPECT_EQ(countOf(staged->output(), "SKF_ExtECCEncrypt exit, SM2Encrypt error"), 1u);

    CipherBlob small(10);
    EXPECT_EQ(api().SKF_ExtECCEncrypt(kDev, &key, plain.data(), 11, small.get()), SAR_BUFFER_TOO_SMALL);
    // The refused call writes the needed length back. CipherLen is therefore 11 from here on, and
    // the next two calls cannot be refused for lack of room.
    EXPECT_EQ(small.get()->CipherLen, 11u);
    EXPECT_EQ(api().SKF_ExtECCEncrypt(kDev, &key, plain.data(), 0, small.get()), SAR_INVALIDPARAMERR);
    EXPECT_EQ(api().SKF_ExtECCEncrypt(nullptr, &key, plain.data(), 10, small.get()), SAR_INVALIDPARAMERR);

    // Decryption: the length query and a short output buffer.
    const Bytes cipher = encrypt(Bytes(20, 0x33));
    CipherBlob blob(20);
    ECCCIPHERBLOB *c = blob.get();
    std::memcpy(c->XCoordinate + 32, cipher.data(), 32);
    std::memcpy(c->YCoordinate + 32, cipher.data() + 32, 32);
    std::memcpy(c->HASH, cipher.data() + 64, 32);
    std::memcpy(c->Cipher, cipher.data() + 96, 20);
    ECCPRIVATEKEYBLOB privateKey = privateBlob(keys.privateKey);
    // A null output buffer asks only for the length, so the 0 passed in is no obstacle and comes
    // back as 20.
    ULONG length = 0;
    EXPECT_EQ(api().SKF_ExtECCDecrypt(kDev, &privateKey, c, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 20u);
    BYTE out[20];
    // One byte too few: the call is refused, and the length again reports the 20 bytes needed.
    length = 19;
    EXPECT_EQ(api().SKF_ExtECCDecrypt(kDev, &privateKey, c, out, &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 20u);
}

TEST_F(ExtEcc, AChangedHashFailsWithoutTellingWhereOrWritingOutput)
{
    Bytes cipher = encrypt(sealkit_test::pattern(48));
    // C3 starts at offset 64, after X and Y, so this flips a bit in byte 81 and leaves the point
    // and the cipher text intact.
    cipher[64 + 17] ^= 0x04;  // one bit of C3
    Bytes plain;
    EXPECT_EQ(decrypt(cipher, &plain), SAR_FAIL);
    EXPECT_EQ(plain, Bytes(48, 0xEE)) << "no plain text without a matching hash";
    const std::string out = staged->output();
    EXPECT_EQ(countOf(out, "SKF_ExtECCDecrypt exit, SM2Decrypt error"), 1u);
    EXPECT_EQ(countOf(out, "U!=pbC3"), 1u);
    EXPECT_EQ(out.find("U["), std::string::npos) << "the failure line names no byte position";
}

TEST_F(ExtEcc, SignaturesCrossWithOpenSslAndDrawFreshNonces)
{
    const Bytes message = sealkit_test::pattern(77, 9);
    const Bytes e = digestForSignature(keys.publicKey, message);
    const Bytes first = sign(e);
    const Bytes second = sign(e);
    // The same key and digest were signed twice, so the results can differ only through the random
    // nonce.
    EXPECT_NE(first, second);
    for (const Bytes &rs : {first, second})
        EXPECT_TRUE(sealkit_test::opensslSm2Verify(keys.publicKey, message, rs));

    const Bytes theirs = sealkit_test::opensslSm2Sign(keys, message);
    EXPECT_EQ(verify(e, theirs), SAR_OK);
    Bytes wrong = e;
    wrong[0] ^= 1;
    EXPECT_EQ(verify(wrong, theirs), SAR_FAIL);
    // A 31-byte digest is a parameter error, distinct from the SAR_FAIL of a signature that does
    // not match.
    EXPECT_EQ(verify(Bytes(e.begin(), e.begin() + 31), theirs), SAR_INVALIDPARAMERR);

    ECCPRIVATEKEYBLOB key = privateBlob(keys.privateKey);
    ECCSIGNATUREBLOB signature{};
    Bytes copy = e;
    // Called directly because sign() fixes the digest length at 32.
    EXPECT_EQ(api().SKF_ExtECCSign(nullptr, &key, copy.data(), 31, &signature), SAR_INVALIDPARAMERR);
}

// The software signature is verified by the soft token's SKF_ECCVerify (forwarded to the real
// libkeywell.so), and a signature of the soft token's container key by SKF_ExtECCVerify; a
// changed digest is refused on both sides.
TEST(ExtEccWithTheRealSoftToken, SignaturesCrossBothWays)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    const skfFunctionList &api = staged.api();
    // The user is built on the staged library and declared after it, so it is destroyed first.
    RealKeywellUser user(staged);
    const sealkit_test::Sm2Keys keys = sealkit_test::opensslSm2Generate();
    const Bytes e = digestForSignature(keys.publicKey, sealkit_test::pattern(50, 4));
    Bytes wrong = e;
    wrong[31] ^= 0x80;

    ECCPRIVATEKEYBLOB privateKey = privateBlob(keys.privateKey);
    ECCPUBLICKEYBLOB ours = publicBlob(keys.publicKey);
    ECCSIGNATUREBLOB signature{};
    Bytes copy = e;
    ASSERT_EQ(api.SKF_ExtECCSign(user.device, &privateKey, copy.data(), 32, &signature), SAR_OK);
    EXPECT_EQ(api.SKF_ECCVerify(user.device, &ours, copy.data(), 32, &signature), SAR_OK);
    // Only a refusal is required of the soft token, whichever code it uses, while the software
    // verification below must answer exactly SAR_FAIL.
    EXPECT_NE(api.SKF_ECCVerify(user.device, &ours, wrong.data(), 32, &signature), SAR_OK);

    const HCONTAINER container = user.createContainer(user.createApplication("APP"), "C");
    ECCPUBLICKEYBLOB theirs = publicBlob(user.generateSigningPair(container));
    copy = e;
    // The signature blob is reused: the container key's signature replaces the software one before
    // SKF_ExtECCVerify sees it.
    ASSERT_EQ(api.SKF_ECCSignData(container, copy.data(), 32, &signature), SAR_OK);
    EXPECT_EQ(api.SKF_ExtECCVerify(user.device, &theirs, copy.data(), 32, &signature), SAR_OK);
    EXPECT_EQ(api.SKF_ExtECCVerify(user.device, &theirs, wrong.data(), 32, &signature), SAR_FAIL);
}

TEST_F(ExtEcc, SeveralThreadsAtOnce)
{
    const Bytes e = digestForSignature(keys.publicKey, sealkit_test::pattern(10));
    const Bytes plain = sealkit_test::pattern(64, 3);
    std::vector<std::thread> threads;
    // Each thread increments only its own element, so the counters need no lock. The vector is
    // never resized while the threads run.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it. Everything else is
        // shared by reference, which holds because all threads are joined before these locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Bytes decrypted;
                // Evaluation stops at the first failure, and the comparison comes last because
                // decrypt() has to fill the buffer first.
                if (verify(e, sign(e)) != SAR_OK || decrypt(encrypt(plain), &decrypted) != SAR_OK || decrypted != plain)
                    ++failures[t];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ExtEccBeforeConnect, AllFourNeedAConnectedDevice)
{
    // The fixture is not used here, because its SetUp connects. The zeroed keys do not matter: the
    // missing connection must be the error reported.
    StagedSofttoken staged({{"keywell"}});
    ECCPUBLICKEYBLOB publicKey{};
    ECCPRIVATEKEYBLOB privateKey{};
    CipherBlob cipher(16);
    ECCSIGNATUREBLOB signature{};
    BYTE data[32] = {1};
    ULONG length = 32;
    EXPECT_EQ(staged.api().SKF_ExtECCEncrypt(kDev, &publicKey, data, 16, cipher.get()), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(staged.api().SKF_ExtECCDecrypt(kDev, &privateKey, cipher.get(), data, &length), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(staged.api().SKF_ExtECCSign(kDev, &privateKey, data, 32, &signature), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(staged.api().SKF_ExtECCVerify(kDev, &publicKey, data, 32, &signature), SAR_NOTINITIALIZEERR);
}

// One nonce in 256 makes an all-zero key stream for a one-byte message: the encryption draws
// another instead of failing, so 3,000 of them all succeed (a k that gave up would fail about
// twelve times) and each decrypts back, here and in OpenSSL.
TEST(SoftSm2, OneByteEncryptionsDrawAnotherNonceForAnAllZeroKeyStream)
{
    // These tests call the SM2 code directly, without a staged library, so it is initialised here.
    ASSERT_EQ(softtoken::SM2Init(), 0);
    const sealkit_test::Sm2Keys keys = sealkit_test::opensslSm2Generate();
    int failures = 0;
    for (int i = 0; i < 3000; ++i) {
        // The cast wraps at 256, so 3,000 rounds encrypt every byte value at least eleven times.
        const uint8_t plain = uint8_t(i);
        Bytes cipher(1 + softtoken::kSm2CipherOverhead);
        uint32_t cipherLen = uint32_t(cipher.size());
        if (softtoken::SM2Encrypt(&plain, 1, keys.publicKey.data(), cipher.data(), &cipherLen) != 0) {
            // Failures are counted instead of ending the test, so the final check reports how many
            // of the 3,000 encryptions gave up.
            ++failures;
            continue;
        }
        uint8_t back = 0;
        uint32_t backLen = 1;
        ASSERT_EQ(softtoken::SM2Decrypt(cipher.data(), cipherLen, keys.privateKey.data(), &back, &backLen), 0);
        ASSERT_EQ(back, plain);
        // OpenSSL checks every 500th cipher text, from i = 0 to 2500, which makes six.
        if (i % 500 == 0) {
            // C1 || C2 || C3 here, C1 || C3 || C2 for OpenSSL.
            Bytes c1c3c2 = cipher;
            // C1 fills bytes 0 to 63, the single C2 byte is at 64 and C3 follows from 65. The
            // rotation brings C3 down to 64 and puts the C2 byte last, at 96.
            std::rotate(c1c3c2.begin() + 64, c1c3c2.begin() + 65, c1c3c2.end());
            EXPECT_EQ(sealkit_test::opensslSm2Decrypt(keys, c1c3c2), Bytes{plain});
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(SoftSm2, KeyStreamMatchesTheX963KdfAndRefusesPartialBytes)
{
    const Bytes z = sealkit_test::pattern(64, 7);
    // 32 bytes end exactly on an SM3 block, 33 need one byte of a second block, and 100 need a
    // fourth, so the block counter and the cut at the end are both tested.
    for (uint32_t bytes : {1u, 32u, 33u, 100u}) {
        Bytes out(bytes);
        // SM2KDF takes its length in bits, hence the factor of 8.
        ASSERT_EQ(softtoken::SM2KDF(z.data(), bytes * 8, out.data()), 0);
        EXPECT_EQ(out, sealkit_test::opensslX963KdfSm3(z, bytes)) << bytes;
    }
    // Two bytes would hold 12 bits, so the refusal below is due to the bit count not being a
    // multiple of 8.
    Bytes out(2);
    EXPECT_NE(softtoken::SM2KDF(z.data(), 12, out.data()), 0);
}

} // namespace
