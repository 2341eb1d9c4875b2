// The PKCS#11 object layer through the static library on a produced card: the supported
// attribute types, the access sets by role, creation rules, searches with their saved position
// and CK_ULONG values in either size, attribute reads of sensitive objects, and key generation.
#include "p11_object.h"
#include "p11x_crypt.h"
#include "p11x_slot.h"
#include "sealkit_vendor.h"

#include "CardHarness.h"
#include "OpenSslReference.h"
#include "P11Harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace sealkit_test;

namespace {

// Shared by the templates of all the tests. It is not const because the pValue of a CK_ATTRIBUTE
// is a plain void pointer; pass it only as input, since an attribute read into it would change the
// templates of later tests.
CK_BBOOL yes = CK_TRUE;

} // namespace

// A template holding CKA_MODULUS is refused by every function that takes one.
TEST_F(P11Harness, UnsupportedAttributeIsRefusedEverywhere)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    Bytes modulus = pattern(8);
    // The refused attribute comes second, so t with a count of 2 puts a supported attribute before
    // it, while t + 1 with a count of 1 passes the refused one alone.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_MODULUS, modulus.data(), 8}};
    uint32_t index = 0, other = 0;
    const uint32_t key = secretKey(CKK_SM4, pattern(16));
    CK_MECHANISM gen {CKM_SM4_KEY_GEN, nullptr, 0};
    CK_MECHANISM pair {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    EXPECT_EQ(Sc_CheckTemplatesSurported(t, 2), 0x8000010Bu);
    EXPECT_EQ(object_CreateObject(session, t, 2, &index), 0x8000010Bu);
    EXPECT_EQ(object_FindObjectsInit(session, t, 2), 0x8000010Bu);
    // The key exists and the session is open, so the template is the one thing left to refuse in
    // this read and in the write below.
    EXPECT_EQ(object_ReadObjectSomeAttr(session, key, t + 1, 1), 0x8000010Bu);
    EXPECT_EQ(object_WriteObjectSomeAttr(session, key, t + 1, 1), 0x8000010Bu);
    EXPECT_EQ(object_GenKey(session, &gen, t, 2, &index), 0x8000010Bu);
    // Only the public template is filled; the private one is null with a count of 0.
    EXPECT_EQ(object_GenKeyPair(session, &pair, t + 1, 1, nullptr, 0, &index, &other), 0x8000010Bu);
    // An empty template given as a null pointer passes the check, which is what lets callers leave
    // a template out.
    EXPECT_EQ(Sc_CheckTemplatesSurported(nullptr, 0), CKR_OK);
}

// The access set: reads unless private, uses always, changes for the creating role only; read-only
// sessions of the user or of nobody may not create.
TEST_F(P11Harness, AccessSetsByRoleAndReadOnlySessions)
{
    ASSERT_EQ(openUserSession(-1), CKR_OK);
    // This is the live session record, so the role and state written through it below are what the
    // object layer reads.
    p11_session *s = session_of(session);
    CK_ATTRIBUTE priv {CKA_PRIVATE, &yes, 1};
    const struct {
        uint32_t user;
        CK_STATE state;
        bool isPrivate;
        CK_RV rv;
        // The nine flags are three triples, for the SO, the user and nobody, each in the order
        // read, change, use. For a private object of the user the expected set is 0,0,1 then 0,1,1
        // then 0,0,1: nobody may read it back, the user alone may change it, and all three may use
        // it. The second flag of a triple is set only for the role that creates the object.
        uint16_t acl[9];
    } cases[] = {
        {0, CKS_RW_SO_FUNCTIONS, false, CKR_OK, {1, 1, 1, 1, 0, 1, 1, 0, 1}},
        {1, CKS_RW_USER_FUNCTIONS, false, CKR_OK, {1, 0, 1, 1, 1, 1, 1, 0, 1}},
        {1, CKS_RW_USER_FUNCTIONS, true, CKR_OK, {0, 0, 1, 0, 1, 1, 0, 0, 1}},
        {SMVC_NOBODY, CKS_RW_PUBLIC_SESSION, false, CKR_OK, {1, 0, 1, 1, 0, 1, 1, 1, 1}},
        {1, CKS_RO_USER_FUNCTIONS, false, CKR_SESSION_READ_ONLY, {}},
        {SMVC_NOBODY, CKS_RO_PUBLIC_SESSION, false, CKR_SESSION_READ_ONLY, {}},
    };
    for (const auto &c : cases) {
        // The role and state are forced directly instead of logging in, so one session can stand
        // in for every row, including the read-only ones.
        s->card.login_user = c.user;
        s->info.state = c.state;
        uint16_t acl[9] = {};
        // The bool doubles as the attribute count: a private row passes one attribute, any other
        // row passes a null template with a count of 0.
        ASSERT_EQ(object_SetObjectAcl(session, c.isPrivate ? &priv : nullptr, c.isPrivate, acl),
                  c.rv);
        // Refused rows have no expected flags, so the output array is compared only after success.
        if (c.rv == CKR_OK) {
            EXPECT_EQ(std::memcmp(acl, c.acl, sizeof(acl)), 0) << c.user << " " << c.isPrivate;
        }
    }
}

