#include "HeapOrder.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace velmora::test {

namespace {

constexpr int kCachedPerSize = 7;
// Requests of 24, 40, ... 1032 bytes: one for each 16-byte size class the cache keeps.
constexpr size_t kSmallest = 24;
constexpr size_t kLargest = 1032;
constexpr size_t kClassStep = 16;

// Keeps the compiler from dropping a malloc and free pair whose block nobody reads.
void *volatile g_seen = nullptr;

} // namespace

void steerSmallAllocations(HeapOrder order)
{
    for (size_t size = kSmallest; size <= kLargest; size += kClassStep) {
        void *blocks[kCachedPerSize];
        for (void *&block : blocks)
            g_seen = block = std::malloc(size);
        // Freed last is handed out first: freeing in rising order hands out falling addresses.
        if (order == HeapOrder::Falling)
            std::sort(blocks, blocks + kCachedPerSize, std::less<void *>());
        else
            std::sort(blocks, blocks + kCachedPerSize, std::greater<void *>());
        for (void *block : blocks)
            std::free(block);
    }
}

const char *heapOrderName(HeapOrder order)
{
    return order == HeapOrder::Rising ? "rising" : "falling";
}

} // namespace velmora::test
