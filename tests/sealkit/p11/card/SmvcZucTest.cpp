// The ZUC adapters of a card session: the 128-EEA3 test set fed in parts, and the reading of
// COUNT, BEARER and DIRECTION from the IV.
#include "smvc_zuc.h"

#include "sealkit_vendor.h"
#include "smvc_codes.h"

#include "Hex.h"
#include "SspTestCard.h"

#include <gtest/gtest.h>

using namespace sealkit_test;

namespace {

class SmvcZuc : public ::testing::Test {
protected:
    void TearDown() override { ZUC_Unit(&session); }

    // The operation's IV: COUNT big-endian, then BEARER << 3 | DIRECTION << 2.
    static Bytes ivOf(uint32_t count, uint8_t byte4)
    {
        return {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count),
                byte4};
    }

    SspTestCard card;
    smvc_session session {};
};

} // namespace

// Test set 1 of 128-EEA3 (193 bits: the first 24 bytes and the top bit of the 25th count).
TEST_F(SmvcZuc, FedInPartsGivesTheEea3TestSet)
{
    sc_pkcs15_object *key = card.secretKey(CKK_ZUC, fromHex("173d14ba5003731d7a60049470f00a29"));
    const Bytes plain = fromHex("6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200");
    const Bytes cipher = fromHex("a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800");
    const Bytes iv = ivOf(0x66035492, 0x0F << 3);
    ASSERT_EQ(ZUC_Init(&session, card.card(), key, iv.data(), uint32_t(iv.size())), 0u);
    Bytes out(25);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(ZUC_Encrypt(&session, plain.data(), 7, out.data(), &first), 0u);
    ASSERT_EQ(ZUC_Encrypt(&session, plain.data() + 7, 18, out.data() + 7, &second), 0u);
    EXPECT_EQ(first + second, 25u);
    EXPECT_EQ(toHex(out.data(), 24), toHex(cipher.data(), 24));
    EXPECT_EQ(out[24] & 0x80, cipher[24] & 0x80);

    // Decryption is the same transformation from a fresh start.
    ASSERT_EQ(ZUC_Init(&session, card.card(), key, iv.data(), 5), 0u);
    Bytes back(25);
    ASSERT_EQ(ZUC_Decrypt(&session, out.data(), 25, back.data(), &first), 0u);
    EXPECT_EQ(toHex(back), toHex(plain));
}

// IV byte 4 of 0x7C is BEARER 15 and DIRECTION 1; its low two bits and any further bytes are
// ignored. The reference is the raw ZUC keystream under the IV that 128-EEA3 builds from them.
TEST_F(SmvcZuc, IvByteFourGivesBearerAndDirection)
{
    const Bytes keyValue = pattern(16, 0x17);
    sc_pkcs15_object *key = card.secretKey(CKK_ZUC, keyValue);
    const uint32_t count = 0x12345678;
    Bytes eea3Iv = {0x12, 0x34, 0x56, 0x78, 15 << 3 | 1 << 2, 0, 0, 0};
    eea3Iv.insert(eea3Iv.end(), eea3Iv.begin(), eea3Iv.end());
    zuc_state *raw = zuc_new(keyValue.data(), eea3Iv.data());
    const Bytes zeros(40, 0);
    Bytes keystream(40);
    ASSERT_EQ(eea3_process(raw, zeros.data(), 40 * 8, keystream.data()), ZUC_OK);
    zuc_free(raw);

    for (const Bytes &iv : {ivOf(count, 0x7C), ivOf(count, 0x7F), Bytes{0x12, 0x34, 0x56, 0x78,
                                                                        0x7C, 0xAA, 0xBB}}) {
        SCOPED_TRACE(toHex(iv));
        ASSERT_EQ(ZUC_Init(&session, card.card(), key, iv.data(), uint32_t(iv.size())), 0u);
        Bytes out(40);
        uint32_t length = 0;
        ASSERT_EQ(ZUC_Encrypt(&session, zeros.data(), 40, out.data(), &length), 0u);
        EXPECT_EQ(toHex(out), toHex(keystream));
    }
}

TEST_F(SmvcZuc, Refusals)
{
    sc_pkcs15_object *key = card.secretKey(CKK_ZUC, pattern(16, 2));
    const Bytes iv = ivOf(1, 0x7C);
    EXPECT_EQ(ZUC_Unit(&session), 0u) << "no state is fine";
    EXPECT_EQ(ZUC_Init(&session, card.card(), key, iv.data(), 4), SMVC_ERR_NULL_POINTER);
    EXPECT_EQ(session.zuc, nullptr);
    uint8_t out[4];
    uint32_t length = 0;
    EXPECT_EQ(ZUC_Encrypt(&session, iv.data(), 4, out, &length), SMVC_ERR_NULL_POINTER);
    ASSERT_EQ(ZUC_Init(&session, card.card(), key, iv.data(), 5), 0u);
    const Bytes big(32769, 1);
    Bytes bigOut(32769);
    EXPECT_EQ(ZUC_Encrypt(&session, big.data(), 32769, bigOut.data(), &length),
              SMVC_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(ZUC_Decrypt(&session, big.data(), 32768, bigOut.data(), &length), 0u);
    EXPECT_EQ(ZUC_Init(&session, card.card(), card.secretKey(CKK_SM3_HMAC, pattern(32, 3)),
                       iv.data(), 5),
              uint32_t(-1))
        << "not a 16-byte key";
}
