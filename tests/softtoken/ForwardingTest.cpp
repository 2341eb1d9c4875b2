// Every forwarder hands its arguments and the backend's status through unchanged; fixed
// answers never reach a backend; absent entries and calls before a connect are refused; a
// stream cipher fed in pieces through the real libkeywell.so gives OpenSSL's output.
#include "RealKeywellUser.h"
#include "SkfHandleKindCheck.h"
#include "SkfStreamCheck.h"
#include "StagedSofttoken.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace softtoken_test;

namespace {

// The forwarded functions with the number of arguments each passes on.
const struct Forwarded {
    // The count selects the call shape in callWithSentinels and is compared with the number of
    // arguments the backend recorded, so it must match the function's real signature.
    // SKF_EncryptInit and SKF_DecryptInit are left out because they take a struct by value, and
    // are tested separately.
    const char *name;
    int count;
} kForwarded[] = {
    {"SKF_DisConnectDev", 1}, {"SKF_UnlockDev", 1}, {"SKF_ClearSecureState", 1}, {"SKF_CloseApplication", 1},
    {"SKF_CloseContainer", 1}, {"SKF_CloseHandle", 1},
    {"SKF_SetLabel", 2}, {"SKF_GetDevInfo", 2}, {"SKF_LockDev", 2}, {"SKF_DeleteApplication", 2},
    {"SKF_DeleteFile", 2}, {"SKF_DeleteContainer", 2}, {"SKF_GetContainerType", 2}, {"SKF_ImportECCKeyPair", 2},
    {"SKF_GetContainerProperty", 2},
    {"SKF_ChangeDevAuthKey", 3}, {"SKF_DevAuth", 3}, {"SKF_EnumApplication", 3}, {"SKF_OpenApplication", 3},
    {"SKF_EnumFiles", 3}, {"SKF_GetFileInfo", 3}, {"SKF_CreateContainer", 3}, {"SKF_OpenContainer", 3},
    {"SKF_EnumContainer", 3}, {"SKF_GenRandom", 3}, {"SKF_GenECCKeyPair", 3}, {"SKF_EncryptFinal", 3},
    {"SKF_DecryptFinal", 3}, {"SKF_DigestUpdate", 3}, {"SKF_DigestFinal", 3},
    {"SKF_VerifyPIN", 4}, {"SKF_UnblockPIN", 4}, {"SKF_ECCSignData", 4}, {"SKF_ExportPublicKey", 4},
    {"SKF_SetSymmKey", 4}, {"SKF_ImportCertificate", 4}, {"SKF_ExportCertificate", 4},
    {"SKF_ChangePIN", 5}, {"SKF_GetPINInfo", 5}, {"SKF_CreateFile", 5}, {"SKF_WriteFile", 5}, {"SKF_ECCVerify", 5},
    {"SKF_ECCExportSessionKey", 5}, {"SKF_ImportSessionKey", 5}, {"SKF_Encrypt", 5}, {"SKF_EncryptUpdate", 5},
    {"SKF_Decrypt", 5}, {"SKF_DecryptUpdate", 5}, {"SKF_Digest", 5},
    {"SKF_ReadFile", 6}, {"SKF_DigestInit", 6},
    {"SKF_CreateApplication", 8},
    {"SKF_GenerateAgreementDataWithECC", 6}, {"SKF_GenerateKeyWithECC", 6},
    {"SKF_GenerateAgreementDataAndKeyWithECC", 10},
    {"SKF_GetKeyInfoEx", 2},
    {"SKF_ECCWrapSessionKeyEx", 3}, {"SKF_EncryptUpdateMultiEx", 3}, {"SKF_DecryptUpdateMultiEx", 3},
    {"SKF_TEESetSymmKey", 4},
    {"SKF_ECCPrvKeyDecryptEx", 5},
    {"SKF_EncryptUpdateWithIvEx", 7}, {"SKF_DecryptUpdateWithIvEx", 7},
    {"SKF_DeriveModemRK", 8},
};

// These must answer SAR_NOTSUPPORTYETERR even with a device connected and a backend present.
const char *const kFixedAnswers[] = {
    "SKF_WaitForDevEvent", "SKF_CancelWaitForDevEvent", "SKF_GenRSAKeyPair", "SKF_GenExtRSAKey",
    "SKF_ImportRSAKeyPair", "SKF_RSASignData", "SKF_RSAVerify", "SKF_RSAExportSessionKey",
    "SKF_ExtRSAPubKeyOperation", "SKF_ExtRSAPriKeyOperation", "SKF_MacInit", "SKF_Mac", "SKF_MacUpdate",
    "SKF_MacFinal", "SKF_Transmit"};

// Calls an export with the sentinels 1..count in every argument slot (pointers and 32-bit
// integers alike travel in 64-bit slots).
ULONG callWithSentinels(void *function, int count)
{
    using W = uintptr_t;
    // Each count needs its own function type, because the cast must name every argument. A new
    // table row with a count not listed here, such as 9, needs a new case.
    switch (count) {
    case 0: return reinterpret_cast<ULONG (*)()>(function)();
    case 1: return reinterpret_cast<ULONG (*)(W)>(function)(1);
    case 2: return reinterpret_cast<ULONG (*)(W, W)>(function)(1, 2);
    case 3: return reinterpret_cast<ULONG (*)(W, W, W)>(function)(1, 2, 3);
    case 4: return reinterpret_cast<ULONG (*)(W, W, W, W)>(function)(1, 2, 3, 4);
    case 5: return reinterpret_cast<ULONG (*)(W, W, W, W, W)>(function)(1, 2, 3, 4, 5);
    case 6: return reinterpret_cast<ULONG (*)(W, W, W, W, W, W)>(function)(1, 2, 3, 4, 5, 6);
    case 7: return reinterpret_cast<ULONG (*)(W, W, W, W, W, W, W)>(function)(1, 2, 3, 4, 5, 6, 7);
    case 8: return reinterpret_cast<ULONG (*)(W, W, W, W, W, W, W, W)>(function)(1, 2, 3, 4, 5, 6, 7, 8);
    case 10:
        return reinterpret_cast<ULONG (*)(W, W, W, W, W, W, W, W, W, W)>(function)(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    }
    // ADD_FAILURE does not leave the function, so a value must still be returned. The test is
    // already marked as failed at that point.
    ADD_FAILURE() << "no call shape for " << count << " arguments";
    return SAR_OK;
}

// Gives every field a recognisable value. The IV bytes all count up from 0xA0, so IV[1] is 0xA1
// and a shifted copy would show. The whole struct is later compared with memcmp, so a field added
// to it must be set here as well.
BLOCKCIPHERPARAM sentinelParam()
{
    BLOCKCIPHERPARAM param;
    for (size_t i = 0; i < sizeof(param.IV); ++i)
        param.IV[i] = static_cast<BYTE>(0xA0 + i);
    param.IVLen = 16;
    param.PaddingType = 1;
    param.FeedBitLen = 128;
    return param;
}

// A failed ASSERT returns only from this helper, not from the test that called it; the test goes
// on with its failure recorded.
void connectSoftToken(const StagedSofttoken &staged)
{
    DEVHANDLE dev = nullptr;
    char name[] = "HBK_VLTL1";
    ASSERT_EQ(staged.api().SKF_ConnectDev(name, &dev), SAR_OK);
}

TEST(Forwarding, PassesEveryArgumentAndTheBackendsStatusUnchanged)
{
    StagedSofttoken staged({{"keywell"}});
    TestBackendControl &backend = staged.backend("keywell");
    connectSoftToken(staged);
    // Every function gets its own status, counting up from the first row: SKF_DisConnectDev
    // answers 0x0A000100, SKF_UnlockDev 0x0A000101. All are set before the first call, so a
    // forwarder wired to the wrong backend function returns a code that does not match.
    ULONG code = 0x0A000100;
    for (const Forwarded &f : kForwarded)
        setResult(backend, f.name, code++);
    // The second loop must start from the same code and walk the table in the same order, or the
    // expected statuses no longer line up with the ones set.
    code = 0x0A000100;
    for (const Forwarded &f : kForwarded) {
        SCOPED_TRACE(f.name);
        void *function = staged.symbol(f.name);
        ASSERT_NE(function, nullptr);
        // SKF_DisConnectDev is the first row, so the rows after it also show that calls are still
        // forwarded once a disconnect has been passed on and answered with an error code.
        EXPECT_EQ(callWithSentinels(function, f.count), code++);
        const auto calls = callsOf(backend, f.name);
        // Exactly one call must be recorded, and the check is fatal because the lines below index
        // calls[0].
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].argCount, static_cast<uint32_t>(f.count));
        // Slot i carried the sentinel i + 1, so swapped, dropped or truncated arguments show up at
        // their position.
        for (int i = 0; i < f.count; ++i)
            EXPECT_EQ(calls[0].args[i], static_cast<uint64_t>(i + 1)) << "argument " << i + 1;
    }
    // The cipher parameter block travels by value.
    const BLOCKCIPHERPARAM param = sentinelParam();
    const HANDLE key = reinterpret_cast<HANDLE>(uintptr_t{1});
    // These two codes lie above the ones given to the table, which end at 0x0A00013F, so they
    // cannot be mistaken for another function's answer.
    setResult(backend, "SKF_EncryptInit", 0x0A0001F0);
    setResult(backend, "SKF_DecryptInit", 0x0A0001F1);
    EXPECT_EQ(staged.api().SKF_EncryptInit(key, param), 0x0A0001F0u);
    EXPECT_EQ(staged.api().SKF_DecryptInit(key, param), 0x0A0001F1u);
    for (const char *name : {"SKF_EncryptInit", "SKF_DecryptInit"}) {
        const auto calls = callsOf(backend, name);
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].args[0], 1u);
        EXPECT_EQ(std::memcmp(&calls[0].param, &param, sizeof(param)), 0) << name;
    }
}

