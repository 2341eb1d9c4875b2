// Session keys, the cipher functions with keywell's block padding, certificates and the closing
// of handles, on the built libkeywell.so over the real sealkit, each case in its own process.
// OpenSSL is the reference for every cipher result and the other party of every wrapped key;
// no key or plain text of a case may reach the log.
#include "KeyBlobs.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "SkfStreamCheck.h"
#include "TokenFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace keywell_test;
using sealkit_test::Bytes;
using sealkit_test::fromHex;
using sealkit_test::toHex;

namespace {

// Turns key or plain text bytes into the string form that the list of secrets holds. The range
// constructor keeps zero bytes, so a key containing one is not cut short.
std::string text(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The default length ~0u stands for "as long as the IV". Another value is declared as given while
// the IV bytes are still copied whole, which lets a case pass 16 bytes and claim 0 or 33. Bytes
// beyond the IV stay zero, and the IV must fit the structure's field.
BLOCKCIPHERPARAM params(const Bytes &iv, ULONG padding, ULONG ivLength = ~0u)
{
    BLOCKCIPHERPARAM p{};
    if (!iv.empty())
        std::memcpy(p.IV, iv.data(), iv.size());
    p.IVLen = ivLength == ~0u ? static_cast<ULONG>(iv.size()) : ivLength;
    p.PaddingType = padding;
    return p;
}

// PKCS#7 padding to 16-byte blocks, written out for the references.
Bytes padded(Bytes data)
{
    // The padding is 1 to 16 bytes, never none: 23 bytes get nine of 0x09 and become 32, and 16
    // bytes get a whole block of 0x10.
    const size_t p = 16 - data.size() % 16;
    data.insert(data.end(), p, static_cast<uint8_t>(p));
    return data;
}

const Bytes kKey = fromHex("0123456789abcdeffedcba9876543210");

// A key made from plain bytes on the connected device.
class Ciphers : public Token {
protected:
    void SetUp() override { secrets.push_back(text(kKey)); }

    // The library takes a pointer to writable bytes, hence the copy. The handle belongs to the
    // connected device and ends with it; a failed call is recorded and returns null.
    HANDLE setKey(ULONG algId, const Bytes &value = kKey)
    {
        Bytes copy = value;
        HANDLE key = nullptr;
        EXPECT_EQ(KW(kw, SKF_SetSymmKey)(device, copy.data(), algId, &key), SAR_OK);
        return key;
    }

    // One single-part call; the output sized by `room`.
    ULONG run(decltype(&SKF_Encrypt) call, HANDLE key, const Bytes &in, Bytes *out, size_t room)
    {
        Bytes input = in;
        out->assign(room, 0);
        // The room is both the size of the real buffer and the length declared to the library, so
        // a case asking for one byte too few tests the library's own check.
        ULONG length = static_cast<ULONG>(room);
        const ULONG rv = call(key, input.data(), static_cast<ULONG>(input.size()), out->data(), &length);
        // After a failure the output is emptied, so bytes of a refused call cannot be mistaken for
        // a result.
        out->resize(rv == SAR_OK ? length : 0);
        return rv;
    }
};

} // namespace

// --- Modes -----------------------------------------------------------------------------------

TEST_F(Ciphers, EcbCbcAndOfbEqualOpenSslBothWays)
{
    const Bytes iv = fromHex("00112233445566778899aabbccddeeff");
    // Three whole blocks: ECB and CBC need this when padding is off, as here.
    const Bytes data = sealkit_test::pattern(48, 3);
    const struct {
        ULONG algId;
        const char *cipher;
    } modes[] = {{0x401, "SM4-ECB"}, {0x402, "SM4-CBC"}, {0x408, "SM4-OFB"}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.cipher);
        HANDLE key = setKey(mode.algId);
        // The reference gets no IV for ECB, while keywell is handed one in every mode. Equal
        // results show that the IV has no effect in ECB.
        const Bytes expected = sealkit_test::opensslSm4(mode.cipher, true, kKey, mode.algId == 0x401 ? Bytes() : iv, data);
        ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params(iv, 0)), SAR_OK);
        Bytes out;
        ASSERT_EQ(run(KW(kw, SKF_Encrypt), key, data, &out, 48), SAR_OK);
        EXPECT_EQ(toHex(out), toHex(expected));
        // One key handle serves both directions, but each needs its own init before data.
        ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params(iv, 0)), SAR_OK);
        ASSERT_EQ(run(KW(kw, SKF_Decrypt), key, expected, &out, 48), SAR_OK);
        EXPECT_EQ(toHex(out), toHex(data));
        EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_OK);
        EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_INVALIDHANDLEERR);
    }
}

