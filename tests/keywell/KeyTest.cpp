// SM2 keys, signatures, digests and the external SM2 functions of the built libkeywell.so over
// the real sealkit, each case in its own process, with OpenSSL as the other party: it verifies
// what keywell signs, signs what keywell verifies, builds the envelopes keywell installs and
// encrypts and decrypts across. The log runs at its most verbose level and must not carry a
// private key, a plain text or a decrypted byte of the case (see TokenFixture.h).
#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "SkfHandleKindCheck.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace keywell_test;
using sealkit_test::Bytes;
using sealkit_test::fromHex;
using sealkit_test::toHex;

namespace {

const std::string kDefaultId = sealkit_test::kSm2DefaultId;

std::string text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// e = SM3(Z || M) for the default ID, from OpenSSL's curve and SM3.
Bytes opensslE(const Bytes &xy, const Bytes &message)
{
    return sealkit_test::opensslSm3(sealkit_test::sm2ZAndMessage(xy, message));
}

// A user logged in to application "APP" with container "C".
class Keys : public Token {
protected:
    void SetUp() override { openUserContainer(&app, &container); }

    Bytes generate()
    {
        ECCPUBLICKEYBLOB blob;
        std::memset(&blob, 0xEE, sizeof(blob));
        EXPECT_EQ(KW(kw, SKF_GenECCKeyPair)(container, 0x00020100, &blob), SAR_OK);
        EXPECT_EQ(blob.BitLen, 256u);
        EXPECT_EQ(toHex(blob.XCoordinate, 32) + toHex(blob.YCoordinate, 32), std::string(128, '0'));
        return xyOf(blob);
    }

    Bytes exportPublic(BOOL sign, ULONG expected = SAR_OK)
    {
        ECCPUBLICKEYBLOB blob{};
        ULONG length = sizeof(blob);
        EXPECT_EQ(KW(kw, SKF_ExportPublicKey)(container, sign, reinterpret_cast<BYTE *>(&blob), &length), expected);
        return expected == SAR_OK ? xyOf(blob) : Bytes();
    }

    // keywell's e of a message for the public key, with an identifier.
    Bytes digestE(const Bytes &xy, const Bytes &message, const std::string &id = kDefaultId)
    {
        ECCPUBLICKEYBLOB key = publicBlob(xy);
        HANDLE hash = nullptr;
        std::string copy = id;
        EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, &key, reinterpret_cast<BYTE *>(copy.data()),
                                         static_cast<ULONG>(copy.size()), &hash),
                  SAR_OK);
        Bytes e(32);
        ULONG length = 32;
        Bytes data = message;
        EXPECT_EQ(KW(kw, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), e.data(), &length), SAR_OK);
        EXPECT_EQ(KW(kw, SKF_CloseHandle)(hash), SAR_OK);
        return e;
    }

    // The plain text of a ciphertext decrypted with one of the container's private keys.
    Bytes decryptEx(ULONG sign, const Bytes &c1c3c2, ULONG expected = SAR_OK)
    {
        Bytes blob = cipherBlob(c1c3c2);
        Bytes plain(c1c3c2.size() - 96);
        ULONG length = static_cast<ULONG>(plain.size());
        EXPECT_EQ(KW(kw, SKF_ECCPrvKeyDecryptEx)(container, sign, asCipherBlob(blob), plain.data(), &length),
                  expected);
        return expected == SAR_OK ? plain : Bytes();
    }

    // The number of token objects with this key identifier.
    size_t countKeys(const std::string &id)
    {
        return countMatching({{CKA_ID, const_cast<char *>(id.data()), id.size()}});
    }

    void keepSecret(const Bytes &secret) { secrets.push_back(text(secret)); }

    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
};

// Key identifiers: application, blank, container, blank, "1" or "0", zero byte.
const std::string kSigningId("APP C 1", 8);
const std::string kEncryptionId("APP C 0", 8);

} // namespace

// --- Generation, signing and verification --------------------------------------------------

