#pragma once
// The main of a benchmark that writes files: runs the registered benchmarks under a Qt
// core application with HOME and the XDG folders in a temporary directory, never the
// user's, then prints note (what the items per second count).

int runBenchmarksInTemporaryHome(int argc, char **argv, const char *note);
