// Format-preserving encryption of coordinates against a reference FF3-1 written out from the
// standard (tests/sealkit/support/ReferenceFf3), which is first checked on NIST's FF3 samples and
// FF3-1 validation cases with AES and then run with OpenSSL's SM4 over the coordinates' numerals.
#include "smvc_fpe.h"

#include "smvc_codes.h"

#include "Hex.h"
#include "ReferenceFf3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace sealkit_test;

namespace {

using FpeStep = uint32_t (*)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *,
                             const uint8_t *, const uint8_t *, uint32_t);

// A coordinate as its table states it, written again here from the table rather than taken from
// the module.
struct Coordinate {
    const char *name;
    // Both ends are valid inputs. They are 64 bits wide because the longitude's shifted values
    // reach 3,600,000,000, beyond an int32_t.
    int64_t lowest, highest;
    // A value is written as two numerals, so the square of the radix must cover the range: 42427
    // squared is 1,800,050,329 for 1,800,000,002 latitudes, and 256 squared is exactly the 65,536
    // elevations.
    uint32_t radix;
    // Equals `highest - lowest` where the numerals can express more than the range. Elevation
    // fills its numerals completely and needs no limit.
    int64_t largest;          // largest shifted value kept; 0: all
    bool lowNumeralFirst;     // elevation
    // Returned by encryption and decryption alike for a value outside the range.
    uint32_t rangeCode;
    FpeStep encrypt, decrypt;
};

const Coordinate kCoordinates[] = {
    {"latitude", -900000000, 900000001, 42427, 1800000001, false, 0x040000BF,
     SM4_Encrypt_FPE_FF3_1_Latitude, SM4_Decrypt_FPE_FF3_1_Latitude},
    {"longitude", -1799999999, 1800000001, 60001, 3600000000, false, 0x040000C0,
     SM4_Encrypt_FPE_FF3_1_Longitude, SM4_Decrypt_FPE_FF3_1_Longitude},
    {"elevation", -4096, 61439, 256, 0, true, 0x040000C1, SM4_Encrypt_FPE_FF3_1_elevation,
     SM4_Decrypt_FPE_FF3_1_elevation},
};

const Bytes kKey = fromHex("0123456789abcdeffedcba9876543210");
// Seven bytes, the 56-bit tweak of FF3-1.
const Bytes kTweak = fromHex("a1b2c3d4e5f607");

// The expected result: numerals of the shifted value, the reference FF3-1 with SM4, cycle walking.
int32_t expected(const Coordinate &c, bool encrypting, int32_t value)
{
    // The radix singles out the longitude. Only encryption replaces the value, so decrypting that
    // result gives 1,800,000,000 and not the lowest longitude.
    if (encrypting && c.radix == 60001 && value == -1799999999)
        value = 1800000000;
    int64_t v = value - c.lowest;
    do {
        // Latitude 0 shifts to 900,000,000 and splits into 21212 and 38476. Elevation 1000 shifts
        // to 5096 = 19 * 256 + 232 and is passed low numeral first, as {232, 19}.
        const uint32_t high = uint32_t(v / c.radix), low = uint32_t(v % c.radix);
        const Numerals x = c.lowNumeralFirst ? Numerals{low, high} : Numerals{high, low};
        const Numerals y = encrypting
                               ? referenceFf3Encrypt("SM4-ECB", kKey, ff3_1Tweak(kTweak), c.radix, x)
                               : referenceFf3Decrypt("SM4-ECB", kKey, ff3_1Tweak(kTweak), c.radix, x);
        // Must undo the split above with the same order of numerals, because the next round of the
        // loop splits `v` again.
        v = c.lowNumeralFirst ? int64_t(y[0]) + int64_t(c.radix) * y[1]
                              : int64_t(y[0]) * c.radix + y[1];
    } while (c.largest && v > c.largest);
    return int32_t(v + c.lowest);
}

uint32_t run(FpeStep step, int32_t value, int32_t &out, const Bytes &tweak = kTweak,
             uint32_t inLength = 4)
{
    // A new zeroed session for every call, so no result can depend on an earlier one.
    smvc_session session {};
    // The input buffer has 8 bytes so that a test may state a length of 8 without pointing past
    // its end.
    uint8_t in[8] = {}, result[4] = {};
    std::memcpy(in, &value, 4);
    uint32_t length = 0;
    const uint32_t rc = step(&session, in, inLength, result, &length, kKey.data(), tweak.data(),
                             uint32_t(tweak.size()));
    std::memcpy(&out, result, 4);
    // The length is only checked on success; after a refusal the caller looks at the code alone.
    if (rc == 0) {
        EXPECT_EQ(length, 4u);
    }
    return rc;
}

} // namespace

