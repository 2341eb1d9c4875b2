#include "qv_version.h"

#include "sealkit_build_info.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

constexpr int kMaxVersionDots = 4;

int copy_text(const char *text, char *buffer, int32_t *length)
{
    if (!length)
        return -1;
    const auto text_length = static_cast<int32_t>(std::strlen(text));
    if (!buffer || *length < text_length + 1) {
        *length = text_length + 1;
        return buffer ? -2 : 0;
    }
    std::memcpy(buffer, text, static_cast<size_t>(text_length));
    *length = text_length;
    return 0;
}

bool counts(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
}

// The digits and dots of a text, every other character skipped; no copy is made, so packing
// a version cannot fail.
class kept_text {
public:
    explicit kept_text(const char *text) : at_(text) {}
    char peek()
    {
        while (*at_ && !counts(*at_))
            ++at_;
        return *at_;
    }
    void next() { ++at_; }

private:
    const char *at_;
};

// A run of digits as strtoul reads it: saturated at ULONG_MAX, then cut to 32 bits.
uint32_t read_number(kept_text &text)
{
    unsigned long value = 0;
    for (char c = text.peek(); std::isdigit(static_cast<unsigned char>(c)); c = text.peek()) {
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        value = value > (ULONG_MAX - digit) / 10 ? ULONG_MAX : value * 10 + digit;
        text.next();
    }
    return static_cast<uint32_t>(value);
}

// Reads up to `count` dot-separated unsigned numbers; reading stops at the first one missing.
void read_numbers(const char *text, int count, uint32_t numbers[5])
{
    kept_text kept(text);
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (kept.peek() != '.')
                return;
            kept.next();
        }
        if (!std::isdigit(static_cast<unsigned char>(kept.peek())))
            return;
        numbers[i] = read_number(kept);
    }
}

} // namespace

uint32_t qv_pack_version(const char *text)
{
    kept_text first(text);
    if (first.peek() == '\0' || first.peek() == '.')
        return 0;
    int dots = 0;
    for (const char *at = text; *at; ++at)
        dots += *at == '.';
    uint32_t n[5] = {};
    if (dots >= 1 && dots <= kMaxVersionDots)
        read_numbers(text, dots + 1, n);
    const uint32_t extra = n[4] == 2 ? 0 : n[4];
    return ((n[0] ^ (extra << 4)) << 24) ^ (n[1] << 16) ^ (n[2] << 8) ^ n[3];
}

extern "C" {

int qv_get_compile_version(char *buffer, int32_t *length)
{
    return copy_text(SEALKIT_VERSION_TEXT, buffer, length);
}

int qv_get_compile_time(char *buffer, int32_t *length)
{
    return copy_text(SEALKIT_BUILD_TIME, buffer, length);
}

int qv_get_compile_commit(char *buffer, int32_t *length)
{
    return copy_text(SEALKIT_BUILD_COMMIT, buffer, length);
}

int qv_getversion(uint32_t *version)
{
    if (!version)
        return -1;
    *version = qv_pack_version(SEALKIT_VERSION_TEXT);
    return 0;
}

} // extern "C"
