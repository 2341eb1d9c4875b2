// The card's key operations on a produced card with the user logged in: wrapping and unwrapping
// (also under key values given as such), enveloped SM2 key pairs built with OpenSSL, the four
// derivations against OpenSSL, the key exchange with the trusted peer and XOR session keys.
#include "sealkit_vendor.h"
#include "smvc_crypt.h"
#include "smvc_derive.h"
#include "smvc_objects.h"

#include "LoggedInCard.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sealkit_test;

namespace {

const Bytes kSm4Key = fromHex("00112233445566778899aabbccddeeff");

// Every test gets its own card with the user logged in. `s` is that card's one session, so a
// mechanism, mode or direction set by one step stays in force for the next until the test sets
// another.
class SmvcDerive : public ::testing::Test {
protected:
    LoggedInCard card;
    // Bound from `card`, so it must stay declared after it: members are initialised in the order
    // of declaration.
    smvc_session &s = card.session();

    // The caller's template of a new secret key of the given type.
    struct SecretTemplate {
        CK_ULONG cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type;
        // The entries point at `cls` and `type` of this same object. A copy of the struct would
        // still point into the object it was copied from, so a template is used where it was built
        // and must outlive the calls that read it.
        std::vector<CK_ATTRIBUTE> attrs;
        explicit SecretTemplate(CK_KEY_TYPE t) : type(t)
        {
            attrs = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
        }
    };

    // SM2 signature of `message` (default ID) with the private key object, through the dispatch.
    Bytes sign(sc_pkcs15_object *prv, sc_pkcs15_object *pub, const Bytes &message)
    {
        CK_SM2_PRET_PARAMS params {0, nullptr, 0};
        // The session keeps a pointer to the local `params`, which is good only until this
        // function returns. A test that needs a mechanism afterwards sets its own first.
        s.mechanism = {CKM_SM3_SM2_PRET, &params, sizeof(params)};
        s.direction = SMVC_DIR_DIGEST;
        // Signing takes two passes. The first, with the public key, turns the message into the
        // 32-byte digest `e`, because the SM2 digest also covers the signer's ID and public key.
        // The second, with the private key, signs `e` and no longer sees the message.
        EXPECT_EQ(smvc_compute_crypt_init(&s, pub, 156, 5, {}, {}), 0u);
        uint8_t e[32], sig[64];
        uint32_t len = 32;
        smvc_step st {{}, message.data(), uint32_t(message.size()), e, &len};
        EXPECT_EQ(smvc_compute_crypt(&s, pub, &st, SMVC_STEP_ONESHOT), 0u);
        s.direction = SMVC_DIR_SIGN;
        EXPECT_EQ(smvc_compute_crypt_init(&s, prv, 145, 1, {}, {}), 0u);
        // `len` still holds the digest's 32 bytes and now has to describe the 64-byte signature
        // buffer.
        len = 64;
        st = {{}, e, 32, sig, &len};
        EXPECT_EQ(smvc_compute_crypt(&s, prv, &st, SMVC_STEP_ONESHOT), 0u);
        return Bytes(sig, sig + 64);
    }
};

} // namespace