TEST(Forwarding, FixedAnswersNeverReachTheBackend)
{
    StagedSofttoken staged({{"keywell"}});
    connectSoftToken(staged);
    // Connecting already made backend calls, so the count is compared with this starting value and
    // not with zero.
    const uint32_t before = staged.backend("keywell").callCount;
    for (const char *name : kFixedAnswers) {
        void *function = staged.symbol(name);
        ASSERT_NE(function, nullptr) << name;
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses. SKF_CancelWaitForDevEvent is called without arguments, the others with three
        // sentinels.
        EXPECT_EQ(callWithSentinels(function, name == std::string("SKF_CancelWaitForDevEvent") ? 0 : 3),
                  SAR_NOTSUPPORTYETERR)
            << name;
    }
    EXPECT_EQ(staged.backend("keywell").callCount, before);
}

TEST(Forwarding, BeforeAConnectNothingIsForwarded)
{
    StagedSofttoken staged({{"keywell"}});
    for (const Forwarded &f : kForwarded)
        EXPECT_EQ(callWithSentinels(staged.symbol(f.name), f.count), SAR_NOTINITIALIZEERR) << f.name;
    EXPECT_EQ(staged.api().SKF_EncryptInit(nullptr, sentinelParam()), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(staged.backend("keywell").callCount, 0u);
    // 0xa00000c is SAR_NOTINITIALIZEERR as the log prints it, and the refused call is logged
    // exactly once.
    EXPECT_EQ(countOf(staged.output(), "SKF_DeriveModemRK return due 0xa00000c"), 1u);
}

// A backend built without `absent` answers it with SAR_NOTSUPPORTYETERR while `present`,
// which takes as many arguments, is still forwarded.
void expectAbsentEntry(Variant variant, const char *absent, const char *present)
{
    StagedSofttoken staged({{"linkaro", variant}});
    DEVHANDLE dev = nullptr;
    char name[] = "HBK_LINKA1";
    ASSERT_EQ(staged.api().SKF_ConnectDev(name, &dev), SAR_OK);
    EXPECT_EQ(callWithSentinels(staged.symbol(absent), 3), SAR_NOTSUPPORTYETERR);
    // No result was set for this function, so SAR_OK is the test backend's default answer. It
    // shows that one missing entry does not put the rest of the backend out of use.
    EXPECT_EQ(callWithSentinels(staged.symbol(present), 3), SAR_OK);
    EXPECT_EQ(callsOf(staged.backend("linkaro"), present).size(), 1u);
    // The refusal has to come from softtoken itself, with no call recorded under the absent name
    // and one log line carrying 0xa000003, the value of SAR_NOTSUPPORTYETERR.
    EXPECT_TRUE(callsOf(staged.backend("linkaro"), absent).empty());
    EXPECT_EQ(countOf(staged.output(), std::string(absent) + " return due 0xa000003"), 1u);
}

TEST(Forwarding, AnAbsentOptionalEntryIsNotSupported)
{
    // SKF_SetSymmKey is the counterpart that stays available, so an absent TEE variant must
    // neither be replaced by it nor disable it.
    expectAbsentEntry(Variant::NoTeeSetSymmKey, "SKF_TEESetSymmKey", "SKF_SetSymmKey");
}

TEST(Forwarding, AnAbsentMultiBlockEntryIsNotSupportedBesideThePresentWrap)
{
    expectAbsentEntry(Variant::NoEncryptUpdateMulti, "SKF_EncryptUpdateMultiEx", "SKF_ECCWrapSessionKeyEx");
}

// SM4-OFB without padding through softtoken's forwarders to the real libkeywell.so: updates of
// any length, ending inside blocks too, continue the stream as OpenSSL's SM4-OFB does.
TEST(Forwarding, Sm4OfbUpdatesOfAnyLengthReachKeywellAsAStream)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    const skfFunctionList &api = staged.api();
    RealKeywellUser user(staged);
    // The functions are handed over by position, so their order here must match the members of the
    // struct that the shared check declares. Passing softtoken's own entries sends the whole
    // stream through the forwarders.
    keywell_test::expectOfbPiecesMatchOpenSsl({api.SKF_SetSymmKey, api.SKF_EncryptInit, api.SKF_EncryptUpdate,
                                               api.SKF_EncryptFinal, api.SKF_DecryptInit, api.SKF_DecryptUpdate,
                                               api.SKF_DecryptFinal, api.SKF_CloseHandle},
                                              user.device);
}

// The digest and session-key functions through softtoken to the real libkeywell.so: only a
// running digest is fed or finished and only a session key serves the cipher and wrap calls;
// every other handle is refused with keywell's code and gets nothing written
// (softtoken_handle_kinds_valgrind).
TEST(Forwarding, DigestAndKeyCallsReachKeywellOnlyWithTheirOwnHandles)
{
    StagedSofttoken staged({{"keywell", Variant::RealKeywell}});
    RealKeywellUser user(staged);
    // The shared check receives its functions and handles from the user object, which has to be
    // set up on the staged library first.
    keywell_test::expectCallsTakeOnlyTheirOwnHandles(user.userTarget(staged));
}

} // namespace
