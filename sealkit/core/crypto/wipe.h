// Zero-filling of secrets that the compiler may not optimise away, used before memory holding
// keys or intermediate values is released or goes out of scope.
#pragma once

#include <cstddef>

void sk_wipe(void *p, size_t len);
