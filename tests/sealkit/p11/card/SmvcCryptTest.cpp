// The card's cryptographic dispatch on a produced card with the user logged in: each mode in its
// one-shot, multi-part and final-with-data forms against OpenSSL and the standards' vectors, the
// refusals, and what a failing step does to the card's status.
#include "alg_self_test.h"
#include "card_status.h"
#include "sealkit_vendor.h"
#include "smvc_card_ops.h"
#include "smvc_crypt.h"
#include "smvc_fpe.h"
#include "vlt_context.h"

#include "LoggedInCard.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sealkit_test;

namespace {

const Bytes kSm4Key = fromHex("0123456789abcdeffedcba9876543210");
const Bytes kIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kHmacKey = pattern(32, 0x33);
// The output room offered unless a test states less. The buffer in step() has this size whatever
// room is stated, so a test can claim 15 bytes without a real overrun.
constexpr uint32_t kRoom = 0x8000;

// Borrows the bytes, so the vector must outlive the call. An empty vector becomes a null pointer
// with length 0, which stands for a parameter that is not given.
smvc_bytes view(const Bytes &b)
{
    return {b.empty() ? nullptr : b.data(), uint32_t(b.size())};
}

class SmvcCrypt : public ::testing::Test {
protected:
    // The session reference below is taken from this member, so the card has to be declared first.
    LoggedInCard card;
    smvc_session &s = card.session();

    // Starts a mode on the shared session. The direction is also stored in the session because
    // smvc_compute_crypt takes no direction argument and step() reads it back. The views of the
    // key and the IV last only for this call, so callers may pass temporaries.
    uint32_t init(uint8_t mode, uint8_t direction, sc_pkcs15_object *key, const Bytes &iv = {},
                  const Bytes &hmacKey = {})
    {
        s.direction = direction;
        return smvc_compute_crypt_init(&s, key, mode, direction, view(hmacKey), view(iv));
    }
    // One step; the result (or nothing) is appended to `out`.
    uint32_t step(sc_pkcs15_object *key, const Bytes &in, uint32_t kind, Bytes *out = nullptr,
                  uint32_t room = kRoom, const Bytes &param = {})
    {
        Bytes buffer(kRoom);
        // Goes in as the room offered and comes back as the number of bytes written.
        uint32_t len = room;
        const smvc_step st {view(param), in.empty() ? nullptr : in.data(), uint32_t(in.size()),
                            buffer.data(), &len};
        const uint32_t rc = smvc_compute_crypt(&s, key, &st, kind);
        // Digest updates write nothing.
        const bool wrote = kind != SMVC_STEP_UPDATE || s.direction != SMVC_DIR_DIGEST;
        // A failed step adds nothing. After a digest update the length may still be the offered
        // room, and appending would then add 32768 bytes that are no result.
        if (rc == 0 && out && wrote)
            out->insert(out->end(), buffer.begin(), buffer.begin() + len);
        return rc;
    }
};

// The ways to cut one input: all in a single step, two updates with an empty final step, or an
// update followed by a final step that carries the rest.
enum class Form { OneShot, MultiPart, FinalWithData };
// Where a row's key comes from. Preset hands raw bytes to the init and uses no key object; None
// has neither.
enum class Key { Sm4, Hmac, Preset, None };

// One mode in one direction. Encryption rows take the data and expect OpenSSL's ciphertext.
// Decryption rows are given that ciphertext and expect the data, so one loop serves both and the
// card never checks its own output. The functions are plain pointers, so the lambdas in the table
// cannot capture.
struct Row {
    const char *name;
    uint8_t mode;
    uint8_t direction;
    Key key;
    bool iv;
    Bytes (*expected)(const Bytes &data);
    Bytes (*input)(const Bytes &data);   // what the card is given for `data`
};

Bytes same(const Bytes &d) { return d; }
Bytes sm4(const char *cipher, bool enc, const Bytes &d, bool iv)
{
    return opensslSm4(cipher, enc, kSm4Key, iv ? kIv : Bytes(), d);
}
// Needs at least 16 bytes; on CBC ciphertext it gives the CBC-MAC of data made of whole blocks.
Bytes lastBlock(const Bytes &b) { return Bytes(b.end() - 16, b.end()); }

// The directions are 3 for encryption, 4 for decryption and 5 for digests and MACs. Modes 147 and
// 148 are both checked against the same OFB reference, one in each direction.
const Row kRows[] = {
    {"ecb-enc", 152, 3, Key::Sm4, false, [](const Bytes &d) { return sm4("SM4-ECB", true, d, false); }, same},
    {"ecb-dec", 152, 4, Key::Sm4, false, same, [](const Bytes &d) { return sm4("SM4-ECB", true, d, false); }},
    {"cbc-enc", 151, 3, Key::Sm4, true, [](const Bytes &d) { return sm4("SM4-CBC", true, d, true); }, same},
    {"cbc-dec", 151, 4, Key::Sm4, true, same, [](const Bytes &d) { return sm4("SM4-CBC", true, d, true); }},
    {"ofb-enc", 147, 3, Key::Sm4, true, [](const Bytes &d) { return sm4("SM4-OFB", true, d, true); }, same},
    {"ofb2-dec", 148, 4, Key::Sm4, true, same, [](const Bytes &d) { return sm4("SM4-OFB", true, d, true); }},
    {"cbc-mac", 155, 5, Key::Sm4, true, [](const Bytes &d) { return lastBlock(sm4("SM4-CBC", true, d, true)); }, same},
    {"sm3", 146, 5, Key::None, false, opensslSm3, same},
    {"hmac-key", 154, 5, Key::Hmac, false, [](const Bytes &d) { return opensslHmacSm3(kHmacKey, d); }, same},
    {"hmac-preset", 153, 5, Key::Preset, false, [](const Bytes &d) { return opensslHmacSm3(kHmacKey, d); }, same},
};

} // namespace

