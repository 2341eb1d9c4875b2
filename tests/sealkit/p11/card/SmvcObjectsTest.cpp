// The card's object operations on a produced card: the access rules by role, mode and privacy,
// certificates and data without login, forced reads, key-pair generation with its limits, and the
// listing of the card's objects into a slot's object table.
#include "card_status.h"
#include "sealkit_vendor.h"
#include "smvc_card_ops.h"
#include "smvc_crypt.h"
#include "smvc_objects.h"

#include "LoggedInCard.h"
#include "OpenSslSm2.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace sealkit_test;

namespace {

// The numbers serve both as a session's `login_user` and as the creator given to
// `smvc_access_set`.
constexpr uint32_t kSo = 0, kUser = 1, kNobody = SMVC_NOBODY;

class SmvcObjects : public ::testing::Test {
protected:
    LoggedInCard card;
    smvc_session &s = card.session();

    // A data object made by `creator`'s access set (the user is logged in to the card).
    sc_pkcs15_object *dataObject(uint32_t index, uint32_t creator, bool isPrivate)
    {
        CK_ULONG cls = CKO_DATA;
        CK_BBOOL priv = isPrivate ? CK_TRUE : CK_FALSE;
        Bytes value = pattern(20);
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_PRIVATE, &priv, 1},
                            {CKA_VALUE, value.data(), value.size()}};
        uint16_t access[P15_ACCESS_VALUES];
        // The creator's role enters only through this access set. The user stays logged in to the
        // card, so objects of all roles can be made without changing the login.
        smvc_access_set(creator, isPrivate, access);
        // Not fatal, since this function returns a value; callers test the returned pointer before
        // using it.
        EXPECT_EQ(smvc_create_object(&s, index, t, 3, access), 0u);
        return card.object(index);
    }
    uint32_t certificate(uint32_t index, bool modifiable)
    {
        CK_ULONG cls = CKO_CERTIFICATE, type = CKC_X_509;
        CK_BBOOL mod = modifiable ? CK_TRUE : CK_FALSE;
        Bytes value = pattern(300, 7);
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)},
                            {CKA_CERTIFICATE_TYPE, &type, sizeof(type)},
                            {CKA_MODIFIABLE, &mod, 1},
                            {CKA_VALUE, value.data(), value.size()}};
        uint16_t access[P15_ACCESS_VALUES];
        // Follows the session's current role, so the same helper serves tests with and without a
        // login.
        smvc_access_set(s.login_user, false, access);
        return smvc_create_object(&s, index, t, 4, access);
    }
};

bool inList(const sc_pkcs15_object *obj)
{
    // Compares addresses only and never reads through `obj`. Token and session objects are in
    // separate lists, and both must be searched.
    for (const sc_pkcs15_object *list : {p15_smvc_card->p15->token_objects,
                                         p15_smvc_card->p15->session_objects})
        for (const sc_pkcs15_object *o = list; o; o = o->next)
            if (o == obj)
                return true;
    return false;
}

} // namespace

// What each role may do with an object, by the role that created it and its privacy: reads for
// every role unless private, uses for every role, changes for the creating role only.
TEST_F(SmvcObjects, AccessRulesByCreatorRoleModeAndPrivacy)
{
    const uint32_t roles[] = {kSo, kUser, kNobody};
    const uint32_t modes[] = {SMVC_ACCESS_READ, SMVC_ACCESS_MODIFY, SMVC_ACCESS_USE};
    // Three creators, each with a public and a private object, take the indices 16 to 21.
    uint32_t index = 16;
    for (uint32_t creator : roles) {
        for (bool isPrivate : {false, true}) {
            sc_pkcs15_object *obj = dataObject(index++, creator, isPrivate);
            ASSERT_NE(obj, nullptr);
            for (uint32_t role : roles) {
                // Only the role is set, so the answer must come from this session and the object's
                // access values, not from the user logged in to the card.
                smvc_session as {};
                as.login_user = role;
                for (uint32_t mode : modes) {
                    // A private object of kSo asked about by kUser gives no read, no change, but
                    // use. Even the creating role gets no plain read of its own private object.
                    const bool expected = mode == SMVC_ACCESS_READ     ? !isPrivate
                                          : mode == SMVC_ACCESS_MODIFY ? role == creator
                                                                       : true;
                    EXPECT_EQ(smvc_access_granted(&as, obj, mode), expected)
                        << "creator " << creator << " private " << isPrivate << " role " << role
                        << " mode " << mode;
                }
            }
        }
    }
}

