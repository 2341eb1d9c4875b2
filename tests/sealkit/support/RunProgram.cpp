/*
 * Forks a child whose standard output and standard error both lead into one pipe, then reads that
 * pipe to its end and collects the exit status.
 */
#include "RunProgram.h"

#include <sys/wait.h>
#include <unistd.h>

namespace sealkit_test {

ProgramResult runProgram(const std::vector<std::string> &argv)
{
    ProgramResult result;
    int pipe_fds[2];
    if (argv.empty() || ::pipe(pipe_fds) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // The pointers borrow the strings of argv; execvp needs a null pointer after the last one.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n = 0;
    // Reading to the end comes before waitpid, since a child blocked on a full pipe would never
    // exit.
    while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
        result.output.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

} // namespace sealkit_test
