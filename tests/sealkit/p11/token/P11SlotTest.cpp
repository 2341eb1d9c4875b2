// The PKCS#11 slot layer through the static library, on cards produced in the test's private
// working path: the module-code map, the mechanism table, scanning and adding slots, the PIN
// lock, and the cryptographic steps on the session buffer with their input rules and output
// convention.
#include "p11_object.h"
#include "p11x_crypt.h"
#include "p11x_slot.h"
#include "sealkit_vendor.h"
#include "vlt_card.h"
#include "vlt_path.h"

#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "P11Harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace sealkit_test;

// Two sets of codes are checked: those that must pass through unchanged and those that must be
// translated.
TEST(P11Map, ModuleCodesBecomeReturnValues)
{
    for (uint32_t v : {0x00u, 0x05u, 0x06u, 0x07u, 0x12u, 0x13u, 0x1Bu, 0x20u, 0x54u, 0x70u,
                       0xA0u, 0xA2u, 0xA4u, 0xD0u, 0xD1u, 0x101u, 0x150u})
        EXPECT_EQ(slot_map_rv(v), v);
    // The match is on the whole code, not its low part: 0x0400005B becomes the vendor-range value
    // 0x80000115, while 0x0300005B falls to the general device error 0x30. Even 0x31, itself a
    // PKCS#11 return value, becomes 0x30 when it arrives as a code, because it is not among the
    // values that pass through.
    const struct {
        uint32_t code;
        CK_RV rv;
    } cases[] = {{0x04000002, 0x31},        {0x0400005B, 0x80000115}, {0x04000001, 0x30},
                 {0x01000001, 0x30},        {0x31, 0x30},
                 {0x0300005B, 0x30},        {0x0900000A, 0x30},       {0xFFFFFFFF, 0x30}};
    for (const auto &c : cases)
        EXPECT_EQ(slot_map_rv(c.code), c.rv) << std::hex << c.code;
}