TEST_F(SmvcObjects, CertificatesNeedNoLoginAndAnUnmodifiableOneSurvivesDeletion)
{
    // The login ends on the card, and the role in the session is set to match by hand.
    ASSERT_EQ(smvc_logout_all(), 0u);
    s.login_user = kNobody;
    ASSERT_EQ(certificate(16, false), 0u);
    ASSERT_EQ(certificate(17, true), 0u);
    EXPECT_EQ(card.table().entries[16].size, 1707u);
    // The value of CKO_CERTIFICATE.
    EXPECT_EQ(card.table().entries[16].obj_class, 1u);

    CK_ULONG cls = CKO_DATA;
    Bytes value = pattern(8);
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_VALUE, value.data(), 8}};
    uint16_t access[P15_ACCESS_VALUES];
    smvc_access_set(kNobody, false, access);
    // Without a login a data object is refused, although the certificates above were accepted.
    EXPECT_EQ(smvc_create_object(&s, 18, data, 2, access), 27u);
    // Starting one attribute later leaves CKA_VALUE as the whole template.
    EXPECT_EQ(smvc_create_object(&s, 18, data + 1, 1, access), 18u) << "no CKA_CLASS";

    sc_pkcs15_object *locked = card.object(16);
    sc_pkcs15_object *open = card.object(17);
    // Deletion reports success although the object stays. A caller cannot tell the two outcomes
    // apart by the code, so the test looks in the lists.
    EXPECT_EQ(smvc_delete_object(&s, locked, 0), 0u);
    EXPECT_TRUE(inList(locked));
    const size_t before = card.objectCount();
    EXPECT_EQ(smvc_delete_object(&s, open, 0), 0u);
    // The pointer `open` is not used after the deletion; the count shows that the object is gone.
    EXPECT_EQ(card.objectCount(), before - 1);
}

TEST_F(SmvcObjects, PrivateObjectsAreReadOnlyByForce)
{
    CK_ULONG cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_SM4;
    CK_BBOOL yes = CK_TRUE;
    Bytes value = pattern(16);
    std::string label = "hidden";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_PRIVATE, &yes, 1}, {CKA_LABEL, &label[0], label.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    uint16_t access[P15_ACCESS_VALUES];
    // The access values come from the template, here with CKA_PRIVATE set, and from the session's
    // role, the user.
    smvc_template_access_set(&s, t, 5, access);
    ASSERT_EQ(smvc_create_object(&s, 16, t, 5, access), 0u);
    sc_pkcs15_object *key = card.object(16);
    ASSERT_NE(key, nullptr);
    for (uint32_t role : {kSo, kUser, kNobody}) {
        // A copy with another role, so the fixture's own session keeps its login.
        smvc_session as = s;
        as.login_user = role;
        // Starts with no buffer. The refused read is followed by the forced one on the same
        // attribute, which then supplies pointer and length.
        CK_ATTRIBUTE read {CKA_LABEL, nullptr, 0};
        EXPECT_EQ(smvc_read_object(&as, key, 1, &read, 0), 0x0400000Du) << role;
        CK_ATTRIBUTE same {CKA_LABEL, &label[0], label.size()};
        // Only the creating role may change the object. The label is written back unchanged, so
        // the forced read below expects the same text in every round.
        EXPECT_EQ(smvc_update_object(&as, key, 1, &same), role == kUser ? 0u : 0x0400000Du);
        // The last argument forces the read, and then the role no longer matters.
        EXPECT_EQ(smvc_read_object(&as, key, 1, &read, 1), 0u) << role;
        EXPECT_EQ(std::string(static_cast<char *>(read.pValue), read.ulValueLen), label);
    }
    // A public object of the same kind is read without force.
    ASSERT_NE(card.secretKey(17, CKK_SM4, pattern(16)), nullptr);
    CK_ATTRIBUTE read {CKA_LABEL, nullptr, 0};
    EXPECT_EQ(smvc_read_object(&s, card.object(17), 1, &read, 0), 0u);
}

