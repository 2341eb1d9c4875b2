// Giving the heap's free memory back: done where glibc allocates, and not under a
// sanitizer's allocator, whose process has no glibc heap to trim.

#include "util/HeapTrim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using velmora::HeapTrim;

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// This process's resident memory, in bytes; -1 when unknown.
long residentBytes()
{
    long pages = -1;
    long resident = -1;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}
#endif

TEST(HeapTrim, GivesFreeMemoryBackOnlyWhereGlibcAllocates)
{
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(HeapTrim::glibcAllocatorInUse());
    EXPECT_FALSE(HeapTrim::releaseFreeMemory());
#else
    EXPECT_TRUE(HeapTrim::glibcAllocatorInUse());
    // 64 MiB of small blocks, written to, then freed below one block kept above them: free()
    // gives back only what lies at the top of the heap, so all of it stays resident.
    constexpr size_t kBlock = 1000;
    constexpr size_t kBlocks = 64 * 1024;
    std::vector<char *> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char *>(std::malloc(kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5a, kBlock);
    }
    char *kept = static_cast<char *>(std::malloc(kBlock));
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 0x5a, kBlock);
    for (char *block : blocks)
        std::free(block);
    // Not elided by the compiler: the blocks were really made and freed.
    asm volatile("" : : "r"(blocks.data()), "r"(kept) : "memory");
    const long before = residentBytes();
    ASSERT_GT(before, 0);

    EXPECT_TRUE(HeapTrim::releaseFreeMemory());
    EXPECT_LT(residentBytes(), before - long(32 * 1024 * 1024)) << "resident before: " << before;
    std::free(kept);
#endif
}

} // namespace