// SM4 pads to the next block (a whole block for 16 bytes), SM2 adds 96 bytes; a NULL output
// reports the length; unwrapping gives the value back; keys given as values leave nothing behind.
TEST_F(SmvcDerive, WrappedKeysUnwrapToTheirValues)
{
    const Sm2Keys peer = opensslSm2Generate();
    sc_pkcs15_object *sm4 = card.secretKey(16, CKK_SM4, kSm4Key);
    sc_pkcs15_object *prv = card.privateKey(17, peer.privateKey, peer.publicKey);
    sc_pkcs15_object *pub = card.publicKey(18, peer.publicKey);
    ASSERT_TRUE(sm4 && prv && pub);
    // For the two SM4 modes the padding fills up to 32 bytes: 17 bytes get fifteen bytes of 15, 31
    // bytes get a single 1. The SM2 row is 16 + 96 = 112.
    const struct {
        uint8_t mode;
        size_t len;
        uint32_t wrapped;
    } cases[] = {{152, 16, 32}, {152, 17, 32}, {151, 16, 32}, {151, 31, 32}, {145, 16, 112}};
    // The wrapping objects take 16 to 18, so the keys of the loop start above them, each at an
    // index of its own.
    uint32_t index = 20;
    for (const auto &c : cases) {
        for (bool asValue : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.len) + (asValue ? " value" : ""));
            const Bytes secret = pattern(c.len, uint8_t(c.len));
            sc_pkcs15_object *key = card.secretKey(index++, CKK_SM3_HMAC, secret);
            ASSERT_NE(key, nullptr);
            // Mode 151 is the one compared with SM4-CBC below, so it alone gets an IV.
            const Bytes iv = c.mode == 151 ? pattern(16, 9) : Bytes();
            // `data()` of an empty vector need not be null, so the absent IV is written out as a
            // null pointer with length 0.
            const smvc_bytes ivView {iv.empty() ? nullptr : iv.data(), uint32_t(iv.size())};
            const bool sm2 = c.mode == 145;
            // The key's value is passed in both rounds. The second round leaves the object out, so
            // the value is then the only source of the wrapping key.
            sc_pkcs15_object *wrapping = asValue ? nullptr : sm2 ? pub : sm4;
            const Bytes &wrappingValue = sm2 ? peer.publicKey : kSm4Key;
            const smvc_bytes value {wrappingValue.data(), uint32_t(wrappingValue.size())};
            s.cipher_mode = c.mode;
            s.direction = SMVC_DIR_ENCRYPT;
            uint32_t len = 0;
            ASSERT_EQ(smvc_wrap_key(&s, wrapping, value, key, ivView, nullptr, &len), 0u);
            EXPECT_EQ(len, c.wrapped);
            Bytes wrapped(len);
            // One byte too few must give 0x150 and report the full length again. The successful
            // call below relies on that, since `len` is not set in between.
            len = c.wrapped - 1;
            EXPECT_EQ(smvc_wrap_key(&s, wrapping, value, key, ivView, wrapped.data(), &len), 0x150u);
            EXPECT_EQ(len, c.wrapped);
            // Counted after the key to be wrapped exists, so a temporary object left by wrapping
            // under a value would show as a difference.
            const size_t before = card.objectCount();
            ASSERT_EQ(smvc_wrap_key(&s, wrapping, value, key, ivView, wrapped.data(), &len), 0u);
            ASSERT_EQ(len, c.wrapped);
            EXPECT_EQ(card.objectCount(), before);

            // Outside references: OpenSSL decrypts what the card wrapped.
            if (sm2) {
                EXPECT_EQ(toHex(opensslSm2Decrypt(peer, wrapped)), toHex(secret));
                // The rest of the loop compares with SM4 and unwraps with `kSm4Key`. Unwrapping
                // with SM2 is tested once, after the loop.
                continue;
            }
            Bytes padded = secret;
            // The reference is given data that is already padded. For 17 bytes this appends 32 -
            // 17 = 15 bytes, each with the value 15; for 16 bytes it appends sixteen bytes of 16.
            padded.resize(c.wrapped, uint8_t(c.wrapped - c.len));
            EXPECT_EQ(toHex(wrapped), toHex(opensslSm4(c.mode == 152 ? "SM4-ECB" : "SM4-CBC", true,
                                                       kSm4Key, iv, padded)));
            SecretTemplate t(CKK_SM3_HMAC);
            // In order: the unwrapping key's value, the wrapped data and the IV. The views only
            // point at the buffers, which must stay alive through the call.
            const smvc_unwrap_params params {value, {wrapped.data(), len}, ivView};
            s.direction = SMVC_DIR_DECRYPT;
            const uint32_t target = index++;
            ASSERT_EQ(smvc_unwrap_key(&s, asValue ? nullptr : sm4, &params, t.attrs.data(),
                                      t.attrs.size(), target),
                      0u);
            EXPECT_EQ(toHex(card.value(card.object(target))), toHex(secret));
            // Exactly one object more, the unwrapped key. In the round with a key value, the
            // temporary unwrapping object must be gone as well.
            EXPECT_EQ(card.objectCount(), before + 1);
        }
    }

    // An SM2-wrapped private value unwraps into a private key that signs for its public key.
    const Sm2Keys moved = opensslSm2Generate();
    // A 32-byte private value becomes 32 + 96 = 128 bytes, the length given below.
    const Bytes cipher = opensslSm2Encrypt(peer.publicKey, moved.privateKey);
    CK_ULONG cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}};
    s.cipher_mode = 145;
    const smvc_unwrap_params params {{peer.privateKey.data(), 32}, {cipher.data(), 128}, {}};
    // The loop makes ten keys and unwraps eight of them, which uses 20 to 37, so 40 and 41 are
    // still free.
    ASSERT_EQ(smvc_unwrap_key(&s, nullptr, &params, t, 1, 40), 0u);
    // The signature's digest pass needs a public key object, and unwrapping made only the private
    // one.
    sc_pkcs15_object *movedPub = card.publicKey(41, moved.publicKey);
    EXPECT_TRUE(opensslSm2Verify(moved.publicKey, pattern(40),
                                 sign(card.object(40), movedPub, pattern(40))));
}

