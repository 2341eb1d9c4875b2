// Runs part of a test in a forked child process: the child has its own copy of the module's
// process-wide state (card context, status cache, generator), as another program using the same
// card folder would. Assertions work inside the body; the child reports them by its exit code.
#pragma once

#include <functional>
#include <string>
#include <map>
#include <vector>

#include "Hex.h"

namespace sealkit_test {

// True when the body ran to its end in the child without a failed assertion.
bool inChild(const std::function<void()> &body);

// Every file and folder below `dir` with its bytes (folders as "<dir>"), by path relative to
// `dir`; names listed in `skip` are left out wherever they are.
using Snapshot = std::map<std::string, Bytes>;
Snapshot snap(const std::string &dir, const std::vector<std::string> &skip = {});

} // namespace sealkit_test
