// Reader of name lists (zero-terminated names one after the other, ended by an empty name):
// the device lists that backends return and the list of names the caller disables. Only the
// given length is ever read, whether or not the bytes inside it hold the terminators.
// Threads: any (pure function). Failure: none; malformed input just yields fewer names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace softtoken {

// The names in the first `size` bytes of `list`, in order; a name runs to its zero byte or to
// the end of the bytes, and an empty name ends the list.
std::vector<std::string> readNameList(const char *list, size_t size);

} // namespace softtoken