// The padding length comes from the last decrypted byte; one of 0 or beyond the data is refused
// before any object is made.
TEST_F(SmvcDerive, UnwrapRefusesPaddingOutsideTheData)
{
    sc_pkcs15_object *sm4 = card.secretKey(16, CKK_SM4, kSm4Key);
    ASSERT_NE(sm4, nullptr);
    SecretTemplate t(CKK_SM3_HMAC);
    // 33 is the smallest value that exceeds the 32 decrypted bytes.
    for (uint8_t last : {0, 33}) {
        Bytes plain = pattern(32, 5);
        plain[31] = last;
        // Encrypted exactly as built, without further padding, so that the chosen last byte is
        // what the card finds after decrypting.
        const Bytes wrapped = opensslSm4("SM4-ECB", true, kSm4Key, {}, plain);
        const smvc_unwrap_params params {{}, {wrapped.data(), 32}, {}};
        s.cipher_mode = 152;
        const size_t before = card.objectCount();
        EXPECT_EQ(smvc_unwrap_key(&s, sm4, &params, t.attrs.data(), t.attrs.size(), 30),
                  0x04000007u)
            << int(last);
        EXPECT_EQ(card.objectCount(), before);
        // Also with the unwrapping key given as a value: its temporary object goes too.
        const smvc_unwrap_params byValue {{kSm4Key.data(), 16}, {wrapped.data(), 32}, {}};
        EXPECT_EQ(smvc_unwrap_key(&s, nullptr, &byValue, t.attrs.data(), t.attrs.size(), 30),
                  0x04000007u);
        EXPECT_EQ(card.objectCount(), before);
    }
    // With this mode the same call gives 112 instead of the padding code, so the mode is refused
    // for its own sake and the zero data does not matter.
    s.cipher_mode = 147;
    const Bytes any(32);
    const smvc_unwrap_params params {{}, {any.data(), 32}, {}};
    EXPECT_EQ(smvc_unwrap_key(&s, sm4, &params, t.attrs.data(), t.attrs.size(), 30), 112u);
}