// NIST's FF3 samples (AES-128, 64-bit tweaks) and the first one with its tweak cut to 56 bits
// under FF3-1.
TEST(ReferenceFf3, MatchesNistSamplesWithAes)
{
    const Bytes key = fromHex("EF4359D8D580AA4F7F036D6F04FC6A94");
    // The third sample has 29 digits, an odd number, so it also covers halves of unequal length.
    const struct {
        const char *tweak, *plain, *cipher;
    } samples[] = {
        {"D8E7920AFA330A73", "890121234567890000", "750918814058654607"},
        {"9A768A92F60E12D8", "890121234567890000", "018989839189395384"},
        {"D8E7920AFA330A73", "89012123456789000000789000000", "48598367162252569629397416226"},
    };
    for (const auto &s : samples) {
        SCOPED_TRACE(s.plain);
        const Ff3Tweak tweak = ff3Tweak(fromHex(s.tweak));
        const Numerals cipher = referenceFf3Encrypt("AES-128-ECB", key, tweak, 10, digits(s.plain));
        EXPECT_EQ(digitText(cipher), s.cipher);
        EXPECT_EQ(digitText(referenceFf3Decrypt("AES-128-ECB", key, tweak, 10, cipher)), s.plain);
    }
    // Key and text of the first sample with the last tweak byte dropped. The result differs from
    // that sample's because FF3-1 expands its 56 bits into the two tweak halves in its own way.
    EXPECT_EQ(digitText(referenceFf3Encrypt("AES-128-ECB", key, ff3_1Tweak(fromHex("D8E7920AFA330A")),
                                            10, digits("890121234567890000"))),
              "477064185124354662");
}

// NIST's FF3-1 validation cases (56-bit tweaks) short enough for the reference's 63-bit values.
TEST(ReferenceFf3, MatchesNistFf3_1CasesWithAes)
{
    // A character's position is its numeral and the alphabet's length is the radix: 10, 26 and 64.
    // The last one starts with the digits, unlike the usual base64 order, and reordering it would
    // break the cases.
    const std::string decimal = "0123456789", lower = "abcdefghijklmnopqrstuvwxyz",
                      base64 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    const struct {
        const char *cipher;
        // Refers to the strings above, which must outlive the table.
        const std::string &alphabet;
        const char *key, *tweak, *plain, *encrypted;
    } cases[] = {
        {"AES-128-ECB", decimal, "2DE79D232DF5585D68CE47882AE256D6", "CBD09280979564",
         "3992520240", "8901801106"},
        {"AES-128-ECB", lower, "718385E6542534604419E83CE387A437", "B6F35084FA90E1",
         "wfmwlrorcd", "ywowehycyd"},
        {"AES-128-ECB", base64, "AEE87D0D485B3AFD12BD1E0B9D03D50D", "5F9140601D224B",
         "ixvuuIHr0e", "GR90R1q838"},
        {"AES-192-ECB", decimal, "F62EDB777A671075D47563F3A1E9AC797AA706A2D8E02FC8",
         "493B8451BF6716", "4406616808", "1807744762"},
        {"AES-192-ECB", lower, "49CCB8F62D941E5684599ECA0300937B5C766D053E109777",
         "0BFCF75CDC2FC1", "jaxlrchjjx", "kjdbfqyahd"},
        {"AES-256-ECB", decimal,
         "1FAA03EFF55A06F8FAB3F1DC57127D493E2F8F5C365540467A3A055BDBE6481D", "4D67130C030445",
         "3679409436", "1735794859"},
        {"AES-256-ECB", base64,
         "9C2B69F7DDF181C54398E345BE04C2F6B00B9DD1679200E1E04C4FF961AE0F09", "103C238B4B1E44",
         "H2/c6FblSA", "EOg4H1bE+8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes key = fromHex(c.key);
        const Ff3Tweak tweak = ff3_1Tweak(fromHex(c.tweak));
        const auto radix = uint32_t(c.alphabet.size());
        const Numerals encrypted =
            referenceFf3Encrypt(c.cipher, key, tweak, radix, digits(c.plain, c.alphabet));
        EXPECT_EQ(digitText(encrypted, c.alphabet), c.encrypted);
        EXPECT_EQ(digitText(referenceFf3Decrypt(c.cipher, key, tweak, radix, encrypted), c.alphabet),
                  c.plain);
    }
}

// Every bound and a spread of values inside: the module equals the reference, stays in range,
// and decrypts back.
TEST(SmvcFpe, EqualsTheReferenceStaysInRangeAndRoundTrips)
{
    for (const Coordinate &c : kCoordinates) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> values = {c.lowest, c.lowest + 1, 0, c.highest - 1, c.highest};
        // Steps of a 24th of the range, with a growing offset so that the values are not plain
        // multiples of the step. The last elevation is -4096 + 23 * 2730 + 161 = 58,855, still
        // below 61,439.
        for (int i = 1; i < 24; ++i)
            values.push_back(c.lowest + (c.highest - c.lowest) / 24 * i + i * 7);
        for (int64_t v : values) {
            SCOPED_TRACE(v);
            const auto value = int32_t(v);
            int32_t cipher = 0, back = 0;
            ASSERT_EQ(run(c.encrypt, value, cipher), 0u);
            EXPECT_EQ(cipher, expected(c, true, value));
            EXPECT_GE(cipher, c.lowest);
            EXPECT_LE(cipher, c.highest);
            ASSERT_EQ(run(c.decrypt, cipher, back), 0u);
            // The round trip gives the input back except for the lowest longitude, which returns
            // as its replacement.
            const int32_t encrypted = c.radix == 60001 && value == -1799999999 ? 1800000000 : value;
            EXPECT_EQ(back, encrypted);
            int32_t plain = 0;
            // Here the plain value is treated as a ciphertext. The lowest longitude is not
            // replaced in this direction, and `expected` follows the same rule.
            ASSERT_EQ(run(c.decrypt, value, plain), 0u);
            EXPECT_EQ(plain, expected(c, false, value)) << "decryption of any value in range";
        }
    }
}

