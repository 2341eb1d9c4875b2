/*
 * Encrypts and decrypts one coordinate so that the result is again a valid coordinate. The six
 * exported functions differ only in the coordinate table and the direction they hand to transform,
 * which checks the input, shifts the value to start at zero, splits it into two numerals and runs
 * the ff3_1 cipher over them until the result is back in range. A cipher object lives for one call
 * and holds the key schedule and the two tweak halves.
 */
#include "smvc_fpe.h"

#include "log_file.h"
#include "sm4.h"
#include "smvc_codes.h"
#include "wipe.h"

#include <algorithm>
#include <cstring>

namespace {

// FF3-1 fixes eight rounds. Decryption has to count the same indexes down, because the round
// number goes into the block each round encrypts.
constexpr int kRounds = 8;

// A coordinate's range and its numerals: v = a - lowest, numerals of v in `radix`, v' at most
// `largest` (cycle walking) before `lowest` is added again.
struct coordinate {
    int64_t lowest, highest;   // accepted values a
    // Its square must be at least the number of accepted values, or v would not fit in two
    // numerals.
    uint32_t radix;
    uint64_t largest;          // largest v kept; 0: every v of the numerals is kept
    bool low_numeral_first;    // elevation: (v mod 256, v div 256)
    uint32_t range_code;
    const char *range_text;
};

// 42,427 squared is 1,800,050,329 and the range holds 1,800,000,002 values, so 50,327 cipher
// results lie beyond `largest` and are walked on.
const coordinate kLatitude = {-900000000, 900000001, 42427, 1800000001, false,
                              SMVC_ERR_FPE_LATITUDE, "latitude out of range. \n"};
// 60,001 squared is 3,600,120,001 against 3,600,000,001 accepted values. v does not fit a signed
// 32-bit integer here.
const coordinate kLongitude = {-1799999999, 1800000001, 60001, 3600000000u, false,
                               SMVC_ERR_FPE_LONGITUDE, "longitude out of range. \n"};
// 256 squared is 65,536, exactly the number of accepted values, so no result can fall outside and
// no walking is needed.
const coordinate kElevation = {-4096, 61439, 256, 0, true, SMVC_ERR_FPE_ELEVATION,
                               "elevation out of range. \n"};

// The two inputs share one ciphertext, so decrypting what -1,799,999,999 became gives
// 1,800,000,000.
constexpr int32_t kLongitudeReplaced = -1799999999;
constexpr int32_t kLongitudeReplacement = 1800000000;

// The FF3-1 cipher of one key and tweak over two numerals of one radix.
class ff3_1 {
public:
    ff3_1(const uint8_t key[16], const uint8_t tweak[SMVC_FPE_TWEAK_LEN], uint32_t radix)
        : radix_(radix)
    {
        // FF3-1 keys the block cipher with the key bytes reversed. Encryption and decryption both
        // go through round(), so one key schedule serves both.
        uint8_t reversed[16];
        std::reverse_copy(key, key + 16, reversed);
        sm4_set_key(reversed, round_keys_, nullptr);
        sk_wipe(reversed, sizeof(reversed));
        // The standard's split of the 56-bit tweak.
        const uint8_t left[4] = {tweak[0], tweak[1], tweak[2], uint8_t(tweak[3] & 0xF0)};
        // The fourth tweak byte is shared: 0xAB gives 0xA0 at the end of the left half and 0xB0 at
        // the end of the right half.
        const uint8_t right[4] = {tweak[4], tweak[5], tweak[6], uint8_t(tweak[3] << 4)};
        std::memcpy(left_, left, 4);
        std::memcpy(right_, right, 4);
    }
    ~ff3_1() { sk_wipe(round_keys_, sizeof(round_keys_)); }
    ff3_1(const ff3_1 &) = delete;
    ff3_1 &operator=(const ff3_1 &) = delete;