// Key pairs enveloped by OpenSSL (SM2 for the SM4 key, SM4-ECB for the private value) in both
// forms unwrap into private keys whose signatures OpenSSL verifies.
TEST_F(SmvcDerive, EnvelopedKeyPairsFromOpenSslSign)
{
    const Sm2Keys unwrapping = opensslSm2Generate();
    sc_pkcs15_object *prv = card.privateKey(16, unwrapping.privateKey, unwrapping.publicKey);
    ASSERT_NE(prv, nullptr);
    const Bytes message = pattern(77, 0x12);
    uint32_t index = 20;
    for (CK_MECHANISM_TYPE mechanism : {CKM_SM2_ENVELOPE, CKM_SM2_ENVELOPE_RECORD}) {
        // 0x10 leaves 48 - 16 = 32 bytes, the length of an SM2 private value. 0x11 lies well
        // within the data but would leave 31, and must be refused.
        for (uint8_t padByte : {0x10, 0x11}) {
            SCOPED_TRACE(std::to_string(mechanism) + " pad " + std::to_string(padByte));
            const Sm2Keys pair = opensslSm2Generate();
            const Bytes sm4Key = pattern(16, padByte);
            Bytes plain = pair.privateKey;
            // The 32-byte private value gets sixteen bytes of 0x10. Only the last one is then
            // replaced, so the two rounds differ in the byte that states the length.
            plain.resize(48, 0x10);
            plain[47] = padByte;
            Bytes keyCipher = opensslSm2Encrypt(unwrapping.publicKey, sm4Key);
            Bytes q = pair.publicKey;
            Bytes priv = opensslSm4("SM4-ECB", true, sm4Key, {}, plain);
            // The first form is one run of bytes: 16 + 96 = 112 for the enveloped SM4 key, 64 for
            // the public key and 48 for the encrypted private value, 224 together.
            Bytes block = keyCipher;
            block.insert(block.end(), q.begin(), q.end());
            block.insert(block.end(), priv.begin(), priv.end());
            // The second form holds pointers to the same three parts, so those vectors must not
            // change or go away before the call.
            CK_SM2_ENVELOPE_PARAMS record {0, keyCipher.data(), keyCipher.size(), q.data(),
                                           q.size(), priv.data(), priv.size()};
            const bool first = mechanism == CKM_SM2_ENVELOPE;
            const void *wrapped = first ? static_cast<const void *>(block.data()) : &record;
            // For the record this is the size of the struct itself; the lengths of the parts are
            // inside it.
            const uint32_t wrappedLen = first ? uint32_t(block.size()) : uint32_t(sizeof(record));
            ASSERT_EQ(block.size(), 224u);
            s.mechanism = {mechanism, nullptr, 0};
            CK_ULONG cls = CKO_PRIVATE_KEY;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}};
            const size_t before = card.objectCount();
            const uint32_t target = index++;
            const uint32_t rc = smvc_unwrap_sm2key(&s, wrapped, wrappedLen, prv, t, 1, target);
            if (padByte != 0x10) {
                EXPECT_EQ(rc, 0x04000007u);
                EXPECT_EQ(card.objectCount(), before);
                continue;
            }
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(card.objectCount(), before + 1);
            // The entry carries the template's class, CKO_PRIVATE_KEY being 3.
            EXPECT_EQ(card.table().entries[target].obj_class, 3u);
            sc_pkcs15_object *pub = card.publicKey(index++, pair.publicKey);
            EXPECT_TRUE(opensslSm2Verify(pair.publicKey, message,
                                         sign(card.object(target), pub, message)));
        }
    }
    // Another mechanism; a template with its own value; a short block.
    CK_ULONG cls = CKO_PRIVATE_KEY;
    Bytes block(224);
    // The count passed with this array decides what is tested: 1 shows the class alone, 2 adds the
    // CKA_VALUE that collides with the unwrapped one.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_VALUE, block.data(), 32}};
    s.mechanism = {CKM_SM2, nullptr, 0};
    EXPECT_EQ(smvc_unwrap_sm2key(&s, block.data(), 224, prv, t, 1, 30), 112u);
    s.mechanism = {CKM_SM2_ENVELOPE, nullptr, 0};
    EXPECT_EQ(smvc_unwrap_sm2key(&s, block.data(), 224, prv, t, 2, 30), 209u);
    EXPECT_EQ(smvc_unwrap_sm2key(&s, block.data(), 223, prv, t, 1, 30), 0x04000007u);
}

