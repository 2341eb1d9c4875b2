// The SM2 adapters on a card session with key objects of the card, against OpenSSL: the
// pretreatment and a signature in parts, ciphertexts both ways (OpenSSL's DER forms converted by
// the test support), key agreement and key pairs.
#include "smvc_sm2.h"

#include "pkcs15_object.h"
#include "sm2.h"
#include "smvc_codes.h"

#include "Hex.h"
#include "OpenSslSm2.h"
#include "SspTestCard.h"

#include <gtest/gtest.h>

#include <string>

using namespace sealkit_test;

namespace {

class SmvcSm2 : public ::testing::Test {
protected:
    void TearDown() override { SM2_Pret_Unit(&session); }

    Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

    SspTestCard card;
    smvc_session session {};
    const Sm2Keys keys = opensslSm2Generate();
    sc_pkcs15_object *privateKey = card.privateKey(keys.privateKey);
    sc_pkcs15_object *publicKey = card.publicKey(keys.publicKey);
};

} // namespace

// e = SM3(Z || M) through the pretreatment, then the digest given to the signature as 20 and 12
// bytes: OpenSSL verifies the signature over the message with the default ID.
TEST_F(SmvcSm2, PretreatedSignatureInPartsVerifiesInOpenSsl)
{
    const Bytes message = text("a message signed through the card's SM2 adapters");
    uint8_t e[32];
    uint32_t eLen = 0;
    ASSERT_EQ(SM2_Pret_Init(&session, card.card(), publicKey, SMVC_SM2_DEFAULT_ID, 16), 0u);
    ASSERT_EQ(SM2_Pret(&session, message.data(), uint32_t(message.size()), e, &eLen), 0u);
    ASSERT_EQ(eLen, 32u);
    EXPECT_EQ(session.sm2_pret, nullptr);

    ASSERT_EQ(SM2_Sign_Update(&session, card.card(), privateKey, e, 20), 0u);
    ASSERT_EQ(SM2_Sign_Update(&session, card.card(), privateKey, e + 20, 12), 0u);
    Bytes signature(64);
    uint32_t length = 0;
    ASSERT_EQ(SM2_Sign_Final(&session, card.card(), privateKey, signature.data(), &length), 0u);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(session.sm2_input_len, 0u);
    EXPECT_TRUE(opensslSm2Verify(keys.publicKey, message, signature));

    // The card verifies it, directly and in parts; another digest does not verify.
    EXPECT_EQ(SM2_Verify_Direct(&session, card.card(), publicKey, e, 32, signature.data(), 64), 0u);
    ASSERT_EQ(SM2_Verify_Update(&session, card.card(), publicKey, e, 32), 0u);
    EXPECT_EQ(SM2_Verify_Final(&session, card.card(), publicKey, signature.data(), 64), 0u);
    e[0] ^= 1;
    EXPECT_EQ(SM2_Verify_Direct(&session, card.card(), publicKey, e, 32, signature.data(), 64),
              SMVC_ERR_SM2_VERIFY);
}

TEST_F(SmvcSm2, DigestAndSignatureLengthsAreChecked)
{
    const Bytes e = pattern(33, 3);
    Bytes signature(64);
    uint32_t length = 0;
    for (uint32_t len : {31u, 33u})
        EXPECT_EQ(SM2_Sign_Direct(&session, card.card(), privateKey, e.data(), len,
                                  signature.data(), &length),
                  33u)
            << len;
    ASSERT_EQ(SM2_Sign_Update(&session, card.card(), privateKey, e.data(), 32), 0u);
    EXPECT_EQ(SM2_Sign_Update(&session, card.card(), privateKey, e.data(), 1), 33u);
    ASSERT_EQ(SM2_Sign_Final(&session, card.card(), privateKey, signature.data(), &length), 0u);
    ASSERT_EQ(SM2_Sign_Update(&session, card.card(), privateKey, e.data(), 31), 0u);
    EXPECT_EQ(SM2_Sign_Final(&session, card.card(), privateKey, signature.data(), &length), 33u);
    EXPECT_EQ(session.sm2_input_len, 0u) << "the final step empties the collection anyway";
    EXPECT_EQ(SM2_Verify_Direct(&session, card.card(), publicKey, e.data(), 32, signature.data(),
                                63),
              33u);
    EXPECT_EQ(SM2_Sign_Direct(&session, card.card(), publicKey, e.data(), 32, signature.data(),
                              &length),
              48u)
        << "a public key has no D";
}

