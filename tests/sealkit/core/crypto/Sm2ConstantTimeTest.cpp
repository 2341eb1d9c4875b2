// SM2's secret paths under valgrind memcheck: every private key, nonce, random draw and plain
// text is marked undefined before the call and only its public results are marked defined
// after it, so memcheck reports each branch and each memory address that follows a secret. The
// program passes under `valgrind --error-exitcode` only when no such report is made; the values
// are checked against the standard's worked examples and OpenSSL so that a quiet run is also a
// right one, and the program fails when valgrind is not running it. It links the SM2 sources
// built with their declassification marks made real.

#include "sm2.h"
#include "sm3.h"

#include "Hex.h"
#include "Memcheck.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>

using namespace sealkit_test;

namespace {

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A counter-driven source whose bytes memcheck takes for undefined, as it would the kernel's.
uint32_t secretSource(uint8_t *buffer, uint32_t length)
{
    static uint8_t counter = 0;
    Bytes seed(32);
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = uint8_t(counter * 31 + i * 7 + 1);
    ++counter;
    const Bytes block = opensslSm3(seed);
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = block[i % block.size()];
    secret(buffer, length);
    return 0;
}

struct ContextFree {
    void operator()(ecc_context *ctx) const { ECC_Release(ctx); }
};

class Sm2ConstantTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.reset(ECC_Init(nullptr));
        ASSERT_TRUE(ctx);
    }
    std::unique_ptr<ecc_context, ContextFree> ctx;
};

const Bytes kStdD = fromHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
const Bytes kStdPub = fromHex(
    "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
const Bytes kStdK = fromHex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
const Bytes kStdE = fromHex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");

} // namespace

TEST_F(Sm2ConstantTime, KeyGeneration)
{
    for (int i = 0; i < 3; ++i) {
        Bytes pub(64), d(32);
        int rc = ECC_GenerateKeyPair(ctx.get(), pub.data(), d.data(), secretSource);
        published(&rc, sizeof(rc));
        ASSERT_EQ(rc, 1);
        published(pub.data(), pub.size());
        published(d.data(), d.size());
        EXPECT_EQ(toHex(pub), toHex(opensslSm2Multiply({}, d)));
    }
}

TEST_F(Sm2ConstantTime, SigningWithAGivenAndADrawnNonce)
{
    const Bytes d = secretCopy(kStdD), k = secretCopy(kStdK);
    Bytes sig(64);
    int rc = ECDSA_Signature(ctx.get(), kStdE.data(), d.data(), sig.data(), k.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(sig.data(), sig.size());
    EXPECT_EQ(toHex(sig), toHex(fromHex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                                        "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA")));

    for (int i = 0; i < 3; ++i) {
        rc = ECDSA_SignWithDrawnNonce(ctx.get(), kStdE.data(), d.data(), sig.data(), secretSource);
        published(&rc, sizeof(rc));
        ASSERT_EQ(rc, 1);
        published(sig.data(), sig.size());
        EXPECT_EQ(ECDSA_Verification(ctx.get(), kStdE.data(), kStdPub.data(), sig.data()), 1);
    }
}