    void encrypt(uint32_t &a, uint32_t &b) const
    {
        for (int i = 0; i < kRounds; ++i) {
            // Both terms are below the radix, at most 60,001, so the sum cannot overflow 32 bits.
            const uint32_t c = (a + round(i, b)) % radix_;
            a = b;
            b = c;
        }
    }
    void decrypt(uint32_t &a, uint32_t &b) const
    {
        for (int i = kRounds - 1; i >= 0; --i) {
            // The radix is added before subtracting to keep the unsigned value from wrapping: with
            // radix 256, b = 10 and a round value of 20, the result is 246.
            const uint32_t c = (b + radix_ - round(i, a)) % radix_;
            b = a;
            a = c;
        }
    }

private:
    // y = NUM(REVB(CIPH_REVB(K)(REVB(P)))) mod radix, P = W xor [i] || 0^8 || [numeral]^4.
    uint32_t round(int i, uint32_t numeral) const
    {
        uint8_t p[16] = {};
        std::memcpy(p, i % 2 == 0 ? right_ : left_, 4);
        // The low four bits of this byte are zero in both tweak halves and i is at most 7, so the
        // round number never overlaps tweak bits.
        p[3] ^= uint8_t(i);
        for (int j = 0; j < 4; ++j)
            p[12 + j] = uint8_t(numeral >> (24 - 8 * j));
        uint8_t reversed[16], s[16];
        std::reverse_copy(p, p + 16, reversed);
        sm4_crypt_block(round_keys_, reversed, s);
        std::reverse(s, s + 16);
        uint64_t y = 0;
        // Reduces the 128-bit number byte by byte. y stays below the radix, so y * 256 + byte fits
        // easily in 64 bits.
        for (uint8_t byte : s)
            y = (y * 256 + byte) % radix_;
        return uint32_t(y);
    }

    uint32_t radix_;
    uint32_t round_keys_[32];
    uint8_t left_[4];
    uint8_t right_[4];
};

uint32_t transform(const char *func, const coordinate &co, bool encrypting,
                   const smvc_session *session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                   uint32_t *out_len, const uint8_t *key, const uint8_t *tweak, uint32_t tweak_len)
{
    if (!session || !in || !out || !out_len || !key || !tweak || tweak_len < SMVC_FPE_TWEAK_LEN) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid. \n");
        return SMVC_CKR_ARGUMENTS_BAD;
    }
    if (in_len != 4) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid,inDataLength need is 4.\n");
        return SMVC_CKR_ARGUMENTS_BAD;
    }
    int32_t value;
    // Copied bytewise, so `in` needs no alignment, and read before `out` is written, so both may
    // be the same buffer.
    std::memcpy(&value, in, 4);
    if (value < co.lowest || value > co.highest) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "%s", co.range_text);
        return co.range_code;
    }
    // The table is recognised by its address, so `co` must stay a reference to the constant itself
    // and not a copy.
    if (encrypting && &co == &kLongitude && value == kLongitudeReplaced)
        value = kLongitudeReplacement;
    const ff3_1 cipher(key, tweak, co.radix);
    // Latitude 0 gives v = 900,000,000, split into a = 21,212 and b = 38,476; elevation 0 gives v
    // = 4,096, split into a = 0 and b = 16.
    uint64_t v = uint64_t(int64_t(value) - co.lowest);
    // Ends because the cipher permutes a finite set and the starting v is in range, so repeating
    // it must come back into the range. Decryption walks the same cycle backwards and stops at the
    // original v.
    do {
        uint32_t a = co.low_numeral_first ? uint32_t(v % co.radix) : uint32_t(v / co.radix);
        uint32_t b = co.low_numeral_first ? uint32_t(v / co.radix) : uint32_t(v % co.radix);
        if (encrypting)
            cipher.encrypt(a, b);
        else
            cipher.decrypt(a, b);
        v = co.low_numeral_first ? a + uint64_t(co.radix) * b : uint64_t(a) * co.radix + b;
    } while (co.largest && v > co.largest);
    const auto result = int32_t(int64_t(v) + co.lowest);
    std::memcpy(out, &result, 4);
    *out_len = 4;
    return 0;
}

} // namespace

uint32_t SM4_Encrypt_FPE_FF3_1_Latitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kLatitude, true, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}

uint32_t SM4_Decrypt_FPE_FF3_1_Latitude(smvc_session *session, const uint8_t *in, uint32_t in_len,
    uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kLatitude, false, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}

uint32_t SM4_Encrypt_FPE_FF3_1_Longitude(smvc_session *session, const uint8_t *in,
    uint32_t in_len, uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kLongitude, true, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}

uint32_t SM4_Decrypt_FPE_FF3_1_Longitude(smvc_session *session, const uint8_t *in,
    uint32_t in_len, uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kLongitude, false, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}

uint32_t SM4_Encrypt_FPE_FF3_1_elevation(smvc_session *session, const uint8_t *in,
    uint32_t in_len, uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kElevation, true, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}

uint32_t SM4_Decrypt_FPE_FF3_1_elevation(smvc_session *session, const uint8_t *in,
    uint32_t in_len, uint8_t *out, uint32_t *out_len, const uint8_t key[16], const uint8_t *tweak,
    uint32_t tweak_len)
{
    return transform(__func__, kElevation, false, session, in, in_len, out, out_len, key,
                     tweak, tweak_len);
}
