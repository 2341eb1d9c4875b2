// The module's allocator. Every allocation of sealkit goes through these three functions, so a
// zero-sized request is refused the same way everywhere.
#pragma once

#include <cstddef>

extern "C" {
// An uninitialised block; NULL when `size` is 0 or memory is short.
void *zarvMalloc(size_t size);
// A zeroed block of count * size bytes; NULL when either is 0, the product overflows or memory
// is short.
void *zarvCalloc(size_t count, size_t size);
// NULL is accepted and ignored.
void zarvFree(void *block);
}
