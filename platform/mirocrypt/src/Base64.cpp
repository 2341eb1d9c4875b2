/*
 * Converts between bytes and padded Base64 text through a 24-bit word that holds three bytes or
 * four 6-bit values. Both directions treat the final group specially, because it may carry one or
 * two bytes instead of three.
 */
#include "Base64.h"

#include <algorithm>

namespace mirocrypt {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64Encode(const Bytes &data)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t v = uint32_t(data[i]) << 16;
        if (n > 1)
            v |= uint32_t(data[i + 1]) << 8;
        if (n > 2)
            v |= data[i + 2];
        // The single byte 0x4D gives v = 0x4D0000, whose top sextets are 19 and 16, so the output
        // is "TQ==".
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool base64Decode(const char *text, size_t size, Bytes &out)
{
    out.clear();
    if (size % 4 != 0)
        return false;
    // Looks at the last two characters alone. An '=' anywhere else reaches sextet(), which returns
    // -1 and fails the decode.
    size_t padding = 0;
    if (size > 0 && text[size - 1] == '=')
        padding = (size > 1 && text[size - 2] == '=') ? 2 : 1;
    out.reserve(size / 4 * 3);
    for (size_t i = 0; i < size; i += 4) {
        const bool last = i + 4 == size;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) {
            const bool pad = last && j >= 4 - padding;
            const int s = pad ? 0 : sextet(text[i + j]);
            if (s < 0)
                return false;
            v = v << 6 | uint32_t(s);
        }
        out.push_back(uint8_t(v >> 16));
        if (!last || padding < 2)
            out.push_back(uint8_t(v >> 8));
        if (!last || padding < 1)
            out.push_back(uint8_t(v));
    }
    return true;
}

} // namespace mirocrypt