// SM4-OFB without padding is a stream: updates of any length, ending inside blocks too, each give
// as many bytes as they take and the whole is OpenSSL's SM4-OFB.
TEST_F(Ciphers, OfbUpdatesOfAnyLengthEqualOpenSsl)
{
    // The functions are passed by position: the three for encryption come before the three for
    // decryption, and closing the key comes last.
    expectOfbPiecesMatchOpenSsl({KW(kw, SKF_SetSymmKey), KW(kw, SKF_EncryptInit), KW(kw, SKF_EncryptUpdate),
                                 KW(kw, SKF_EncryptFinal), KW(kw, SKF_DecryptInit), KW(kw, SKF_DecryptUpdate),
                                 KW(kw, SKF_DecryptFinal), KW(kw, SKF_CloseHandle)},
                                device);
}

// Test set 1 of 128-EEA3: 193 bits, so the first 24 bytes and the top bit of the 25th count.
// The IV is COUNT big-endian, then BEARER << 3 | DIRECTION << 2.
TEST_F(Ciphers, ZucGivesTheEea3TestSet)
{
    const Bytes zucKey = fromHex("173d14ba5003731d7a60049470f00a29");
    secrets.push_back(text(zucKey));
    HANDLE key = setKey(0x801, zucKey);
    const Bytes plain = fromHex("6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200");
    const Bytes cipher = fromHex("a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800");
    // Five IV bytes are given: the counter 66035492 and 0x0F << 3, which is 0x78. The direction is
    // 0 and adds no bit, and the remaining bytes are zero from params.
    ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params({0x66, 0x03, 0x54, 0x92, 0x0F << 3}, 0)), SAR_OK);
    Bytes out;
    ASSERT_EQ(run(KW(kw, SKF_Encrypt), key, plain, &out, 25), SAR_OK);
    ASSERT_EQ(out.size(), 25u);
    EXPECT_EQ(toHex(out.data(), 24), toHex(cipher.data(), 24));
    // 193 bits are 24 bytes and one bit, so 0x80 keeps the one bit of the last byte that the test
    // set defines.
    EXPECT_EQ(out[24] & 0x80, cipher[24] & 0x80);
}

