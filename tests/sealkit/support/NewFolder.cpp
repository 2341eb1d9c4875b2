/*
 * Makes a folder under a unique name.
 */
#include "NewFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace sealkit_test {

std::string newFolder(const std::string &parent, const std::string &prefix)
{
    const std::string pattern = parent + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen characters over the six X's, so it needs a writable copy ending in
    // a zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        ADD_FAILURE() << "cannot make a folder like " << pattern;
        return pattern;
    }
    return name.data();
}

} // namespace sealkit_test
