// The random bit generator: its life cycle, the 4096-byte pool, how large requests are split
// into DRBG requests, the random strings and the argument checks, and many threads at once.
// Each test starts without a context: the fixture releases the one it made, and the log is
// closed before and after each test, so the tests also pass when they all run in one process.

#include "rbg.h"

#include "FreshModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An empty range counts as all zero, because std::all_of returns true for it, so a caller must
// pass at least one byte.
bool allZero(const uint8_t *data, size_t len)
{
    return std::all_of(data, data + len, [](uint8_t b) { return b == 0; });
}

class RbgTest : public ::testing::Test {
protected:
    // The order matters: init creates the context, and only rbg_set_context instantiates the DRBG
    // and fills the pool. A request made between the two fails with RBG_ERR_GEN_BLOCK. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(init_rbg_context(), RBG_OK);
        uint8_t entropy[32];
        // The length goes in as the buffer's capacity and comes back as the bytes delivered;
        // passing 0 is refused.
        uint32_t length = sizeof(entropy);
        ASSERT_EQ(rbg_get_entropy(entropy, &length), RBG_OK);
        ASSERT_EQ(length, sizeof(entropy));
        ASSERT_EQ(rbg_set_context(entropy, length), RBG_OK);
    }

    void TearDown() override { EXPECT_EQ(release_rbg_context(), RBG_OK); }

    // DRBG requests made by one rbg_gen_rand call of `length` bytes.
    uint64_t requestsFor(uint32_t length)
    {
        Bytes out(length);
        // The counter runs on across calls, so only the difference belongs to this request.
        const uint64_t before = rbg_drbg_request_count();
        EXPECT_EQ(rbg_gen_rand(out.data(), length), RBG_OK);
        // Fewer random bytes than this are all zero too often (one byte: 1 in 256) to tell.
        if (length >= 16) {
            // Head and tail are checked apart, so a split request whose last block is not written
            // shows up. For two blocks and 100 bytes, the last 64 bytes lie wholly in the third
            // block.
            EXPECT_FALSE(allZero(out.data(), std::min<size_t>(length, 64)));
            EXPECT_FALSE(allZero(out.data() + length - std::min<size_t>(length, 64),
                                 std::min<size_t>(length, 64)));
        }
        return rbg_drbg_request_count() - before;
    }

private:
    // As a member it is built before SetUp and destroyed after TearDown, so it encloses the
    // context's whole life.
    sealkit_test::FreshModule m_fresh;
};

} // namespace

TEST_F(RbgTest, PoolServes32RequestsOf4096BytesPerRefill)
{
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE) << "filled at instantiation";
    // 32 requests of 4096 bytes take exactly the 131072 bytes of the pool, without one DRBG
    // request.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(requestsFor(RBG_POOL_REQUEST), 0u);
    EXPECT_EQ(rbg_pool_available(), 0);
    EXPECT_EQ(requestsFor(RBG_POOL_REQUEST), 1u) << "the 33rd request refills the pool";
    // The call that refills the pool also takes its own 4096 bytes from it, leaving 126976.
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE - RBG_POOL_REQUEST);
}

TEST_F(RbgTest, PoolRequestsAreAllDifferent)
{
    std::set<Bytes> seen;
    // 40 requests cross a refill: 32 come from the first filling and 8 from the second, so a read
    // offset that stands still or a repeated filling would give duplicates.
    for (int i = 0; i < 40; ++i) {
        Bytes out(RBG_POOL_REQUEST);
        ASSERT_EQ(rbg_gen_rand(out.data(), RBG_POOL_REQUEST), RBG_OK);
        seen.insert(out);
    }
    EXPECT_EQ(seen.size(), 40u);
}