TEST_F(P11Harness, PrivateDataNeedsTheUserAndStaysHiddenWithoutLogin)
{
    ASSERT_EQ(openUserSession(0), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    std::string label = "secret-notes";
    Bytes value = pattern(24);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, &label[0], label.size()}, {CKA_VALUE, value.data(), 24}};
    uint32_t index = 0;
    // The session was opened for role 0, the SO, and the session is writable, so this refusal
    // comes from CKA_PRIVATE and the role.
    EXPECT_EQ(object_CreateObject(session, t, 4, &index), CKR_ACTION_PROHIBITED) << "the SO";
    ASSERT_EQ(slot_VerifyPIN(session, CKU_USER, reinterpret_cast<const uint8_t *>(kTestUserPin.data()),
                             kTestUserPin.size()),
              CKR_OK);
    // The PIN check and the slot's record of who is logged in are separate steps; creating the
    // private object below follows both.
    slot_SetLoginUser(session_of(session)->slot, 1);
    ASSERT_EQ(object_CreateObject(session, t, 4, &index), CKR_OK) << "the user";

    // The search names the label alone, so only the login state can decide whether the private
    // object turns up.
    CK_ATTRIBUTE byLabel {CKA_LABEL, &label[0], label.size()};
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    ASSERT_EQ(object_FindObjectsInit(session, &byLabel, 1), CKR_OK);
    ASSERT_EQ(object_FindObjects(session, found, 4, &n), CKR_OK);
    ASSERT_EQ(n, 1u);
    // Creation returns a bare index, while a search returns handles with the object bit 0x40000000
    // set, so index 5 would be found as 0x40000005.
    EXPECT_EQ(found[0], index | 0x40000000u);
    // -1 records that nobody is logged in. The session stays open, so the empty result below comes
    // from the lost login alone.
    slot_SetLoginUser(session_of(session)->slot, -1);
    // The first search was not ended with object_FindObjectsFinal; starting again simply replaces
    // it, and n must drop from 1 to 0.
    ASSERT_EQ(object_FindObjectsInit(session, &byLabel, 1), CKR_OK);
    ASSERT_EQ(object_FindObjects(session, found, 4, &n), CKR_OK);
    EXPECT_EQ(n, 0u) << "private objects are not found without login";
    ASSERT_EQ(object_FindObjectsFinal(session), CKR_OK);
    // Once the search has been finished there is no saved position left, and asking for more is an
    // error rather than an empty result.
    EXPECT_EQ(object_FindObjects(session, found, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
}

// Searches continue where they stopped; class values match in 8 and 4 bytes; an empty template
// lists every object.
TEST_F(P11Harness, SearchesResumeAndCompareClassesAsNumbers)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    // The two keys differ in value but share class and type, so a search by class must return
    // both.
    const uint32_t a = secretKey(CKK_SM4, pattern(16, 1));
    const uint32_t b = secretKey(CKK_SM4, pattern(16, 2));
    CK_OBJECT_CLASS cls8 = CKO_SECRET_KEY;
    uint32_t cls4 = CKO_SECRET_KEY;
    // The same class number is passed once in the width of CK_OBJECT_CLASS and once in 4 bytes; a
    // plain byte comparison with one stored width would miss one of them.
    for (CK_ATTRIBUTE t : {CK_ATTRIBUTE {CKA_CLASS, &cls8, sizeof(cls8)},
                           CK_ATTRIBUTE {CKA_CLASS, &cls4, 4}}) {
        ASSERT_EQ(object_FindObjectsInit(session, &t, 1), CKR_OK);
        CK_OBJECT_HANDLE h1 = 0, h2 = 0, h3 = 0;
        CK_ULONG n1 = 0, n2 = 0, n3 = 0;
        // Each call has room for one handle, so the search must save its position between calls.
        // The counts run 1, 1, 0, which makes the sum of 2 below; a search that started over would
        // return the first key again.
        ASSERT_EQ(object_FindObjects(session, &h1, 1, &n1), CKR_OK);
        ASSERT_EQ(object_FindObjects(session, &h2, 1, &n2), CKR_OK);
        ASSERT_EQ(object_FindObjects(session, &h3, 1, &n3), CKR_OK);
        EXPECT_EQ(n1 + n2 + n3, 2u);
        // Comparing as sets leaves the order of the results open, and a key returned twice would
        // shrink the set and fail.
        EXPECT_EQ(std::set<CK_OBJECT_HANDLE>({h1, h2}),
                  std::set<CK_OBJECT_HANDLE>({a | 0x40000000u, b | 0x40000000u}));
    }
    ASSERT_EQ(object_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE all[64];
    CK_ULONG n = 0;
    ASSERT_EQ(object_FindObjects(session, all, 64, &n), CKR_OK);
    // Only a lower bound is checked, because the card may hold objects besides the two keys made
    // here.
    EXPECT_GE(n, 2u);

    // The class reads back in sizeof(CK_ULONG) bytes.
    CK_OBJECT_CLASS read = 0;
    CK_ULONG valueLen = 0;
    CK_ATTRIBUTE q[] = {{CKA_CLASS, &read, sizeof(read)},
                        {CKA_VENDOR_VALUE_LEN, &valueLen, sizeof(valueLen)}};
    // Reads take the bare index as creation returned it, without the object bit that the searches
    // add.
    ASSERT_EQ(object_ReadObjectSomeAttr(session, a, q, 2), CKR_OK);
    EXPECT_EQ(q[0].ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(read, CKO_SECRET_KEY);
    EXPECT_EQ(valueLen, 16u);
}

// A data object's application and every object's label are kept in zero-padded fields: a
// value with inner zero bytes reads back whole (only trailing zeros are padding), and a search
// finds it by that value (padding included or not), never by the part before a zero.
TEST_F(P11Harness, PaddedFieldsKeepInnerZeroBytes)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    Bytes value = pattern(4);
    // The strings are taken by value because a template needs a writable address, and
    // &application[0] on a const string would not give one.
    auto make = [&](std::string application, std::string label) {
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, 1},
                            {CKA_APPLICATION, &application[0], application.size()},
                            {CKA_LABEL, &label[0], label.size()}, {CKA_VALUE, value.data(), value.size()}};
        uint32_t index = 0;
        // EXPECT is needed here: a failing ASSERT returns without a value, which does not compile
        // in a lambda that returns a handle.
        EXPECT_EQ(object_CreateObject(session, t, 5, &index), CKR_OK);
        return index | 0x40000000u;
    };
    // The explicit lengths keep the inner zeros, since building a string from the literal alone
    // would stop at the first one. The application is 3 + 1 + 9 = 13 bytes.
    const CK_OBJECT_HANDLE owned = make(std::string("APP\0container", 13), std::string("\x01\0\0\0\x01\0\0\0", 8));
    // This application equals the part of the other one before its zero, so a comparison that
    // stopped at a zero byte would mix the two objects up.
    const CK_OBJECT_HANDLE plain = make("APP", "plain");

    const struct {
        CK_ATTRIBUTE_TYPE type;
        std::string expected;
    } reads[] = {
        {CKA_APPLICATION, std::string("APP\0container", 13)},
        {CKA_LABEL, std::string("\x01\0\0\0\x01", 5)},  // the trailing zeros are padding
    };
    for (const auto &r : reads) {
        // A null pValue asks for the length only, so the size can be checked before any bytes are
        // copied.
        CK_ATTRIBUTE length {r.type, nullptr, 0};
        // The mask strips the object bit that make() added, because the read takes an index.
        ASSERT_EQ(object_ReadObjectSomeAttr(session, owned & 0xFFFFu, &length, 1), CKR_OK);
        EXPECT_EQ(length.ulValueLen, r.expected.size()) << r.type;
        char buffer[32] = {};
        CK_ATTRIBUTE read {r.type, buffer, sizeof(buffer)};
        ASSERT_EQ(object_ReadObjectSomeAttr(session, owned & 0xFFFFu, &read, 1), CKR_OK);
        // The buffer is larger than either value, so the returned length must shrink to the real
        // one: 13 for the application, and 5 for the label that was stored from 8 bytes.
        EXPECT_EQ(std::string(buffer, read.ulValueLen), r.expected) << r.type;
    }

    // Trailing zeros in the searched value are ignored, so "APP" plus one zero still means "APP"
    // and finds only the plain object. Any other difference counts: "APP\0cont" is a mere prefix,
    // and in the 15-byte value ending in x the last zero is no longer trailing, so both find
    // nothing. A value of 256 zeros matches neither object.
    const struct {
        CK_ATTRIBUTE_TYPE type;
        std::string search;
        std::set<CK_OBJECT_HANDLE> found;
    } searches[] = {
        {CKA_APPLICATION, std::string("APP\0container", 13), {owned}},
        {CKA_APPLICATION, std::string("APP\0container\0\0", 15), {owned}},
        {CKA_APPLICATION, "APP", {plain}},
        {CKA_APPLICATION, std::string("APP\0", 4), {plain}},
        {CKA_APPLICATION, std::string("APP\0cont", 8), {}},
        {CKA_APPLICATION, std::string("APP\0container\0x", 15), {}},
        {CKA_APPLICATION, std::string(256, '\0'), {}},
        {CKA_LABEL, std::string("\x01\0\0\0\x01\0\0\0", 8), {owned}},
        {CKA_LABEL, "\x01", {}},
        {CKA_LABEL, "plain", {plain}},
    };
    for (const auto &s : searches) {
        std::string search = s.search;
        // The class is part of each search so that keys or other objects with a similar label
        // cannot enter the result.
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {s.type, &search[0], search.size()}};
        ASSERT_EQ(object_FindObjectsInit(session, t, 2), CKR_OK);
        CK_OBJECT_HANDLE found[8];
        CK_ULONG n = 0;
        ASSERT_EQ(object_FindObjects(session, found, 8, &n), CKR_OK);
        // An empty expected set also requires n to be 0, since the set is built from exactly the n
        // handles returned.
        EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(found, found + n), s.found) << s.type << " " << search.size();
    }
}