TEST_F(SmvcObjects, KeyPairArgumentsAreCheckedBeforeAnythingIsGenerated)
{
    CK_ULONG cls = CKO_PUBLIC_KEY;
    // 65 entries so that the counts of 65 below stay within the array.
    std::vector<CK_ATTRIBUTE> t(65, CK_ATTRIBUTE {CKA_CLASS, &cls, sizeof(cls)});
    smvc_keypair_alg alg {SC_GEN_ALG_SM2, 0, 256, {}, {}};
    const size_t before = card.objectCount();
    // Each row departs from valid arguments in one place: an index of 4096 for either key, 65
    // attributes for either key, or another algorithm type, which has its own code.
    const struct {
        uint32_t privateIndex, publicIndex;
        unsigned long privateCount, publicCount;
        uint8_t type;
        uint32_t expected;
    } cases[] = {
        {4096, 17, 1, 1, SC_GEN_ALG_SM2, 0x04000007},
        {16, 4096, 1, 1, SC_GEN_ALG_SM2, 0x04000007},
        {16, 17, 65, 1, SC_GEN_ALG_SM2, 0x04000007},
        {16, 17, 1, 65, SC_GEN_ALG_SM2, 0x04000007},
        {16, 17, 1, 1, 2, 0x0400000E},
    };
    for (const auto &c : cases) {
        alg.type = c.type;
        EXPECT_EQ(smvc_generate_keypair(&s, c.privateIndex, t.data(), c.privateCount,
                                        c.publicIndex, t.data(), c.publicCount, &alg),
                  c.expected);
    }
    // Restores the valid type changed by the last row, so that the missing login is the only
    // reason left for the refusal.
    alg.type = SC_GEN_ALG_SM2;
    ASSERT_EQ(smvc_logout_all(), 0u);
    EXPECT_EQ(smvc_generate_keypair(&s, 16, t.data(), 1, 17, t.data(), 1, &alg), 27u);
    // Covers all the refused calls at once: none may leave an object.
    EXPECT_EQ(card.objectCount(), before);
}

// A generated pair: both entries written, and the private key signs what OpenSSL verifies with
// the public key read back.
TEST_F(SmvcObjects, GeneratedKeyPairSignsForItsPublicKey)
{
    CK_ULONG prvClass = CKO_PRIVATE_KEY, pubClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_SM2;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE prv[] = {{CKA_CLASS, &prvClass, sizeof(prvClass)},
                          {CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_SIGN, &yes, 1}};
    CK_ATTRIBUTE pub[] = {{CKA_CLASS, &pubClass, sizeof(pubClass)},
                          {CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_VERIFY, &yes, 1}};
    smvc_keypair_alg alg {SC_GEN_ALG_SM2, 0, 256, {}, {}};
    // The caller fills in the access values for both keys before generating, each from its own
    // template.
    smvc_template_access_set(&s, prv, 3, alg.private_access);
    smvc_template_access_set(&s, pub, 3, alg.public_access);
    ASSERT_EQ(smvc_generate_keypair(&s, 20, prv, 3, 21, pub, 3, &alg), 0u);
    for (uint32_t i : {20u, 21u}) {
        const p11_object_entry &e = card.table().entries[i];
        // Both entries carry their own index as number and 0 as class. Listed entries differ:
        // there the number is one higher and the class is that of the object.
        EXPECT_EQ(e.number, i);
        EXPECT_EQ(e.size, 1729u);
        EXPECT_EQ(e.obj_class, 0u);
        EXPECT_NE(e.object, nullptr);
    }
    // Read back from the card, so the check below covers the stored public key too.
    const Bytes q = card.value(card.object(21));
    ASSERT_EQ(q.size(), 64u);

    const Bytes message = pattern(50, 3);
    // Must stay alive until the last crypt call, as the session's mechanism points to it.
    CK_SM2_PRET_PARAMS params {0, nullptr, 0};
    s.mechanism = {CKM_SM3_SM2_PRET, &params, sizeof(params)};
    s.direction = SMVC_DIR_DIGEST;
    // The public key takes part in the digest pass; the private key then signs the 32-byte result.
    ASSERT_EQ(smvc_compute_crypt_init(&s, card.object(21), 156, 5, {}, {}), 0u);
    uint8_t e[32], sig[64];
    uint32_t len = 32;
    smvc_step st {{}, message.data(), uint32_t(message.size()), e, &len};
    ASSERT_EQ(smvc_compute_crypt(&s, card.object(21), &st, SMVC_STEP_ONESHOT), 0u);
    s.direction = SMVC_DIR_SIGN;
    ASSERT_EQ(smvc_compute_crypt_init(&s, card.object(20), 145, 1, {}, {}), 0u);
    len = 64;
    st = {{}, e, 32, sig, &len};
    ASSERT_EQ(smvc_compute_crypt(&s, card.object(20), &st, SMVC_STEP_ONESHOT), 0u);
    EXPECT_TRUE(opensslSm2Verify(q, message, Bytes(sig, sig + 64)));
}

