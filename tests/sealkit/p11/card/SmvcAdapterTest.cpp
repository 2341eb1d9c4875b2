// The SM4, SM3 and HMAC-SM3 adapters on a card session, against OpenSSL; the refusal of short
// mechanism parameters; the PIN verify data.
#include "smvc_adapter.h"

#include "sealkit_vendor.h"
#include "ssp_file.h"
#include "ssp_key.h"

#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "SspTestCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace sealkit_test;

namespace {

// Builds the reference value as HMAC-SM3 keyed by the PIN, over the label followed by the salt.
// The label goes in without its terminator, so a 16-byte salt makes a message of 15 + 16 = 31
// bytes. OpenSSL does the hashing, so an error in the adapter cannot hide in the expected value.
Bytes expectedVerifyData(const std::string &pin, const Bytes &salt)
{
    const std::string label = "PIN_VERIFY_DATA";
    Bytes message(label.size() + salt.size());
    std::memcpy(message.data(), label.data(), label.size());
    std::memcpy(message.data() + label.size(), salt.data(), salt.size());
    return opensslHmacSm3(Bytes(pin.begin(), pin.end()), message);
}

// The pointer is borrowed: it holds only while the string lives and is not modified, so the tests
// keep the PIN in a named variable.
const uint8_t *bytes(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

class SmvcAdapter : public ::testing::Test {
protected:
    // GoogleTest runs this even after a fatal ASSERT in the test body, so contexts left in the
    // session by an aborted test are released. Most tests start just one or two of the four, so
    // each release call has to cope with a context that was never started or is already gone.
    void TearDown() override
    {
        SM4_Unit(&session);
        SM4_CMAC_Unit(&session);
        SM3_Unit(&session);
        SM3_Hmac_Unit(&session);
    }

    // Members are initialised in declaration order: the key object at the end is made from the
    // card and the key bytes, so both must stay above it.
    SspTestCard card;
    smvc_session session {};
    const Bytes sm4Key = pattern(16, 0x21);
    const Bytes iv = pattern(16, 0x31);
    sc_pkcs15_object *sm4 = card.secretKey(CKK_SM4, sm4Key);
};

using Sm4Step = int (*)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *);

} // namespace

// Each mode in two calls (16 then 32 bytes), so CBC and OFB must carry their stream over.
TEST_F(SmvcAdapter, Sm4ModesEqualOpenSsl)
{
    // 48 bytes are three whole SM4 blocks, so the input and output lengths are equal and padding
    // plays no part.
    const Bytes plain = pattern(48, 0x41);
    const struct {
        const char *cipher;
        uint32_t mode;
        Sm4Step encrypt, decrypt;
    } modes[] = {
        {"SM4-ECB", 152, SM4_Encrypt_ECB, SM4_Decrypt_ECB},
        {"SM4-CBC", 151, SM4_Encrypt_CBC, SM4_Decrypt_CBC},
        {"SM4-OFB", 147, SM4_Encrypt_OFB, SM4_Decrypt_OFB},
    };
    for (const auto &m : modes) {
        SCOPED_TRACE(m.cipher);
        // The ECB reference gets an empty IV, while SM4_Init below is handed one for mode 152 too;
        // equal results show that the IV has no effect there.
        const Bytes expected = opensslSm4(m.cipher, true, sm4Key, m.mode == 152 ? Bytes() : iv, plain);
        for (bool encrypting : {true, false}) {
            // A new start for each direction puts the chain back to the IV. Without it the
            // decryption would go on from the state the encryption left.
            ASSERT_EQ(SM4_Init(&session, card.card(), sm4, iv.data(), 16, m.mode), 0);
            // Decryption is fed OpenSSL's ciphertext, not the adapter's own output, so an error
            // made the same way in both directions cannot cancel out.
            const Bytes &in = encrypting ? plain : expected;
            Bytes out(48);
            uint32_t first = 0, second = 0;
            const Sm4Step step = encrypting ? m.encrypt : m.decrypt;
            ASSERT_EQ(step(&session, in.data(), 16, out.data(), &first), 0);
            // Each call writes and counts just its own part, so the caller moves the output on by
            // 16 and the two lengths add up to 16 + 32 = 48.
            ASSERT_EQ(step(&session, in.data() + 16, 32, out.data() + 16, &second), 0);
            EXPECT_EQ(first + second, 48u);
            EXPECT_EQ(toHex(out), toHex(encrypting ? expected : plain));
        }
    }
}