// Each derived key is read back from the card and compared with what OpenSSL computes from the
// same inputs. Calls with a wrong mode or length follow, each with its expected code.
TEST_F(SmvcDerive, DerivedKeysEqualOpenSsl)
{
    // PBKDF2 with HMAC-SM3.
    const Bytes salt = pattern(16, 4), password = pattern(12, 8);
    const smvc_pbkdf2_params pbkdf2 {{salt.data(), 16}, 1000, {password.data(), 12}};
    SecretTemplate t(CKK_SM4);
    s.cipher_mode = SMVC_CIPHER_MODE_PBKDF2;
    ASSERT_EQ(smvc_derive_key_rfc2898_pbkd2(&s, &pbkdf2, t.attrs.data(), t.attrs.size(), 16, 20), 0u);
    EXPECT_EQ(toHex(card.value(card.object(20))), toHex(opensslPbkdf2Sm3(password, salt, 1000, 16)));
    // An SM4 key has 16 bytes, so 32 does not fit the template's key type.
    EXPECT_EQ(smvc_derive_key_rfc2898_pbkd2(&s, &pbkdf2, t.attrs.data(), t.attrs.size(), 32, 21),
              0x04000083u);
    // The inputs are those that succeeded above. Only the session's mode differs, which shows that
    // the function checks it.
    s.cipher_mode = 152;
    EXPECT_EQ(smvc_derive_key_rfc2898_pbkd2(&s, &pbkdf2, t.attrs.data(), t.attrs.size(), 16, 21), 112u);

    // SM4-ECB of the data under a key object.
    sc_pkcs15_object *sm4 = card.secretKey(16, CKK_SM4, kSm4Key);
    const Bytes data = pattern(16, 0x61);
    s.direction = SMVC_DIR_ENCRYPT;
    // No length is passed: the data is one 16-byte block, and its encryption without padding is
    // the new key.
    ASSERT_EQ(smvc_derive_key_sm4key_bysm4ecb(&s, sm4, data.data(), t.attrs.data(), t.attrs.size(), 22),
              0u);
    EXPECT_EQ(toHex(card.value(card.object(22))), toHex(opensslSm4("SM4-ECB", true, kSm4Key, {}, data)));

    // The X9.63 KDF with SM3 over the base key's value.
    SecretTemplate hmac(CKK_SM3_HMAC);
    // 16 and 256 are the ends of the accepted range, with 15 and 257 refused below. SM3 gives 32
    // bytes at a time, so 48 also covers a second block of which only half is used. Every round
    // writes to index 23, so the value is read before the next one.
    for (uint32_t len : {16u, 48u, 256u}) {
        ASSERT_EQ(smvc_derive_key_sm3_hmac_key(&s, sm4, len, hmac.attrs.data(), hmac.attrs.size(), 23),
                  0u);
        EXPECT_EQ(toHex(card.value(card.object(23))), toHex(opensslX963KdfSm3(kSm4Key, len)));
    }
    EXPECT_EQ(smvc_derive_key_sm3_hmac_key(&s, sm4, 15, hmac.attrs.data(), hmac.attrs.size(), 24), 7u);
    EXPECT_EQ(smvc_derive_key_sm3_hmac_key(&s, sm4, 257, hmac.attrs.data(), hmac.attrs.size(), 24), 7u);
}

