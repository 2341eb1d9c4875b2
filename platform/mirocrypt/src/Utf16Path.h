#pragma once
// File paths arrive as zero-terminated UTF-16; the file system wants UTF-8.

#include <string>

namespace mirocrypt {

// False for a null or empty path and for unpaired surrogates.
bool utf16PathToUtf8(const char16_t *path, std::string &out);

} // namespace mirocrypt