TEST_F(SmvcCrypt, ModesEqualOpenSslInEveryForm)
{
    sc_pkcs15_object *sm4Key = card.secretKey(16, CKK_SM4, kSm4Key);
    sc_pkcs15_object *hmacKey = card.secretKey(17, CKK_SM3_HMAC, kHmacKey);
    ASSERT_TRUE(sm4Key && hmacKey);
    // Halved below into 32 + 32 bytes, so each part is whole SM4 blocks for the modes that need
    // them.
    const Bytes data = pattern(64, 0x21);
    for (const Row &row : kRows) {
        for (Form form : {Form::OneShot, Form::MultiPart, Form::FinalWithData}) {
            SCOPED_TRACE(std::string(row.name) + " form " + std::to_string(int(form)));
            // The Preset and None rows get no key object, so the dispatch has to work with a null
            // one.
            sc_pkcs15_object *key = row.key == Key::Sm4 ? sm4Key : row.key == Key::Hmac ? hmacKey : nullptr;
            const Bytes in = row.input(data);
            // Every form starts afresh, since the one before has finished the mode or moved its
            // chain on.
            ASSERT_EQ(init(row.mode, row.direction, key, row.iv ? kIv : Bytes(),
                           row.key == Key::Preset ? kHmacKey : Bytes()),
                      0u);
            Bytes out;
            const bool digest = row.direction == SMVC_DIR_DIGEST;
            // HMAC has no one-shot kind: its single step is the final one.
            const uint32_t single = digest && row.mode != 153 && row.mode != 154 ? SMVC_STEP_ONESHOT
                                                                                 : SMVC_STEP_FINAL;
            const Bytes first(in.begin(), in.begin() + 32), second(in.begin() + 32, in.end());
            switch (form) {
            case Form::OneShot:
                ASSERT_EQ(step(key, in, single, &out), 0u);
                break;
            case Form::MultiPart:
                ASSERT_EQ(step(key, first, SMVC_STEP_UPDATE, &out), 0u);
                ASSERT_EQ(step(key, second, SMVC_STEP_UPDATE, &out), 0u);
                // With no data left, a cipher adds nothing here, while a digest or MAC writes its
                // whole result in this step.
                ASSERT_EQ(step(key, {}, SMVC_STEP_FINAL, &out), 0u);
                break;
            case Form::FinalWithData:
                ASSERT_EQ(step(key, first, SMVC_STEP_UPDATE, &out), 0u);
                ASSERT_EQ(step(key, second, SMVC_STEP_FINAL, &out), 0u);
                break;
            }
            // The output is gathered over all steps, so the three forms must give the same bytes
            // however the input was cut.
            EXPECT_EQ(toHex(out), toHex(row.expected(data)));
        }
    }
    // Ten rows in three forms make 30 runs, and none of them may have moved the card out of its
    // logged-in status.
    EXPECT_TRUE(card_check_status(CARD_STATUS_WORK_USER_USER));
}