TEST_F(RbgTest, LargeRequestsAreSplitIntoBlocks)
{
    // The expected count is the length divided by the pool size, rounded up. 4095 and 4097 lie on
    // either side of the pool's request size and go straight to the DRBG.
    const struct {
        uint32_t length;
        uint64_t requests;
    } cases[] = {
        {RBG_POOL_SIZE, 1},
        {RBG_POOL_SIZE + 1, 2}, // one block and one byte
        {2 * RBG_POOL_SIZE, 2},
        {2 * RBG_POOL_SIZE + 100, 3},
        {RBG_POOL_SIZE - 1, 1},
        {4095, 1},
        {4097, 1},
        {1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(requestsFor(c.length), c.requests) << c.length;
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE) << "only 4096-byte requests use the pool";
}

TEST_F(RbgTest, CleanContextEndsRequestsUntilTheNextSetting)
{
    ASSERT_EQ(rbg_clean_context(), RBG_OK);
    // -1 means that there is no pool, while 0 means a pool that is used up.
    EXPECT_EQ(rbg_pool_available(), -1) << "the pool is gone";
    uint8_t out[RBG_POOL_REQUEST];
    // Both sizes are tried because 4096 bytes would come from the pool and 32 bytes from the DRBG.
    EXPECT_EQ(rbg_gen_rand(out, 32), RBG_ERR_GEN_BLOCK);
    EXPECT_EQ(rbg_gen_rand(out, RBG_POOL_REQUEST), RBG_ERR_GEN_BLOCK);

    // Instantiated again without a pool, a 4096-byte request is one plain DRBG request.
    uint8_t entropy[32];
    ASSERT_EQ(rbg_get_entropy_pre(entropy, sizeof(entropy)), RBG_OK);
    ASSERT_EQ(rbg_set_context_pre(entropy, sizeof(entropy)), RBG_OK);
    EXPECT_EQ(requestsFor(RBG_POOL_REQUEST), 1u);
    EXPECT_EQ(rbg_pool_available(), -1);
}

TEST_F(RbgTest, CleanContextPreKeepsThePool)
{
    uint8_t out[RBG_POOL_REQUEST];
    // Taking one block first makes a kept pool (126976 bytes left) distinguishable from a newly
    // filled one (131072).
    ASSERT_EQ(rbg_gen_rand(out, RBG_POOL_REQUEST), RBG_OK);
    ASSERT_EQ(rbg_clean_context_pre(), RBG_OK);
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE - RBG_POOL_REQUEST);
    // The pool is still there, but a 32-byte request needs the DRBG, which is gone.
    EXPECT_EQ(rbg_gen_rand(out, 32), RBG_ERR_GEN_BLOCK);

    uint8_t entropy[32];
    ASSERT_EQ(rbg_get_entropy_pre(entropy, sizeof(entropy)), RBG_OK);
    ASSERT_EQ(rbg_set_context(entropy, sizeof(entropy)), RBG_OK);
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE - RBG_POOL_REQUEST) << "the old pool is kept";
}

TEST_F(RbgTest, SetContextPreLeavesAnInstantiatedGeneratorAlone)
{
    const uint64_t before = rbg_drbg_request_count();
    uint8_t entropy[32] = {};
    EXPECT_EQ(rbg_set_context_pre(entropy, sizeof(entropy)), RBG_OK);
    EXPECT_EQ(rbg_drbg_request_count(), before);
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE);
}

TEST_F(RbgTest, RandomStringsUseTheAlphabet)
{
    // The zeroed buffer is an empty string, which matters because the function appends at the
    // terminator.
    char text[16] = {};
    ASSERT_EQ(rbg_gen_rand_string(5, text), RBG_OK);
    EXPECT_EQ(std::strlen(text), 5u);
    std::strcpy(text, "ab");
    // The ten characters go after "ab", so the buffer needs 2 + 10 + 1 = 13 of its 16 bytes.
    ASSERT_EQ(rbg_gen_rand_string(10, text), RBG_OK);
    const std::string appended(text);
    ASSERT_EQ(appended.size(), 12u);
    EXPECT_EQ(appended.substr(0, 2), "ab");
    for (char c : appended)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;

    std::string many(4096, '\0');
    many[0] = '\0';
    ASSERT_EQ(rbg_gen_rand_string(4000, many.data()), RBG_OK);
    // The string's size stays 4096 whatever is written, so the range stops at 4000 to keep the
    // trailing zero bytes out of the set.
    const std::set<char> used(many.begin(), many.begin() + 4000);
    EXPECT_EQ(used.size(), RBG_ALPHABET_SIZE) << "every character shows up in 4000 draws";

    EXPECT_EQ(rbg_gen_rand_string(5, nullptr), RBG_ERR_NULL);
    EXPECT_EQ(rbg_gen_rand_string(0, text), RBG_ERR_TOO_SHORT);
}

