#pragma once
// The pieces of a constant-time proof under valgrind's memcheck. A secret is marked undefined
// before the call that uses it and a result is marked defined once it is public, so memcheck
// reports every branch and every memory address that follows a secret; the program runs under
// `valgrind --error-exitcode`, so one report fails it. Linking this header also makes the
// program refuse to pass unless valgrind's memcheck watches it: outside valgrind the marks are
// no-ops, and under another tool (or memcheck told to ignore undefined values) nothing is
// reported, so a quiet run would prove nothing. The check is one deliberate branch on an
// undefined byte, in a forked copy of the program so that its report does not fail the proof,
// which memcheck must count. At the end it prints which code paths were proved.
// Threads: the test's main thread, before other threads start (it forks). Failure: GoogleTest
// failures.

#include "Hex.h"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

namespace sealkit_test {

inline void secret(void *p, size_t length) { VALGRIND_MAKE_MEM_UNDEFINED(p, length); }
inline void published(void *p, size_t length) { VALGRIND_MAKE_MEM_DEFINED(p, length); }
template <class T>
void published(T &value) { published(&value, sizeof(value)); }

inline Bytes secretCopy(const Bytes &b)
{
    Bytes copy = b;
    secret(copy.data(), copy.size());
    return copy;
}

// What each run proved and what it could not run, for the closing line.
struct ProvedPaths {
    std::set<std::string> ran, failed, skipped;
    static ProvedPaths &get()
    {
        static ProvedPaths paths;
        return paths;
    }
};

// Called only when the deliberate branch below goes one way; out of line, so that the branch
// stays a jump the compiler cannot turn into arithmetic.
[[gnu::noinline]] inline void deliberateSideEffect()
{
    static volatile int taken = 0;
    taken = taken + 1;
}

// How many reports memcheck counts for one branch on an undefined byte, made in a forked copy
// of this process (its report and its error count stay there, so this process's proof is not
// failed by it); -1 when the copy could not be made or said nothing.
inline int reportsOfADeliberateUndefinedBranch()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return -1;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        unsigned char byte = 0;
        VALGRIND_MAKE_MEM_UNDEFINED(&byte, 1);
        const unsigned before = VALGRIND_COUNT_ERRORS;
        if (*static_cast<volatile unsigned char *>(&byte) & 1)
            deliberateSideEffect();
        const int reports = int(VALGRIND_COUNT_ERRORS - before);
        const ssize_t written = write(pipeEnds[1], &reports, sizeof(reports));
        _exit(written == sizeof(reports) ? 0 : 1);
    }
    close(pipeEnds[1]);
    int reports = -1;
    if (read(pipeEnds[0], &reports, sizeof(reports)) != sizeof(reports))
        reports = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0); // its exit code is valgrind's --error-exitcode: not asked
    return reports;
}

// True when valgrind's memcheck runs this program and reports what follows an undefined value;
// asked once.
inline bool memcheckWatches()
{
    static const bool watches = [] {
        if (!RUNNING_ON_VALGRIND)
            return false;
        std::printf("one deliberate report of an undefined branch follows, from a forked copy:\n");
        return reportsOfADeliberateUndefinedBranch() == 1;
    }();
    return watches;
}

class RequireValgrind : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!RUNNING_ON_VALGRIND)
            GTEST_FAIL() << "this test proves nothing unless valgrind runs it (memcheck, --error-exitcode)";
        if (!memcheckWatches())
            GTEST_FAIL() << "valgrind runs this test, but not memcheck reporting undefined values: "
                            "a branch on an undefined byte went unreported, so the proof would be empty";
    }
    void TearDown() override
    {
        const ProvedPaths &p = ProvedPaths::get();
        std::string line;
        for (const std::string &name : p.ran)
            if (!p.failed.count(name))
                line += " " + name;
        if (!line.empty())
            std::printf("proved without a secret-dependent branch or address on:%s\n", line.c_str());
        line.clear();
        for (const std::string &name : p.skipped)
            line += " " + name;
        if (!line.empty())
            std::printf("not run here (the processor or valgrind lacks their instructions):%s\n", line.c_str());
    }
};

inline ::testing::Environment *const kRequireValgrind = ::testing::AddGlobalTestEnvironment(new RequireValgrind);

// The failures the running test has recorded so far.
inline int failedParts()
{
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

// Runs `body` once on each path of `paths` (records with `name` and `available()`) that can run
// here, made current with use(path) and restored with use(nullptr), and records the outcome
// under `what`.
template <class Path, class Use, class Body>
void onEveryPath(const char *what, const Path *const *paths, size_t count, Use use, Body body)
{
    for (size_t i = 0; i < count; ++i) {
        const std::string name = std::string(what) + "/" + paths[i]->name;
        if (!paths[i]->available()) {
            ProvedPaths::get().skipped.insert(name);
            continue;
        }
        SCOPED_TRACE(name);
        const int failuresBefore = failedParts();
        const unsigned reportsBefore = VALGRIND_COUNT_ERRORS;
        use(paths[i]);
        body(*paths[i]);
        use(nullptr);
        const unsigned reports = VALGRIND_COUNT_ERRORS - reportsBefore;
        EXPECT_EQ(reports, 0u) << "memcheck reported a branch or an address that follows a secret";
        ProvedPaths::get().ran.insert(name);
        // This path's own failures: an earlier path's do not make a clean one failed.
        if (failedParts() > failuresBefore)
            ProvedPaths::get().failed.insert(name);
    }
}

} // namespace sealkit_test