// Both sides of the SM2 key agreement, each with its own static and temporary pairs and IDs,
// derive the same key.
TEST_F(SmvcDerive, BothAgreementSidesAgree)
{
    sc_pkcs15_object *objs[8];
    for (uint32_t i = 0; i < 4; ++i) {
        const Sm2Keys k = opensslSm2Generate();
        // Private keys land at even positions and public keys at odd ones, on the card at 16 to
        // 23. For i = 2 these are `objs[4]` and `objs[5]` at 20 and 21.
        objs[2 * i] = card.privateKey(16 + 2 * i, k.privateKey, k.publicKey);
        objs[2 * i + 1] = card.publicKey(17 + 2 * i, k.publicKey);
        ASSERT_TRUE(objs[2 * i] && objs[2 * i + 1]);
    }
    // Pairs: A static 0/1, A temporary 2/3, B static 4/5, B temporary 6/7.
    const std::string idA = "alice@example", idB;   // B uses the default ID
    const smvc_bytes a {reinterpret_cast<const uint8_t *>(idA.data()), uint32_t(idA.size())};
    const smvc_bytes b {nullptr, 0};
    // After the flag come the side's own public keys, static then temporary, its own private keys
    // in the same order, the other side's public keys, its own ID and the other's ID.
    const smvc_agreement_params sideA {1, objs[1], objs[3], objs[0], objs[2], objs[5], objs[7], a, b};
    // The mirror image of side A: the flag is 0, and own and foreign keys and IDs change places.
    // Swapping only some of them would give different keys.
    const smvc_agreement_params sideB {0, objs[5], objs[7], objs[4], objs[6], objs[1], objs[3], b, a};
    SecretTemplate t(CKK_SM4);
    ASSERT_EQ(smvc_derive_key_sm2_agreement(&s, &sideA, t.attrs.data(), t.attrs.size(), 16, 30), 0u);
    ASSERT_EQ(smvc_derive_key_sm2_agreement(&s, &sideB, t.attrs.data(), t.attrs.size(), 16, 31), 0u);
    const Bytes keyA = card.value(card.object(30));
    // Without this check, two empty values would also compare equal.
    EXPECT_EQ(keyA.size(), 16u);
    EXPECT_EQ(toHex(keyA), toHex(card.value(card.object(31))));
    EXPECT_EQ(smvc_derive_key_sm2_agreement(&s, &sideA, t.attrs.data(), t.attrs.size(), 32, 32),
              0x04000007u);
}

