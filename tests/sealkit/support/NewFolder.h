// New folders for a test case. Folders outlive the case that made them (CaseFolders removes
// only files), so a case that needs an empty folder of a fixed role makes a new one.
// Failures are reported as GoogleTest failures.
#pragma once

#include <string>

namespace sealkit_test {

// A new empty folder (mode 0700) below `parent` whose name starts with `prefix`, without a
// trailing '/'.
std::string newFolder(const std::string &parent, const std::string &prefix);

} // namespace sealkit_test
