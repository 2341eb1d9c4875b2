#pragma once
// The threads of this process as the kernel lists them (/proc/self/task), by the names it
// keeps for them: the first 15 bytes of a QThread's object name. Reads only the files of
// /proc through the C++ library, so it also works in an exit handler, after the Qt
// application object and some of Qt's statics are gone.
//
// Thread: any. Failure: an empty list when /proc cannot be read.

#include <string>
#include <vector>

namespace velmora::test {

// The kernel's name of a thread whose object name is objectName.
std::string kernelThreadName(const std::string &objectName);

std::vector<std::string> threadNames();

// Waits (up to timeoutMs, sleeping between looks, never turning an event loop) until a
// thread of this process bears the kernel name; false when none did by then.
bool threadAppears(const std::string &name, int timeoutMs);

// Waits (up to timeoutMs, sleeping between looks) until no thread of this process bears
// one of the names (kernel names), and returns the names of those still there then.
std::vector<std::string> threadsLeft(const std::vector<std::string> &names, int timeoutMs);

} // namespace velmora::test
