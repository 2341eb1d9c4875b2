// libsealkit.so through its function list: SM4-OFB fed in pieces of any length under both of its
// mechanism codes, and the user ID of the SM2 pretreatment digest at its length limit and past
// it, each checked against OpenSSL.
#include "CaseDataHome.h"
#include "Hex.h"
#include "OpenSslReference.h"
#include "OpenSslSm2.h"
#include "P11Module.h"
#include "StreamPieces.h"

#include <gtest/gtest.h>

using namespace sealkit_test;

namespace {

class P11Algorithms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slot = 0;
        ASSERT_EQ(module.produce("card", &slot), CKR_OK);
        ASSERT_EQ(module.openSession(slot, &session), CKR_OK);
    }

    CaseDataHome dataHome;   // made first: the module reads it
    P11Module module {SEALKIT_LIBRARY_PATH};
    const CK_FUNCTION_LIST &f = module->standard;
    CK_SESSION_HANDLE session = 0;
};

} // namespace

// OFB is a stream: updates that end inside a block (5/11/7/41, 8+8, ...) each give as many bytes
// as they take, the final adds none, and the whole is OpenSSL's SM4-OFB, under both mechanism
// codes and in both directions.
TEST_F(P11Algorithms, Sm4OfbUpdatesOfAnyLengthGiveOpenSslsStream)
{
    const Bytes value = pattern(16, 0x2D);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(module.sm4Key(session, value, &key), CKR_OK);
    Bytes iv = pattern(16, 0x51);
    for (CK_MECHANISM_TYPE mechanism : {CKM_SM4_OFB, CKM_SM4_OFB_2}) {
        CK_MECHANISM m {mechanism, iv.data(), iv.size()};
        for (const std::vector<size_t> &lengths : streamCuts()) {
            const Bytes data = pattern(totalOf(lengths), uint8_t(lengths.front()));
            for (bool encrypt : {true, false}) {
                SCOPED_TRACE(std::to_string(mechanism) + " " + describe(lengths) + (encrypt ? " enc" : " dec"));
                const auto update = encrypt ? f.C_EncryptUpdate : f.C_DecryptUpdate;
                ASSERT_EQ((encrypt ? f.C_EncryptInit : f.C_DecryptInit)(session, &m, key), CKR_OK);
                const Bytes out = runStream(data, lengths, [&](const uint8_t *in, size_t len, uint8_t *o, size_t *produced) {
                    CK_ULONG room = len;
                    const CK_RV rv = update(session, const_cast<CK_BYTE *>(in), len, o, &room);
                    *produced = room;
                    return rv;
                });
                EXPECT_EQ(toHex(out), toHex(opensslSm4("SM4-OFB", encrypt, value, iv, data)));
                Bytes tail(16, 0xEE);
                CK_ULONG len = tail.size();
                ASSERT_EQ((encrypt ? f.C_EncryptFinal : f.C_DecryptFinal)(session, tail.data(), &len), CKR_OK);
                EXPECT_EQ(len, 0u);
            }
        }
    }
}

// ENTL states the user ID's length in bits in 16 bits: an ID of 8191 bytes is hashed into Z as an
// independent SM3 computation does, a longer one is refused at C_DigestInit with
// CKR_MECHANISM_PARAM_INVALID (never cut, never replaced by the default ID), and the refusal
// starts nothing.
TEST_F(P11Algorithms, Sm2PretreatmentUserIdsPastEntlAreRefused)
{
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(module.keyPair(session, &pub, &prv), CKR_OK);
    const Bytes point = module.attribute(session, pub, CKA_VALUE);
    ASSERT_EQ(point.size(), 64u);
    Bytes id = pattern(65536, 0x20);
    const Bytes message = pattern(90, 0x21);
    const struct {
        CK_ULONG length;
        CK_RV rv;
    } cases[] = {{8191, CKR_OK},
                 {8192, CKR_MECHANISM_PARAM_INVALID},
                 {65535, CKR_MECHANISM_PARAM_INVALID},
                 {65536, CKR_MECHANISM_PARAM_INVALID},
                 {(CK_ULONG(1) << 32) + 1, CKR_MECHANISM_PARAM_INVALID}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        CK_SM2_PRET_PARAMS params {pub, id.data(), c.length};
        CK_MECHANISM pret {CKM_SM3_SM2_PRET, &params, sizeof(params)};
        const CK_RV rv = f.C_DigestInit(session, &pret);
        EXPECT_EQ(rv, c.rv);
        Bytes e(32);
        CK_ULONG len = e.size();
        const CK_RV digested = f.C_Digest(session, const_cast<CK_BYTE *>(message.data()), message.size(), e.data(), &len);
        if (c.rv != CKR_OK) {
            EXPECT_TRUE(rv == CKR_OK || digested == CKR_OPERATION_NOT_INITIALIZED)
                << "a refusal starts nothing: 0x" << std::hex << digested;
            continue;
        }
        ASSERT_EQ(digested, CKR_OK);
        const Bytes named(id.begin(), id.begin() + c.length);
        EXPECT_EQ(toHex(e), toHex(opensslSm3(sm2ZAndMessage(point, message, named))));
    }
}
