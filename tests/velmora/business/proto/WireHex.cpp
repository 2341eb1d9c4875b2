/*
 * Converts hex text to raw bytes and back for tests, throwing std::invalid_argument on a stray
 * character or a half byte.
 */
#include "WireHex.h"

#include <cctype>
#include <stdexcept>

namespace velmora::test {

namespace {
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
}
} // namespace

std::string fromHex(const std::string &hex)
{
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    }
    // Counted after whitespace is dropped, so "0 8" is one byte; an even count also keeps digits[i
    // + 1] in range below.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    std::string out;
    // "8a" becomes 8 * 16 + 10 = 138, stored as one char.
    for (size_t i = 0; i < digits.size(); i += 2)
        out += static_cast<char>(nibble(digits[i]) * 16 + nibble(digits[i + 1]));
    return out;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

} // namespace velmora::test
