#include "wipe.h"

#include <cstring>

void sk_wipe(void *p, size_t len)
{
    if (!p || len == 0)
        return;
    std::memset(p, 0, len);
    // The empty asm that "reads" the memory keeps the memset from being removed as a dead store.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}