// Test set 1 of 128-EEA3 through the dispatch, in two updates and an empty final.
TEST_F(SmvcCrypt, ZucGivesTheEea3TestSet)
{
    sc_pkcs15_object *key = card.secretKey(16, CKK_ZUC, fromHex("173ecd93180f2a17f11da8366e1fbbad"));
    ASSERT_NE(key, nullptr);
    const Bytes plain = fromHex("6cf65340735552ab0c9752fa6f9025fe0bd675d9005875b200");
    const Bytes cipher = fromHex("a6c85fc66afb8533aafc2518dfe784940ee1e4b030238cc800");
    // The parameter is the 4-byte COUNT followed by one byte with the 5-bit BEARER in its top
    // bits: 0x0F << 3 = 0x78, which leaves the direction bit 0.
    ASSERT_EQ(init(149, 3, key, {0x66, 0x03, 0x54, 0x92, 0x0F << 3}), 0u);
    Bytes out;
    // ZUC makes its keystream in 4-byte words, so a cut after 10 bytes falls two bytes into the
    // third word, and the unused half must carry over. The other 15 bytes go in with the final
    // step.
    ASSERT_EQ(step(key, Bytes(plain.begin(), plain.begin() + 10), SMVC_STEP_UPDATE, &out), 0u);
    ASSERT_EQ(step(key, Bytes(plain.begin() + 10, plain.end()), SMVC_STEP_FINAL, &out), 0u);
    ASSERT_EQ(out.size(), 25u);
    // The test set is 193 bits long: 24 whole bytes and one bit more. The card encrypts whole
    // bytes, so of the last byte only the top bit can be compared.
    EXPECT_EQ(toHex(out.data(), 24), toHex(cipher.data(), 24));
    EXPECT_EQ(out[24] & 0x80, cipher[24] & 0x80);
    EXPECT_EQ(s.zuc, nullptr) << "the final step frees the state";
}

// The coordinate modes give what the coordinate functions give for the key's value, both ways.
TEST_F(SmvcCrypt, CoordinateModesEqualTheCoordinateFunctions)
{
    sc_pkcs15_object *key = card.secretKey(16, CKK_SM4, kSm4Key);
    const Bytes tweak = fromHex("d8e7920afa330a");
    using fn = uint32_t (*)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *,
                            const uint8_t *, const uint8_t *, uint32_t);
    // One value for each coordinate mode, including a negative one, so the sign must survive. The
    // values are copied in the machine's own byte order as four raw bytes.
    const struct {
        uint8_t mode;
        int32_t value;
        fn encrypt;
    } cases[] = {{160, 1234567890, SM4_Encrypt_FPE_FF3_1_Longitude},
                 {161, -899999999, SM4_Encrypt_FPE_FF3_1_Latitude},
                 {162, 8848, SM4_Encrypt_FPE_FF3_1_elevation}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bytes in(4);
        std::memcpy(in.data(), &c.value, 4);
        Bytes expected(4);
        uint32_t len = 0;
        // The reference call gets the key's value directly and a session of its own, so it neither
        // needs the card's key object nor disturbs the running session.
        smvc_session scratch {};
        ASSERT_EQ(c.encrypt(&scratch, in.data(), 4, expected.data(), &len, kSm4Key.data(),
                            tweak.data(), 7),
                  0u);
        ASSERT_EQ(init(c.mode, 3, key, kIv), 0u);
        Bytes out;
        // The tweak travels with the step and not with the init, so it has to be given again for
        // the decryption.
        ASSERT_EQ(step(key, in, SMVC_STEP_FINAL, &out, kRoom, tweak), 0u);
        EXPECT_EQ(toHex(out), toHex(expected));
        ASSERT_EQ(init(c.mode, 4, key, kIv), 0u);
        Bytes back;
        ASSERT_EQ(step(key, out, SMVC_STEP_FINAL, &back, kRoom, tweak), 0u);
        EXPECT_EQ(toHex(back), toHex(in));
    }
}

