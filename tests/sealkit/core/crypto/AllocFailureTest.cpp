// Allocation failures inside the algorithms. The test program is linked with --wrap=calloc, so
// every calloc of the module passes through __wrap_calloc below, which can refuse one chosen call.
#include "sm3.h"
#include "sm4.h"
#include "ssp_kdf.h"
#include "zarv_mem.h"
#include "zuc.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sealkit_test;

extern "C" void *__real_calloc(size_t count, size_t size);

namespace {

// Number of calloc calls still allowed before the one that fails; negative: never fail.
int g_callsBeforeFailure = -1;
// Every call that reached calloc.
int g_callocCalls = 0;

void failCallocAfter(int calls) { g_callsBeforeFailure = calls; }

constexpr int kMemoryError = 0x01000005;

class AllocFailure : public ::testing::Test {
protected:
    void TearDown() override { failCallocAfter(-1); }
    const Bytes key = pattern(16);
    const Bytes data = pattern(40);
};

} // namespace

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    ++g_callocCalls;
    if (g_callsBeforeFailure == 0) {
        g_callsBeforeFailure = -1;
        return nullptr;
    }
    if (g_callsBeforeFailure > 0)
        --g_callsBeforeFailure;
    return __real_calloc(count, size);
}

TEST_F(AllocFailure, HmacInitReportsMissingInnerContext)
{
    sm3_hmac_context hctx;
    failCallocAfter(0);
    EXPECT_EQ(sm3_hmac_init(&hctx, key.data(), key.size()), SM3_ERR_MEMORY);
    EXPECT_EQ(hctx.inner, nullptr);
    EXPECT_EQ(sm3_hmac_update(&hctx, data.data(), data.size()), SM3_ERR_ARG);
    uint8_t mac[32] = {};
    EXPECT_EQ(sm3_hmac_final(&hctx, mac), SM3_ERR_ARG);
}

TEST_F(AllocFailure, HmacFinalReportsMissingOuterContext)
{
    sm3_hmac_context hctx;
    ASSERT_EQ(sm3_hmac_init(&hctx, key.data(), key.size()), SM3_OK);
    ASSERT_EQ(sm3_hmac_update(&hctx, data.data(), data.size()), SM3_OK);
    uint8_t mac[32] = {};
    failCallocAfter(0);
    EXPECT_EQ(sm3_hmac_final(&hctx, mac), SM3_ERR_MEMORY);
    EXPECT_EQ(toHex(mac, 32), std::string(64, '0'));
}

TEST_F(AllocFailure, OneShotHmacReportsEitherFailure)
{
    for (int calls : {0, 1}) {
        uint8_t mac[32] = {};
        failCallocAfter(calls);
        EXPECT_EQ(sm3_hmac(key.data(), key.size(), data.data(), data.size(), mac), SM3_ERR_MEMORY)
            << calls;
        EXPECT_EQ(toHex(mac, 32), std::string(64, '0'));
    }
}

// The KDF allocates its two work buffers, then two contexts per HMAC; any failure leaves `out`
// as it was and says so.
TEST_F(AllocFailure, KdfReportsMemoryFailureAnywhere)
{
    for (int calls : {0, 1, 2, 5, 20}) {
        Bytes out(32, 0);
        failCallocAfter(calls);
        EXPECT_EQ(ssp_kdf(10, key.data(), key.size(), "QV.KEY", data.data(), data.size(), out.data()),
                  kMemoryError)
            << calls;
        EXPECT_EQ(out, Bytes(32, 0));
    }
}

TEST_F(AllocFailure, ConstructorsReturnNull)
{
    const Bytes iv(16, 0);
    failCallocAfter(0);
    EXPECT_EQ(sm4_init(key.data()), nullptr);
    failCallocAfter(0);
    EXPECT_EQ(sm3_init(), nullptr);
    failCallocAfter(0);
    EXPECT_EQ(zuc_new(key.data(), iv.data()), nullptr);
    failCallocAfter(0);
    EXPECT_EQ(eea3_init(key.data(), 1, 1, 1), nullptr);
    failCallocAfter(0);
    EXPECT_EQ(eia3_init(key.data(), 1, 1, 1), nullptr);
}

// An element count and size whose product does not fit never reach calloc: the module refuses
// them itself (calloc's own refusal would hide a missing check, and a wrapped product is small).
TEST(ZarvCalloc, OverflowingProductsNeverReachCalloc)
{
    const struct {
        size_t count, size;
    } cases[] = {{SIZE_MAX, 2}, {SIZE_MAX / 2 + 2, 2}, {SIZE_MAX / 16 + 2, 16}, {2, SIZE_MAX}};
    for (const auto &c : cases) {
        const int before = g_callocCalls;
        EXPECT_EQ(zarvCalloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
        EXPECT_EQ(g_callocCalls, before) << c.count << " x " << c.size;
    }
    const int before = g_callocCalls;
    void *block = zarvCalloc(4, 8);   // a product that fits goes to calloc
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(g_callocCalls, before + 1);
    zarvFree(block);
}
