// libsealkit.so through its function list against callers whose lengths and counts do not fit
// their buffers: every refusal carries the PKCS#11 code, and no byte outside what the caller
// offered (nor any byte of a refused output) changes. The buffers are fenced: each is longer
// than the length the module is told, and the tail must keep its fill. Run under valgrind this
// also shows that nothing is read outside the caller's buffers.
#include "CaseDataHome.h"
#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "P11Module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace sealkit_test;

namespace {

constexpr CK_BYTE kFill = 0xA5;
constexpr size_t kFence = 32;
CK_BBOOL yes = CK_TRUE;

// A caller's output buffer of `len` bytes followed by a fence.
struct Fenced {
    explicit Fenced(size_t size) : bytes(size + kFence, kFill), len(size) {}
    CK_BYTE *data() { return bytes.data(); }
    // Every byte from `from` on keeps the fill.
    bool untouchedFrom(size_t from) const
    {
        return std::all_of(bytes.begin() + std::ptrdiff_t(from), bytes.end(),
                           [](CK_BYTE b) { return b == kFill; });
    }
    Bytes bytes;
    CK_ULONG len;
};

Bytes word(uint8_t last)
{
    Bytes w(32, 0);
    w[31] = last;
    return w;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct BadKey {
    const char *name;
    Bytes value;
};

// 64-byte values that are no point of the curve. (0, root of b) is a point; written with
// x + p in place of x it is not a canonical one.
const BadKey kBadPoints[] = {
    {"(0, 0)", Bytes(64, 0)},
    {"(1, 1)", concat(word(1), word(1))},
    {"x = p", fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF"
                      "FD4511E81736A60F07E88A83D6CF5A167FAE6D1A9C9330E76E232E00F5CDC154")},
    {"off the curve", fromHex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                              "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD12")},
};

// 32-byte values outside [1, n-2].
const BadKey kBadScalars[] = {
    {"0", word(0)},
    {"n - 1", fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122")},
    {"n", fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123")},
    {"all ones", Bytes(32, 0xFF)},
};

class HostileCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        ASSERT_EQ(module.produce("card", &slot), CKR_OK);
        ASSERT_EQ(module.openSession(slot, &session), CKR_OK);
    }

    CK_OBJECT_HANDLE sm4Key()
    {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_SM4;
        Bytes value = pattern(16, 3);
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                            {CKA_ENCRYPT, &yes, 1}, {CKA_DECRYPT, &yes, 1},
                            {CKA_WRAP, &yes, 1}, {CKA_UNWRAP, &yes, 1},
                            {CKA_EXTRACTABLE, &yes, 1}, {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(f.C_CreateObject(session, t, std::size(t), &key), CKR_OK);
        return key;
    }

    CaseDataHome dataHome;   // made first: the module reads it
    P11Module module {SEALKIT_LIBRARY_PATH};
    const CK_FUNCTION_LIST &f = module->standard;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

} // namespace

// Every function that writes a result of known size: one byte less than that size is refused
// with CKR_BUFFER_TOO_SMALL, the size is reported, and the buffer keeps every byte.
TEST_F(HostileCalls, ShortOutputBuffersAreRefusedAndLeftAlone)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    const CK_OBJECT_HANDLE key = sm4Key();
    Bytes iv = pattern(16, 4), in = pattern(32, 5);
    CK_MECHANISM sm3 {CKM_SM3, nullptr, 0}, sm2 {CKM_SM2, nullptr, 0},
        cbc {CKM_SM4_CBC, iv.data(), iv.size()}, ecb {CKM_SM4_ECB, nullptr, 0};
    using Init = std::function<CK_RV()>;
    using Step = std::function<CK_RV(CK_BYTE *, CK_ULONG *)>;
    CK_SESSION_HANDLE current = 0;
    const struct {
        const char *name;
        Init init;
        Step step;
        CK_ULONG size;   // SM3: 32; SM2 signature r || s: 64; SM4 without padding: the input
    } rows[] = {
        {"C_Digest", [&] { return f.C_DigestInit(current, &sm3); },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_Digest(current, in.data(), 32, o, l); }, 32},
        {"C_DigestFinal",
         [&] {
             const CK_RV rv = f.C_DigestInit(current, &sm3);
             return rv ? rv : f.C_DigestUpdate(current, in.data(), 32);
         },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_DigestFinal(current, o, l); }, 32},
        {"C_Sign", [&] { return f.C_SignInit(current, &sm2, prv); },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_Sign(current, in.data(), 32, o, l); }, 64},
        {"C_SignFinal",
         [&] {
             const CK_RV rv = f.C_SignInit(current, &sm2, prv);
             return rv ? rv : f.C_SignUpdate(current, in.data(), 32);
         },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_SignFinal(current, o, l); }, 64},
        {"C_Encrypt", [&] { return f.C_EncryptInit(current, &cbc, key); },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_Encrypt(current, in.data(), 32, o, l); }, 32},
        {"C_Decrypt", [&] { return f.C_DecryptInit(current, &ecb, key); },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_Decrypt(current, in.data(), 32, o, l); }, 32},
        {"C_EncryptUpdate", [&] { return f.C_EncryptInit(current, &ecb, key); },
         [&](CK_BYTE *o, CK_ULONG *l) {
             return f.C_EncryptUpdate(current, in.data(), 32, o, l);
         },
         32},
        {"C_DecryptUpdate", [&] { return f.C_DecryptInit(current, &cbc, key); },
         [&](CK_BYTE *o, CK_ULONG *l) {
             return f.C_DecryptUpdate(current, in.data(), 32, o, l);
         },
         32},
        // A 16-byte key padded to whole blocks: 32 bytes.
        {"C_WrapKey", [] { return CKR_OK; },
         [&](CK_BYTE *o, CK_ULONG *l) { return f.C_WrapKey(current, &ecb, key, key, o, l); },
         32},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on a session of its own, so no row inherits an operation; the fixture's
        // session keeps the token's handles valid meanwhile.
        ASSERT_EQ(f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                  &current),
                  CKR_OK);
        ASSERT_EQ(row.init(), CKR_OK);
        Fenced out(row.size - 1);
        CK_ULONG len = out.len;
        EXPECT_EQ(row.step(out.data(), &len), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, row.size);
        EXPECT_TRUE(out.untouchedFrom(0));
        ASSERT_EQ(f.C_CloseSession(current), CKR_OK);
    }
}