TEST_F(P11Harness, SensitiveObjectsAnswerNoAttribute)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_SM4;
    std::string label = "guarded";
    Bytes value = pattern(16);
    // CKA_SENSITIVE is the attribute that matters here; the label is set so that there is a
    // harmless attribute to ask for.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_SENSITIVE, &yes, 1}, {CKA_LABEL, &label[0], label.size()},
                        {CKA_VALUE, value.data(), 16}};
    uint32_t index = 0;
    ASSERT_EQ(object_CreateObject(session, t, 5, &index), CKR_OK);
    char buffer[32];
    CK_ATTRIBUTE q {CKA_LABEL, buffer, sizeof(buffer)};
    // Even the label is refused: sensitivity closes the object to attribute reads as a whole, not
    // just its value.
    EXPECT_EQ(object_ReadObjectSomeAttr(session, index, &q, 1), CKR_ATTRIBUTE_SENSITIVE);
    // The length is overwritten with the unavailable marker, so a caller must check it before
    // using it as a size.
    EXPECT_EQ(q.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST_F(P11Harness, KeyGenerationRules)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)}};
    CK_MECHANISM zucGen {CKM_ZUC_KEY_GEN, nullptr, 0}, sm4Gen {CKM_SM4_KEY_GEN, nullptr, 0};
    uint32_t index = 0;
    // The template asks for an SM4 key, so a generator for another key type does not fit it.
    EXPECT_EQ(object_GenKey(session, &zucGen, t, 2, &index), CKR_MECHANISM_INVALID);
    // Starting at t + 1 drops the class and keeps the key type, and the class is required even
    // though the mechanism implies it.
    EXPECT_EQ(object_GenKey(session, &sm4Gen, t + 1, 1, &index), CKR_TEMPLATE_INCOMPLETE);
    ASSERT_EQ(object_GenKey(session, &sm4Gen, t, 2, &index), CKR_OK);
    // A generated key is local, which makes it sensitive: its value is seen through the card.
    p11_info info;
    // object_ReadObject fills the whole attribute record of the key, whereas
    // object_ReadObjectSomeAttr refuses the same key further down. The length can therefore be
    // checked without reading the value.
    ASSERT_EQ(object_ReadObject(session, int32_t(index), &info), CKR_OK);
    CK_ULONG len = 0;
    // The value length sits at position 26 of the record; the type check after the copy guards
    // that position, so a change in the attribute order shows up there.
    std::memcpy(&len, info.attrs[26].pValue, sizeof(len));
    EXPECT_EQ(info.attrs[26].type, CKA_VENDOR_VALUE_LEN);
    EXPECT_EQ(len, 16u);
    char label[8];
    CK_ATTRIBUTE q {CKA_LABEL, label, sizeof(label)};
    // The template never asked for a sensitive key; being generated on the card is enough for even
    // the label to be refused.
    EXPECT_EQ(object_ReadObjectSomeAttr(session, index, &q, 1), CKR_ATTRIBUTE_SENSITIVE);

    // Key pairs whose usages disagree, or with CKA_LOCAL false.
    CK_MECHANISM pair {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE encrypt {CKA_ENCRYPT, &yes, 1}, verify {CKA_VERIFY, &yes, 1},
        sign {CKA_SIGN, &yes, 1}, notLocal {CKA_LOCAL, &no, 1};
    uint32_t pub = 0, prv = 0;
    // An encrypting public key needs a private half with the matching usage, and the private
    // template is empty.
    EXPECT_EQ(object_GenKeyPair(session, &pair, &encrypt, 1, nullptr, 0, &pub, &prv),
              CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(object_GenKeyPair(session, &pair, nullptr, 0, &sign, 1, &pub, &prv),
              CKR_TEMPLATE_INCONSISTENT);
    // The private template has CKA_LOCAL but no CKA_SIGN, so the usage mismatch is what gets
    // reported. Once the usages agree, as in the next call, the same CKA_LOCAL false gives
    // CKR_ATTRIBUTE_TYPE_INVALID instead.
    EXPECT_EQ(object_GenKeyPair(session, &pair, &verify, 1, &notLocal, 1, &pub, &prv),
              CKR_TEMPLATE_INCONSISTENT);
    CK_ATTRIBUTE signLocal[] = {sign, notLocal};
    EXPECT_EQ(object_GenKeyPair(session, &pair, &verify, 1, signLocal, 2, &pub, &prv),
              CKR_ATTRIBUTE_TYPE_INVALID);
    // The templates are the ones that succeed below; only the mechanism, which makes a single
    // secret key, is wrong.
    EXPECT_EQ(object_GenKeyPair(session, &sm4Gen, &verify, 1, &sign, 1, &pub, &prv),
              CKR_FUNCTION_NOT_SUPPORTED);
    ASSERT_EQ(object_GenKeyPair(session, &pair, &verify, 1, &sign, 1, &pub, &prv), CKR_OK);
    // The halves take neighbouring places with the private key first, so a private key at 6 would
    // have its public key at 7.
    EXPECT_EQ(pub, prv + 1);
    EXPECT_LE(pub, 1023u);
}

// Session objects go with their session; token objects stay and lose their owner.
TEST_F(P11Harness, ClosingASessionReleasesItsSessionObjects)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    // The second session stays open while the first is closed and reopened. Under PKCS#11 the
    // login ends with the last session of a token, and this session also deletes the stored object
    // at the end.
    uint32_t keeper = 0;
    ASSERT_EQ(slot_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, &keeper), CKR_OK);
    const uint32_t temporary = secretKey(CKK_SM4, pattern(16));
    CK_OBJECT_CLASS cls = CKO_DATA;
    Bytes value = pattern(9);
    // CKA_TOKEN is what separates this object from the key above, which is made by the same
    // session but goes away with it.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_TOKEN, &yes, 1},
                        {CKA_VALUE, value.data(), 9}};
    uint32_t stored = 0;
    ASSERT_EQ(object_CreateObject(session, t, 3, &stored), CKR_OK);
    ASSERT_EQ(slot_CloseSession(session), CKR_OK);
    // A session whose only objects are a generated pair.
    ASSERT_EQ(slot_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, &session), CKR_OK);
    // A pair fills two entries at once, so closing must release both halves even when the session
    // created nothing else.
    CK_MECHANISM pair {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_ATTRIBUTE verify {CKA_VERIFY, &yes, 1}, sign {CKA_SIGN, &yes, 1};
    uint32_t pub = 0, prv = 0;
    ASSERT_EQ(object_GenKeyPair(session, &pair, &verify, 1, &sign, 1, &pub, &prv), CKR_OK);
    ASSERT_EQ(slot_CloseSession(session), CKR_OK);
    // The slot's table is inspected directly, because a search would not show whether an entry was
    // released or merely hidden.
    const p11_slot *slot = slot_of(0);
    for (uint32_t gone : {temporary, pub, prv})
        EXPECT_FALSE(smvc_entry_used(slot->objects.entries[gone])) << gone;
    EXPECT_TRUE(smvc_entry_used(slot->objects.entries[stored]));
    // The creating session is gone, so the entry must not keep pointing at it; 0 stands for no
    // owner.
    EXPECT_EQ(slot->objects.entries[stored].owner, 0u);
    // A session that did not create the object can delete it, and the entry then returns to having
    // no class.
    ASSERT_EQ(object_DeleteObject(keeper, stored, 0), CKR_OK);
    EXPECT_EQ(slot->objects.entries[stored].obj_class, SMVC_NO_CLASS);
}