TEST_F(P11Harness, SlotDescribesTheCardAndItsMechanisms)
{
    ASSERT_EQ(produceCards({"alpha"}), 0u);
    // The scan fills the slot table from the cards on disk, so the card must be produced first.
    ASSERT_EQ(slot_UpdateSlotList(), CKR_OK);
    ASSERT_EQ(p11_ctx->slot_count, 1u);
    const p11_slot *slot = slot_of(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(slot->slot_info.slotDescription), 5), "alpha");
    EXPECT_EQ(slot->slot_info.slotDescription[5], 0) << "zero-filled, not blank-padded";
    EXPECT_EQ(slot->slot_info.flags, CKF_TOKEN_PRESENT);
    const CK_TOKEN_INFO &t = slot->token_info;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.label), 8), "HARBROOK");
    EXPECT_EQ(t.label[8], 0);
    // 0x405 is CKF_TOKEN_INITIALIZED (0x400) with CKF_LOGIN_REQUIRED (0x4) and CKF_RNG (0x1).
    EXPECT_EQ(t.flags, 0x405u);
    EXPECT_EQ(t.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(t.ulFreePrivateMemory, (CK_ULONG)-1);
    // Zero is CK_EFFECTIVELY_INFINITE here, so it sets no limit on sessions.
    EXPECT_EQ(t.ulMaxSessionCount, 0u);
    // Stops the test on a mismatch, since the loop below reads exactly 23 rows.
    ASSERT_EQ(slot->mechanism_count, 23u);
    bool seen = false;
    for (uint32_t i = 0; i < 23; ++i) {
        const p11_mechanism_row &row = slot->mechanisms[i];
        EXPECT_EQ(row.info.ulMinKeySize, 0u);
        EXPECT_EQ(row.info.ulMaxKeySize, 0u);
        if (row.type == CKM_SM2) {
            // 0x62B00 adds up encrypt 0x100, decrypt 0x200, sign 0x800, verify 0x2000, wrap
            // 0x20000 and unwrap 0x40000. Key pair generation (0x10000) is not among them.
            EXPECT_EQ(row.info.flags, 0x62B00u);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(slot_CheckMechanism(slot, CKM_SM2, CKF_SIGN), CKR_OK);
    // The mechanism and the requested use must fit together: signing is refused for SM3. An
    // unknown mechanism and a null slot give the same return value, so callers can't tell these
    // cases apart.
    EXPECT_EQ(slot_CheckMechanism(slot, CKM_SM3, CKF_SIGN), CKR_MECHANISM_INVALID);
    EXPECT_EQ(slot_CheckMechanism(slot, 0x12345, CKF_DIGEST), CKR_MECHANISM_INVALID);
    EXPECT_EQ(slot_CheckMechanism(nullptr, CKM_SM3, CKF_DIGEST), CKR_MECHANISM_INVALID);
    EXPECT_EQ(slot_EstablishConnection(0), CKR_OK);
    EXPECT_EQ(slot_EstablishConnection(1), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(slot_LoadSlot(5), CKR_SLOT_ID_INVALID);
}

TEST_F(P11Harness, ScanningAddsASlotPerCardUpToThirtyTwo)
{
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i)
        names.push_back("card" + std::to_string(i));
    // The first 32 of the 33 names fill the table exactly; the last name is held back for the
    // overflow below.
    ASSERT_EQ(produceCards(std::vector<std::string>(names.begin(), names.begin() + 32)), 0u);
    ASSERT_EQ(slot_UpdateSlotList(), CKR_OK);
    EXPECT_EQ(p11_ctx->slot_count, 32u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(slot_of(i)->id, i);

    // One card too many fails the whole listing rather than being skipped, and the 32 slots from
    // the earlier scan are gone as well.
    ASSERT_EQ(produceCards({names[32]}), 0u);
    EXPECT_EQ(slot_UpdateSlotList(), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11_ctx->slot_count, 0u) << "a listing of 33 adds no slot";
}

TEST_F(P11Harness, ScanStoppedByTheThirdCardKeepsTwoSlots)
{
    ASSERT_EQ(produceCards({"one", "two", "three"}), 0u);
    char names[VLT_MAX_DEV_COUNT][VLT_DEV_NAME_LEN] = {};
    uint32_t count = 0;
    // The order of the listing, not of production, decides which card is third, so the names are
    // read back before one is damaged.
    ASSERT_EQ(vlt_list_dev(names, &count), 0u);
    ASSERT_EQ(count, 3u);
    damageCard(names[2]);
    EXPECT_EQ(slot_UpdateSlotList(), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11_ctx->slot_count, 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_STREQ(slot_of(i)->device_name, names[i]);
    p11_slot zero {};
    // Compares the whole structure byte for byte, so anything left over from the partly loaded
    // card would show.
    EXPECT_EQ(std::memcmp(&p11_ctx->slots[2], &zero, sizeof(zero)), 0) << "the failed slot is zeroed";
}

TEST_F(P11Harness, SixWrongPinsLockTheSlotsSessions)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    // A second session on the same slot has its own card state, so it shows whether the lock
    // reaches sessions other than the one that sent the wrong PINs.
    uint32_t sibling = 0;
    ASSERT_EQ(slot_OpenSession(0, CKF_SERIAL_SESSION, &sibling), CKR_OK);
    const std::string wrong = "wrong-pin-9";
    CK_RV rv = CKR_OK;
    // Only the result of the sixth attempt is kept and checked.
    for (int i = 0; i < 6; ++i)
        rv = slot_VerifyPIN(session, CKU_USER, reinterpret_cast<const uint8_t *>(wrong.data()),
                            wrong.size());
    EXPECT_EQ(rv, CKR_PIN_LOCKED);
    // The slot marks "nobody logged in" with -1, while each session's card state uses SMVC_NOBODY;
    // both have to be reset together.
    EXPECT_EQ(p11_ctx->slots[0].login_user, -1);
    EXPECT_EQ(session_of(session)->card.login_user, SMVC_NOBODY);
    EXPECT_EQ(session_of(sibling)->card.login_user, SMVC_NOBODY);
    // State 0 is CKS_RO_PUBLIC_SESSION, so the user session has fallen back to public.
    EXPECT_EQ(session_of(session)->info.state, 0u);
    EXPECT_TRUE(p11_ctx->slots[0].token_info.flags & CKF_USER_PIN_LOCKED);
}

// Input rules and the output convention of the steps, against OpenSSL.
TEST_F(P11Harness, CipherStepsKeepTheirRules)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    const Bytes key = pattern(16, 3), iv = pattern(16, 4);
    const uint32_t sm4 = secretKey(CKK_SM4, key);
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    std::vector<uint8_t> out(0x8000);
    CK_ULONG len = out.size();

    ASSERT_EQ(slot_EncryptInit(session, &ecb, sm4), CKR_OK);
    // ECB takes whole 16-byte blocks, so 17 bytes are refused. The operation stays active: the
    // next call encrypts without a new init.
    EXPECT_EQ(slot_Encrypt(session, pattern(17).data(), 17, out.data(), &len), CKR_DATA_LEN_RANGE);
    const Bytes big = pattern(0x8000, 5);
    // The length is capacity on the way in and result size on the way out, so it is set again
    // before a call that needs the full buffer.
    len = out.size();
    ASSERT_EQ(slot_Encrypt(session, big.data(), big.size(), out.data(), &len), CKR_OK);
    EXPECT_EQ(len, 0x8000u);
    EXPECT_EQ(Bytes(out.begin(), out.end()), opensslSm4("SM4-ECB", true, key, {}, big));
    EXPECT_EQ(session_of(session)->card.cipher_mode, 0u) << "a single-part encryption ends";

    // CBC in parts: 20 bytes give 16 and keep 4; the final refuses 4 pending bytes.
    CK_MECHANISM cbc {CKM_SM4_CBC, const_cast<uint8_t *>(iv.data()), 16};
    ASSERT_EQ(slot_EncryptInit(session, &cbc, sm4), CKR_OK);
    len = out.size();
    const Bytes twenty = pattern(20, 6);
    ASSERT_EQ(slot_EncryptUpdate(session, twenty.data(), 20, out.data(), &len), CKR_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16),
              opensslSm4("SM4-CBC", true, key, iv, Bytes(twenty.begin(), twenty.begin() + 16)));
    EXPECT_EQ(session_of(session)->pending_len, 4u);
    len = out.size();
    EXPECT_EQ(slot_EncryptFinal(session, out.data(), &len), CKR_DATA_LEN_RANGE);

    // Nothing larger than the session's buffer is processed in one step.
    CK_MECHANISM ofb {CKM_SM4_OFB, const_cast<uint8_t *>(iv.data()), 16};
    // OFB needs no whole blocks, and 0x8010 is a multiple of 16 anyway, so only the size can cause
    // this refusal. The init also succeeds although the CBC final before it was refused.
    ASSERT_EQ(slot_EncryptInit(session, &ofb, sm4), CKR_OK);
    const Bytes over = pattern(0x8010, 7);
    len = out.size();
    EXPECT_EQ(slot_Encrypt(session, over.data(), over.size(), out.data(), &len), CKR_DATA_LEN_RANGE);
    ASSERT_EQ(slot_EncryptInit(session, &ecb, sm4), CKR_OK);
    len = out.size();
    // The limit counts the blocks to be processed, not the bytes passed in. 0x8010 bytes are 2049
    // full blocks and are refused; 0x800F bytes are 2048 blocks, or 0x8000 bytes of output, with
    // 15 bytes kept pending. The refused update leaves the operation usable for the second one.
    EXPECT_EQ(slot_EncryptUpdate(session, over.data(), 0x8010, out.data(), &len), CKR_DATA_LEN_RANGE);
    len = out.size();
    ASSERT_EQ(slot_EncryptUpdate(session, over.data(), 0x800F, out.data(), &len), CKR_OK);
    EXPECT_EQ(len, 0x8000u);
    EXPECT_EQ(session_of(session)->pending_len, 15u);
    std::vector<uint8_t> random(0x10000);
    // 0xFFFF bytes is the largest request accepted in one call.
    EXPECT_EQ(slot_GenerateRandom(session, random.data(), 0x10000), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(slot_GenerateRandom(session, random.data(), 0xFFFF), CKR_OK);

    // Short parameters never reach the card.
    for (const auto &[mechanism, short_len] :
         {std::pair<CK_MECHANISM_TYPE, CK_ULONG>(CKM_SM4_CBC, 15), {CKM_SM4_OFB, 15},
          {CKM_ZUC_EEA3, 4}, {CKM_FPE_LATITUDE, 6}}) {
        // The pointer still has 16 readable bytes behind it, so the refusal depends on the stated
        // length alone.
        CK_MECHANISM m {mechanism, const_cast<uint8_t *>(iv.data()), short_len};
        // ZUC gets a key of its own type, so that a wrong key type can't be what the init objects
        // to.
        const uint32_t k = mechanism == CKM_ZUC_EEA3 ? secretKey(CKK_ZUC, key) : sm4;
        EXPECT_EQ(slot_EncryptInit(session, &m, k), CKR_MECHANISM_PARAM_INVALID) << mechanism;
    }
    CK_SM4_MAC_PARAMS mac {0, {}};
    // One byte less than the structure is refused, and the exact size is accepted below. The MAC
    // runs through the digest functions but still needs the SM4 key.
    CK_MECHANISM shortMac {CKM_SM4_MAC, &mac, sizeof(mac) - 1};
    EXPECT_EQ(slot_DigestInit(session, &shortMac, sm4), CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM rightMac {CKM_SM4_MAC, &mac, sizeof(mac)};
    EXPECT_EQ(slot_DigestInit(session, &rightMac, sm4), CKR_OK);
}

TEST_F(P11Harness, Sm2StepsCollectAndKeepTheirResults)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    const Sm2Keys keys = opensslSm2Generate();
    uint32_t prv = 0, pub = 0;
    ASSERT_EQ(keyPair(&pub, &prv), CKR_OK);
    (void)keys;
    CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
    std::vector<uint8_t> out(0x8000);
    CK_ULONG len = out.size();
    ASSERT_EQ(slot_EncryptInit(session, &sm2, pub), CKR_OK);
    // SM2 encryption can't emit output block by block, so an update only collects its input and
    // reports zero bytes.
    ASSERT_EQ(slot_EncryptUpdate(session, pattern(200).data(), 200, out.data(), &len), CKR_OK);
    EXPECT_EQ(len, 0u);
    // The total counts, not the single part: 200 collected bytes plus 60 make 260, which is too
    // much. Unlike the refused SM4 update, this one ends the operation and drops what was
    // collected.
    EXPECT_EQ(slot_EncryptUpdate(session, pattern(60).data(), 60, out.data(), &len),
              CKR_DATA_LEN_RANGE);
    EXPECT_EQ(session_of(session)->card.cipher_mode, 0u);
    EXPECT_EQ(session_of(session)->pending_len, 0u);

    // The signature of e over a message: reported, refused into 63 bytes, then copied unchanged.
    const Bytes message = pattern(70, 9);
    // The parameter names the key with P11_OBJECT_BIT set, while the init functions take the bare
    // number.
    CK_SM2_PRET_PARAMS params {pub | P11_OBJECT_BIT, nullptr, 0};
    CK_MECHANISM pret {CKM_SM3_SM2_PRET, &params, sizeof(params)};
    ASSERT_EQ(slot_DigestInit(session, &pret, pub), CKR_OK);
    uint8_t e[32];
    len = sizeof(e);
    // The digest covers a value derived from the public key as well as the message, as SM2 signing
    // requires, which is why the init needs the key.
    ASSERT_EQ(slot_Digest(session, message.data(), message.size(), e, &len), CKR_OK);
    ASSERT_EQ(slot_SignInit(session, &sm2, prv), CKR_OK);
    CK_ULONG sigLen = 0;
    // Asking for the length already makes the signature and leaves it in the card buffer, from
    // which the later calls are served.
    ASSERT_EQ(slot_Sign(session, e, 32, nullptr, &sigLen), CKR_OK);
    EXPECT_EQ(sigLen, 64u);
    const Bytes kept(session_of(session)->card.buffer, session_of(session)->card.buffer + 64);
    uint8_t sig[64];
    sigLen = 63;
    // The refused call writes the needed 64 into the length, which then serves as the capacity of
    // the next call.
    EXPECT_EQ(slot_Sign(session, e, 32, sig, &sigLen), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(sigLen, 64u);
    ASSERT_EQ(slot_Sign(session, e, 32, sig, &sigLen), CKR_OK);
    // SM2 signatures use a fresh random number, so signing again would give other bytes; equality
    // shows the stored result was used.
    EXPECT_EQ(Bytes(sig, sig + 64), kept) << "copied, not signed again";
    CK_ATTRIBUTE q {CKA_VALUE, nullptr, 0};
    Bytes point(64);
    q.pValue = point.data();
    q.ulValueLen = 64;
    ASSERT_EQ(object_ReadObjectSomeAttr(session, pub, &q, 1), CKR_OK);
    // OpenSSL gets the message rather than e, so this checks the digest step and the signature
    // together. The point is 64 bytes, two 32-byte coordinates without a prefix byte.
    EXPECT_TRUE(opensslSm2Verify(point, message, Bytes(sig, sig + 64)));

    ASSERT_EQ(slot_VerifyInit(session, &sm2, pub), CKR_OK);
    EXPECT_EQ(slot_Verify(session, e, 32, sig, 64), CKR_OK);
    CK_MECHANISM rsa {CKM_RSA_PKCS, nullptr, 0};
    // A mechanism that doesn't suit the key and a key of the wrong class are refused with
    // different codes.
    EXPECT_EQ(slot_SignInit(session, &rsa, prv), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(slot_SignInit(session, &sm2, pub), CKR_ATTRIBUTE_VALUE_INVALID) << "a public key";
}
