// Runs part of a test in a forked child process, which starts with a copy of the parent's
// process-wide state and keeps its own from then on, as another program would. Assertions work
// inside the body; the child reports them by its exit code.
// Threads: call from a process with a single thread. Failure: false when the fork fails, the
// child dies or an assertion failed in it.
#pragma once

#include <functional>

namespace velmora::test {

bool runInChild(const std::function<void()> &body);

} // namespace velmora::test
