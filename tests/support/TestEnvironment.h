#pragma once
// Gives a test process a private home: HOME, the XDG folders and TMPDIR all point below
// one fresh temporary folder, so no test touches the user's files, and parallel tests
// (whose local sockets and shared-memory keys live under TMPDIR) never meet.

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Creates HOME, the XDG folders and TMPDIR below root (each mode 0700) and returns the
// variables to set, as (name, path): what every test process, and every child a test
// starts as a separate client, gets as its own.
std::vector<std::pair<std::string, std::string>> makePrivateTree(const std::string &root);

class TestEnvironment {
public:
    // Creates the folder tree and exports the variables. Call before any Qt object exists.
    // The tree is removed at process exit, unless VELMORA_TEST_KEEP is set: only then,
    // after the destructors of function-local statics (settings stores flush their files
    // there), is nothing written into it any more.
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    const std::string &root() const { return m_root; }

    static TestEnvironment *current();

private:
    std::string m_root;
};

} // namespace velmora::test
