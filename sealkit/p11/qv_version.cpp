/*
 * Hands out the build's version, time and commit as text and packs the version text into one
 * 32-bit number. The text getters share copy_text and its length rules.
 */
#include "p11/qv_version.h"

#include "sealkit_build_info.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxVersionDots = 4;

// A length query or a short buffer sets *length to the text length plus one; a copy sets it to the
// bare length and writes no terminator. For "1.2" that is 4, then 3.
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

// Reads up to `count` dot-separated unsigned numbers; reading stops at the first one missing.
void read_numbers(const char *text, int count, uint32_t numbers[5])
{
    const char *at = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*at != '.')
                return;
            ++at;
        }
        if (!std::isdigit(static_cast<unsigned char>(*at)))
            return;
        char *end = nullptr;
        numbers[i] = static_cast<uint32_t>(std::strtoul(at, &end, 10));
        at = end;
    }
}

} // namespace

uint32_t qv_pack_version(const char *text)
{
    // Other characters are dropped, not treated as separators: "v1.2-b3" becomes "1.23".
    std::string kept;
    for (const char *at = text; *at; ++at) {
        if (std::isdigit(static_cast<unsigned char>(*at)) || *at == '.')
            kept += *at;
    }
    if (kept.empty() || kept[0] == '.')
        return 0;
    uint32_t n[5] = {};
    const auto dots = static_cast<int>(std::count(kept.begin(), kept.end(), '.'));
    // A text without a dot, or with more than four, leaves the numbers at 0.
    if (dots >= 1 && dots <= kMaxVersionDots)
        read_numbers(kept.c_str(), dots + 1, n);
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