TEST_F(Ciphers, InitAndKeyRules)
{
    HANDLE cbc = setKey(0x402);
    const Bytes iv(16, 7);
    // The 16 IV bytes are there, but the declared length is 0, and CBC goes by that length. The
    // missing IV is a key usage error, while the length 33 below is a parameter error.
    EXPECT_EQ(KW(kw, SKF_EncryptInit)(cbc, params(iv, 0, 0)), SAR_KEYUSAGEERR);
    EXPECT_EQ(KW(kw, SKF_DecryptInit)(cbc, params(iv, 0, 0)), SAR_KEYUSAGEERR);
    EXPECT_EQ(KW(kw, SKF_EncryptInit)(cbc, params(iv, 0, 33)), SAR_INVALIDPARAMERR);
    // A valid handle of the wrong kind is refused as a handle, null as a parameter.
    EXPECT_EQ(KW(kw, SKF_EncryptInit)(device, params(iv, 0)), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(KW(kw, SKF_EncryptInit)(nullptr, params(iv, 0)), SAR_INVALIDPARAMERR);

    // The identifier may sit in the upper half, marked by 0x04000000; ECB takes any IV.
    HANDLE ecb = setKey(0x04010000);
    ASSERT_EQ(KW(kw, SKF_EncryptInit)(ecb, params({}, 0, 0)), SAR_OK);
    const Bytes block = sealkit_test::pattern(16, 5);
    Bytes out;
    ASSERT_EQ(run(KW(kw, SKF_Encrypt), ecb, block, &out, 16), SAR_OK);
    EXPECT_EQ(toHex(out), toHex(sealkit_test::opensslSm4("SM4-ECB", true, kKey, {}, block)));

    Bytes value = kKey;
    HANDLE key = nullptr;
    EXPECT_EQ(KW(kw, SKF_SetSymmKey)(device, value.data(), 0x404, &key), SAR_KEYUSAGEERR);
    EXPECT_EQ(KW(kw, SKF_SetSymmKey)(value.data(), value.data(), 0x401, &key), SAR_INVALIDHANDLEERR);
}

// --- Padding ----------------------------------------------------------------------------------

TEST_F(Ciphers, PaddedSinglePartLengthsAndLimits)
{
    HANDLE key = setKey(0x401);
    ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params({}, 1)), SAR_OK);
    // The output is the next multiple of 16 above the input, so a full block grows by another: 1
    // gives 16, 16 gives 32, and the largest input of 30720 gives 30736.
    const struct {
        size_t in;
        ULONG out;
    } lengths[] = {{1, 16}, {16, 32}, {30720, 30736}};
    for (const auto &row : lengths) {
        Bytes data = sealkit_test::pattern(row.in, 8);
        ULONG length = 0;
        // A query with no output leaves the encryption running, and so does the refusal of a
        // buffer one byte too small. The successful call after them uses the same init; a change
        // that ended the operation on either would break it.
        EXPECT_EQ(KW(kw, SKF_Encrypt)(key, data.data(), static_cast<ULONG>(row.in), nullptr, &length), SAR_OK);
        EXPECT_EQ(length, row.out);
        Bytes out;
        EXPECT_EQ(run(KW(kw, SKF_Encrypt), key, data, &out, row.out - 1), SAR_BUFFER_TOO_SMALL);
        ASSERT_EQ(run(KW(kw, SKF_Encrypt), key, data, &out, row.out), SAR_OK) << row.in;
        EXPECT_EQ(toHex(out), toHex(sealkit_test::opensslSm4("SM4-ECB", true, kKey, {}, padded(data))));
        ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params({}, 1)), SAR_OK);
        Bytes back;
        ASSERT_EQ(run(KW(kw, SKF_Decrypt), key, out, &back, out.size()), SAR_OK);
        EXPECT_EQ(toHex(back), toHex(data));
        // Starts encryption again on the same handle, for the next row and, after the last one,
        // for the two limit checks below the loop.
        ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params({}, 1)), SAR_OK);
    }
    Bytes tooLong(30721, 1);
    Bytes out;
    // The room is larger than the 30736 bytes this input would need, so the refusal concerns the
    // input length. An empty input is refused as a parameter instead.
    EXPECT_EQ(run(KW(kw, SKF_Encrypt), key, tooLong, &out, 30752), SAR_INDATALENERR);
    EXPECT_EQ(run(KW(kw, SKF_Encrypt), key, {}, &out, 16), SAR_INVALIDPARAMERR);
}

