/*
 * Forks, runs the body in the child and waits for its exit code.
 */
#include "ForkedChild.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

bool runInChild(const std::function<void()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit ends the child here, without returning into the parent's test run.
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (pid < 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace velmora::test