TEST_F(Sm2ConstantTime, EncryptionAndDecryption)
{
    const Bytes message = text("encryption standard");
    const Bytes plain = secretCopy(message), k = secretCopy(kStdK);
    Bytes cipher(message.size() + 96);
    int rc = ECES_Encryption(ctx.get(), plain.data(), uint32_t(plain.size()), kStdPub.data(),
                             cipher.data(), k.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(cipher.data(), cipher.size());
    EXPECT_EQ(toHex(cipher),
              toHex(fromHex("04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
                            "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
                            "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
                            "21886CA989CA9C7D58087307CA93092D651EFA")));

    const Bytes d = secretCopy(kStdD);
    Bytes back(message.size());
    rc = ECES_Decryption(ctx.get(), cipher.data(), uint32_t(cipher.size()), d.data(), back.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(back.data(), back.size());
    EXPECT_EQ(back, message);

    // A forged C3 is refused without the comparison branching on the hashes.
    Bytes forged = cipher;
    forged[70] ^= 1;
    rc = ECES_Decryption(ctx.get(), forged.data(), uint32_t(forged.size()), d.data(), back.data());
    published(&rc, sizeof(rc));
    EXPECT_EQ(rc, -6);
}

TEST_F(Sm2ConstantTime, KeyAgreement)
{
    const Bytes dA = fromHex("81EB26E941BB5AF16DF116495F90695272AE2CD63D6C4AE1678418BE48230029");
    const Bytes pA = fromHex("160E12897DF4EDB61DD812FEB96748FBD3CCF4FFE26AA6F6DB9540AF49C94232"
                             "4A7DAD08BB9A459531694BEB20AA489D6649975E1BFCF8C4741B78B4B223007F");
    const Bytes rA = fromHex("D4DE15474DB74D06491C440D305E012400990F3E390C7E87153C12DB2EA60BB3");
    const Bytes RA = fromHex("64CED1BDBC99D590049B434D0FD73428CF608A5DB8FE5CE07F15026940BAE40E"
                             "376629C7AB21E7DB260922499DDB118F07CE8EAAE3E7720AFEF6A5CC062070C0");
    const Bytes pB = fromHex("6AE848C57C53C7B1B5FA99EB2286AF078BA64C64591B8B566F7357D576F16DFB"
                             "EE489D771621A27B36C5C7992062E9CD09A9264386F3FBEA54DFF69305621C4D");
    const Bytes RB = fromHex("ACC27688A6F7B706098BC91FF3AD1BFF7DC2802CDB14CCCCDB0A90471F9BD707"
                             "2FEDAC0494B2FFC4D6853876C79B8F301C6573AD0AA50F39FC87181E1A1B46FE");
    Bytes zA(32), zB(32);
    const Bytes id = text("1234567812345678");
    ASSERT_EQ(ECC_GetUserValueZ(nullptr, id.data(), id.size(), pA.data(), zA.data()), 1);
    ASSERT_EQ(ECC_GetUserValueZ(nullptr, id.data(), id.size(), pB.data(), zB.data()), 1);

    const Bytes d = secretCopy(dA), r = secretCopy(rA);
    Bytes key(16);
    int rc = ECKA_CalcShareKey(1, zA.data(), d.data(), r.data(), RA.data(), zB.data(), pB.data(),
                               RB.data(), 16, key.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(key.data(), key.size());
    EXPECT_EQ(toHex(key), "6c89347354de2484c60b4ab1fde4c6e5");
}

// Another curve from its parameter block takes the general path (no table of G, a = 0): its
// secrets are kept as well. The signature must verify against OpenSSL's public key.
TEST_F(Sm2ConstantTime, SigningAndDecryptionOnAnotherCurve)
{
    const Bytes params = opensslCurveParams(NID_secp256k1);
    std::unique_ptr<ecc_context, ContextFree> k1(ECC_Init(params.data()));
    ASSERT_TRUE(k1);
    const Bytes dPublic = fromHex("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    const Bytes pub = opensslMultiply(NID_secp256k1, {}, dPublic);
    const Bytes d = secretCopy(dPublic), k = secretCopy(kStdK);
    Bytes sig(64);
    int rc = ECDSA_Signature(k1.get(), kStdE.data(), d.data(), sig.data(), k.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(sig.data(), sig.size());
    EXPECT_EQ(ECDSA_Verification(k1.get(), kStdE.data(), pub.data(), sig.data()), 1);

    const Bytes plain = text("another curve"), message = secretCopy(plain);
    Bytes cipher(message.size() + 96), back(message.size());
    rc = ECES_Encryption(k1.get(), message.data(), uint32_t(message.size()), pub.data(), cipher.data(), k.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(cipher.data(), cipher.size());
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), opensslMultiply(NID_secp256k1, {}, kStdK));
    rc = ECES_Decryption(k1.get(), cipher.data(), uint32_t(cipher.size()), d.data(), back.data());
    published(&rc, sizeof(rc));
    ASSERT_EQ(rc, 1);
    published(back.data(), back.size());
    EXPECT_EQ(back, plain);
}
