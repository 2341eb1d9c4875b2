// Captures what the process writes to its standard output (file descriptor 1, C stdio
// included) into a file, for tests of code that reports by printing. When the capture ends,
// standard output is restored and the captured text is written to it, so that test failures
// printed in between still reach the log.
// Threads: any, but only one capture at a time. Failure: throws std::runtime_error when the
// redirection cannot be made.
#pragma once

#include <string>

namespace velmora::test {

class StdoutCapture {
public:
    // Starts capturing into `path` (created or truncated).
    explicit StdoutCapture(const std::string &path);
    ~StdoutCapture();

    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything captured so far.
    std::string text() const;

private:
    std::string m_path;
    int m_saved = -1;
};

} // namespace velmora::test