TEST_F(SmvcCrypt, Sm2SignaturesAndCiphertextsInteroperateWithOpenSsl)
{
    const Sm2Keys keys = opensslSm2Generate();
    sc_pkcs15_object *prv = card.privateKey(20, keys.privateKey, keys.publicKey);
    sc_pkcs15_object *pub = card.publicKey(21, keys.publicKey);
    ASSERT_TRUE(prv && pub);
    const Bytes message = pattern(100, 0x44);
    // The session's mechanism keeps a pointer to this structure, so it has to live as long as the
    // pretreatment steps below use it.
    CK_SM2_PRET_PARAMS params {0, nullptr, 0};   // the default ID
    s.mechanism = {CKM_SM3_SM2_PRET, &params, sizeof(params)};

    Bytes e;
    ASSERT_EQ(init(156, 5, pub), 0u);
    ASSERT_EQ(step(pub, message, SMVC_STEP_ONESHOT, &e), 0u);
    ASSERT_EQ(e.size(), 32u);
    Bytes e2;
    ASSERT_EQ(init(156, 5, pub), 0u);
    // Cutting the message at 30 bytes must give the same digest as the one-shot form, which shows
    // that the state carries over between steps.
    ASSERT_EQ(step(pub, Bytes(message.begin(), message.begin() + 30), SMVC_STEP_UPDATE), 0u);
    ASSERT_EQ(step(pub, Bytes(message.begin() + 30, message.end()), SMVC_STEP_FINAL, &e2), 0u);
    EXPECT_EQ(toHex(e2), toHex(e));

    Bytes sig;
    ASSERT_EQ(init(145, 1, prv), 0u);
    ASSERT_EQ(step(prv, e, SMVC_STEP_ONESHOT, &sig), 0u);
    // The card signs the 32-byte digest, while OpenSSL is given the message and works out the
    // digest itself. So this checks the pretreatment and the signature together.
    EXPECT_TRUE(opensslSm2Verify(keys.publicKey, message, sig));
    Bytes sig2;
    ASSERT_EQ(init(145, 1, prv), 0u);
    // Here the digest itself arrives in parts, 20 + 12 bytes, and the signature comes from the
    // empty final step. SM2 signatures contain a random number, so the second one is verified
    // rather than compared with the first.
    ASSERT_EQ(step(prv, Bytes(e.begin(), e.begin() + 20), SMVC_STEP_UPDATE), 0u);
    ASSERT_EQ(step(prv, Bytes(e.begin() + 20, e.end()), SMVC_STEP_UPDATE), 0u);
    ASSERT_EQ(step(prv, {}, SMVC_STEP_FINAL, &sig2), 0u);
    EXPECT_TRUE(opensslSm2Verify(keys.publicKey, message, sig2));

    // OpenSSL's signature verifies here; a changed one does not.
    Bytes theirs = opensslSm2Sign(keys, message);
    // The unchanged signature goes first, because the second pass flips a bit in the same vector.
    for (bool spoil : {false, true}) {
        if (spoil)
            theirs[10] ^= 1;
        ASSERT_EQ(init(145, 2, pub), 0u);
        // For verification the step's output field carries the signature in, with its length of
        // 64. A copy is passed because that field is writable.
        Bytes buffer = theirs;
        uint32_t len = 64;
        const smvc_step st {{nullptr, 0}, e.data(), 32, buffer.data(), &len};
        EXPECT_EQ(smvc_compute_crypt(&s, pub, &st, SMVC_STEP_ONESHOT) == 0, !spoil);
    }

    const Bytes plain = pattern(16, 0x99);
    Bytes ours;
    ASSERT_EQ(init(145, 3, pub), 0u);
    ASSERT_EQ(step(pub, plain, SMVC_STEP_FINAL, &ours), 0u);
    // A raw SM2 ciphertext is a 64-byte point, a 32-byte digest and the data: 64 + 32 + 16 = 112,
    // with no leading format byte.
    EXPECT_EQ(ours.size(), 112u);
    EXPECT_EQ(toHex(opensslSm2Decrypt(keys, ours)), toHex(plain));
    Bytes back;
    ASSERT_EQ(init(145, 4, prv), 0u);
    // The ciphertext comes from OpenSSL this time, so decryption is not just the inverse of the
    // card's own encryption.
    ASSERT_EQ(step(prv, opensslSm2Encrypt(keys.publicKey, plain), SMVC_STEP_FINAL, &back), 0u);
    EXPECT_EQ(toHex(back), toHex(plain));
}

