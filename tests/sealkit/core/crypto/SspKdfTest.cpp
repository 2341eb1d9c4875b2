/*
 * Checks ssp_kdf against a second computation of the same derivation built on OpenSSL's HMAC-SM3,
 * then checks its argument limits. kdf() calls the function under test and fails the running test
 * on a nonzero return, while referenceKdf() computes the expected 32 bytes, and the tests compare
 * the two as hex. Both put the label in front of the data to form one seed, so they must be given
 * the same arguments.
 */
#include "ssp_kdf.h"

#include "Hex.h"
#include "OpenSslReference.h"

#include <gtest/gtest.h>

#include <string>

using namespace sealkit_test;

namespace {

constexpr int kParameterError = 0x01000001;
constexpr int kOverflowError = 0x01000009;

// The first rounds x 32 bytes of the TLS 1.2 P_hash over OpenSSL's HMAC-SM3, folded with XOR.
Bytes referenceKdf(int rounds, const Bytes &key, const std::string &label, const Bytes &data)
{
    // The label and data are joined with no separator or terminating zero: "QV.KEY" with 19 data
    // bytes gives a 25-byte seed.
    Bytes seed(label.begin(), label.end());
    seed.insert(seed.end(), data.begin(), data.end());
    Bytes a = seed;
    Bytes out(32, 0);
    for (int i = 0; i < rounds; ++i) {
        // The chain value advances before its block is made, so round 1 uses HMAC(key, seed) and
        // not the seed itself.
        a = opensslHmacSm3(key, a);
        Bytes input = a;
        input.insert(input.end(), seed.begin(), seed.end());
        const Bytes block = opensslHmacSm3(key, input);
        for (size_t b = 0; b < 32; ++b)
            out[b] ^= block[b];
    }
    return out;
}

Bytes kdf(int rounds, const Bytes &key, const std::string &label, const Bytes &data)
{
    Bytes out(32, 0);
    EXPECT_EQ(ssp_kdf(rounds, key.data(), key.size(), label.c_str(), data.data(), data.size(),
                      out.data()),
              0);
    return out;
}

} // namespace

TEST(SspKdf, MatchesIndependentPHashFold)
{
    // 1 and 64 are the ends of the accepted range of rounds. The 100-byte key is longer than SM3's
    // 64-byte block, so HMAC hashes it first. Empty data and an empty label each get a case.
    const struct {
        int rounds;
        size_t keyLen;
        const char *label;
        size_t dataLen;
    } cases[] = {
        {1, 16, "QV.KEY", 19},  {2, 16, "US.PBK", 32}, {10, 6, "CO.PBK", 32},
        {10, 100, "QV.KEY", 0}, {10, 32, "", 40},      {64, 16, "US.PBK", 32},
    };
    for (const auto &c : cases) {
        const Bytes key = pattern(c.keyLen, 1), data = pattern(c.dataLen, 2);
        EXPECT_EQ(toHex(kdf(c.rounds, key, c.label, data)),
                  toHex(referenceKdf(c.rounds, key, c.label, data)))
            << c.rounds << " rounds, label \"" << c.label << "\", data " << c.dataLen;
    }
}

// With one round the result is HMAC(key, HMAC(key, seed) || seed).
TEST(SspKdf, OneRoundIsTheFirstPHashBlock)
{
    const Bytes key = pattern(16, 4);
    const Bytes seed = {'U', 'S', '.', 'P', 'B', 'K', 0x01, 0x02, 0x03};
    Bytes inner = opensslHmacSm3(key, seed);
    inner.insert(inner.end(), seed.begin(), seed.end());
    EXPECT_EQ(toHex(kdf(1, key, "US.PBK", {0x01, 0x02, 0x03})), toHex(opensslHmacSm3(key, inner)));
}

TEST(SspKdf, LabelsSeparateTheDerivedValues)
{
    const Bytes pin = {'1', '2', '3', '4', '5', '6'};
    const Bytes randL = pattern(32, 8);
    EXPECT_NE(toHex(kdf(10, pin, "US.PBK", randL)), toHex(kdf(10, pin, "CO.PBK", randL)));
}

TEST(SspKdf, RejectsBadArgumentsWithoutWritingOutput)
{
    // One byte more than the limit, so the lengths near the limit used below stay inside the
    // buffer.
    const Bytes key = pattern(16), data = pattern(SSP_KDF_MAX_SEED + 1);
    Bytes out(32, 0xaa);
    const Bytes untouched = out;
    EXPECT_EQ(ssp_kdf(0, key.data(), 16, "QV.KEY", data.data(), 4, out.data()), kParameterError);
    EXPECT_EQ(ssp_kdf(65, key.data(), 16, "QV.KEY", data.data(), 4, out.data()), kParameterError);
    EXPECT_EQ(ssp_kdf(10, nullptr, 16, "QV.KEY", data.data(), 4, out.data()), kParameterError);
    EXPECT_EQ(ssp_kdf(10, key.data(), 16, nullptr, data.data(), 4, out.data()), kParameterError);
    EXPECT_EQ(ssp_kdf(10, key.data(), 16, "QV.KEY", nullptr, 4, out.data()), kParameterError);
    // label (6 bytes) + data must stay within the seed limit
    EXPECT_EQ(ssp_kdf(10, key.data(), 16, "QV.KEY", data.data(), SSP_KDF_MAX_SEED - 5, out.data()),
              kOverflowError);
    // One comparison covers all six refused calls, since a write by one of them would have
    // replaced some 0xaa bytes.
    EXPECT_EQ(out, untouched);

    // The largest seed is accepted, and a missing data pointer is fine for an empty data string.
    EXPECT_EQ(ssp_kdf(1, key.data(), 16, "QV.KEY", data.data(), SSP_KDF_MAX_SEED - 6, out.data()), 0);
    EXPECT_EQ(toHex(out), toHex(referenceKdf(1, key, "QV.KEY", Bytes(data.begin(), data.begin() + SSP_KDF_MAX_SEED - 6))));
    EXPECT_EQ(ssp_kdf(1, key.data(), 16, "QV.KEY", nullptr, 0, out.data()), 0);
    EXPECT_EQ(toHex(out), toHex(referenceKdf(1, key, "QV.KEY", {})));
}