TEST(SmvcFpe, RangesAndArguments)
{
    for (const Coordinate &c : kCoordinates) {
        SCOPED_TRACE(c.name);
        int32_t out = 0;
        // One step beyond either end still fits an int32_t, so the cast below does not turn it
        // into another value.
        for (int64_t outside : {c.lowest - 1, c.highest + 1}) {
            EXPECT_EQ(run(c.encrypt, int32_t(outside), out), c.rangeCode) << outside;
            EXPECT_EQ(run(c.decrypt, int32_t(outside), out), c.rangeCode) << outside;
        }
        // 0 lies in every range, so the length is the only thing wrong here, and the tweak in the
        // next call.
        EXPECT_EQ(run(c.encrypt, 0, out, kTweak, 8), 7u) << "input length 8";
        EXPECT_EQ(run(c.encrypt, 0, out, Bytes(kTweak.begin(), kTweak.begin() + 6)), 7u)
            << "a 6-byte tweak";
        int32_t one = 0, other = 0;
        ASSERT_EQ(run(c.encrypt, 1000, one), 0u);
        Bytes changed = kTweak;
        // A single bit of the last tweak byte must be enough to change the result.
        changed[6] ^= 0x01;
        ASSERT_EQ(run(c.encrypt, 1000, other, changed), 0u);
        EXPECT_NE(one, other) << "another tweak";
        smvc_session session {};
        uint8_t in[4] = {}, result[4];
        uint32_t length = 0;
        // Called directly because `run` always passes a session and a tweak pointer.
        EXPECT_EQ(c.encrypt(&session, in, 4, result, &length, kKey.data(), nullptr, 7), 7u);
        EXPECT_EQ(c.encrypt(nullptr, in, 4, result, &length, kKey.data(), kTweak.data(), 7), 7u);
    }
    // The longitude -1,799,999,999 is encrypted as 1,800,000,000.
    int32_t replaced = 0, replacement = 0;
    // The one point where two inputs share a ciphertext, so the original cannot be recovered from
    // it.
    ASSERT_EQ(run(SM4_Encrypt_FPE_FF3_1_Longitude, -1799999999, replaced), 0u);
    ASSERT_EQ(run(SM4_Encrypt_FPE_FF3_1_Longitude, 1800000000, replacement), 0u);
    EXPECT_EQ(replaced, replacement);
}
