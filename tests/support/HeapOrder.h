// Steers where the next small allocations of the calling thread land, for tests that a program's
// result does not follow the addresses the heap hands out: glibc keeps up to seven freed blocks
// of each size up to 1 KiB in a per-thread cache and gives the last freed out first, so freeing
// seven blocks of every such size in address order makes the next blocks of each size come at
// falling addresses, and freeing them against it at rising ones. Other allocators (ASan's,
// valgrind's) keep their own order; the cases still run there, without the steering.
// Threads: steers the calling thread's cache only. Failure: none (a block malloc refuses is
// skipped).
#pragma once

namespace velmora::test {

enum class HeapOrder { Rising, Falling };

// Until each size's seven blocks are used up, blocks of that size come in `order`.
void steerSmallAllocations(HeapOrder order);

const char *heapOrderName(HeapOrder order);

} // namespace velmora::test
