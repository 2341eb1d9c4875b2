#pragma once
// Gives a test process a private home: HOME, the XDG folders and TMPDIR all point below
// one fresh temporary folder, so no test touches the user's files, and parallel tests
// (whose local sockets and shared-memory keys live under TMPDIR) never meet. That folder is
// made in TMPDIR, or in /tmp when TMPDIR is too long for the local sockets made below it.
//
// Within the process every test starts from that tree as its suite left it: what a test
// adds below the root goes when the test ends (see CaseFolders), so the tests of a program
// run whole, in any order, never see each other's databases, logs or settings.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// Creates HOME, the XDG folders and TMPDIR below root (each mode 0700) and returns the
// variables to set, as (name, path): what every test process, and every child a test
// starts as a separate client, gets as its own.
std::vector<std::pair<std::string, std::string>> makePrivateTree(const std::string &root);

// A new, empty folder below TMPDIR whose name begins with `name` (mode 0700): a case's own
// working folder, which no earlier case of the process can have touched. Throws when it cannot
// be made.
std::string newCaseFolder(const std::string &name);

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

// A test event listener (the test main appends one) that gives each test the private tree
// as its suite left it. On a test's start it notes every file below the root; on its end,
// after the fixture went, it removes every file the test added (directories stay: the
// program keeps the paths of the folders it made, process-wide). A settings file is emptied
// through QSettings first, so a settings object of the program that still holds it (they
// share one copy per file in the process) reads defaults again, as in a fresh process.
// Files a suite made before its first test stay until the process ends.
//
// Before the files go, the resets registered with atEveryTestEnd run, in the order given:
// they return state the program keeps process-wide (a signed-in account, its open
// databases, clients built for one test's server) to what a fresh process has.
class CaseFolders : public ::testing::EmptyTestEventListener {
public:
    explicit CaseFolders(std::string root);

    // Registers reset to run at the end of every test from now on (main thread).
    static void atEveryTestEnd(std::function<void()> reset);

    void OnTestStart(const ::testing::TestInfo &test) override;
    void OnTestEnd(const ::testing::TestInfo &test) override;

private:
    std::string m_root;
    std::set<std::string> m_before;
};

} // namespace velmora::test