TEST_F(Ciphers, PaddedUpdatesCarryTheRestToTheFinal)
{
    HANDLE key = setKey(0x401);
    const Bytes data = sealkit_test::pattern(23, 4);
    ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params({}, 1)), SAR_OK);
    Bytes cipher;
    size_t offset = 0;
    // Encryption releases a block as soon as it is full: 5 bytes are carried, 5 + 11 make 16 and
    // come out, and the next 7 are carried to the final.
    const struct {
        size_t in;
        size_t out;
    } steps[] = {{5, 0}, {11, 16}, {7, 0}};
    for (const auto &step : steps) {
        Bytes part(data.begin() + offset, data.begin() + offset + step.in), out;
        ULONG length = 0;
        // The query must not take in the data. The same part follows in the real call, and would
        // otherwise be encrypted twice.
        EXPECT_EQ(KW(kw, SKF_EncryptUpdate)(key, part.data(), static_cast<ULONG>(step.in), nullptr, &length), SAR_OK);
        EXPECT_EQ(length, step.out) << "a NULL output only reports";
        ASSERT_EQ(run(KW(kw, SKF_EncryptUpdate), key, part, &out, 32), SAR_OK);
        EXPECT_EQ(out.size(), step.out);
        cipher.insert(cipher.end(), out.begin(), out.end());
        offset += step.in;
    }
    Bytes last(16);
    ULONG length = 15;
    // The short buffer ends nothing: the length is corrected to 16, and the second call uses that
    // value and finishes the same encryption.
    EXPECT_EQ(KW(kw, SKF_EncryptFinal)(key, last.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    ASSERT_EQ(KW(kw, SKF_EncryptFinal)(key, last.data(), &length), SAR_OK);
    ASSERT_EQ(length, 16u);
    cipher.insert(cipher.end(), last.begin(), last.end());
    const Bytes expected = sealkit_test::opensslSm4("SM4-ECB", true, kKey, {}, padded(data));
    EXPECT_EQ(toHex(cipher), toHex(expected)) << "the 7 carried bytes and nine 0x09";

    // Decryption holds the last whole block back for the final, which removes the padding.
    ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params({}, 1)), SAR_OK);
    Bytes plain, out;
    // The first block yields nothing, as it might be the last and carry the padding. The second
    // block then pushes it out and is held back in its turn.
    ASSERT_EQ(run(KW(kw, SKF_DecryptUpdate), key, Bytes(expected.begin(), expected.begin() + 16), &out, 32), SAR_OK);
    EXPECT_EQ(out.size(), 0u);
    ASSERT_EQ(run(KW(kw, SKF_DecryptUpdate), key, Bytes(expected.begin() + 16, expected.end()), &out, 32), SAR_OK);
    EXPECT_EQ(out.size(), 16u);
    plain = out;
    length = 0;
    // The query answers 16, an upper limit. The call with a buffer then sets the true length: the
    // held block contains 7 data bytes and 9 of padding, so only 7 are appended to the plain text.
    EXPECT_EQ(KW(kw, SKF_DecryptFinal)(key, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 16u);
    out.assign(16, 0);
    ASSERT_EQ(KW(kw, SKF_DecryptFinal)(key, out.data(), &length), SAR_OK);
    plain.insert(plain.end(), out.begin(), out.begin() + length);
    EXPECT_EQ(toHex(plain), toHex(data));

    // An init followed directly by a final produces nothing for the padding.
    ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params({}, 1)), SAR_OK);
    // Strict PKCS#7 would give a full block of 0x10 for empty data. Here the length goes from 16
    // to 0, and a caller must not count on a padding block.
    length = 16;
    ASSERT_EQ(KW(kw, SKF_EncryptFinal)(key, last.data(), &length), SAR_OK);
    EXPECT_EQ(length, 0u);
}

// Texts whose last byte is 0x11, or that end in 02 03 03, are not padded: single-part decryption
// fails with SAR_FAIL, the final with SAR_INDATAERR.
TEST_F(Ciphers, BadPaddingIsRefused)
{
    HANDLE key = setKey(0x401);
    // 0x11 claims 17 bytes of padding, more than a block holds. The ending 02 03 03 claims three
    // bytes of 0x03, but the first of the three is 0x02.
    Bytes ends11 = sealkit_test::pattern(16, 6);
    ends11[15] = 0x11;
    Bytes ends020303 = sealkit_test::pattern(16, 6);
    ends020303[13] = 0x02;
    ends020303[14] = 0x03;
    ends020303[15] = 0x03;
    // Sixteen bytes of padding with one different: those bytes are decrypted data and must not
    // reach the log.
    Bytes ends10 = fromHex("10101010101010100a10101010101010");
    secrets.push_back(text(ends10));
    for (const Bytes &plain : {ends11, ends020303, ends10}) {
        // OpenSSL encrypts the block as it stands, without padding, so decryption arrives at
        // exactly these last bytes.
        const Bytes cipher = sealkit_test::opensslSm4("SM4-ECB", true, kKey, {}, plain);
        ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params({}, 1)), SAR_OK);
        Bytes out;
        EXPECT_EQ(run(KW(kw, SKF_Decrypt), key, cipher, &out, 16), SAR_FAIL) << toHex(plain);

        ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params({}, 1)), SAR_OK);
        // The update accepts the block and releases nothing, because it holds the last one back.
        // The bad padding therefore shows only in the final, with another status than in the
        // single call.
        ASSERT_EQ(run(KW(kw, SKF_DecryptUpdate), key, cipher, &out, 16), SAR_OK);
        EXPECT_EQ(out.size(), 0u);
        Bytes last(16);
        ULONG length = 16;
        EXPECT_EQ(KW(kw, SKF_DecryptFinal)(key, last.data(), &length), SAR_INDATAERR) << toHex(plain);
    }
    // A carry that is not a whole block cannot be unpadded.
    ASSERT_EQ(KW(kw, SKF_DecryptInit)(key, params({}, 1)), SAR_OK);
    Bytes out;
    // Twenty bytes are one block and 4 over. The update does not object; the final does, and
    // reports the length rather than the padding.
    ASSERT_EQ(run(KW(kw, SKF_DecryptUpdate), key, Bytes(20, 1), &out, 32), SAR_OK);
    Bytes last(16);
    ULONG length = 16;
    EXPECT_EQ(KW(kw, SKF_DecryptFinal)(key, last.data(), &length), SAR_INDATALENERR);
    // The decryption is still running: disconnecting ends it and the key with it.
    EXPECT_EQ(KW(kw, SKF_DisConnectDev)(device), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_INVALIDHANDLEERR);
}