TEST_F(Keys, AGeneratedPairSignsTheDigestOpenSslVerifiesOverTheMessage)
{
    const Bytes xy = generate();
    EXPECT_EQ(toHex(exportPublic(TRUE)), toHex(xy));
    const Bytes message = bytesOf("message digest");
    const Bytes e = digestE(exportPublic(TRUE), message);
    EXPECT_EQ(toHex(e), toHex(opensslE(xy, message)));

    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0xEE, sizeof(signature));
    Bytes data = e;
    ASSERT_EQ(KW(kw, SKF_ECCSignData)(container, data.data(), 32, &signature), SAR_OK);
    EXPECT_EQ(toHex(signature.r, 32) + toHex(signature.s, 32), std::string(128, '0'));
    EXPECT_TRUE(sealkit_test::opensslSm2Verify(xy, message, rsOf(signature)));

    for (ULONG length : {31u, 33u}) {
        Bytes some(33, 1);
        EXPECT_EQ(KW(kw, SKF_ECCSignData)(container, some.data(), length, &signature), SAR_INVALIDPARAMERR);
    }
}

TEST_F(Keys, VerificationAcceptsOpenSslSignaturesAndRefusesChangedOnes)
{
    const sealkit_test::Sm2Keys peer = sealkit_test::opensslSm2Generate();
    const Bytes message = bytesOf("signed by OpenSSL");
    const Bytes rs = sealkit_test::opensslSm2Sign(peer, message);
    Bytes e = opensslE(peer.publicKey, message);
    // Only the last 32 bytes of each field count.
    ECCPUBLICKEYBLOB key = publicBlob(peer.publicKey, 0x5A);
    for (auto verify : {KW(kw, SKF_ECCVerify), KW(kw, SKF_ExtECCVerify)}) {
        ECCSIGNATUREBLOB good = signatureBlob(rs);
        std::memset(good.r, 0x77, 32);
        EXPECT_EQ(verify(device, &key, e.data(), 32, &good), SAR_OK);
        ECCSIGNATUREBLOB changed = signatureBlob(rs);
        changed.s[63] ^= 0x01;
        EXPECT_EQ(verify(device, &key, e.data(), 32, &changed), SAR_FAIL);
        EXPECT_EQ(verify(device, &key, e.data(), 0, &good), SAR_INVALIDPARAMERR);
        EXPECT_EQ(verify(&key, &key, e.data(), 32, &good), SAR_INVALIDHANDLEERR);
    }
    // No temporary key is left behind.
    EXPECT_EQ(countKeys("SM2_EXTERNAL_TEMP_SKF"), 0u);
}

TEST_F(Keys, ASecondGenerationLeavesOneSigningPairAndTheContainerTypeIsSm2)
{
    ULONG type = 9;
    ASSERT_EQ(KW(kw, SKF_GetContainerType)(container, &type), SAR_OK);
    EXPECT_EQ(type, 0u);
    const Bytes first = generate();
    const Bytes second = generate();
    EXPECT_NE(toHex(first), toHex(second));
    EXPECT_EQ(countKeys(kSigningId), 2u) << "one public and one private key";
    EXPECT_EQ(toHex(exportPublic(TRUE)), toHex(second));
    ASSERT_EQ(KW(kw, SKF_GetContainerType)(container, &type), SAR_OK);
    EXPECT_EQ(type, 2u);
    ASSERT_EQ(KW(kw, SKF_GetContainerProperty)(container, &type), SAR_OK);
    EXPECT_EQ(type, 2u);

    // The new pair signs: OpenSSL checks it against the second public key.
    const Bytes message = bytesOf("after the second generation");
    Bytes e = opensslE(second, message);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(KW(kw, SKF_ECCSignData)(container, e.data(), 32, &signature), SAR_OK);
    EXPECT_TRUE(sealkit_test::opensslSm2Verify(second, message, rsOf(signature)));
}

