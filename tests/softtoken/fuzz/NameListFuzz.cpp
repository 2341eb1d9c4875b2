// The name-list reader on arbitrary bytes: it must stay inside them and give non-empty names
// without zero bytes whose lengths fit the input.
#include "NameList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t total = 0;
    for (const std::string &name : softtoken::readNameList(reinterpret_cast<const char *>(data), size)) {
        if (name.empty() || name.find('\0') != std::string::npos)
            std::abort();
        total += name.size() + 1;
    }
    if (total > size + 1)
        std::abort();
    return 0;
}
