/*
 * Walks the UTF-16 units up to the terminating zero, joins surrogate pairs into one code point and
 * appends each code point as one to four UTF-8 bytes. When it returns false on a bad surrogate,
 * out may already hold the part before it.
 */
#include "Utf16Path.h"

namespace mirocrypt {

namespace {

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

bool utf16PathToUtf8(const char16_t *path, std::string &out)
{
    out.clear();
    if (!path || !*path)
        return false;
    for (const char16_t *p = path; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The current unit is not zero, so p[1] is at worst the terminator, which fails the
            // range test.
            const char32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        appendUtf8(out, c);
    }
    return true;
}

} // namespace mirocrypt