// Lists and searches write no more entries than the caller's count.
TEST_F(HostileCalls, ListsStopAtTheCallersCount)
{
    // A second card is made while no session is open.
    ASSERT_EQ(f.C_CloseSession(session), CKR_OK);
    CK_SLOT_ID second = 0;
    ASSERT_EQ(module.produce("card2", &second), CKR_OK);
    ASSERT_EQ(module.openSession(slot, &session), CKR_OK);
    // Too small a list keeps the caller's count, as this module's callers expect.
    CK_SLOT_ID slots[1 + 4];
    std::fill(std::begin(slots), std::end(slots), CK_SLOT_ID(0xA5A5));
    CK_ULONG count = 1;
    EXPECT_EQ(f.C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(std::all_of(std::begin(slots), std::end(slots),
                            [](CK_SLOT_ID s) { return s == 0xA5A5; }));

    CK_MECHANISM_TYPE types[22 + 4];
    std::fill(std::begin(types), std::end(types), CK_MECHANISM_TYPE(0xA5A5));
    count = 22;
    EXPECT_EQ(f.C_GetMechanismList(slot, types, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 22u);
    EXPECT_TRUE(std::all_of(std::begin(types), std::end(types),
                            [](CK_MECHANISM_TYPE t) { return t == 0xA5A5; }));

    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    ASSERT_EQ(f.C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[1 + 4];
    std::fill(std::begin(found), std::end(found), CK_OBJECT_HANDLE(0xA5A5));
    count = 0;
    ASSERT_EQ(f.C_FindObjects(session, found, 1, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(std::all_of(found + 1, std::end(found),
                            [](CK_OBJECT_HANDLE h) { return h == 0xA5A5; }));
    EXPECT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
}

// Random data: a length of 0 is a request for nothing and succeeds without writing; a NULL
// buffer for some bytes and a request above the generator's 0xFFFF bytes are refused untouched.
TEST_F(HostileCalls, RandomLengths)
{
    Fenced out(0);
    EXPECT_EQ(f.C_GenerateRandom(session, out.data(), 0), CKR_OK);
    EXPECT_TRUE(out.untouchedFrom(0));
    EXPECT_EQ(f.C_GenerateRandom(session, nullptr, 8), CKR_ARGUMENTS_BAD);
    Fenced big(0x10000);
    EXPECT_EQ(f.C_GenerateRandom(session, big.data(), big.len), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(big.untouchedFrom(0));
    Fenced some(7);
    ASSERT_EQ(f.C_GenerateRandom(session, some.data(), some.len), CKR_OK);
    EXPECT_TRUE(some.untouchedFrom(7));
    EXPECT_FALSE(some.untouchedFrom(0)) << "seven random bytes all 0xA5";
}

// Mechanism parameters shorter than what the mechanism reads, or missing, are refused at the
// init; the next init of the session is not disturbed.
TEST_F(HostileCalls, MechanismParameterLengths)
{
    const CK_OBJECT_HANDLE key = sm4Key();
    // Exactly as long as the caller says: an overread past it shows under valgrind.
    Bytes bytes = pattern(16, 6);
    CK_SM4_MAC_PARAMS mac {};
    mac.hKey = key;
    const struct {
        const char *name;
        CK_MECHANISM_TYPE mechanism;
        void *parameter;
        CK_ULONG len;
        bool digest;
        CK_RV rv;
    } rows[] = {
        {"SM4-CBC IV of 15 bytes", CKM_SM4_CBC, bytes.data(), 15, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"SM4-CBC without IV", CKM_SM4_CBC, nullptr, 16, false, CKR_MECHANISM_PARAM_INVALID},
        {"SM4-OFB IV of 0 bytes", CKM_SM4_OFB, bytes.data(), 0, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"ZUC IV of 4 bytes", CKM_ZUC_EEA3, bytes.data(), 4, false, CKR_MECHANISM_PARAM_INVALID},
        {"FPE tweak of 6 bytes", CKM_FPE_LONGITUDE, bytes.data(), 6, false,
         CKR_MECHANISM_PARAM_INVALID},
        {"SM4-MAC parameter one byte short", CKM_SM4_MAC, &mac, sizeof(mac) - 1, true,
         CKR_ARGUMENTS_BAD},
        {"SM4-MAC without parameter", CKM_SM4_MAC, nullptr, sizeof(mac), true,
         CKR_ARGUMENTS_BAD},
        {"HMAC-SM3 key handle of 3 bytes", CKM_SM3_HMAC, &mac, 3, true, CKR_ARGUMENTS_BAD},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CK_MECHANISM m {row.mechanism, row.parameter, row.len};
        EXPECT_EQ(row.digest ? f.C_DigestInit(session, &m) : f.C_EncryptInit(session, &m, key),
                  row.rv);
        CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
        ASSERT_EQ(f.C_EncryptInit(session, &ecb, key), CKR_OK) << "the refused init stays";
        CK_BYTE block[16] = {};
        CK_ULONG len = sizeof(block);
        ASSERT_EQ(f.C_Encrypt(session, block, 16, block, &len), CKR_OK);
    }
}

// Attribute values: a buffer shorter than the value is refused with CKR_BUFFER_TOO_SMALL and
// keeps its bytes; a template value whose length does not fit its attribute is refused.
TEST_F(HostileCalls, AttributeLengths)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    CK_UTF8CHAR label[] = "twelve bytes";
    CK_ATTRIBUTE named {CKA_LABEL, label, 12};
    ASSERT_EQ(f.C_SetAttributeValue(session, pub, &named, 1), CKR_OK);

    const struct {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG size;   // the value's length: the label above, x || y, a CK_ULONG
    } reads[] = {{CKA_LABEL, 12}, {CKA_VALUE, 64}, {CKA_CLASS, sizeof(CK_ULONG)}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.type);
        Fenced out(r.size - 1);
        CK_ATTRIBUTE a {r.type, out.data(), out.len};
        EXPECT_EQ(f.C_GetAttributeValue(session, pub, &a, 1), CKR_BUFFER_TOO_SMALL);
        EXPECT_TRUE(out.untouchedFrom(0));
    }

    CK_OBJECT_CLASS data = CKO_DATA;
    Bytes big = pattern(4096, 7);
    const struct {
        const char *name;
        CK_ATTRIBUTE attribute;
        bool changes;   // may be given to C_SetAttributeValue (a class is never changed)
    } writes[] = {
        {"class in 2 bytes", {CKA_CLASS, &data, 2}, false},
        {"label of 4096 bytes", {CKA_LABEL, big.data(), big.size()}, true},
        {"id of 4096 bytes", {CKA_ID, big.data(), big.size()}, true},
        {"label without value", {CKA_LABEL, nullptr, 12}, true},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(w.name);
        CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, 1}, w.attribute, {CKA_CLASS, &data, sizeof(data)}};
        CK_OBJECT_HANDLE made = 0;
        // The class row's own CKA_CLASS comes first and is the one read.
        EXPECT_NE(f.C_CreateObject(session, t, std::size(t), &made), CKR_OK);
        if (w.changes) {
            EXPECT_NE(f.C_SetAttributeValue(session, pub, &t[1], 1), CKR_OK);
        }
        EXPECT_EQ(module.attribute(session, pub, CKA_LABEL), Bytes(label, label + 12));
    }
    CK_ATTRIBUTE search {CKA_LABEL, nullptr, 12};
    EXPECT_EQ(f.C_FindObjectsInit(session, &search, 1), CKR_ATTRIBUTE_VALUE_INVALID);
}

// PINs: lengths out of the token's range are refused with CKR_PIN_LEN_RANGE before anything is
// read, and the user's PIN keeps working.
TEST_F(HostileCalls, PinLengths)
{
    ASSERT_EQ(f.C_Logout(session), CKR_OK);
    CK_BYTE pin[] = "user-pin-3391";
    EXPECT_EQ(f.C_Login(session, CKU_USER, nullptr, 13), CKR_PIN_INVALID);
    EXPECT_EQ(f.C_Login(session, CKU_USER, pin, CK_ULONG(1) << 32 | 13), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(f.C_Login(session, CKU_USER, pin, 13), CKR_OK);
    CK_BYTE fresh[] = "fresh-user-pin";
    EXPECT_EQ(f.C_SetPIN(session, pin, 13, fresh, CK_ULONG(1) << 32 | 14), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(f.C_SetPIN(session, pin, 13, fresh, 0), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(f.C_Logout(session), CKR_OK);
    EXPECT_EQ(f.C_Login(session, CKU_USER, pin, 13), CKR_OK) << "the PIN is unchanged";
}

// The SM2 pair generator makes SM2 keys only: a template naming another key type (or naming
// one unreadably) is inconsistent and nothing is made; naming SM2 or nothing makes SM2 keys.
TEST_F(HostileCalls, KeyPairTemplatesNameOnlySm2)
{
    const auto objects = [&] {
        CK_OBJECT_HANDLE found[64];
        CK_ULONG n = 0;
        EXPECT_EQ(f.C_FindObjectsInit(session, nullptr, 0), CKR_OK);
        EXPECT_EQ(f.C_FindObjects(session, found, 64, &n), CKR_OK);
        EXPECT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
        return n;
    };
    // PKCS#11's key types, and SM2's vendor type.
    constexpr CK_KEY_TYPE kEc = 0x3, kRsa = 0x0, kSm2 = 0x80000001;
    const struct {
        const char *name;
        CK_KEY_TYPE pub, prv;
        CK_ULONG len;   // of each CKA_KEY_TYPE value; 0: not in the templates
        CK_RV rv;
    } rows[] = {
        {"EC both", kEc, kEc, sizeof(CK_KEY_TYPE), CKR_TEMPLATE_INCONSISTENT},
        {"EC public", kEc, kSm2, sizeof(CK_KEY_TYPE), CKR_TEMPLATE_INCONSISTENT},
        {"RSA private", kSm2, kRsa, sizeof(CK_KEY_TYPE), CKR_TEMPLATE_INCONSISTENT},
        {"SM2 in 2 bytes", kSm2, kSm2, 2, CKR_TEMPLATE_INCONSISTENT},
        {"SM2 both", kSm2, kSm2, sizeof(CK_KEY_TYPE), CKR_OK},
        {"none named", 0, 0, 0, CKR_OK},
    };
    CK_MECHANISM gen {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CK_KEY_TYPE pubType = row.pub, prvType = row.prv;
        CK_ATTRIBUTE pt[] = {{CKA_VERIFY, &yes, 1}, {CKA_KEY_TYPE, &pubType, row.len}};
        CK_ATTRIBUTE vt[] = {{CKA_SIGN, &yes, 1}, {CKA_KEY_TYPE, &prvType, row.len}};
        const CK_ULONG count = row.len ? 2 : 1;
        const CK_ULONG before = objects();
        CK_OBJECT_HANDLE pub = 0, prv = 0;
        ASSERT_EQ(f.C_GenerateKeyPair(session, &gen, pt, count, vt, count, &pub, &prv), row.rv);
        if (row.rv != CKR_OK) {
            EXPECT_EQ(objects(), before) << "a refused pair leaves nothing behind";
            continue;
        }
        EXPECT_EQ(objects(), before + 2);
        CK_KEY_TYPE type = 0;
        CK_ATTRIBUTE a {CKA_KEY_TYPE, &type, sizeof(type)};
        ASSERT_EQ(f.C_GetAttributeValue(session, pub, &a, 1), CKR_OK);
        EXPECT_EQ(type, kSm2);
        // The private key is sensitive: a search by type finds it.
        type = kSm2;
        CK_OBJECT_HANDLE found[64];
        CK_ULONG n = 0;
        ASSERT_EQ(f.C_FindObjectsInit(session, &a, 1), CKR_OK);
        ASSERT_EQ(f.C_FindObjects(session, found, 64, &n), CKR_OK);
        ASSERT_EQ(f.C_FindObjectsFinal(session), CKR_OK);
        EXPECT_NE(std::find(found, found + n, prv), found + n);
    }
}

// The vendor command channel: every output shorter than its answer, and every input of the wrong
// length, is refused and the output keeps its bytes.
TEST_F(HostileCalls, VendorCommandLengths)
{
    CK_BYTE pin[] = "user-pin-3391-and-more-than-thirty";
    uint32_t owner = 1;
    CK_BYTE sessionKey = 1;
    const struct {
        const char *name;
        CK_ULONG command;
        void *in;
        CK_ULONG inLen;
        CK_ULONG outLen;
        CK_RV rv;
    } rows[] = {
        {"device serial in 15 bytes", CK_EXTEND_GETDEVINFO, nullptr, 0, 15, CKR_BUFFER_TOO_SMALL},
        {"exchange key in 63 bytes", CK_EXTEND_GETEXCHANGEPUBKEY, nullptr, 0, 63,
         CKR_BUFFER_TOO_SMALL},
        {"session key in 127 bytes", CK_EXTEND_GETEXCHANGESESSKEY, &sessionKey, 1, 127,
         CKR_BUFFER_TOO_SMALL},
        {"status in 3 bytes", CK_EXTEND_GETSTATUS, nullptr, 0, 3, CKR_ARGUMENTS_BAD},
        {"device status in 3 bytes", CK_EXTEND_GETDEVSTATUS, nullptr, 0, 3,
         CKR_BUFFER_TOO_SMALL},
        {"busy flag in 3 bytes", CK_EXTEND_GETBUSY, nullptr, 0, 3, CKR_BUFFER_TOO_SMALL},
        {"PIN tries in 3 bytes", CK_EXTEND_GETPINTIMES, &owner, 4, 3, CKR_ARGUMENTS_BAD},
        {"PIN owner in 3 bytes", CK_EXTEND_GETPINTIMES, &owner, 3, 4, CKR_ARGUMENTS_BAD},
        {"PIN of 31 bytes", CK_EXTEND_VERIFYPIN, pin, 31, 4, CKR_PIN_LEN_RANGE},
        {"PIN of 5 bytes", CK_EXTEND_VERIFYPIN, pin, 5, 4, CKR_PIN_LEN_RANGE},
        {"self-test result in 3 bytes", CK_EXTEND_STARTALGTEST, nullptr, 0, 3,
         CKR_BUFFER_TOO_SMALL},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Fenced out(row.outLen);
        CK_EXTEND_PARAM in {row.command, row.in, row.inLen};
        CK_EXTEND_PARAM answer {0, out.data(), out.len};
        EXPECT_EQ(module->C_CryptoExtend(session, &in, &answer), row.rv);
        EXPECT_TRUE(out.untouchedFrom(0));
    }
}

// Wrapped keys longer than any key this token holds, or shorter than their record, and an SM2
// ciphertext shorter than its C1 and C3 are refused; the encryption step with its own IV writes
// no more than its output length.
TEST_F(HostileCalls, CiphertextAndWrappedKeyLengths)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    CK_MECHANISM sm2 {CKM_SM2, nullptr, 0};
    Bytes cipher = pattern(95, 8);   // C1 (64) || C3 (32) needs 96
    Fenced plain(95);
    CK_ULONG plainLen = plain.len;
    ASSERT_EQ(f.C_DecryptInit(session, &sm2, prv), CKR_OK);
    EXPECT_NE(f.C_Decrypt(session, cipher.data(), cipher.size(), plain.data(), &plainLen), CKR_OK);
    EXPECT_TRUE(plain.untouchedFrom(0));

    const CK_OBJECT_HANDLE key = sm4Key();
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_SM4;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                        {CKA_TOKEN, &yes, 1}};
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    Bytes wrapped = pattern(2048, 9);
    CK_OBJECT_HANDLE made = 0;
    EXPECT_NE(f.C_UnwrapKey(session, &ecb, key, wrapped.data(), wrapped.size(), t, 3, &made),
              CKR_OK);
    EXPECT_NE(f.C_UnwrapKey(session, &ecb, key, wrapped.data(), 15, t, 3, &made), CKR_OK);
    CK_MECHANISM record {CKM_SM2_ENVELOPE_RECORD, nullptr, 0};
    const CK_ULONG shortRecord = sizeof(CK_SM2_ENVELOPE_PARAMS) - 1;
    EXPECT_EQ(f.C_UnwrapKey(session, &record, key, wrapped.data(), shortRecord, t, 3, &made),
              CKR_ARGUMENTS_BAD);

    // The first 16 bytes are the IV, the next 32 the data.
    CK_MECHANISM cbc {CKM_SM4_CBC, wrapped.data(), 16};
    ASSERT_EQ(f.C_EncryptInit(session, &cbc, key), CKR_OK);
    Fenced out(31);
    CK_ULONG len = out.len;
    EXPECT_EQ(module->C_EncryptUpdate_Extend(session, wrapped.data(), 48, out.data(), &len),
              CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    EXPECT_TRUE(out.untouchedFrom(0));
}

// Wrapping, unwrapping and the derivations that encrypt are refused with CKR_OPERATION_ACTIVE
// while the session encrypts, and the encryption goes on with its own key; a derivation that
// runs no cipher is allowed.
TEST_F(HostileCalls, KeyCallsLeaveARunningEncryptionAlone)
{
    const CK_OBJECT_HANDLE key = sm4Key();
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0};
    Bytes block = pattern(16, 1), expected(16), wrapped(64);
    CK_ULONG len = expected.size();
    ASSERT_EQ(f.C_EncryptInit(session, &ecb, key), CKR_OK);
    ASSERT_EQ(f.C_Encrypt(session, block.data(), 16, expected.data(), &len), CKR_OK);
    len = wrapped.size();
    ASSERT_EQ(f.C_WrapKey(session, &ecb, key, key, wrapped.data(), &len), CKR_OK);

    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE sm4 = CKK_SM4, hmac = CKK_SM3_HMAC;
    CK_ATTRIBUTE secret[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &sm4, sizeof(sm4)},
                             {CKA_LOCAL, &yes, 1}};
    CK_ATTRIBUTE hmacKey[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &hmac, sizeof(hmac)},
                              {CKA_LOCAL, &yes, 1}};
    Bytes salt = pattern(16, 2), password = pattern(8, 3);
    CK_PBKDF2_SM3_PARAMS pbkdf2 {salt.data(), salt.size(), 10, password.data(), password.size()};
    CK_SM4_ECB_DERIVE_PARAMS byEcb {};
    byEcb.hKey = key;
    CK_SM3_HMAC_KEY_DERIVE_PARAMS byHmac {key, 32};
    CK_MECHANISM pbkdf2Mech {CKM_PBKDF2_SM3, &pbkdf2, sizeof(pbkdf2)},
        ecbMech {CKM_SM4_ECB_DERIVE, &byEcb, sizeof(byEcb)},
        hmacMech {CKM_SM3_HMAC_KEY_DERIVE, &byHmac, sizeof(byHmac)};
    CK_SESSION_HANDLE current = 0;
    CK_OBJECT_HANDLE made = 0;
    const struct {
        const char *name;
        std::function<CK_RV()> call;
        CK_RV rv;
    } rows[] = {
        {"C_WrapKey",
         [&] {
             CK_ULONG l = wrapped.size();
             return f.C_WrapKey(current, &ecb, key, key, wrapped.data(), &l);
         },
         CKR_OPERATION_ACTIVE},
        {"C_UnwrapKey",
         [&] { return f.C_UnwrapKey(current, &ecb, key, wrapped.data(), 32, secret, 2, &made); },
         CKR_OPERATION_ACTIVE},
        {"PBKDF2", [&] { return f.C_DeriveKey(current, &pbkdf2Mech, 0, secret, 3, &made); },
         CKR_OPERATION_ACTIVE},
        {"SM4-ECB derivation",
         [&] { return f.C_DeriveKey(current, &ecbMech, 0, secret, 3, &made); },
         CKR_OPERATION_ACTIVE},
        {"HMAC key derivation",
         [&] { return f.C_DeriveKey(current, &hmacMech, 0, hmacKey, 3, &made); }, CKR_OK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A session of its own; the fixture's keeps the token's handles valid meanwhile.
        ASSERT_EQ(f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                  &current),
                  CKR_OK);
        ASSERT_EQ(f.C_EncryptInit(current, &ecb, key), CKR_OK);
        EXPECT_EQ(row.call(), row.rv);
        Bytes out(16);
        len = out.size();
        EXPECT_EQ(f.C_Encrypt(current, block.data(), 16, out.data(), &len), CKR_OK);
        EXPECT_EQ(out, expected);
        ASSERT_EQ(f.C_CloseSession(current), CKR_OK);
    }
}

// Public key values that are no point of the curve are refused where a key is created or its
// value set; the stored value stays. A point of the curve is accepted.
TEST_F(HostileCalls, PublicKeyValuesOffTheCurveAreRefused)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    const Bytes point = module.attribute(session, pub, CKA_VALUE);
    const auto create = [&](Bytes value) {
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_KEY_TYPE type = CKK_SM2;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                            {CKA_ENCRYPT, &yes, 1}, {CKA_VERIFY, &yes, 1},
                            {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE made = 0;
        return f.C_CreateObject(session, t, std::size(t), &made);
    };
    ASSERT_EQ(create(point), CKR_OK);
    for (const BadKey &bad : kBadPoints) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(create(bad.value), CKR_ATTRIBUTE_VALUE_INVALID);
        Bytes value = bad.value;
        CK_ATTRIBUTE a {CKA_VALUE, value.data(), value.size()};
        EXPECT_EQ(f.C_SetAttributeValue(session, pub, &a, 1), CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_EQ(module.attribute(session, pub, CKA_VALUE), point);
    }
}

// Private key values outside [1, n-2] are refused where they enter the token: unwrapped with
// SM2, or out of an SM2 envelope (an SM2-wrapped SM4 key, the public key, the private key under
// that SM4 key). A value inside the range is accepted both ways. The wrapping is OpenSSL's.
TEST_F(HostileCalls, PrivateKeyValuesOutsideTheRangeAreRefused)
{
    CK_KEY_TYPE type = CKK_SM2;
    CK_OBJECT_CLASS prvClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE pt[] = {{CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_WRAP, &yes, 1}};
    CK_ATTRIBUTE vt[] = {{CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_UNWRAP, &yes, 1}};
    CK_MECHANISM gen {CKM_SM2_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(f.C_GenerateKeyPair(session, &gen, pt, 2, vt, 2, &pub, &prv), CKR_OK);
    const Bytes point = module.attribute(session, pub, CKA_VALUE);
    CK_ATTRIBUTE target[] = {{CKA_CLASS, &prvClass, sizeof(prvClass)},
                             {CKA_KEY_TYPE, &type, sizeof(type)}, {CKA_DECRYPT, &yes, 1}};
    const auto unwrap = [&](CK_MECHANISM_TYPE mechanism, Bytes wrapped) {
        CK_MECHANISM m {mechanism, nullptr, 0};
        CK_OBJECT_HANDLE made = 0;
        return f.C_UnwrapKey(session, &m, prv, wrapped.data(), wrapped.size(), target,
                             std::size(target), &made);
    };
    const auto envelope = [&](const Bytes &d) {
        const Bytes sm4 = pattern(16, 0x44);
        const Bytes padded = concat(d, Bytes(16, 16));
        return concat(concat(opensslSm2Encrypt(point, sm4), point),
                      opensslSm4("SM4-ECB", true, sm4, {}, padded));
    };
    const Bytes good = fromHex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    EXPECT_EQ(unwrap(CKM_SM2, opensslSm2Encrypt(point, good)), CKR_OK);
    EXPECT_EQ(unwrap(CKM_SM2_ENVELOPE, envelope(good)), CKR_OK);
    for (const BadKey &bad : kBadScalars) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(unwrap(CKM_SM2, opensslSm2Encrypt(point, bad.value)),
                  CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_EQ(unwrap(CKM_SM2_ENVELOPE, envelope(bad.value)), CKR_ATTRIBUTE_VALUE_INVALID);
    }
}

// A single-part step ends its operation whatever its result, a refusal of its arguments too;
// only the length query (a NULL output) keeps it, and a signature's input of the wrong length,
// which is refused before the step. An object's class cannot be changed.
TEST_F(HostileCalls, SingleStepsEndTheirOperationAndClassesStay)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    const CK_OBJECT_HANDLE key = sm4Key();
    CK_MECHANISM ecb {CKM_SM4_ECB, nullptr, 0}, sm2 {CKM_SM2, nullptr, 0}, sm3 {CKM_SM3, nullptr, 0};
    Bytes in = pattern(32, 5), big = pattern(0x8001, 6), out(0x8001 + 96), sig = pattern(64, 7);
    CK_ULONG len = 0;
    const struct {
        const char *name;
        std::function<CK_RV()> init, step;
        CK_RV rv;
        bool keeps;
    } rows[] = {
        {"C_Encrypt of 0x8001 bytes", [&] { return f.C_EncryptInit(session, &sm2, pub); },
         [&] { return f.C_Encrypt(session, big.data(), big.size(), out.data(), &len); },
         CKR_DATA_LEN_RANGE, false},
        {"C_Encrypt without length", [&] { return f.C_EncryptInit(session, &ecb, key); },
         [&] { return f.C_Encrypt(session, in.data(), 32, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false},
        {"C_Encrypt length query", [&] { return f.C_EncryptInit(session, &ecb, key); },
         [&] { return f.C_Encrypt(session, in.data(), 32, nullptr, &len); }, CKR_OK, true},
        {"C_Decrypt without data", [&] { return f.C_DecryptInit(session, &ecb, key); },
         [&] { return f.C_Decrypt(session, nullptr, 32, out.data(), &len); },
         CKR_ARGUMENTS_BAD, false},
        {"C_Decrypt of 0x8001 bytes", [&] { return f.C_DecryptInit(session, &ecb, key); },
         [&] { return f.C_Decrypt(session, big.data(), big.size(), out.data(), &len); },
         CKR_DATA_LEN_RANGE, false},
        {"C_Digest without length", [&] { return f.C_DigestInit(session, &sm3); },
         [&] { return f.C_Digest(session, in.data(), 32, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD, false},
        {"C_Sign without data", [&] { return f.C_SignInit(session, &sm2, prv); },
         [&] { return f.C_Sign(session, nullptr, 32, out.data(), &len); }, CKR_ARGUMENTS_BAD,
         false},
        {"C_Sign of 31 bytes", [&] { return f.C_SignInit(session, &sm2, prv); },
         [&] { return f.C_Sign(session, in.data(), 31, out.data(), &len); },
         CKR_DATA_LEN_RANGE, true},
        {"C_Verify of a 63-byte signature", [&] { return f.C_VerifyInit(session, &sm2, pub); },
         [&] { return f.C_Verify(session, in.data(), 32, sig.data(), 63); },
         CKR_DATA_LEN_RANGE, false},
        {"C_Verify without data", [&] { return f.C_VerifyInit(session, &sm2, pub); },
         [&] { return f.C_Verify(session, nullptr, 32, sig.data(), 64); }, CKR_ARGUMENTS_BAD,
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.init(), CKR_OK);
        len = out.size();
        EXPECT_EQ(row.step(), row.rv);
        // A second init tells whether the operation still runs.
        EXPECT_EQ(row.init(), row.keeps ? CKR_OPERATION_ACTIVE : CKR_OK);
        len = 0;
        f.C_Decrypt(session, nullptr, 0, nullptr, &len);   // ends what still runs
    }

    CK_OBJECT_CLASS data = CKO_DATA;
    CK_ATTRIBUTE toData {CKA_CLASS, &data, sizeof(data)};
    EXPECT_EQ(f.C_SetAttributeValue(session, pub, &toData, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(f.C_SetAttributeValue(session, key, &toData, 1), CKR_ATTRIBUTE_READ_ONLY);
    CK_OBJECT_CLASS cls = 0;
    CK_ATTRIBUTE a {CKA_CLASS, &cls, sizeof(cls)};
    ASSERT_EQ(f.C_GetAttributeValue(session, pub, &a, 1), CKR_OK);
    EXPECT_EQ(cls, CKO_PUBLIC_KEY);
}
