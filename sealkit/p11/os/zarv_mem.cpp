/*
 * Puts checks in front of the C heap, so zero-sized or overflowing requests give NULL without
 * reaching it.
 */
#include "zarv_mem.h"

#include <cstdint>
#include <cstdlib>

extern "C" {

void *zarvMalloc(size_t size)
{
    if (size == 0)
        return nullptr;
    return std::malloc(size);
}

void *zarvCalloc(size_t count, size_t size)
{
    if (count == 0 || size == 0 || count > SIZE_MAX / size)
        return nullptr;
    return std::calloc(count, size);
}

void zarvFree(void *block)
{
    std::free(block);
}

} // extern "C"
