// FF3-1 of NIST SP 800-38G Rev. 1 written out as the standard states it, for any radix and
// numeral string and any 128-bit block cipher that OpenSSL names ("AES-128-ECB", "SM4-ECB"), as
// a reference for the module's coordinate encryption. Numerals are most significant first; the
// tweak halves T_L and T_R are 4 bytes each (FF3-1 makes them from a 56-bit tweak; the original
// FF3 took the two halves of a 64-bit one, which lets NIST's FF3 samples check this code).
// radix^ceil(n/2) must stay below 2^63. Throws when OpenSSL fails.
#pragma once

#include "Hex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sealkit_test {

using Numerals = std::vector<uint32_t>;

struct Ff3Tweak {
    Bytes left, right;   // T_L, T_R
};

// T_L = T[0..2] || T[3] & 0xF0, T_R = T[4..6] || T[3] << 4.
Ff3Tweak ff3_1Tweak(const Bytes &tweak56);
// T_L = T[0..3], T_R = T[4..7].
Ff3Tweak ff3Tweak(const Bytes &tweak64);

Numerals referenceFf3Encrypt(const char *cipher, const Bytes &key, const Ff3Tweak &tweak,
                             uint32_t radix, const Numerals &x);
Numerals referenceFf3Decrypt(const char *cipher, const Bytes &key, const Ff3Tweak &tweak,
                             uint32_t radix, const Numerals &x);

// Text as numerals of the alphabet's radix (a numeral is its character's place) and back.
Numerals digits(const std::string &text, const std::string &alphabet = "0123456789");
std::string digitText(const Numerals &x, const std::string &alphabet = "0123456789");

} // namespace sealkit_test