TEST_F(Keys, PublicKeyExportSizesAndLoginRules)
{
    ULONG length = 0;
    EXPECT_EQ(KW(kw, SKF_ExportPublicKey)(device, TRUE, nullptr, &length), SAR_OK) << "before any handle check";
    EXPECT_EQ(length, 132u);
    BYTE small[131];
    length = sizeof(small);
    EXPECT_EQ(KW(kw, SKF_ExportPublicKey)(container, TRUE, small, &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 132u);
    exportPublic(TRUE, SAR_KEYNOTFOUNTERR);
    generate();
    exportPublic(FALSE, SAR_KEYNOTFOUNTERR);

    logIn(app, 1);
    ECCPUBLICKEYBLOB blob{};
    EXPECT_EQ(KW(kw, SKF_GenECCKeyPair)(container, 0, &blob), SAR_USER_NOT_LOGGED_IN);
    Bytes e(32, 7);
    ECCSIGNATUREBLOB signature{};
    EXPECT_EQ(KW(kw, SKF_ECCSignData)(container, e.data(), 32, &signature), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(exportPublic(TRUE).size(), 64u) << "export needs no login";
    EXPECT_EQ(countKeys(kSigningId), 2u);
}

// --- Digest ----------------------------------------------------------------------------------

using Digest = Token;

TEST_F(Digest, StandardExamplesSizeAnswersAndSplitUpdates)
{
    std::string abcd16;
    for (int i = 0; i < 16; ++i)
        abcd16 += "abcd";
    const struct {
        std::string message;
        const char *digest;
    } examples[] = {
        {"abc", "66c7f0f4 62eeedd9 d1f2d46b dc10e4e2 4167c487 5cf2f7a2 297da02b 8f4ba8e0"},
        {abcd16,
         "debe9ff9 2275b8a1 38604889 c18e5a4d 6fdb70e5 387e5765 293dcba3 9c0c5732"},
    };
    for (const auto &example : examples) {
        HANDLE hash = nullptr;
        ASSERT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, nullptr, 0, &hash), SAR_OK);
        Bytes data = bytesOf(example.message);
        ULONG length = 0;
        EXPECT_EQ(KW(kw, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), nullptr, &length), SAR_OK);
        EXPECT_EQ(length, 32u);
        Bytes digest(32);
        length = 31;
        EXPECT_EQ(KW(kw, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), digest.data(), &length),
                  SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 32u);
        ASSERT_EQ(KW(kw, SKF_Digest)(hash, data.data(), static_cast<ULONG>(data.size()), digest.data(), &length),
                  SAR_OK) << "the size answers left the context alone";
        EXPECT_EQ(toHex(digest), toHex(fromHex(example.digest)));
        EXPECT_EQ(KW(kw, SKF_CloseHandle)(hash), SAR_OK);
        EXPECT_EQ(KW(kw, SKF_CloseHandle)(hash), SAR_INVALIDHANDLEERR);
    }

    Bytes data = sealkit_test::pattern(128, 9);
    HANDLE hash = nullptr;
    ASSERT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, nullptr, 0, &hash), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_DigestUpdate)(hash, data.data(), 0), SAR_INVALIDPARAMERR);
    size_t offset = 0;
    for (ULONG part : {1u, 63u, 64u}) {
        ASSERT_EQ(KW(kw, SKF_DigestUpdate)(hash, data.data() + offset, part), SAR_OK);
        offset += part;
    }
    Bytes digest(32);
    ULONG length = 32;
    ASSERT_EQ(KW(kw, SKF_DigestFinal)(hash, digest.data(), &length), SAR_OK);
    EXPECT_EQ(toHex(digest), toHex(sealkit_test::opensslSm3(data)));
    EXPECT_EQ(KW(kw, SKF_DigestUpdate)(device, data.data(), 1), SAR_INVALIDHANDLEERR);
}

// Only a digest that SKF_DigestInit started and that is not written yet is hashed on, and only a
// session key serves the cipher and wrap calls: every other handle is refused and gets nothing
// written. A digest begun on a disconnected device handle, or on an address never handed out,
// is still computed, and no call follows that handle (keywell_handle_kinds_valgrind).
TEST_F(Digest, DigestAndKeyCallsTakeOnlyTheirOwnHandles)
{
    expectCallsTakeOnlyTheirOwnHandles(userTarget());
}

TEST_F(Digest, InitArguments)
{
    HANDLE hash = nullptr;
    BYTE id[16] = {};
    ECCPUBLICKEYBLOB key{};
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 2, nullptr, nullptr, 0, &hash), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, id, 16, &hash), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, &key, nullptr, 16, &hash), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_DigestInit)(nullptr, 1, nullptr, nullptr, 0, &hash), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, nullptr, 0, nullptr), SAR_INVALIDPARAMERR);
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, nullptr, id, 0, &hash), SAR_OK);
}