// --- Session keys between keywell and OpenSSL -----------------------------------------------

namespace {

// A user logged in to "APP" with container "C", whose signing pair is generated and whose
// encryption pair comes from an envelope that OpenSSL built.
class SessionKeys : public Token {
protected:
    // The order matters: the envelope is encrypted to the public signing key, so that pair must be
    // generated first, and the import opens it with the private signing key inside the container.
    // Afterwards the container can decrypt what is sent to its encryption key, which the import
    // case relies on.
    void SetUp() override
    {
        openUserContainer(&app, &container);
        ECCPUBLICKEYBLOB signing{};
        ASSERT_EQ(KW(kw, SKF_GenECCKeyPair)(container, 0, &signing), SAR_OK);
        const Bytes envelopeKey = fromHex("00112233445566778899aabbccddeeff");
        secrets.push_back(text(envelopeKey));
        secrets.push_back(text(encryption.privateKey));
        secrets.push_back(text(peer.privateKey));
        Bytes env = envelope(xyOf(signing), envelopeKey, encryption.privateKey, encryption.publicKey);
        ASSERT_EQ(KW(kw, SKF_ImportECCKeyPair)(container, reinterpret_cast<ENVELOPEDKEYBLOB *>(env.data())), SAR_OK);
    }

    // The session key in a blob to the peer, as OpenSSL decrypts it.
    Bytes openedByPeer(const Bytes &blob) { return sealkit_test::opensslSm2Decrypt(peer, c1c3c2Of(blob)); }

    // 32 bytes under the key in CBC mode, compared with OpenSSL's result under `value`.
    void expectCbcMatches(HANDLE key, const Bytes &value)
    {
        // Each call makes its own init with a fixed IV, so the check can be repeated on one
        // handle, for example to show that a key still works after its container is closed.
        const Bytes iv = fromHex("0f0e0d0c0b0a09080706050403020100");
        const Bytes data = sealkit_test::pattern(32, 2);
        ASSERT_EQ(KW(kw, SKF_EncryptInit)(key, params(iv, 0)), SAR_OK);
        Bytes input = data, out(32);
        ULONG length = 32;
        ASSERT_EQ(KW(kw, SKF_Encrypt)(key, input.data(), 32, out.data(), &length), SAR_OK);
        EXPECT_EQ(toHex(out), toHex(sealkit_test::opensslSm4("SM4-CBC", true, value, iv, data)));
    }

    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    // Made anew for each case. The private encryption key goes into the container through the
    // envelope, while of the peer's pair keywell is given just the public half.
    const sealkit_test::Sm2Keys encryption = sealkit_test::opensslSm2Generate();
    const sealkit_test::Sm2Keys peer = sealkit_test::opensslSm2Generate();
};

} // namespace