// The CBC-MAC chains across calls: two calls give the last CBC block of their concatenation.
TEST_F(SmvcAdapter, ChainedCbcMacEqualsOpenSsl)
{
    // Five blocks, cut below into 32 + 48 bytes so that both parts are whole blocks.
    const Bytes data = pattern(80, 0x51);
    const Bytes cbc = opensslSm4("SM4-CBC", true, sm4Key, iv, data);
    ASSERT_EQ(SM4_CMAC_Init(&session, card.card(), sm4, iv.data(), 16), 0);
    ASSERT_EQ(SM4_Cmac_Process(&session, data.data(), 32, session.mac_result), 0);
    ASSERT_EQ(SM4_Cmac_Process(&session, data.data() + 32, 48, session.mac_result), 0);
    // The MAC is the last ciphertext block, so the reference is the final 16 of the 80 CBC bytes.
    // The value from the first call was overwritten by the second.
    EXPECT_EQ(toHex(session.mac_result, 16), toHex(Bytes(cbc.end() - 16, cbc.end())));

    // Without an IV the chain starts from zero.
    ASSERT_EQ(SM4_CMAC_Init(&session, card.card(), sm4, nullptr, 0), 0);
    uint8_t mac[16];
    ASSERT_EQ(SM4_Cmac_Direct(&session, data.data(), 80, mac), 0);
    const Bytes zeroIv = opensslSm4("SM4-CBC", true, sm4Key, Bytes(16, 0), data);
    EXPECT_EQ(toHex(mac, 16), toHex(Bytes(zeroIv.end() - 16, zeroIv.end())));

    // These two run while a context is live, so the 7 comes from the null data and the zero
    // length. After the release below, valid data gives 145 instead.
    EXPECT_EQ(SM4_Cmac_Process(&session, nullptr, 16, mac), 7);
    EXPECT_EQ(SM4_Cmac_Process(&session, data.data(), 0, mac), 7);
    SM4_CMAC_Unit(&session);
    EXPECT_EQ(SM4_Cmac_Process(&session, data.data(), 16, mac), 145);
}

