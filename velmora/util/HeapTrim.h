#pragma once
// Gives the free memory of glibc's heap back to the system (malloc_trim), after a thread
// parsed and stored something large and freed it. Only where glibc's allocator is the one
// the process uses: under a sanitizer's allocator (or another preloaded one) glibc's heap
// was never set up, and trimming it reads arenas that do not exist.
//
// Thread: any. Cannot fail; it does nothing where glibc's allocator is not in use.

namespace velmora {

class HeapTrim {
public:
    // Whether malloc, as the process resolves it, is glibc's own. Decided once.
    static bool glibcAllocatorInUse();
    // Trims glibc's heap when it is the process's; whether it did.
    static bool releaseFreeMemory();
};

} // namespace velmora
