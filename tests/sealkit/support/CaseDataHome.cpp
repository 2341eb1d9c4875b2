/*
 * Points XDG_DATA_HOME at a new folder while the object lives, then restores what was there
 * before. Objects that overlap must go in reverse order of making.
 */
#include "CaseDataHome.h"

#include "NewFolder.h"

#include <cstdlib>

namespace sealkit_test {

namespace {

const char kVariable[] = "XDG_DATA_HOME";

std::optional<std::string> current()
{
    const char *value = std::getenv(kVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string parentFolder()
{
    const char *temp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land directly under the root.
    return temp && *temp ? temp : "/tmp";
}

} // namespace

CaseDataHome::CaseDataHome()
    : m_before(current()), m_path(newFolder(parentFolder(), "data"))
{
    ::setenv(kVariable, m_path.c_str(), 1);
}

CaseDataHome::~CaseDataHome()
{
    if (m_before)
        ::setenv(kVariable, m_before->c_str(), 1);
    else
        ::unsetenv(kVariable);
}

} // namespace sealkit_test
