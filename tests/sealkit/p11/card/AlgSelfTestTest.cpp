// The known-answer self-tests: the mask and the order of the reports, a broken SM4-CBC
// decryption put in through the test hook, and the hex reader of the stored vectors.
#include "alg_self_test.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace sealkit_test;

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_reports;

void record(uint32_t id, uint32_t result)
{
    g_reports.emplace_back(id, result);
}

// Decrypts, then spoils the first byte.
int brokenCbcDecrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    const int rc = sm4_cbc_decrypt(ctx, in, len, out);
    out[0] ^= 1;
    return rc;
}

const uint32_t kOrder[] = {0, 16, 17, 18, 19, 34, 33, 32, 48, 49, 64, 65, 80};

} // namespace

TEST(AlgSelfTest, PassesWithAndWithoutCallbackAndReportsInOrder)
{
    EXPECT_EQ(alg_self_test(nullptr, 0), 0x1FFFu);
    g_reports.clear();
    EXPECT_EQ(alg_self_test(record, 1), 0x1FFFu);
    ASSERT_EQ(g_reports.size(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(g_reports[i].first, kOrder[i]);
        EXPECT_EQ(g_reports[i].second, 1u) << kOrder[i];
    }
}

TEST(AlgSelfTest, BrokenCbcDecryptionFailsItsItemOnly)
{
    alg_self_test_set_cbc_decrypt(brokenCbcDecrypt);
    g_reports.clear();
    EXPECT_EQ(alg_self_test(record, 0), 0x1FFBu);
    alg_self_test_set_cbc_decrypt(nullptr);
    ASSERT_EQ(g_reports.size(), 13u);
    for (const auto &report : g_reports)
        EXPECT_EQ(report.second, report.first == 17 ? 0u : 1u) << report.first;
    EXPECT_EQ(alg_self_test(nullptr, 0), 0x1FFFu) << "the hook is gone again";
}

TEST(AlgSelfTest, HexTextBecomesBytes)
{
    const struct {
        const char *text;
        uint32_t count;
        int rc;
        const char *bytes;   // expected output, hex
    } cases[] = {
        {"1234 abCD", 4, 1, "1234abcd"},
        {"1234 abCD", 2, 0, "0000"},           // more digits than the count
        {"1234 abCD", 5, 0, "1234abcd00"},     // fewer
        {"12-34:ab\ncd", 4, 1, "1234abcd"},    // other characters are skipped
        {"123", 2, 0, "0000"},                 // odd digit count for two bytes: 3 != 4
        {nullptr, 3, 0, "000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "NULL");
        Bytes out(c.count, 0xEE);
        EXPECT_EQ(__str2bytes(out.data(), c.text, c.count), c.rc);
        if (c.rc == 1 || !c.text) {
            EXPECT_EQ(toHex(out), c.bytes);
        }
    }
}