// With an identifier the digest is e = SM3(Z || M), Z = SM3(ENTL || ID || a || b || xG || yG ||
// xA || yA), here computed from OpenSSL's curve parameters and SM3. Where OpenSSL takes the ID
// (it refuses 8,191 bytes), keywell's e signed with the key OpenSSL made also verifies in
// OpenSSL under the same ID.
TEST_F(Digest, IdentifiersUpTo8191BytesGiveTheEOpenSslSigns)
{
    const sealkit_test::Sm2Keys peer = sealkit_test::opensslSm2Generate();
    secrets.push_back(text(peer.privateKey));
    ECCPUBLICKEYBLOB key = publicBlob(peer.publicKey);
    ECCPRIVATEKEYBLOB privateKey = privateBlob(peer.privateKey);
    const Bytes message = bytesOf("a message under a long identifier");
    const Bytes curve = sealkit_test::opensslSm2CurveParams();
    for (size_t idLength : {size_t(16), size_t(8190), size_t(8191)}) {
        std::string id(idLength, 'a');
        for (size_t i = 0; i < idLength; ++i)
            id[i] = static_cast<char>('a' + i % 26);
        std::string zInput = {static_cast<char>(idLength * 8 >> 8), static_cast<char>(idLength * 8 & 0xFF)};
        zInput += id;
        zInput += text(Bytes(curve.begin() + 32, curve.begin() + 160)); // a, b, Gx, Gy
        zInput += text(peer.publicKey);
        Bytes eInput = sealkit_test::opensslSm3(bytesOf(zInput));
        eInput.insert(eInput.end(), message.begin(), message.end());

        HANDLE hash = nullptr;
        ASSERT_EQ(KW(kw, SKF_DigestInit)(device, 1, &key, reinterpret_cast<BYTE *>(id.data()),
                                         static_cast<ULONG>(idLength), &hash),
                  SAR_OK);
        Bytes data = message;
        ASSERT_EQ(KW(kw, SKF_DigestUpdate)(hash, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
        Bytes e(32);
        ULONG length = 32;
        ASSERT_EQ(KW(kw, SKF_DigestFinal)(hash, e.data(), &length), SAR_OK);
        EXPECT_EQ(toHex(e), toHex(sealkit_test::opensslSm3(eInput))) << idLength;
        if (idLength == 8191)
            continue;
        ECCSIGNATUREBLOB signature{};
        ASSERT_EQ(KW(kw, SKF_ExtECCSign)(device, &privateKey, e.data(), 32, &signature), SAR_OK);
        EXPECT_TRUE(sealkit_test::opensslSm2Verify(peer.publicKey, message, rsOf(signature), id)) << idLength;
    }
    std::string tooLong(8192, 'a');
    HANDLE hash = nullptr;
    EXPECT_EQ(KW(kw, SKF_DigestInit)(device, 1, &key, reinterpret_cast<BYTE *>(tooLong.data()), 8192, &hash),
              SAR_INVALIDPARAMERR);
}

// --- Envelopes and the container's private keys -------------------------------------------

class Envelope : public Keys {
protected:
    void SetUp() override
    {
        Keys::SetUp();
        signingXy = generate();
        keepSecret(sm4Key);
        keepSecret(encryption.privateKey);
    }

    ULONG import(const Bytes &env)
    {
        Bytes copy = env;
        return KW(kw, SKF_ImportECCKeyPair)(container, reinterpret_cast<ENVELOPEDKEYBLOB *>(copy.data()));
    }

    // An OpenSSL ciphertext to the pair, decrypted by the container's encryption key.
    void expectDecrypts(const sealkit_test::Sm2Keys &pair, const std::string &plain)
    {
        secrets.push_back(plain);
        const Bytes c = sealkit_test::opensslSm2Encrypt(pair.publicKey, bytesOf(plain));
        EXPECT_EQ(text(decryptEx(0, c)), plain);
    }

    Bytes signingXy;
    const Bytes sm4Key = fromHex("0123456789abcdeffedcba9876543210");
    const sealkit_test::Sm2Keys encryption = sealkit_test::opensslSm2Generate();
};

TEST_F(Envelope, InstallsAPairThatDecryptsOpenSslCiphertexts)
{
    ASSERT_EQ(import(envelope(signingXy, sm4Key, encryption.privateKey, encryption.publicKey)), SAR_OK);
    EXPECT_EQ(toHex(exportPublic(FALSE)), toHex(encryption.publicKey));
    EXPECT_EQ(countKeys(kEncryptionId), 2u);
    expectDecrypts(encryption, "plain text for the encryption key");

    // A NULL output only reports CipherLen; flag 1 is the signing key, 2 is no key.
    Bytes blob = cipherBlob(sealkit_test::opensslSm2Encrypt(signingXy, bytesOf("to the signing key")));
    ULONG length = 0;
    EXPECT_EQ(KW(kw, SKF_ECCPrvKeyDecryptEx)(container, 1, asCipherBlob(blob), nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 18u);
    secrets.push_back("to the signing key");
    EXPECT_EQ(text(decryptEx(1, c1c3c2Of(blob))), "to the signing key");
    Bytes plain(18);
    EXPECT_EQ(KW(kw, SKF_ECCPrvKeyDecryptEx)(container, 2, asCipherBlob(blob), plain.data(), &length),
              SAR_INVALIDPARAMERR);
    length = 17;
    EXPECT_EQ(KW(kw, SKF_ECCPrvKeyDecryptEx)(container, 1, asCipherBlob(blob), plain.data(), &length),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 18u);

    // A second envelope replaces the pair.
    const sealkit_test::Sm2Keys next = sealkit_test::opensslSm2Generate();
    keepSecret(next.privateKey);
    ASSERT_EQ(import(envelope(signingXy, sm4Key, next.privateKey, next.publicKey)), SAR_OK);
    EXPECT_EQ(countKeys(kEncryptionId), 2u);
    expectDecrypts(next, "for the second pair");
}

// The new pair must prove itself before the old one goes: a private key that does not match
// its public key, or a key that does not open, leaves the previous pair working.
TEST_F(Envelope, ABadEnvelopeLeavesThePreviousPairWorking)
{
    ASSERT_EQ(import(envelope(signingXy, sm4Key, encryption.privateKey, encryption.publicKey)), SAR_OK);
    const sealkit_test::Sm2Keys other = sealkit_test::opensslSm2Generate();
    keepSecret(other.privateKey);
    EXPECT_EQ(import(envelope(signingXy, sm4Key, other.privateKey, encryption.publicKey)), SAR_FAIL);
    Bytes wrongKey = envelope(signingXy, sm4Key, other.privateKey, other.publicKey);
    wrongKey[340] ^= 0x01; // C3 of the SM4 key's ciphertext
    EXPECT_EQ(import(wrongKey), SAR_FAIL);
    EXPECT_EQ(countKeys(kEncryptionId), 2u);
    EXPECT_EQ(toHex(exportPublic(FALSE)), toHex(encryption.publicKey));
    expectDecrypts(encryption, "still the first pair");
}

TEST_F(Envelope, BadFieldsAreRefusedBeforeTheHandleAndAMissingSigningKeyIsReported)
{
    const Bytes good = envelope(signingXy, sm4Key, encryption.privateKey, encryption.publicKey);
    const struct {
        size_t offset;
        uint32_t value;
    } bad[] = {{0, 2}, {4, 0x402}, {76, 255}, {368, 15}};
    for (const auto &field : bad) {
        Bytes env = good;
        std::memcpy(env.data() + field.offset, &field.value, 4);
        EXPECT_EQ(KW(kw, SKF_ImportECCKeyPair)(device, reinterpret_cast<ENVELOPEDKEYBLOB *>(env.data())),
                  SAR_INVALIDPARAMERR)
            << field.offset;
    }
    EXPECT_EQ(KW(kw, SKF_ImportECCKeyPair)(container, nullptr), SAR_INVALIDPARAMERR);

    HCONTAINER empty = nullptr;
    char name[] = "D";
    ASSERT_EQ(KW(kw, SKF_CreateContainer)(app, name, &empty), SAR_OK);
    Bytes env = good;
    EXPECT_EQ(KW(kw, SKF_ImportECCKeyPair)(empty, reinterpret_cast<ENVELOPEDKEYBLOB *>(env.data())),
              SAR_KEYNOTFOUNTERR);
    logIn(app, 1);
    EXPECT_EQ(import(good), SAR_USER_NOT_LOGGED_IN);
}

// --- External functions ------------------------------------------------------------------

using External = Keys;

TEST_F(External, EncryptionAndDecryptionInteroperateWithOpenSsl)
{
    const sealkit_test::Sm2Keys peer = sealkit_test::opensslSm2Generate();
    keepSecret(peer.privateKey);
    ECCPUBLICKEYBLOB key = publicBlob(peer.publicKey);
    ECCPRIVATEKEYBLOB privateKey = privateBlob(peer.privateKey);
    const std::string toPeer = "keywell encrypts, OpenSSL decrypts";
    const std::string fromPeer = "OpenSSL encrypts, keywell decrypts";
    secrets.push_back(toPeer);
    secrets.push_back(fromPeer);

    Bytes plain = bytesOf(toPeer);
    Bytes blob = emptyCipherBlob(static_cast<ULONG>(plain.size() - 1));
    EXPECT_EQ(KW(kw, SKF_ExtECCEncrypt)(device, &key, plain.data(), static_cast<ULONG>(plain.size()),
                                        asCipherBlob(blob)),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(asCipherBlob(blob)->CipherLen, plain.size());
    blob = emptyCipherBlob(static_cast<ULONG>(plain.size()));
    ASSERT_EQ(KW(kw, SKF_ExtECCEncrypt)(device, &key, plain.data(), static_cast<ULONG>(plain.size()),
                                        asCipherBlob(blob)),
              SAR_OK);
    EXPECT_EQ(text(sealkit_test::opensslSm2Decrypt(peer, c1c3c2Of(blob))), toPeer);

    Bytes incoming = cipherBlob(sealkit_test::opensslSm2Encrypt(peer.publicKey, bytesOf(fromPeer)));
    ULONG length = 0;
    EXPECT_EQ(KW(kw, SKF_ExtECCDecrypt)(device, &privateKey, asCipherBlob(incoming), nullptr, &length), SAR_OK);
    EXPECT_EQ(length, fromPeer.size());
    Bytes out(length);
    ASSERT_EQ(KW(kw, SKF_ExtECCDecrypt)(device, &privateKey, asCipherBlob(incoming), out.data(), &length), SAR_OK);
    EXPECT_EQ(text(out), fromPeer);
    incoming[170] ^= 0x01; // a byte of C2
    EXPECT_EQ(KW(kw, SKF_ExtECCDecrypt)(device, &privateKey, asCipherBlob(incoming), out.data(), &length), SAR_FAIL);
    EXPECT_EQ(KW(kw, SKF_ExtECCDecrypt)(container, &privateKey, asCipherBlob(incoming), out.data(), &length),
              SAR_INVALIDHANDLEERR);
    EXPECT_EQ(countKeys("SM2_EXTERNAL_TEMP_SKF"), 0u);
}

TEST_F(External, SigningInteroperatesWithOpenSsl)
{
    const sealkit_test::Sm2Keys peer = sealkit_test::opensslSm2Generate();
    keepSecret(peer.privateKey);
    ECCPUBLICKEYBLOB key = publicBlob(peer.publicKey);
    ECCPRIVATEKEYBLOB privateKey = privateBlob(peer.privateKey);
    const Bytes message = bytesOf("signed outside the token");
    Bytes e = opensslE(peer.publicKey, message);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(KW(kw, SKF_ExtECCSign)(device, &privateKey, e.data(), 32, &signature), SAR_OK);
    EXPECT_TRUE(sealkit_test::opensslSm2Verify(peer.publicKey, message, rsOf(signature)));
    EXPECT_EQ(KW(kw, SKF_ExtECCVerify)(device, &key, e.data(), 32, &signature), SAR_OK);
    for (ULONG length : {31u, 33u}) {
        Bytes data(33, 1);
        EXPECT_EQ(KW(kw, SKF_ExtECCSign)(device, &privateKey, data.data(), length, &signature), SAR_INVALIDPARAMERR);
    }
    EXPECT_EQ(KW(kw, SKF_ExtECCSign)(container, &privateKey, e.data(), 32, &signature), SAR_INVALIDHANDLEERR);
    // No token object was made from the caller's private key.
    EXPECT_EQ(countKeys("SM2_EXTERNAL_TEMP_SKF"), 0u);
}