// The keys sit at 1 to 4 because the exchange takes the index of a session key, and 16 is already
// refused there.
TEST_F(SmvcDerive, SessionKeysOfTheExchange)
{
    // XOR of two session keys: equal inputs give zeros; others their XOR, the upper half out.
    const Bytes x = pattern(32, 1), y = pattern(32, 2);
    sc_pkcs15_object *local = card.secretKey(1, CKK_SM3_HMAC, x);
    // A second object with the same value, not the same object passed twice.
    sc_pkcs15_object *same = card.secretKey(2, CKK_SM3_HMAC, x);
    sc_pkcs15_object *remote = card.secretKey(3, CKK_SM3_HMAC, y);
    sc_pkcs15_object *shortKey = card.secretKey(4, CKK_SM4, kSm4Key);
    SecretTemplate t(CKK_SM3_HMAC);
    uint16_t access[P15_ACCESS_VALUES];
    smvc_access_set(1, false, access);
    uint8_t half[16];
    uint32_t halfLen = 0;
    ASSERT_EQ(smvc_derive_sess_key(&s, local, same, t.attrs.data(), t.attrs.size(), 5, half,
                                   &halfLen, access),
              0u);
    EXPECT_EQ(toHex(card.value(card.object(5))), toHex(Bytes(32, 0)));
    // Using the reported length also checks it: a `halfLen` left at 0 would give an empty string.
    EXPECT_EQ(toHex(half, halfLen), toHex(Bytes(16, 0)));
    ASSERT_EQ(smvc_derive_sess_key(&s, local, remote, t.attrs.data(), t.attrs.size(), 6, half,
                                   &halfLen, access),
              0u);
    Bytes k(32);
    for (size_t i = 0; i < 32; ++i)
        k[i] = x[i] ^ y[i];
    EXPECT_EQ(toHex(card.value(card.object(6))), toHex(k));
    // The object holds all 32 bytes of the XOR; `half` receives bytes 16 to 31.
    EXPECT_EQ(toHex(half, 16), toHex(Bytes(k.begin() + 16, k.end())));
    // A 32-byte key and a 16-byte key cannot be combined.
    EXPECT_EQ(smvc_derive_sess_key(&s, local, shortKey, t.attrs.data(), t.attrs.size(), 7, half,
                                   &halfLen, access),
              0x0400000Eu);

    // The session key encrypted to the trusted peer, which OpenSSL decrypts with the peer's key.
    uint8_t out[SMVC_EXCHANGE_CIPHER_LEN];
    EXPECT_EQ(smvc_get_exchange_sesskey(&s, 16, out), 7u);
    EXPECT_EQ(smvc_get_exchange_sesskey(&s, 1, out), 5u) << "no trusted peer yet";
    const Sm2Keys peer = opensslSm2Generate();
    CK_ULONG cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_SM2;
    CK_BBOOL yes = CK_TRUE;
    std::string id = "tt_hbk_cloud";
    // A copy, because an attribute takes a pointer to non-const data.
    Bytes q = peer.publicKey;
    std::vector<CK_ATTRIBUTE> tt = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                                    {CKA_ID, &id[0], id.size()}, {CKA_VALUE, q.data(), q.size()}};
    smvc_template_access_set(&s, tt.data(), tt.size(), access);
    ASSERT_EQ(smvc_create_object(&s, 100, tt.data(), tt.size(), access), 0u);
    EXPECT_EQ(smvc_get_exchange_sesskey(&s, 1, out), 5u) << "the peer key is not trusted";
    ASSERT_EQ(smvc_delete_object(&s, card.object(100), 1), 0u);
    // The test clears the entry itself, so that it no longer refers to the deleted object when the
    // next search runs.
    card.table().entries[100] = {};
    // The only change from the refused key, so trust alone decides. Appending may move the
    // vector's storage, which is why `tt.data()` is taken again below.
    tt.push_back({CKA_TRUSTED, &yes, 1});
    ASSERT_EQ(smvc_create_object(&s, 101, tt.data(), tt.size(), access), 0u);
    ASSERT_EQ(smvc_get_exchange_sesskey(&s, 1, out), 0u);
    EXPECT_EQ(toHex(opensslSm2Decrypt(peer, Bytes(out, out + 128))), toHex(x));
    // The exchange must release the peer's entry and leave no mode or key index in the session, or
    // later operations would start from its state.
    EXPECT_EQ(card.table().entries[101].busy, 0u);
    EXPECT_EQ(s.cipher_mode, 0u);
    EXPECT_EQ(s.key_index, -1);
    EXPECT_EQ(smvc_get_exchange_sesskey(&s, 4, out), 48u) << "a 16-byte session key";
}

TEST_F(SmvcDerive, ExchangePublicKeyIsFoundByItsLabel)
{
    uint8_t out[64];
    uint32_t len = sizeof(out);
    EXPECT_EQ(smvc_get_exchange_pubkey(&s, out, &len), 6u) << "no public key at all";
    const Bytes other = opensslSm2Generate().publicKey;
    // This label is the beginning of the right one, so a comparison of prefixes would wrongly
    // accept it.
    ASSERT_NE(card.publicKey(16, other, "CKA_ISEXCHANGE"), nullptr);
    EXPECT_EQ(smvc_get_exchange_pubkey(&s, out, &len), 48u) << "only another label";
    const Bytes exchange = opensslSm2Generate().publicKey;
    // 4095 is the last index below the limit of 4096, so a search that stops early would miss this
    // key.
    ASSERT_NE(card.publicKey(4095, exchange, "CKA_ISEXCHANGEKEY"), nullptr);
    ASSERT_EQ(smvc_get_exchange_pubkey(&s, out, &len), 0u);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(toHex(out, 64), toHex(exchange));
}