// Each derivation with its parameter structure; handles inside a parameter must carry the
// object bit; the new key's template is checked first.
TEST_F(P11Harness, DerivationsTakeTheirStructures)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    const uint32_t base = secretKey(CKK_SM4, pattern(16, 7));
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4, hmac = CKK_SM3_HMAC;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                        {CKA_LOCAL, &yes, 1}};
    // Same as t but for the HMAC key type, which the SM3-HMAC derivation demands.
    CK_ATTRIBUTE th[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &hmac, sizeof(hmac)},
                         {CKA_LOCAL, &yes, 1}};
    // Derived keys are made with CKA_LOCAL, which makes them sensitive, so their length is taken
    // from the full record instead of an attribute read.
    const auto valueLen = [&](uint32_t index) {
        p11_info info;
        EXPECT_EQ(object_ReadObject(session, int32_t(index), &info), CKR_OK);
        CK_ULONG len = 0;
        std::memcpy(&len, info.attrs[26].pValue, sizeof(len));
        return len;
    };
    uint32_t out = 0;

    Bytes salt = pattern(16, 1), password = pattern(10, 2);
    CK_PBKDF2_SM3_PARAMS pbkdf2 {salt.data(), 16, 100, password.data(), 10};
    CK_MECHANISM m {CKM_PBKDF2_SM3, &pbkdf2, sizeof(pbkdf2)};
    // The base key is 0 because the password travels inside the parameter; passing a real base key
    // as well is refused just below.
    ASSERT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_OK);
    EXPECT_EQ(valueLen(out), 16u);
    EXPECT_EQ(object_DeriveKey(session, &m, base | P11_OBJECT_BIT, t, 3, &out), CKR_ARGUMENTS_BAD);
    // The parameter length must be exactly that of the structure, so one byte less is already an
    // error.
    m.ulParameterLen = sizeof(pbkdf2) - 1;
    EXPECT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_ARGUMENTS_BAD);

    CK_SM4_ECB_DERIVE_PARAMS ecb {{}, base | P11_OBJECT_BIT};
    m = {CKM_SM4_ECB_DERIVE, &ecb, sizeof(ecb)};
    ASSERT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_OK);
    EXPECT_EQ(valueLen(out), 16u);
    // A bare index is not a handle and fails as CKR_OBJECT_HANDLE_INVALID. With the bit set but no
    // key behind it, as with 4000 below, the error is CKR_KEY_HANDLE_INVALID instead.
    ecb.hKey = base;
    EXPECT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_OBJECT_HANDLE_INVALID);
    ecb.hKey = 4000 | P11_OBJECT_BIT;
    EXPECT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_KEY_HANDLE_INVALID);

    CK_SM3_HMAC_KEY_DERIVE_PARAMS kdf {base | P11_OBJECT_BIT, 48};
    // The same parameter is used with both templates, so the key type alone decides between the
    // refusal and the success.
    m = {CKM_SM3_HMAC_KEY_DERIVE, &kdf, sizeof(kdf)};
    EXPECT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_FUNCTION_NOT_SUPPORTED)
        << "only the HMAC key type";
    ASSERT_EQ(object_DeriveKey(session, &m, 0, th, 3, &out), CKR_OK);
    // The template gives no length: the 48 bytes come from the parameter.
    EXPECT_EQ(valueLen(out), 48u);
    kdf.ulLength = 15;
    EXPECT_EQ(object_DeriveKey(session, &m, 0, th, 3, &out), CKR_ARGUMENTS_BAD);

    // Agreement: both sides from two pairs each.
    uint32_t pub[4], prv[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(keyPair(&pub[i], &prv[i]), CKR_OK);
    const auto h = [](uint32_t i) { return CK_OBJECT_HANDLE(i | P11_OBJECT_BIT); };
    // Pairs 0 and 1 belong to side a, pairs 2 and 3 to side b. Each side names its own keys and
    // the other side's public ones, with its two private keys last.
    CK_SM2_AGREEMENT_PARAMS a {1, h(pub[0]), h(pub[2]), h(pub[1]), nullptr, 0, h(pub[3]),
                               nullptr, 0, h(prv[0]), h(prv[1])};
    // The mirror of a: own and peer keys change places and the leading flag is 0 instead of 1.
    // Both sides must take opposite roles to reach the same key.
    CK_SM2_AGREEMENT_PARAMS b {0, h(pub[2]), h(pub[0]), h(pub[3]), nullptr, 0, h(pub[1]),
                               nullptr, 0, h(prv[2]), h(prv[3])};
    uint32_t ka = 0, kb = 0;
    m = {CKM_SM2_KEY_AGREEMENT, &a, sizeof(a)};
    ASSERT_EQ(object_DeriveKey(session, &m, 0, t, 3, &ka), CKR_OK);
    m.pParameter = &b;
    ASSERT_EQ(object_DeriveKey(session, &m, 0, t, 3, &kb), CKR_OK);
    const p11_slot *slot = slot_of(0);
    Bytes va(16), vb(16);
    CK_ATTRIBUTE qa {CKA_VALUE, va.data(), 16}, qb {CKA_VALUE, vb.data(), 16};
    // The agreed keys are sensitive, so their values are fetched from the card layer below the
    // object layer, which would refuse the read.
    ASSERT_EQ(smvc_read_object(&session_of(session)->card, slot->objects.entries[ka].object, 1,
                               &qa, 1),
              0u);
    ASSERT_EQ(smvc_read_object(&session_of(session)->card, slot->objects.entries[kb].object, 1,
                               &qb, 1),
              0u);
    EXPECT_EQ(va, vb);
    // One private key loses its object bit while the other handles stay valid, so every handle in
    // the structure has to be checked, not only the first.
    a.hOwnPrivate = prv[0];
    m.pParameter = &a;
    EXPECT_EQ(object_DeriveKey(session, &m, 0, t, 3, &out), CKR_OBJECT_HANDLE_INVALID);

    CK_ATTRIBUTE noLocal[] = {t[0], t[1]};
    // The mechanism still carries the bad handle from the step before, yet the missing CKA_LOCAL
    // is reported: the template is checked ahead of the parameter.
    EXPECT_EQ(object_DeriveKey(session, &m, 0, noLocal, 2, &out), CKR_TEMPLATE_INCOMPLETE);
    CK_MECHANISM other {CKM_SM4_ECB, nullptr, 0};
    EXPECT_EQ(object_DeriveKey(session, &other, 0, t, 3, &out), CKR_FUNCTION_NOT_SUPPORTED);
}

