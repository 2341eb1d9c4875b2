// The frame of keywell: block padding, the PKCS#11 to SKF translation, the refusing exports
// under a held API lock, and the working path passed to the real sealkit.
#include "BlockPadding.h"
#include "ForkedChild.h"
#include "MutexSKF.h"
#include "SkfErrors.h"
#include "TestEnvironment.h"
#include "keywell_settings.h"
#include "skf.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

using namespace keywell;

namespace {

// Padding is always added, so a length already on a block boundary grows by a whole block: 16
// gives 32 and 0 gives 16. The remover can therefore always read a count from the last byte.
TEST(BlockPadding, AddsFromOneToSixteenBytesOfTheirCount)
{
    const struct {
        ULONG length;
        ULONG padded;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // With a null buffer the call writes nothing and returns the padded length, which lets a
        // caller size its buffer first.
        EXPECT_EQ(addBlockPadding(nullptr, c.length), c.padded);
        // One byte more than the padded length, all 0xAA. No pad value from 1 to 16 equals 0xAA,
        // so a stray write on either side of the padding shows.
        std::vector<BYTE> buffer(c.padded + 1, 0xAA);
        EXPECT_EQ(addBlockPadding(buffer.data(), c.length), c.padded);
        // Each added byte holds the number of bytes added: length 17 is padded to 32, so fifteen
        // bytes of 0x0F follow the data.
        const BYTE pad = static_cast<BYTE>(c.padded - c.length);
        for (ULONG i = c.length; i < c.padded; ++i)
            EXPECT_EQ(buffer[i], pad) << i;
        EXPECT_EQ(buffer[c.padded], 0xAA) << "nothing written past the padding";
        // Length 0 has no last data byte, and c.length - 1 would wrap around in the unsigned type.
        if (c.length) {
            EXPECT_EQ(buffer[c.length - 1], 0xAA) << "the data is left alone";
        }
    }
}

TEST(BlockPadding, RemovesOnlyAValidPadding)
{
    // The length is that of the whole buffer, tail included, so the tail must not be longer than
    // it. block({0x01}, 16) gives fifteen bytes of 0x41 and then 0x01.
    const auto block = [](std::vector<BYTE> tail, size_t length) {
        std::vector<BYTE> data(length - tail.size(), 0x41);
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    };
    // Each invalid row breaks one rule. The seventeen bytes of 0x11 agree with their count, so
    // only the limit of 16 refuses them; four bytes of 0x05 claim more than the data holds; in 03
    // 02 03 the last byte is plausible but the middle one differs.
    const struct {
        const char *name;
        std::vector<BYTE> data;
        bool valid;
        ULONG length;
    } cases[] = {
        {"one byte", block({0x01}, 16), true, 15},
        {"fifteen of 0x0F", block(std::vector<BYTE>(15, 0x0F), 32), true, 17},
        {"a whole block of 0x10", std::vector<BYTE>(16, 0x10), true, 0},
        {"last byte 0", block({0x00}, 16), false, 0},
        {"last byte 17", block(std::vector<BYTE>(17, 0x11), 32), false, 0},
        {"longer than the data", block({0x05, 0x05, 0x05, 0x05}, 4), false, 0},
        {"a differing byte", block({0x03, 0x02, 0x03}, 16), false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 999 is no result of any row, so finding it afterwards shows that a refusal leaves the
        // caller's length untouched.
        ULONG out = 999;
        EXPECT_EQ(removeBlockPadding(c.data.data(), static_cast<ULONG>(c.data.size()), &out), c.valid);
        EXPECT_EQ(out, c.valid ? c.length : 999u);
    }
    ULONG out = 999;
    // The byte 1 would be a valid pad if it were read, so the refusal here can come only from the
    // zero length.
    const BYTE one = 1;
    EXPECT_FALSE(removeBlockPadding(nullptr, 16, &out));
    EXPECT_FALSE(removeBlockPadding(&one, 0, &out));
    EXPECT_EQ(out, 999u);
}

TEST(P11Translation, MapsEachRowAndEverythingElseToFail)
{
    // The rows that expect SAR_FAIL hold the fallback in place. The last of them feeds in an SKF
    // code, which must not pass through unchanged as if already translated.
    const struct {
        ULONG ckr;
        ULONG sar;
    } cases[] = {
        {0x00, SAR_OK},
        {0x02, SAR_MEMORYERR},
        {0x03, SAR_DEVICE_REMOVED}, {0x30, SAR_DEVICE_REMOVED}, {0x32, SAR_DEVICE_REMOVED},
        {0xE0, SAR_DEVICE_REMOVED}, {0xE1, SAR_DEVICE_REMOVED}, {0xE2, SAR_DEVICE_REMOVED},
        {0x31, SAR_NO_ROOM},
        {0x54, SAR_NOTSUPPORTYETERR}, {0x200, SAR_NOTSUPPORTYETERR},
        // sealkit's refusals while it holds another token's card.
        {0xB1, SAR_NOTSUPPORTYETERR}, {0xB6, SAR_NOTSUPPORTYETERR},
        {0x60, SAR_KEYNOTFOUNTERR},
        {0x67, SAR_KEYUSAGEERR}, {0x68, SAR_KEYUSAGEERR}, {0x69, SAR_KEYUSAGEERR},
        {0x6A, SAR_KEYUSAGEERR}, {0x70, SAR_KEYUSAGEERR}, {0x71, SAR_KEYUSAGEERR},
        {0x150, SAR_BUFFER_TOO_SMALL},
        // Without a row of their own.
        {0x01, SAR_FAIL}, {0x05, SAR_FAIL}, {0xA0, SAR_FAIL}, {0x100, SAR_FAIL}, {0x191, SAR_FAIL},
        {0x80000001, SAR_FAIL}, {SAR_INVALIDHANDLEERR, SAR_FAIL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(p11Error2SkfError(c.ckr), c.sar) << std::hex << c.ckr;
}

// Each refusing export, called with null arguments.
const std::vector<std::function<ULONG()>> &refusingExports()
{
    // The arguments are null or zero throughout, yet the test expects the "not supported" code and
    // not a parameter error, so the refusal has to come before any argument check.
    static const std::vector<std::function<ULONG()>> calls = {
        [] { return SKF_CancelWaitForDevEvent(); },
        [] { return SKF_WaitForDevEvent(nullptr, nullptr, nullptr); },
        [] { return SKF_GenRSAKeyPair(nullptr, 0, nullptr); },
        [] { return SKF_GenExtRSAKey(nullptr, 0, nullptr); },
        [] { return SKF_MacInit(nullptr, nullptr, nullptr); },
        [] { return SKF_MacUpdate(nullptr, nullptr, 0); },
        [] { return SKF_MacFinal(nullptr, nullptr, nullptr); },
        [] { return SKF_Mac(nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return SKF_RSASignData(nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return SKF_Transmit(nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return SKF_RSAVerify(nullptr, nullptr, nullptr, 0, nullptr, 0); },
        [] { return SKF_ImportRSAKeyPair(nullptr, 0, nullptr, 0, nullptr, 0); },
        [] { return SKF_RSAExportSessionKey(nullptr, 0, nullptr, nullptr, nullptr, nullptr); },
        [] { return SKF_ExtRSAPubKeyOperation(nullptr, nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return SKF_ExtRSAPriKeyOperation(nullptr, nullptr, nullptr, 0, nullptr, nullptr); },
        [] { return SKF_GenerateAgreementDataWithECC(nullptr, 0, nullptr, nullptr, 0, nullptr); },
        [] { return SKF_GenerateKeyWithECC(nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
        [] {
            return SKF_GenerateAgreementDataAndKeyWithECC(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                          0, nullptr);
        },
    };
    return calls;
}

TEST(ApiLock, RefusingExportsAnswerWhileAnotherThreadHoldsTheLock)
{
    // The thread captures both promises by reference, so it must be joined before they go out of
    // scope.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<MutexSKF> guard(MutexSKF::instance());
        held.set_value();
        release.get_future().wait();
    });
    // Waits until the other thread really owns the lock; otherwise the calls below could run
    // before it is taken and prove nothing.
    held.get_future().wait();
    // An export that took the lock would block here for good, since the holder is released only
    // further down. Such a regression shows as a hang, not as a failed expectation.
    for (const auto &call : refusingExports())
        EXPECT_EQ(call(), SAR_NOTSUPPORTYETERR);
    // Ties the table to a fixed count: adding or dropping a refusing export means changing this
    // number too.
    EXPECT_EQ(refusingExports().size(), 18u);
    // SKF_GetKeyInfoEx takes the lock: it answers only once the holder lets go.
    auto keyInfo = std::async(std::launch::async, [] { return SKF_GetKeyInfoEx(nullptr, nullptr); });
    // The launch::async policy matters here: a deferred task would report deferred, not timeout,
    // and would never have tried the lock.
    EXPECT_EQ(keyInfo.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Must come before the join, because the holder leaves its wait, and so frees the lock, only
    // after this.
    release.set_value();
    holder.join();
    EXPECT_EQ(keyInfo.get(), SAR_NOTSUPPORTYETERR);
}

TEST(ApiLock, IsRecursiveForOneThread)
{
    std::lock_guard<MutexSKF> outer(MutexSKF::instance());
    // The same thread already holds the lock, so this succeeds only if ownership is counted. The
    // unlock below balances it, and the guard gives up the outer hold.
    EXPECT_TRUE(MutexSKF::instance().try_lock());
    MutexSKF::instance().unlock();
}

using SetPath = uint32_t (*)(const char *);

// The path goes to the sealkit this library was linked with, found by its soname, even when
// another library exporting the same names was loaded globally first. keywell links itself to
// sealkit on first use and keeps that link, and sealkit takes one working path per process: the
// working-path cases run in processes of their own.
TEST(WorkingPath, GoesToSealkitAndNotToADecoy)
{
    // An ASSERT that fails inside the lambda leaves only the lambda, so the outcome has to be
    // checked again out here through the result of runInChild.
    ASSERT_TRUE(velmora::test::runInChild([&] {
        // RTLD_GLOBAL puts the decoy's names into the global lookup scope, while sealkit is opened
        // RTLD_LOCAL below. A plain global symbol lookup would thus find the decoy first.
        void *decoy = ::dlopen(KEYWELL_DECOY_PATH, RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(decoy, nullptr) << ::dlerror();
        void *sealkit = ::dlopen(SEALKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(sealkit, nullptr) << ::dlerror();
        const std::string folder = velmora::test::newCaseFolder("tokens");
        EXPECT_EQ(SKF_SetworkingPath(const_cast<char *>(folder.c_str())), 0u);
        // A second path is refused by sealkit, and its own code comes back unchanged.
        const ULONG again = SKF_SetworkingPath(const_cast<char *>(folder.c_str()));
        auto direct = reinterpret_cast<SetPath>(::dlsym(sealkit, "vlt_set_working_path"));
        ASSERT_NE(direct, nullptr);
        EXPECT_NE(again, 0u);
        // Calling sealkit directly gives the same refusal, so the code is compared without fixing
        // its number here.
        EXPECT_EQ(again, direct(folder.c_str()));
        auto calls = reinterpret_cast<int (*)()>(::dlsym(decoy, "decoy_calls"));
        ASSERT_NE(calls, nullptr);
        EXPECT_EQ(calls(), 0);
    }));
}

TEST(WorkingPath, FailsWithoutSealkit)
{
    // Needs its own process as well: a link to sealkit made earlier in this one would be kept, and
    // the call could then succeed.
    ASSERT_TRUE(velmora::test::runInChild([&] {
        EXPECT_EQ(SKF_SetworkingPath(const_cast<char *>("/tmp")), SAR_FAIL);
    }));
}

TEST(Settings, TokenPinDefaultsAndTakesOnlySixCharacters)
{
    EXPECT_STREQ(keywell_get_settings()->token_pin, "907531");
    EXPECT_EQ(keywell_settings_set_token_pin("12345", 5), SAR_INVALIDPARAMERR);
    EXPECT_EQ(keywell_settings_set_token_pin(nullptr, 6), SAR_INVALIDPARAMERR);
    // A refused PIN, whether of the wrong length or null, must leave the earlier value in force.
    EXPECT_STREQ(keywell_get_settings()->token_pin, "907531");
    EXPECT_EQ(keywell_settings_set_token_pin("246810", 6), 0u);
    EXPECT_STREQ(keywell_get_settings()->token_pin, "246810");
    // Restores the default, which also keeps the changed PIN from reaching later tests in the same
    // process.
    keywell_settings_reset();
    EXPECT_STREQ(keywell_get_settings()->token_pin, "907531");
}

} // namespace
