#pragma once
// The main of a benchmark that writes files: runs the registered benchmarks under a Qt
// core application with HOME and the XDG folders in a temporary directory, never the
// user's, then prints note (what the items per second count).

#include <functional>

// prepare runs once the application exists, before the benchmarks (false: nothing runs,
// the result is 1); finish runs after them, while the application still exists.
int runBenchmarksInTemporaryHome(int argc, char **argv, const char *note,
                                 const std::function<bool()> &prepare = {}, const std::function<void()> &finish = {});