// Which keys may wrap which, and a round trip through SM4-ECB.
TEST_F(P11Harness, WrapAndUnwrapFollowTheClassRules)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4;
    CK_BBOOL no = CK_FALSE;
    Bytes wrappingValue = pattern(16, 1), secretValue = pattern(16, 2);
    // The wrapping key needs both usages, CKA_WRAP for the way out and CKA_UNWRAP for the way
    // back.
    CK_ATTRIBUTE wrappingT[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                                {CKA_WRAP, &yes, 1}, {CKA_UNWRAP, &yes, 1},
                                {CKA_VALUE, wrappingValue.data(), 16}};
    // The secret must be extractable to leave the card wrapped, and it turns CKA_WRAP_WITH_TRUSTED
    // off, so an ordinary wrapping key will do.
    CK_ATTRIBUTE secretT[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                              {CKA_EXTRACTABLE, &yes, 1}, {CKA_WRAP_WITH_TRUSTED, &no, 1},
                              {CKA_VALUE, secretValue.data(), 16}};
    uint32_t wrapping = 0, secret = 0, plain = 0;
    ASSERT_EQ(object_CreateObject(session, wrappingT, 5, &wrapping), CKR_OK);
    ASSERT_EQ(object_CreateObject(session, secretT, 5, &secret), CKR_OK);
    plain = secretKey(CKK_SM4, pattern(16, 3));   // not extractable
    uint32_t pub = 0, prv = 0;
    ASSERT_EQ(keyPair(&pub, &prv), CKR_OK);

    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    uint8_t wrapped[64];
    CK_ULONG len = sizeof(wrapped);
    // The key to be wrapped is judged as well as the wrapping key: a public key is no valid target
    // for SM4-ECB wrapping.
    EXPECT_EQ(object_WrapKey(session, &ecb, wrapping, pub, wrapped, &len), CKR_WRAPPED_KEY_INVALID);
    EXPECT_EQ(object_WrapKey(session, &ecb, wrapping, plain, wrapped, &len), CKR_KEY_UNEXTRACTABLE);
    EXPECT_EQ(object_WrapKey(session, &ecb, plain, secret, wrapped, &len), CKR_KEY_NOT_WRAPPABLE)
        << "no CKA_WRAP";
    CK_MECHANISM md {CKM_SM3, nullptr, 0};
    EXPECT_EQ(object_WrapKey(session, &md, wrapping, secret, wrapped, &len), CKR_MECHANISM_INVALID);
    // One byte short of the 16-byte SM4 block, so it cannot serve as an IV.
    Bytes iv(15);
    CK_MECHANISM shortCbc {CKM_SM4_CBC, iv.data(), 15};
    EXPECT_EQ(object_WrapKey(session, &shortCbc, wrapping, secret, wrapped, &len),
              CKR_MECHANISM_PARAM_INVALID);
    CK_MECHANISM withKey {CKM_SM2_WRAP_WITH_KEY, iv.data(), 15};
    EXPECT_EQ(object_WrapKey(session, &withKey, 0, secret, wrapped, &len),
              CKR_MECHANISM_PARAM_INVALID);

    // With a null output the call only reports the size, so a starting length of 0 is no error.
    // The 16-byte secret takes 32 bytes wrapped, two SM4 blocks, and the real call must give the
    // same figure.
    len = 0;
    ASSERT_EQ(object_WrapKey(session, &ecb, wrapping, secret, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(object_WrapKey(session, &ecb, wrapping, secret, wrapped, &len), CKR_OK);
    ASSERT_EQ(len, 32u);

    // No value and no CKA_LOCAL: the value comes from the wrapped bytes, and the key stays
    // readable for the comparison at the end.
    CK_ATTRIBUTE backT[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                            {CKA_EXTRACTABLE, &yes, 1}};
    uint32_t back = 0;
    CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE wrongClass[] = {{CKA_CLASS, &pubClass, sizeof(pubClass)}};
    // Unwrapping with SM4-ECB yields a secret key here, so a template that asks for a public key
    // is refused.
    EXPECT_EQ(object_UnwrapKey(session, &ecb, wrapping, wrapped, 32, wrongClass, 1, &back),
              CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(object_UnwrapKey(session, &ecb, plain, wrapped, 32, backT, 3, &back),
              CKR_KEY_NOT_WRAPPABLE) << "no CKA_UNWRAP";
    EXPECT_EQ(object_UnwrapKey(session, &md, wrapping, wrapped, 32, backT, 3, &back),
              CKR_MECHANISM_INVALID);
    ASSERT_EQ(object_UnwrapKey(session, &ecb, wrapping, wrapped, 32, backT, 3, &back), CKR_OK);
    Bytes value(16);
    CK_ATTRIBUTE q {CKA_VALUE, value.data(), 16};
    // This read works only because the unwrapped key is not sensitive; the round trip is then
    // checked on the bytes themselves.
    ASSERT_EQ(object_ReadObjectSomeAttr(session, back, &q, 1), CKR_OK);
    EXPECT_EQ(value, secretValue);
}

// A copy carries the source's attributes and value with the template's changes; the refusals of
// private keys, uncopyable objects, another class, CKA_LOCAL and public-key usages.
TEST_F(P11Harness, CopiesKeepTheValueAndFollowTheCopyRules)
{
    ASSERT_EQ(openUserSession(), CKR_OK);
    const Bytes secret = pattern(16, 7);
    const uint32_t key = secretKey(CKK_SM4, secret);
    uint32_t pub = 0, prv = 0;
    ASSERT_EQ(keyPair(&pub, &prv), CKR_OK);

    std::string label = "copied";
    CK_BBOOL no = CK_FALSE;
    // CKA_LOCAL comes first so that a count of 1 passes it alone, as the public key copy does.
    CK_ATTRIBUTE changes[] = {{CKA_LOCAL, &yes, 1}, {CKA_LABEL, &label[0], label.size()}};
    uint32_t copy = 0;
    ASSERT_EQ(object_CopyObject(session, key, changes, 2, &copy), CKR_OK);
    EXPECT_NE(copy, key);
    // The copy's CKA_LOCAL makes it sensitive on the card: its value shows in what it encrypts.
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    const Bytes block = pattern(16, 3);
    Bytes sealed(16);
    CK_ULONG len = sealed.size();
    ASSERT_EQ(slot_EncryptInit(session, &ecb, int32_t(copy)), CKR_OK);
    ASSERT_EQ(slot_Encrypt(session, block.data(), 16, sealed.data(), &len), CKR_OK);
    // OpenSSL encrypts the same block with the source's value; equal output shows that the copy
    // holds the same key without reading it.
    EXPECT_EQ(sealed, opensslSm4("SM4-ECB", true, secret, {}, block));

    // Unlike the secret key's copy, this one can still be read although CKA_LOCAL is set, so the
    // points are compared directly.
    ASSERT_EQ(object_CopyObject(session, pub, changes, 1, &copy), CKR_OK);
    Bytes point(64), original(64);
    CK_ATTRIBUTE a {CKA_VALUE, point.data(), 64}, b {CKA_VALUE, original.data(), 64};
    ASSERT_EQ(object_ReadObjectSomeAttr(session, copy, &a, 1), CKR_OK);
    ASSERT_EQ(object_ReadObjectSomeAttr(session, pub, &b, 1), CKR_OK);
    EXPECT_EQ(point, original);

    uint32_t uncopyable = 0;
    CK_ATTRIBUTE off[] = {{CKA_LOCAL, &yes, 1}, {CKA_COPYABLE, &no, 1}};
    // CKA_COPYABLE is turned off on the copy only; the source stays copyable, and the cases below
    // that use it fail for other reasons.
    ASSERT_EQ(object_CopyObject(session, key, off, 2, &uncopyable), CKR_OK);
    CK_OBJECT_CLASS data = CKO_DATA;
    Bytes modulus = pattern(8);
    // Every row but two carries CKA_LOCAL true, so its refusal comes from the source or from the
    // extra attribute. Those two show that CKA_LOCAL is required (label alone gives
    // CKR_TEMPLATE_INCOMPLETE) and must be true (false gives CKR_TEMPLATE_INCONSISTENT). Index
    // 4095 holds no object. The attributes point at the locals above, which must outlive the
    // table.
    const struct {
        uint32_t source;
        std::vector<CK_ATTRIBUTE> tmpl;
        CK_RV rv;
    } cases[] = {
        {prv, {{CKA_LOCAL, &yes, 1}}, CKR_ACTION_PROHIBITED},
        {uncopyable, {{CKA_LOCAL, &yes, 1}}, CKR_ACTION_PROHIBITED},
        {key, {{CKA_LOCAL, &yes, 1}, {CKA_CLASS, &data, sizeof(data)}}, CKR_TEMPLATE_INCONSISTENT},
        {key, {{CKA_LABEL, &label[0], label.size()}}, CKR_TEMPLATE_INCOMPLETE},
        {key, {{CKA_LOCAL, &no, 1}}, CKR_TEMPLATE_INCONSISTENT},
        {pub, {{CKA_LOCAL, &yes, 1}, {CKA_SIGN, &yes, 1}}, CKR_TEMPLATE_INCONSISTENT},
        {key, {{CKA_LOCAL, &yes, 1}, {CKA_MODULUS, modulus.data(), 8}}, 0x8000010Bu},
        {4095, {{CKA_LOCAL, &yes, 1}}, CKR_OBJECT_HANDLE_INVALID},
    };
    for (const auto &c : cases) {
        uint32_t out = 0;
        EXPECT_EQ(object_CopyObject(session, c.source, c.tmpl.data(), c.tmpl.size(), &out), c.rv)
            << "source " << c.source << ", " << c.tmpl.size() << " attributes";
    }
}