TEST_F(SessionKeys, AnExportedKeyOpensAtThePeerAndEncryptsAlike)
{
    ECCPUBLICKEYBLOB peerKey = publicBlob(peer.publicKey);
    // A blob with no room for the ciphertext is the size query here: the call fails and writes the
    // needed 16 bytes, the length of the session key, into CipherLen.
    Bytes blob = emptyCipherBlob(0);
    HANDLE key = nullptr;
    EXPECT_EQ(KW(kw, SKF_ECCExportSessionKey)(container, 0x402, &peerKey, asCipherBlob(blob), &key),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(asCipherBlob(blob)->CipherLen, 16u);
    EXPECT_EQ(KW(kw, SKF_ECCExportSessionKey)(container, 0x404, &peerKey, asCipherBlob(blob), &key),
              SAR_KEYUSAGEERR);
    blob = emptyCipherBlob(16);
    ASSERT_EQ(KW(kw, SKF_ECCExportSessionKey)(container, 0x402, &peerKey, asCipherBlob(blob), &key), SAR_OK);
    // The library makes the key itself and hands back a handle and a blob, so the peer's
    // decryption is the way to learn its value. It is registered as a secret and then checked
    // against what the handle encrypts.
    const Bytes value = openedByPeer(blob);
    ASSERT_EQ(value.size(), 16u);
    secrets.push_back(text(value));
    expectCbcMatches(key, value);

    // A ZUC key is made too (with sealkit's ZUC generation), and goes to the peer the same way.
    blob = emptyCipherBlob(16);
    HANDLE zuc = nullptr;
    ASSERT_EQ(KW(kw, SKF_ECCExportSessionKey)(container, 0x801, &peerKey, asCipherBlob(blob), &zuc), SAR_OK);
    EXPECT_EQ(openedByPeer(blob).size(), 16u);
    secrets.push_back(text(openedByPeer(blob)));
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(zuc), SAR_OK);

    // Closing the container handle leaves its session keys; disconnecting the device ends them.
    ASSERT_EQ(KW(kw, SKF_CloseContainer)(container), SAR_OK);
    // The key belongs to the device connection and not to the container handle it was exported
    // through, so it still encrypts here and is gone after the disconnect.
    expectCbcMatches(key, value);
    ASSERT_EQ(KW(kw, SKF_DisConnectDev)(device), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_INVALIDHANDLEERR);
}