TEST_F(SmvcSm2, CiphertextsCrossWithOpenSslBothWays)
{
    const Bytes plain = pattern(16, 0x44);
    const Bytes fromOpenSsl = opensslSm2Encrypt(keys.publicKey, plain);
    ASSERT_EQ(fromOpenSsl.size(), 112u);
    Bytes out(112);
    uint32_t length = 0;
    ASSERT_EQ(SM2_Decrypt_Smvc(&session, card.card(), privateKey, fromOpenSsl.data(), 112,
                               out.data(), &length),
              0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(toHex(out.data(), 16), toHex(plain));

    ASSERT_EQ(SM2_Encrypt_Smvc(&session, card.card(), publicKey, plain.data(), 16, out.data(),
                               &length),
              0u);
    EXPECT_EQ(length, 112u);
    EXPECT_EQ(toHex(opensslSm2Decrypt(keys, out)), toHex(plain));

    Bytes altered = fromOpenSsl;
    altered[100] ^= 1;
    EXPECT_EQ(SM2_Decrypt_Smvc(&session, card.card(), privateKey, altered.data(), 112, out.data(),
                               &length),
              SMVC_ERR_ECES_DECRYPT);
}

// For a 1-byte message one k in 256 gives an all-zero key stream and so no ciphertext; the
// adapter draws another k then. 2,000 encryptions meet such a k with near certainty (all miss it
// with odds (255/256)^2000 < 0.0004); each must still succeed and decrypt to its byte (the check
// value C3 ties the decryption to the C1 and C2 of one k; OpenSSL reads these ciphertexts above).
TEST_F(SmvcSm2, EveryOneByteEncryptionSucceeds)
{
    Bytes out(97);
    for (int i = 0; i < 2000; ++i) {
        const Bytes plain {uint8_t(i)};
        uint32_t length = 0;
        ASSERT_EQ(SM2_Encrypt_Smvc(&session, card.card(), publicKey, plain.data(), 1, out.data(),
                                   &length),
                  0u)
            << "encryption " << i;
        ASSERT_EQ(length, 97u);
        uint8_t back = 0;
        ASSERT_EQ(SM2_Decrypt_Smvc(&session, card.card(), privateKey, out.data(), 97, &back,
                                   &length),
                  0u)
            << "encryption " << i;
        ASSERT_EQ(back, plain[0]) << "encryption " << i;
    }
}

// The work areas hold 32,768 bytes: no larger ciphertext is made or taken.
TEST_F(SmvcSm2, DataBeyondTheWorkAreaIsRefused)
{
    const Bytes big(32768 + 1, 0x5A);
    Bytes out(32768 + 96);
    uint32_t length = 0;
    EXPECT_EQ(SM2_Encrypt_Smvc(&session, card.card(), publicKey, big.data(), 32768 - 96 + 1,
                               out.data(), &length),
              SMVC_ERR_BUFFER_OVERFLOW);
    ASSERT_EQ(SM2_Encrypt_Smvc(&session, card.card(), publicKey, big.data(), 32768 - 96,
                               out.data(), &length),
              0u);
    EXPECT_EQ(length, 32768u);
    EXPECT_EQ(SM2_Decrypt_Smvc(&session, card.card(), privateKey, big.data(), 32769, out.data(),
                               &length),
              SMVC_ERR_BUFFER_OVERFLOW);
}

TEST_F(SmvcSm2, BothAgreementSidesGetOneKey)
{
    struct Pair {
        Bytes pub = Bytes(64), priv = Bytes(32);
    };
    Pair a, aTemp, b, bTemp;
    for (Pair *pair : {&a, &aTemp, &b, &bTemp}) {
        ASSERT_EQ(__SM2_Generate_Keypair(pair->pub.data(), pair->priv.data()), 0u);
        EXPECT_EQ(toHex(opensslSm2Multiply({}, pair->priv)), toHex(pair->pub));
    }
    // A's ID is the default one, given as none.
    const Bytes bId = text("another user id");
    const auto agree = [&](uint32_t role, const Pair &own, const Pair &ownTemp, const Bytes &ownId,
                           const Pair &peer, const Pair &peerTemp, const Bytes &peerId,
                           uint32_t len, Bytes &key) {
        key.assign(len, 0);
        return Sm2_Secret_Agreement(role, ownId.empty() ? nullptr : ownId.data(),
                                    uint32_t(ownId.size()), own.pub.data(), own.priv.data(),
                                    ownTemp.pub.data(), ownTemp.priv.data(),
                                    peerId.empty() ? nullptr : peerId.data(),
                                    uint32_t(peerId.size()), peer.pub.data(),
                                    peerTemp.pub.data(), key.data(), len);
    };
    const Bytes defaultId(SMVC_SM2_DEFAULT_ID, SMVC_SM2_DEFAULT_ID + 16);
    for (uint32_t len : {16u, 33u, 100u}) {
        SCOPED_TRACE(len);
        Bytes keyA, keyB;
        ASSERT_EQ(agree(1, a, aTemp, {}, b, bTemp, bId, len, keyA), 0u);
        ASSERT_EQ(agree(0, b, bTemp, bId, a, aTemp, defaultId, len, keyB), 0u);
        EXPECT_EQ(toHex(keyA), toHex(keyB));
    }
    Pair offCurve = bTemp;
    offCurve.pub[63] ^= 1;
    Bytes key;
    EXPECT_EQ(agree(1, a, aTemp, {}, b, offCurve, bId, 16, key), SMVC_ERR_SM2_AGREEMENT);
}

TEST_F(SmvcSm2, PretreatmentRefusals)
{
    uint8_t e[32];
    uint32_t length = 0;
    EXPECT_EQ(SM2_Pret_Init(&session, card.card(), publicKey, SMVC_SM2_DEFAULT_ID, 0),
              SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(SM2_Pret_Process(&session, e, 1), SMVC_ERR_NULL_POINTER) << "no context";
    EXPECT_EQ(SM2_Pret_Process_Final(&session, e, &length), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(SM2_Pret_Init(&session, card.card(), privateKey, SMVC_SM2_DEFAULT_ID, 16),
              SMVC_ERR_READ_PUBKEY);
    EXPECT_EQ(session.sm2_pret, nullptr) << "a failed start drops its context";
    EXPECT_EQ(SM2_Pret_Unit(&session), 0u);
}
