#include "FreshModule.h"

#include "log_file.h"
#include "vlt_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace sealkit_test {

void unloadModule()
{
    vlt_path_release();
    log_file_close();
}

std::string newFolder(const std::string &parent, const std::string &prefix)
{
    std::string pattern = parent + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        ADD_FAILURE() << "cannot make a folder like " << pattern;
        return pattern;
    }
    return name.data();
}

FreshModule::FreshModule()
{
    unloadModule();
}

FreshModule::~FreshModule()
{
    unloadModule();
}

} // namespace sealkit_test