TEST_F(SessionKeys, AnOpenSslBlobImportsAndWrapsBackToThePeer)
{
    const Bytes value = fromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
    secrets.push_back(text(value));
    // Encrypted to the container's encryption key, not its signing key: the import decrypts with
    // the private half that SetUp brought in.
    Bytes blob = cipherBlob(sealkit_test::opensslSm2Encrypt(encryption.publicKey, value));
    HANDLE key = nullptr;
    EXPECT_EQ(KW(kw, SKF_ImportSessionKey)(container, 0x404, blob.data(), static_cast<ULONG>(blob.size()), &key),
              SAR_KEYUSAGEERR);
    ASSERT_EQ(KW(kw, SKF_ImportSessionKey)(container, 0x402, blob.data(), static_cast<ULONG>(blob.size()), &key),
              SAR_OK);
    expectCbcMatches(key, value);

    ECCPUBLICKEYBLOB peerKey = publicBlob(peer.publicKey);
    Bytes wrapped = emptyCipherBlob(0);
    EXPECT_EQ(KW(kw, SKF_ECCWrapSessionKeyEx)(key, &peerKey, asCipherBlob(wrapped)), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(asCipherBlob(wrapped)->CipherLen, 16u);
    wrapped = emptyCipherBlob(16);
    ASSERT_EQ(KW(kw, SKF_ECCWrapSessionKeyEx)(key, &peerKey, asCipherBlob(wrapped)), SAR_OK);
    // SM2 encryption is randomised, so the wrapped blob cannot be compared with the imported one.
    // What the peer decrypts must be the original key.
    EXPECT_EQ(toHex(openedByPeer(wrapped)), toHex(value));
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(key), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(KW(kw, SKF_CloseHandle)(nullptr), SAR_INVALIDPARAMERR);

    // C3 is a hash that covers the plain text, so one flipped bit in C2 makes the check fail and
    // no key is made.
    blob[170] ^= 0x01; // a byte of C2
    EXPECT_EQ(KW(kw, SKF_ImportSessionKey)(container, 0x401, blob.data(), static_cast<ULONG>(blob.size()), &key),
              SAR_FAIL);
    // The same damaged blob now gives the login status instead of SAR_FAIL, so the login is
    // checked before anything is decrypted.
    ASSERT_EQ(KW(kw, SKF_ClearSecureState)(app), SAR_OK);
    EXPECT_EQ(KW(kw, SKF_ImportSessionKey)(container, 0x401, blob.data(), static_cast<ULONG>(blob.size()), &key),
              SAR_USER_NOT_LOGGED_IN);
}

// --- Certificates -----------------------------------------------------------------------------

TEST(Certificates, ASecondImportReplacesTheFirstAsLaterProcessesSee)
{
    const std::string work = freshFolder("token");
    const std::string first = "first certificate bytes";
    const std::string second = "the second, longer certificate bytes";
    // The owner string joins the application, the container and "cert". Counting objects under it
    // tells a replaced certificate from a second one stored beside it.
    const std::string owner("APP#C#cert");
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        HAPPLICATION app = nullptr;
        HCONTAINER container = nullptr;
        t.openUserContainer(&app, &container);
        // Both imports use the flag TRUE. The second text has 36 bytes and the first 23, so the
        // length reported later tells which one is stored.
        for (const std::string &cert : {first, second}) {
            std::string copy = cert;
            ASSERT_EQ(KW(t.kw, SKF_ImportCertificate)(container, TRUE, reinterpret_cast<BYTE *>(copy.data()),
                                                      static_cast<ULONG>(copy.size())),
                      SAR_OK);
        }
        EXPECT_EQ(t.countObjects(owner), 1u);
        ULONG length = 0;
        EXPECT_EQ(KW(t.kw, SKF_ExportCertificate)(container, 2, nullptr, &length), SAR_CERTNOTFOUNTERR)
            << "flags compare by value";
        // The certificate for the flag FALSE is kept apart from the one for TRUE, and none has
        // been imported for it.
        EXPECT_EQ(KW(t.kw, SKF_ExportCertificate)(container, FALSE, nullptr, &length), SAR_CERTNOTFOUNTERR);
        EXPECT_EQ(KW(t.kw, SKF_ExportCertificate)(container, TRUE, nullptr, &length), SAR_OK);
        EXPECT_EQ(length, second.size());
        BYTE small[8];
        length = sizeof(small);
        // A buffer that is too small still gets the full length reported, so the caller can
        // allocate and ask again.
        EXPECT_EQ(KW(t.kw, SKF_ExportCertificate)(container, TRUE, small, &length), SAR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, second.size());
        // With nobody logged in an import is refused, even for the flag that has no certificate
        // yet.
        t.logIn(app, 1);
        std::string copy = first;
        EXPECT_EQ(KW(t.kw, SKF_ImportCertificate)(container, FALSE, reinterpret_cast<BYTE *>(copy.data()),
                                                  static_cast<ULONG>(copy.size())),
                  SAR_USER_NOT_LOGGED_IN);
    }));
    ASSERT_TRUE(inNewProcess(work, [&](TokenProcess &t) {
        char appName[] = "APP", name[] = "C";
        HAPPLICATION app = nullptr;
        HCONTAINER container = nullptr;
        ASSERT_EQ(KW(t.kw, SKF_OpenApplication)(t.device, appName, &app), SAR_OK);
        ASSERT_EQ(KW(t.kw, SKF_OpenContainer)(app, name, &container), SAR_OK);
        // Room for 64 bytes, more than the 36 stored, so the length written back marks the end of
        // the text. No PIN is verified in this block before the export.
        Bytes cert(64);
        ULONG length = static_cast<ULONG>(cert.size());
        ASSERT_EQ(KW(t.kw, SKF_ExportCertificate)(container, TRUE, cert.data(), &length), SAR_OK);
        EXPECT_EQ(std::string(cert.begin(), cert.begin() + length), second);
        EXPECT_EQ(t.countObjects(owner), 1u);
    }));
}
