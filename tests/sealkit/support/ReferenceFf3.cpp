/*
 * Computes FF3 encryption and decryption of a numeral string with plain 64- and 128-bit integers.
 * Both public functions go through one eight-round Feistel loop, which splits the string into two
 * halves and changes one per round by a value that the block cipher derives from the other half,
 * the round number and a tweak half. The tweak builders and the text converters only prepare or
 * present its arguments. No state is kept between calls.
 */
#include "ReferenceFf3.h"

#include "OpenSslReference.h"

#include <algorithm>
#include <stdexcept>

namespace sealkit_test {

namespace {

using u128 = unsigned __int128;

// NUM_radix of numerals, most significant first.
uint64_t num(const Numerals &x, uint32_t radix)
{
    // Horner's rule: numerals 1, 2, 3 in radix 10 give (1 * 10 + 2) * 10 + 3 = 123.
    u128 value = 0;
    for (uint32_t numeral : x)
        value = value * radix + numeral;
    if (value >> 63)
        throw std::runtime_error("numeral string too long for the reference");
    return uint64_t(value);
}

// STR^m_radix of a value.
Numerals str(uint64_t value, uint32_t radix, size_t m)
{
    // Filled from the last place backwards, so small values get leading zeros: 123 in radix 10
    // with m = 5 gives 0, 0, 1, 2, 3.
    Numerals x(m);
    for (size_t i = m; i-- > 0;) {
        x[i] = uint32_t(value % radix);
        value /= radix;
    }
    return x;
}

Numerals rev(Numerals x)
{
    std::reverse(x.begin(), x.end());
    return x;
}

uint64_t power(uint32_t radix, size_t m)
{
    u128 p = 1;
    for (size_t i = 0; i < m; ++i)
        p *= radix;
    return uint64_t(p);
}

// y = NUM(S) mod radix^m with S = REVB(CIPH_REVB(K)(REVB(P))) and
// P = W xor [i]^4 || [NUM_radix(REV(numerals))]^12.
uint64_t roundValue(const char *cipher, const Bytes &key, const Bytes &w, int i,
                    const Numerals &numerals, uint32_t radix, uint64_t modulus)
{
    Bytes p(16, 0);
    std::copy(w.begin(), w.end(), p.begin());
    p[3] ^= uint8_t(i);
    const uint64_t n = num(rev(numerals), radix);
    // The number goes big-endian into bytes 8 to 15. Bytes 4 to 7 stay zero, as the field is 12
    // bytes wide but n has only 64 bits.
    for (int j = 0; j < 8; ++j)
        p[15 - j] = uint8_t(n >> (8 * j));
    const Bytes reversedKey(key.rbegin(), key.rend());
    const Bytes s = opensslSm4(cipher, true, reversedKey, {}, Bytes(p.rbegin(), p.rend()));
    // Reading the cipher output from its last byte applies the outer REVB. Reducing at each byte
    // keeps y below the modulus, so y * 256 fits in 128 bits.
    u128 y = 0;
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        y = (y * 256 + *it) % modulus;
    return uint64_t(y);
}

Numerals ff3(bool encrypt, const char *cipher, const Bytes &key, const Ff3Tweak &tweak,
             uint32_t radix, const Numerals &x)
{
    // Seven numerals give u = 4 and v = 3. Even rounds then work modulo radix^4 and odd rounds
    // modulo radix^3; after eight swaps the halves have their first lengths again.
    const size_t n = x.size(), u = (n + 1) / 2, v = n - u;
    Numerals a(x.begin(), x.begin() + long(u)), b(x.begin() + long(u), x.end());
    for (int step = 0; step < 8; ++step) {
        const int i = encrypt ? step : 7 - step;
        const size_t m = i % 2 == 0 ? u : v;
        const Bytes &w = i % 2 == 0 ? tweak.right : tweak.left;
        const uint64_t modulus = power(radix, m);
        if (encrypt) {
            const uint64_t y = roundValue(cipher, key, w, i, b, radix, modulus);
            const uint64_t c = uint64_t((u128(num(rev(a), radix)) + y) % modulus);
            a = b;
            b = rev(str(c, radix, m));
        } else {
            const uint64_t y = roundValue(cipher, key, w, i, a, radix, modulus);
            // The modulus is added before y is taken away, because the unsigned difference would
            // wrap when y is the larger.
            const uint64_t c = uint64_t((u128(num(rev(b), radix)) + modulus - y) % modulus);
            b = a;
            a = rev(str(c, radix, m));
        }
    }
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

Ff3Tweak ff3_1Tweak(const Bytes &t)
{
    // Byte 3 is shared between the halves: 0xAB leaves 0xA0 at the end of the left one and 0xB0 at
    // the end of the right one. Needs at least 7 bytes.
    return {{t[0], t[1], t[2], uint8_t(t[3] & 0xF0)}, {t[4], t[5], t[6], uint8_t(t[3] << 4)}};
}

Ff3Tweak ff3Tweak(const Bytes &t)
{
    return {Bytes(t.begin(), t.begin() + 4), Bytes(t.begin() + 4, t.begin() + 8)};
}

Numerals referenceFf3Encrypt(const char *cipher, const Bytes &key, const Ff3Tweak &tweak,
                             uint32_t radix, const Numerals &x)
{
    return ff3(true, cipher, key, tweak, radix, x);
}

Numerals referenceFf3Decrypt(const char *cipher, const Bytes &key, const Ff3Tweak &tweak,
                             uint32_t radix, const Numerals &x)
{
    return ff3(false, cipher, key, tweak, radix, x);
}

Numerals digits(const std::string &text, const std::string &alphabet)
{
    Numerals x;
    for (char c : text) {
        const size_t place = alphabet.find(c);
        if (place == std::string::npos)
            throw std::invalid_argument(std::string("not in the alphabet: ") + c);
        x.push_back(uint32_t(place));
    }
    return x;
}

std::string digitText(const Numerals &x, const std::string &alphabet)
{
    std::string text;
    for (uint32_t d : x)
        text += alphabet.at(d);
    return text;
}

} // namespace sealkit_test
