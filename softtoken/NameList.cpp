/*
 * Walks a packed buffer of names with an offset, copying each name into its own string until an
 * empty name, or the given size, ends the walk.
 */
#include "NameList.h"

#include <cstring>

namespace softtoken {

std::vector<std::string> readNameList(const char *list, size_t size)
{
    std::vector<std::string> names;
    // A null list gives an empty result whatever the size, so the pointer arithmetic below never
    // starts from null.
    if (!list)
        return names;
    size_t position = 0;
    while (position < size) {
        const char *start = list + position;
        // The search is limited to the bytes that remain, so a last name without a terminator
        // takes the rest of the buffer instead of running past it.
        const void *zero = std::memchr(start, 0, size - position);
        const size_t length = zero ? static_cast<const char *>(zero) - start : size - position;
        // A zero byte right at the start of a name is the end mark; bytes after it are ignored
        // even when they lie within the size.
        if (length == 0)
            break;
        names.emplace_back(start, length);
        // The extra one steps over the terminator. With the 7 bytes "ab\0cd\0\0" the position goes
        // 0, 3, 6 and the empty name at 6 stops the loop. For an unterminated last name the
        // position becomes size + 1, which ends the loop as well.
        position += length + 1;
    }
    return names;
}

} // namespace softtoken
