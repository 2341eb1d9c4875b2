#include "business/addressbook/StaffInfoPool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace velmora {

namespace {

constexpr std::size_t kSlabSize = 64 * 1024;
// The first block of a slab holds its count.
constexpr long kBlocks = long(kSlabSize / StaffInfoPool::kBlockSize) - 1;
constexpr std::size_t kKeptSlabs = 128;
static_assert(StaffInfoPool::kBlockSize % alignof(std::max_align_t) == 0, "blocks stay aligned");

struct Slab {
    // Blocks not yet freed, plus the blocks its cutting thread has not cut yet and one for that
    // thread while it cuts from it.
    std::atomic<long> refs;
};

struct KeptSlabs {
    std::mutex lock;
    std::vector<Slab *> slabs;
};

// Never destroyed: blocks may be freed while the process ends.
KeptSlabs &kept()
{
    static auto *slabs = new KeptSlabs;
    return *slabs;
}

Slab *newSlab()
{
    {
        KeptSlabs &k = kept();
        std::lock_guard<std::mutex> guard(k.lock);
        if (!k.slabs.empty()) {
            Slab *slab = k.slabs.back();
            k.slabs.pop_back();
            return slab;
        }
    }
    void *memory = std::aligned_alloc(kSlabSize, kSlabSize);
    if (!memory)
        throw std::bad_alloc();
    return new (memory) Slab;
}

void dropSlab(Slab *slab)
{
    {
        KeptSlabs &k = kept();
        std::lock_guard<std::mutex> guard(k.lock);
        if (k.slabs.size() < kKeptSlabs) {
            k.slabs.push_back(slab);
            return;
        }
    }
    slab->~Slab();
    std::free(slab);
}

void unref(Slab *slab, long count)
{
    if (slab->refs.fetch_sub(count, std::memory_order_acq_rel) == count)
        dropSlab(slab);
}

// The calling thread's slab and the next block to cut from it.
class Cutter {
public:
    ~Cutter() { retire(); }

    void *cut()
    {
        if (m_next == kBlocks) {
            retire();
            m_slab = newSlab();
            m_slab->refs.store(kBlocks + 1, std::memory_order_relaxed);
            m_next = 0;
        }
        char *const base = reinterpret_cast<char *>(m_slab);
        return base + StaffInfoPool::kBlockSize * std::size_t(++m_next);
    }

private:
    void retire()
    {
        if (m_slab)
            unref(m_slab, kBlocks - m_next + 1);
        m_slab = nullptr;
        m_next = kBlocks;
    }

    Slab *m_slab = nullptr;
    long m_next = kBlocks;
};

thread_local Cutter t_cutter;

} // namespace

void *StaffInfoPool::allocate(std::size_t size)
{
    if (size > kBlockSize)
        return ::operator new(size);
    return t_cutter.cut();
}

void StaffInfoPool::release(void *block, std::size_t size) noexcept
{
    if (!block)
        return;
    if (size > kBlockSize) {
        ::operator delete(block);
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    unref(reinterpret_cast<Slab *>(address & ~std::uintptr_t(kSlabSize - 1)), 1);
}

} // namespace velmora
