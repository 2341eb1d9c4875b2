#include "util/HeapTrim.h"

#include <dlfcn.h>
#include <malloc.h>

namespace velmora {

namespace {

bool resolvesToGlibc()
{
    // The C library as already loaded, and the malloc the process's own lookup finds first:
    // an allocator linked or preloaded ahead of glibc (ASan's, say) answers the lookup.
    void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!libc)
        return false;
    void *glibcMalloc = dlsym(libc, "malloc");
    void *processMalloc = dlsym(RTLD_DEFAULT, "malloc");
    dlclose(libc);
    return glibcMalloc && glibcMalloc == processMalloc;
}

} // namespace

bool HeapTrim::glibcAllocatorInUse()
{
    static const bool inUse = resolvesToGlibc();
    return inUse;
}

bool HeapTrim::releaseFreeMemory()
{
    if (!glibcAllocatorInUse())
        return false;
    malloc_trim(0);
    return true;
}

} // namespace velmora
