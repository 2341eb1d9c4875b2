#pragma once
// Storage for StaffInfo objects made with new: the nodes of QList<StaffInfo>, one per search
// hit. A one-letter search makes tens of thousands of them at once and the list's owner frees
// them together later, so taking each from the heap (which grows and is trimmed again around
// every such list) costs more than the search itself.
//
// Blocks are cut from 64 KiB slabs. Each thread cuts from a slab of its own without locking;
// any thread frees a block with one atomic decrement of its slab's count, and a slab whose
// blocks are all free is kept for reuse (up to 8 MiB of them) or returned to the heap. A
// block that outlives the others of its slab keeps the whole slab. Requests larger than a
// block go to the global operator new. Any thread; allocation failure throws std::bad_alloc.

#include <cstddef>

namespace velmora {

class StaffInfoPool {
public:
    static constexpr std::size_t kBlockSize = 48;

    static void *allocate(std::size_t size);
    static void release(void *block, std::size_t size) noexcept;
};

} // namespace velmora