// The pretreatment hashes the user ID behind ENTL, its length in bits in 16 bits: an ID of up to
// 8191 bytes gives SM3(Z || M) as computed apart, a longer one cannot start (never cut to 16 or
// 32 bits, never replaced by the default ID) and leaves no context behind.
TEST_F(SmvcCrypt, Sm2PretreatmentRefusesUserIdsEntlCannotState)
{
    const Sm2Keys keys = opensslSm2Generate();
    sc_pkcs15_object *pub = card.publicKey(21, keys.publicKey);
    ASSERT_TRUE(pub);
    const Bytes message = pattern(40, 0x45);
    const Bytes id = pattern(65536, 0x17);
    // The limit comes from the bit count: 8191 * 8 = 65528 fits in 16 bits, while 8192 * 8 = 65536
    // does not. The last length cut to 32 bits would be 1 and pass for a one-byte ID. It is also
    // far longer than the buffer, so it must be refused before the ID is read.
    const struct {
        CK_ULONG length;
        bool accepted;
    } cases[] = {{8191, true}, {8192, false}, {65535, false}, {65536, false}, {(CK_ULONG(1) << 32) + 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        CK_SM2_PRET_PARAMS params {0, const_cast<uint8_t *>(id.data()), c.length};
        if (!c.accepted) {
            // The first start uses the default ID so that it succeeds and leaves a context
            // running. The step after the refused start would succeed on that context if it had
            // survived.
            CK_SM2_PRET_PARAMS defaultId {0, nullptr, 0};
            s.mechanism = {CKM_SM3_SM2_PRET, &defaultId, sizeof(defaultId)};
            ASSERT_EQ(init(156, 5, pub), 0u);   // left running: the refused start must end it
            s.mechanism = {CKM_SM3_SM2_PRET, &params, sizeof(params)};
            EXPECT_EQ(init(156, 5, pub), 0x040000ABu);
            EXPECT_NE(step(pub, message, SMVC_STEP_ONESHOT), 0u) << "no pretreatment to continue";
            continue;
        }
        s.mechanism = {CKM_SM3_SM2_PRET, &params, sizeof(params)};
        ASSERT_EQ(init(156, 5, pub), 0u);
        Bytes e;
        ASSERT_EQ(step(pub, message, SMVC_STEP_ONESHOT, &e), 0u);
        // The accepted case is rebuilt with exactly the stated number of ID bytes, since the
        // buffer itself is longer.
        const Bytes named(id.begin(), id.begin() + c.length);
        EXPECT_EQ(toHex(e), toHex(opensslSm3(sm2ZAndMessage(keys.publicKey, message, named))));
    }
}

TEST_F(SmvcCrypt, RefusalsOfModesKindsAndLengths)
{
    sc_pkcs15_object *key = card.secretKey(16, CKK_SM4, kSm4Key);
    sc_pkcs15_object *hmacKey = card.secretKey(17, CKK_SM3_HMAC, kHmacKey);
    // Modes unknown to the dispatch fail at the start. Mode 150 below does start, with no key, and
    // is refused at each kind of step instead.
    EXPECT_EQ(init(157, 3, key, kIv), 0x0400000Fu);
    EXPECT_EQ(init(0, 3, key, kIv), 0x0400000Fu);

    ASSERT_EQ(init(150, 5, nullptr), 0u);
    for (uint32_t kind : {SMVC_STEP_UPDATE, SMVC_STEP_FINAL, SMVC_STEP_ONESHOT})
        EXPECT_EQ(step(nullptr, pattern(16), kind), 0x0400000Fu) << kind;

    ASSERT_EQ(init(155, 5, key, kIv), 0u);
    // CBC-MAC takes whole blocks, so 17 bytes are refused. The valid block after it still works,
    // so the refusal did not end the running MAC.
    EXPECT_EQ(step(key, pattern(17), SMVC_STEP_UPDATE), 0x04000007u);
    ASSERT_EQ(step(key, pattern(16), SMVC_STEP_UPDATE), 0u);
    // The room offered is one byte short of the 16-byte MAC, which gives the same length error as
    // bad input.
    EXPECT_EQ(step(key, {}, SMVC_STEP_FINAL, nullptr, 15), 0x04000007u);
    EXPECT_EQ(step(key, pattern(17), SMVC_STEP_ONESHOT, nullptr, 16), 0x04000007u);

    ASSERT_EQ(init(154, 5, hmacKey), 0u);
    EXPECT_EQ(step(hmacKey, pattern(16), SMVC_STEP_ONESHOT), 0x0400000Fu);

    // Ciphers have no one-shot kind; a direction outside 1..5 is refused.
    ASSERT_EQ(init(152, 3, key), 0u);
    EXPECT_EQ(step(key, pattern(16), SMVC_STEP_ONESHOT), 0x0400000Fu);
    // Set on the session directly, after a valid start, because the step reads its direction from
    // there.
    s.direction = 6;
    EXPECT_EQ(step(key, pattern(16), SMVC_STEP_FINAL), 0x0400000Fu);
    EXPECT_TRUE(card_check_status(CARD_STATUS_WORK_USER_USER));
}

// Without the use right on a key only digests run; without the user logged in nothing does.
TEST_F(SmvcCrypt, UseRightAndLoginAreRequired)
{
    CK_ULONG cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_SM4;
    Bytes value = kSm4Key;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_VALUE, value.data(), value.size()}};
    const uint16_t noUserUse[P15_ACCESS_VALUES] = {1, 0, 1, 1, 1, 0, 1, 0, 1};
    // The object is created through the card's own call so that it can carry this access table.
    ASSERT_EQ(smvc_create_object(&s, 16, t, 3, noUserUse), 0u);
    sc_pkcs15_object *key = card.object(16);
    // The start is allowed; the missing use right is noticed when the step would encrypt.
    ASSERT_EQ(init(152, 3, key), 0u);
    EXPECT_EQ(step(key, pattern(16), SMVC_STEP_FINAL), 0x0400000Du);
    // The same key, still without the use right, works for the CBC-MAC because that runs in the
    // digest direction.
    ASSERT_EQ(init(155, 5, key, kIv), 0u);
    Bytes mac;
    EXPECT_EQ(step(key, pattern(32), SMVC_STEP_ONESHOT, &mac), 0u);
    EXPECT_EQ(mac.size(), 16u);

    // Started while the user is logged in and needing no key, so the 27 after the logout comes
    // from the missing login alone. The login is checked at each step and not just at the start.
    ASSERT_EQ(init(146, 5, nullptr), 0u);
    ASSERT_EQ(smvc_logout_all(), 0u);
    EXPECT_EQ(step(nullptr, pattern(16), SMVC_STEP_ONESHOT), 27u);
    EXPECT_EQ(init(146, 5, nullptr), 27u);
}