TEST_F(SmvcAdapter, Sm3InPartsAndOneShotEqualOpenSsl)
{
    const Bytes data = pattern(100, 0x61);
    const std::string expected = toHex(opensslSm3(data));
    uint8_t digest[32];
    uint32_t length = 0;
    EXPECT_EQ(SM3_Process(&session, data.data(), 10), -1) << "no digest started";
    ASSERT_EQ(SM3_Init_smvc(&session), 0u);
    ASSERT_EQ(SM3_Process(&session, data.data(), 30), 0);
    ASSERT_EQ(SM3_Process(&session, data.data() + 30, 70), 0);
    ASSERT_EQ(SM3_Process_Final(&session, digest, &length), 0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(toHex(digest, 32), expected);
    // Finishing also ends the digest in the session, so another SM3_Process would need a new
    // SM3_Init_smvc.
    EXPECT_EQ(session.sm3, nullptr);
    // The one-shot form takes no session, so it needs no init and works after the session's digest
    // has ended.
    ASSERT_EQ(SM3_Hash(data.data(), 100, digest, &length), 0);
    EXPECT_EQ(toHex(digest, 32), expected);
}

TEST_F(SmvcAdapter, HmacWithKeyObjectAndPresetKeyEqualsOpenSsl)
{
    const Bytes data = pattern(70, 0x71);
    uint8_t mac[32];
    uint32_t length = 0;
    EXPECT_EQ(SM3_Hmac_Update(&session, data.data(), 10), -1) << "before any init";

    // The two keys lie on either side of SM3's 64-byte block: HMAC pads this 40-byte key, but
    // first hashes the 256-byte preset key used below.
    const Bytes objectKey = pattern(40, 0x81);
    sc_pkcs15_object *hmacKey = card.secretKey(CKK_SM3_HMAC, objectKey);
    ASSERT_EQ(SM3_Hmac_Init(&session, card.card(), hmacKey), 0u);
    ASSERT_EQ(SM3_Hmac_Update(&session, data.data(), 20), 0);
    ASSERT_EQ(SM3_Hmac_Update(&session, data.data() + 20, 50), 0);
    ASSERT_EQ(SM3_Hmac_Finish(&session, mac, &length), 0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(toHex(mac, 32), toHex(opensslHmacSm3(objectKey, data)));
    EXPECT_EQ(SM3_Hmac_Finish(&session, mac, &length), -1) << "the finish emptied the context";

    // A preset key restarts a running HMAC.
    ASSERT_EQ(SM3_Hmac_Init(&session, card.card(), hmacKey), 0u);
    // These five bytes must be dropped by the preset init. If they were kept, the final MAC would
    // cover 5 + 70 = 75 bytes and differ from the reference.
    ASSERT_EQ(SM3_Hmac_Update(&session, data.data(), 5), 0);
    const Bytes preset = pattern(256, 0x91);
    ASSERT_EQ(SM3_Hmac_Init_Preset(&session, preset.data(), 256), 0);
    ASSERT_EQ(SM3_Hmac_Update(&session, data.data(), 70), 0);
    ASSERT_EQ(SM3_Hmac_Finish(&session, mac, &length), 0);
    EXPECT_EQ(toHex(mac, 32), toHex(opensslHmacSm3(preset, data)));

    // The init returns an unsigned value, so its -1 for a missing key object arrives as
    // 0xFFFFFFFF. An object of the wrong class gets a code of its own.
    EXPECT_EQ(SM3_Hmac_Init(&session, card.card(), nullptr), uint32_t(-1));
    EXPECT_EQ(SM3_Hmac_Init(&session, card.card(), card.publicKey(opensslSm2Multiply({}, pattern(32, 1)))), 0x04000036u);
}

// Every mechanism parameter comes with its length: a short one is refused, never read past.
TEST_F(SmvcAdapter, ShortParametersAreRefused)
{
    // One byte more than the longest preset key, so the lengths 0, 1 and 257 tried below all point
    // at memory that exists.
    const Bytes key = pattern(257, 1);
    EXPECT_EQ(SM4_Init(&session, card.card(), sm4, iv.data(), 15, 151), -1);
    EXPECT_EQ(session.sm4, nullptr);
    // A null IV is refused even when the stated length is right, so the pointer is checked as well
    // as the length.
    EXPECT_EQ(SM4_Init(&session, card.card(), sm4, nullptr, 16, 151), -1);
    EXPECT_EQ(SM4_Init(&session, card.card(), sm4, nullptr, 0, 152), 0) << "ECB takes no IV";
    EXPECT_EQ(SM4_CMAC_Init(&session, card.card(), sm4, iv.data(), 15), -1);
    EXPECT_EQ(session.mac, nullptr);
    EXPECT_EQ(SM3_Hmac_Init_Preset(&session, key.data(), 0), -1);
    EXPECT_EQ(SM3_Hmac_Init_Preset(&session, key.data(), 257), -1);
    EXPECT_EQ(SM3_Hmac_Init_Preset(&session, key.data(), 1), 0);
    // A secret key of another length is no SM4 key.
    EXPECT_EQ(SM4_Init(&session, card.card(), card.secretKey(CKK_SM3_HMAC, pattern(32, 2)),
                       iv.data(), 16, 151),
              -1);
}

TEST(SmvcPinVerifyData, UsesTheRoleSalt)
{
    // HOME must be set, because building a string from a null pointer is undefined. The result of
    // mkdir is not checked, so a directory that already exists is accepted.
    const std::string dir = std::string(std::getenv("HOME")) + "/store/";
    ::mkdir(dir.c_str(), 0700);
    ASSERT_EQ(ssp_init(), SSP_OK);
    // The directory has to be set after ssp_init and before the first salt is written, since the
    // salts go to the store it names.
    std::strcpy(ssp_ctx->store_dir, dir.c_str());
    const Bytes userSalt = pattern(16, 1), coSalt = pattern(16, 2);
    ASSERT_EQ(ssp_set_user_salt(userSalt.data(), 16), SSP_OK);
    ASSERT_EQ(ssp_set_co_salt(coSalt.data(), 16), SSP_OK);

    const std::string pin = "12345678";
    Bytes user(32), so(32), direct(32);
    // The third argument picks the stored salt: 1 the user's, 0 the SO's. The two salts differ, so
    // swapping the roles would change both results.
    ASSERT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()), 0);
    ASSERT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 0, so.data()), 0);
    ASSERT_EQ(SM3_Hmac_for_VD_PIN_Salt(bytes(pin), 8, userSalt.data(), 0, direct.data()), 0);
    EXPECT_EQ(toHex(user), toHex(expectedVerifyData(pin, userSalt)));
    EXPECT_EQ(toHex(so), toHex(expectedVerifyData(pin, coSalt)));
    EXPECT_EQ(direct, user);

    // A salt file that does not hold 16 bytes gives the read's error, not a short salt.
    ASSERT_EQ(ssp_set_user_salt(userSalt.data(), 8), SSP_OK);
    EXPECT_EQ(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()),
              static_cast<int>(SSP_ERR_BUFFER_OVERFLOW));
    // A null PIN is refused although a salt is given, so no verify data is made from an empty key.
    EXPECT_EQ(SM3_Hmac_for_VD_PIN_Salt(nullptr, 0, userSalt.data(), 16, direct.data()), -1);
    ssp_final();
    EXPECT_NE(SM3_Hmac_for_VD_PIN(bytes(pin), 8, 1, user.data()), 0) << "no store";
}