// A pair whose private key cannot be created leaves no public key behind.
TEST_F(SmvcObjects, FailedPrivateKeyLeavesNoPublicKey)
{
    CK_ULONG prvClass = CKO_PRIVATE_KEY, pubClass = CKO_PUBLIC_KEY;
    // The label of 256 characters makes the private key fail while the public template stays
    // valid, so a public key could have been made.
    std::string longLabel(256, 'x');
    CK_ATTRIBUTE prv[] = {{CKA_CLASS, &prvClass, sizeof(prvClass)},
                          {CKA_LABEL, &longLabel[0], longLabel.size()}};
    CK_ATTRIBUTE pub[] = {{CKA_CLASS, &pubClass, sizeof(pubClass)}};
    smvc_keypair_alg alg {SC_GEN_ALG_SM2, 0, 256, {}, {}};
    smvc_access_set(kUser, false, alg.private_access);
    smvc_access_set(kUser, false, alg.public_access);
    const size_t before = card.objectCount();
    EXPECT_EQ(smvc_generate_keypair(&s, 20, prv, 2, 21, pub, 1, &alg), 0x0300005Bu);
    EXPECT_EQ(card.objectCount(), before);
    // The object count alone would not show an entry still marked as used, so the table is checked
    // as well.
    EXPECT_FALSE(smvc_entry_used(card.table().entries[21]));
}

// Listing fills entries from 16 with every object but the PIN objects, token objects first.
TEST_F(SmvcObjects, ListingFillsTheTableFromSixteen)
{
    // Index 3 lies below 16. The key must still be listed, because listing goes by the card's
    // objects and gives them new places in the fresh table.
    ASSERT_NE(card.secretKey(3, CKK_SM4, pattern(16)), nullptr);
    ASSERT_EQ(certificate(30, true), 0u);
    ASSERT_NE(dataObject(31, kUser, false), nullptr);
    // Zeroed, so every entry starts as unused.
    std::unique_ptr<smvc_object_table> fresh(new smvc_object_table {});
    // Only its address is used, to see that listing copies the table's slot into each entry.
    int marker;
    fresh->slot = &marker;
    ASSERT_EQ(smvc_list_objects(fresh.get()), 0u);

    std::set<const sc_pkcs15_object *> listed;
    uint32_t index = 16;
    // Stops at the first unused entry, so a gap would cut the walk short and fail the comparison
    // of counts at the end.
    for (; index < SMVC_OBJECT_COUNT && smvc_entry_used(fresh->entries[index]); ++index) {
        const p11_object_entry &e = fresh->entries[index];
        // One more than the position: entry 16 has number 17.
        EXPECT_EQ(e.number, index + 1);
        EXPECT_EQ(e.size, 394u);
        EXPECT_EQ(e.slot, &marker);
        const uint32_t type = p15_get_u32(e.object->common);
        EXPECT_NE(type & 0xF00, 0x600u) << "PIN objects are not listed";
        // A start value that differs from the classes expected here, so a lookup that sets nothing
        // would be noticed.
        uint32_t cls = 99;
        EXPECT_EQ(get_p11_obj_class(type, &cls), 0u);
        EXPECT_EQ(e.obj_class, cls);
        // In a set, an object listed twice counts once and cannot make up for a missing one.
        listed.insert(e.object);
    }
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_FALSE(smvc_entry_used(fresh->entries[i]));
    EXPECT_TRUE(listed.count(card.object(3)) && listed.count(card.object(30))
                && listed.count(card.object(31)));
    size_t pins = 0;
    for (const sc_pkcs15_object *o = p15_smvc_card->p15->token_objects; o; o = o->next)
        pins += (p15_get_u32(o->common) & 0xF00) == 0x600;
    // Without a PIN object on the card, the check that PINs are left out would prove nothing.
    EXPECT_GT(pins, 0u);
    EXPECT_EQ(listed.size(), card.objectCount() - pins);
}