TEST_F(SmvcCrypt, FailingStepKeepsTheStatusUnlessTheSelfTestFails)
{
    sc_pkcs15_object *key = card.secretKey(16, CKK_SM4, kSm4Key);
    ASSERT_EQ(init(155, 5, key, kIv), 0u);
    // A plain input error with healthy algorithms: the card stays usable, both in memory and in
    // the store.
    EXPECT_EQ(step(key, pattern(17), SMVC_STEP_UPDATE), 0x04000007u);
    EXPECT_TRUE(card_check_status(CARD_STATUS_WORK_USER_USER));
    EXPECT_EQ(storedStatus(card.store()), CARD_STATUS_WORK_USER_USER);

    alg_self_test_set_cbc_decrypt([](sm4_context *, const uint8_t *, size_t, uint8_t *) {
        return -1;
    });
    // The same bad step returns the same length error, so the caller cannot see the self-test
    // failure in the return value; it shows in the card's status. The real decryption is put back
    // right after, before the status is checked.
    EXPECT_EQ(step(key, pattern(17), SMVC_STEP_UPDATE), 0x04000007u);
    alg_self_test_set_cbc_decrypt(nullptr);
    EXPECT_TRUE(card_check_status(CARD_STATUS_ERROR_ALG_FAULT));
    EXPECT_EQ(storedStatus(card.store()), CARD_STATUS_ERROR_ALG_FAULT);
    // The input is valid and the decryption works again, yet the card refuses: the fault status
    // stays once it is set, and it blocks new starts as well as steps.
    EXPECT_EQ(step(key, pattern(16), SMVC_STEP_UPDATE), 27u);
    EXPECT_EQ(init(146, 5, nullptr), 27u);
}
