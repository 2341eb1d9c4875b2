// ZUC under valgrind memcheck with its secrets marked undefined: the key, the IV (and COUNT,
// BEARER, DIRECTION, which make it), the plain text and the message to authenticate. Only the
// outputs are marked defined again, once the call has returned, so memcheck reports every branch
// and every memory address inside the call that follows a secret; each case also fails when the
// count of memcheck's reports grows while it runs. Every case runs on each implementation of the
// S-boxes that valgrind can execute, forced in turn, and refuses to pass when the program does not
// run under valgrind's memcheck. The results are checked against the standard's test sets, so a quiet run is
// also a right one. The suite ends by printing which paths it proved.

#include "zuc.h"

#include "Hex.h"
#include "Memcheck.h"
#include "ZucPathTest.h"
#include "ZucVectors.h"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace sealkit_test;

namespace {

template <class T> T secretValue(T v)
{
    secret(&v, sizeof(v));
    return v;
}

// Each path's outcome over the suite: cases run and cases failed, or why it did not run.
struct PathRecord {
    int run = 0, failed = 0;
    std::string skipped;
};
std::map<zuc_path, PathRecord> g_records;

class ZucConstantTime : public ZucPathTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(memcheckWatches())
            << "this proof means nothing outside valgrind's memcheck: run it as ctest does, under "
               "valgrind --error-exitcode";
        ZucPathTest::SetUp();
        if (IsSkipped()) {
            g_records[GetParam()].skipped = "valgrind does not offer its instructions";
            return;
        }
        reportsBefore_ = VALGRIND_COUNT_ERRORS;
    }

    void TearDown() override
    {
        if (!IsSkipped() && RUNNING_ON_VALGRIND) {
            const unsigned reports = VALGRIND_COUNT_ERRORS - reportsBefore_;
            EXPECT_EQ(reports, 0u) << "memcheck saw a branch or an address follow a secret on "
                                   << zuc_path_name(GetParam());
            PathRecord &record = g_records[GetParam()];
            ++record.run;
            if (HasFailure())
                ++record.failed;
        }
        ZucPathTest::TearDown();
    }

    static void TearDownTestSuite()
    {
        std::printf("\nZUC constant-time proof by path:\n");
        for (const auto &[path, record] : g_records) {
            if (!record.skipped.empty())
                std::printf("  %-8s not run: %s\n", zuc_path_name(path), record.skipped.c_str());
            else if (record.failed)
                std::printf("  %-8s FAILED in %d of %d cases\n", zuc_path_name(path),
                            record.failed, record.run);
            else
                std::printf("  %-8s proved (%d cases, no report)\n", zuc_path_name(path),
                            record.run);
        }
        std::printf("  (gfni differs from aesni only in its S1 layer: two GFNI instructions on "
                    "registers in place of the nibble shuffles around AESENCLAST)\n");
    }

private:
    unsigned reportsBefore_ = 0;
};

struct StateFree {
    void operator()(zuc_state *st) const { zuc_free(st); }
};
using StatePtr = std::unique_ptr<zuc_state, StateFree>;

uint32_t wordAt(const Bytes &b, size_t i)
{
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

} // namespace

// Initialisation from a secret key and IV, then the raw keystream.
TEST_P(ZucConstantTime, InitialisationAndKeystream)
{
    for (const auto &set : zucKeystreamSets()) {
        const Bytes key = secretCopy(fromHex(set.key)), iv = secretCopy(fromHex(set.iv));
        StatePtr st(zuc_new(key.data(), iv.data()));
        ASSERT_TRUE(st);
        const size_t words = set.words.back().first;
        const Bytes zeros(words * 4);
        Bytes out(words * 4);
        ASSERT_EQ(eea3_process(st.get(), zeros.data(), zeros.size() * 8, out.data()), ZUC_OK);
        published(out.data(), out.size());
        for (const auto &[number, word] : set.words)
            EXPECT_EQ(wordAt(out, 4 * (number - 1)), word) << set.key << " z" << number;
    }
}

// 128-EEA3 over a secret key, IV and plain text, in calls that leave spare keystream bytes and
// end inside a byte.
TEST_P(ZucConstantTime, Eea3)
{
    for (const auto &s : eea3Sets()) {
        const Bytes key = secretCopy(fromHex(s.key)), plain = secretCopy(fromHex(s.plain));
        StatePtr st(eea3_init(key.data(), secretValue(s.count), secretValue(s.bearer),
                              secretValue(s.direction)));
        ASSERT_TRUE(st);
        Bytes out(plain.size());
        ASSERT_EQ(eea3_process(st.get(), plain.data(), 40, out.data()), ZUC_OK);
        ASSERT_EQ(eea3_process(st.get(), plain.data() + 5, 56, out.data() + 5), ZUC_OK);
        ASSERT_EQ(eea3_process(st.get(), plain.data() + 12, s.bits - 96, out.data() + 12), ZUC_OK);
        published(out.data(), out.size());
        EXPECT_EQ(toHex(out), s.cipher);
    }
}

// 128-EIA3 over a secret key, IV and message, one-shot and streamed in two calls.
TEST_P(ZucConstantTime, Eia3)
{
    for (const auto &s : eia3Sets()) {
        const Bytes key = secretCopy(fromHex(s.key)), message = secretCopy(fromHex(s.message));
        uint8_t mac[4];
        ASSERT_EQ(eia3_mac(key.data(), secretValue(s.count), secretValue(s.bearer),
                           secretValue(s.direction), message.data(), s.bits, mac),
                  ZUC_OK);
        published(mac, sizeof(mac));
        EXPECT_EQ(toHex(mac, 4), s.mac);

        // The first call takes whole bytes, so the second starts on a byte of the message.
        const size_t cut = s.bits >= 16 ? 8 * (s.bits / 16) : 0;
        zuc_state *st = eia3_init(key.data(), secretValue(s.count), secretValue(s.bearer),
                                  secretValue(s.direction));
        ASSERT_TRUE(st);
        ASSERT_EQ(eia3_process(st, message.data(), cut), ZUC_OK);
        ASSERT_EQ(eia3_process(st, message.data() + cut / 8, s.bits - cut), ZUC_OK);
        eia3_final(st, mac);
        published(mac, sizeof(mac));
        EXPECT_EQ(toHex(mac, 4), s.mac);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ZucConstantTime, kEveryZucPath, zucPathCaseName);
