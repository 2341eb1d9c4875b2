/*
 * Converts between bytes and hex text, and makes repeatable test bytes.
 */
#include "Hex.h"

#include <cctype>
#include <stdexcept>

namespace sealkit_test {

Bytes fromHex(const std::string &hex)
{
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    // Blanks are already gone here, so "66 c" counts as three digits and throws.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xf];
    }
    return out;
}

std::string toHex(const Bytes &data) { return toHex(data.data(), data.size()); }

Bytes pattern(size_t len, uint8_t seed)
{
    Bytes out(len);
    // The xorshift below would stay at 0 for ever if it began there. seed + 1 lies in 1 to 256 and
    // the multiplier is odd, so the 32-bit product is not 0.
    uint32_t x = 0x9e3779b9u * (seed + 1u);
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

} // namespace sealkit_test
