#pragma once
// The pieces of a constant-time proof under valgrind's memcheck. A secret is marked undefined
// before the call that uses it and a result is marked defined once it is public, so memcheck
// reports every branch and every memory address that follows a secret; the program runs under
// `valgrind --error-exitcode`, so one report fails it. Linking this header also makes the
// program refuse to pass when it is not running under valgrind (the marks are then no-ops and a
// quiet run would prove nothing), and at the end it prints which code paths were proved.
// Threads: the test's main thread. Failure: GoogleTest failures.

#include "Hex.h"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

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

class RequireValgrind : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!RUNNING_ON_VALGRIND)
            GTEST_FAIL() << "this test proves nothing unless valgrind runs it (memcheck, --error-exitcode)";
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
        const unsigned reportsBefore = VALGRIND_COUNT_ERRORS;
        use(paths[i]);
        body(*paths[i]);
        use(nullptr);
        const unsigned reports = VALGRIND_COUNT_ERRORS - reportsBefore;
        EXPECT_EQ(reports, 0u) << "memcheck reported a branch or an address that follows a secret";
        ProvedPaths::get().ran.insert(name);
        if (::testing::Test::HasFailure())
            ProvedPaths::get().failed.insert(name);
    }
}

} // namespace sealkit_test
