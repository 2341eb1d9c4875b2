// Gives one test case a data folder of its own for libsealkit.so: XDG_DATA_HOME, from which the
// module takes its default working path when its path store starts, points at a new folder
// while the object lives, and the outside programs the case starts inherit it. Make it before
// the module is loaded or initialised; the old value is put back when it goes. Single-threaded:
// use from the test's thread.
#pragma once

#include <optional>
#include <string>

namespace sealkit_test {

class CaseDataHome {
public:
    CaseDataHome();
    ~CaseDataHome();
    CaseDataHome(const CaseDataHome &) = delete;
    CaseDataHome &operator=(const CaseDataHome &) = delete;

    const std::string &path() const { return m_path; }

private:
    std::optional<std::string> m_before;
    std::string m_path;
};

} // namespace sealkit_test