TEST_F(RbgTest, ArgumentChecks)
{
    uint8_t buffer[80] = {};
    EXPECT_EQ(rbg_gen_rand(buffer, 0), RBG_ERR_TOO_SHORT);
    EXPECT_EQ(rbg_gen_rand(nullptr, 16), RBG_ERR_NULL);
    EXPECT_EQ(rbg_set_context(buffer, 31), RBG_ERR_TOO_SHORT);
    EXPECT_EQ(rbg_set_context(nullptr, 32), RBG_ERR_NULL);
    EXPECT_EQ(rbg_set_context_pre(buffer, 31), RBG_ERR_TOO_SHORT);
    // The limit is 64 bytes: 65 is refused here and 64 is accepted below.
    EXPECT_EQ(rbg_get_entropy_pre(buffer, 65), RBG_ERR_TOO_LONG);
    EXPECT_EQ(rbg_get_entropy_pre(nullptr, 16), RBG_ERR_NULL);
    EXPECT_EQ(rbg_get_entropy_pre(buffer, 64), RBG_OK);

    uint32_t length = 0;
    EXPECT_EQ(rbg_get_entropy(buffer, &length), RBG_ERR_TOO_SHORT);
    EXPECT_EQ(rbg_get_entropy(nullptr, &length), RBG_ERR_NULL);
    EXPECT_EQ(rbg_get_entropy(buffer, nullptr), RBG_ERR_NULL);
}

TEST_F(RbgTest, ManyThreadsShareTheGenerator)
{
    const uint64_t before = rbg_drbg_request_count();
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized meanwhile, so the
    // counts need no lock.
    std::vector<uint32_t> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            Bytes out(RBG_POOL_REQUEST);
            for (int i = 0; i < 50; ++i) {
                // Odd rounds use the pool and even ones do not, so each thread makes 25 requests
                // of either kind.
                const uint32_t length = i % 2 ? RBG_POOL_REQUEST : 48;
                if (rbg_gen_rand(out.data(), length) != RBG_OK)
                    ++failures[t];
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<uint32_t>(4, 0));
    // 100 small requests, and 100 pool requests that need a few refills.
    EXPECT_EQ(rbg_drbg_request_count() - before, 100u + 3u);
}

TEST(RbgLifeCycle, RequestsBeforeInstantiationAndAfterRelease)
{
    const sealkit_test::FreshModule fresh;   // the log is opened anew where it is read
    uint8_t out[32];
    EXPECT_EQ(rbg_clean_context(), RBG_ERR_NOT_INIT) << "no context yet";
    ASSERT_EQ(init_rbg_context(), RBG_OK);
    ASSERT_EQ(init_rbg_context(), RBG_OK) << "a second call keeps what exists";
    EXPECT_EQ(rbg_gen_rand(out, sizeof(out)), RBG_ERR_GEN_BLOCK) << "the DRBG is not instantiated";
    EXPECT_EQ(rbg_pool_available(), -1);
    // XDG_DATA_HOME has to be set by now, since a std::string cannot be built from a null pointer.
    std::ifstream log(std::string(std::getenv("XDG_DATA_HOME")) + "/sealkit//LogMsg.txt");
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // One failed request leaves two lines, the inner function's and the outer one's, each with its
    // own code.
    EXPECT_NE(logged.find(" E RBG: __rbg_gen_rand drbg not init,failed ret=0X05000008.\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(" E RBG: rbg_gen_rand rbg_gen_rand failed, rv = 0x05000007.\n"),
              std::string::npos);

    uint8_t entropy[32];
    uint32_t length = sizeof(entropy);
    ASSERT_EQ(rbg_get_entropy(entropy, &length), RBG_OK);
    ASSERT_EQ(rbg_set_context(entropy, length), RBG_OK);
    EXPECT_EQ(rbg_gen_rand(out, sizeof(out)), RBG_OK);

    ASSERT_EQ(release_rbg_context(), RBG_OK);
    // After the release the error differs from the one for a context that exists but is not
    // instantiated.
    EXPECT_EQ(rbg_gen_rand(out, sizeof(out)), RBG_ERR_MUTEX_TAKE);
    EXPECT_EQ(rbg_set_context(entropy, length), RBG_ERR_NULL);
    EXPECT_EQ(rbg_set_context_pre(entropy, length), RBG_ERR_NULL);

    // A host that finalises and initialises again starts with no pool: bytes drawn before the
    // release never serve a request after it.
    ASSERT_EQ(init_rbg_context(), RBG_OK);
    EXPECT_EQ(rbg_pool_available(), -1);
    ASSERT_EQ(rbg_set_context(entropy, length), RBG_OK);
    EXPECT_EQ(rbg_pool_available(), RBG_POOL_SIZE) << "a fresh pool";
    // This test has no fixture, so it must release its context itself.
    EXPECT_EQ(release_rbg_context(), RBG_OK);
}
