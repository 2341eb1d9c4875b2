/*
 * Adds and strips padding in which each added byte holds the number of bytes added, so the last
 * byte tells how much to cut off.
 */
#include "BlockPadding.h"

#include <cstring>

namespace keywell {

namespace {
constexpr ULONG kBlock = 16;
}

ULONG addBlockPadding(BYTE *buffer, ULONG length)
{
    // A length of 20 gives 12; a length of 32 gives 16, a whole extra block.
    const ULONG pad = kBlock - length % kBlock;
    if (buffer)
        std::memset(buffer + length, static_cast<int>(pad), pad);
    return length + pad;
}

bool removeBlockPadding(const BYTE *buffer, ULONG length, ULONG *outLength)
{
    if (!buffer || length == 0 || !outLength)
        return false;
    const ULONG pad = buffer[length - 1];
    // The test against length keeps length - pad from wrapping below zero.
    if (pad < 1 || pad > kBlock || pad > length)
        return false;
    for (ULONG i = length - pad; i < length; ++i) {
        if (buffer[i] != pad)
            return false;
    }
    *outLength = length - pad;
    return true;
}

} // namespace keywell
