#pragma once
// Where a test keeps the pictures it takes of the screen: the folder VELMORA_TEST_SCREENSHOTS
// names (an absolute path; kept after the run, for a person to look at), or else "screenshots"
// in the test's own temporary folder, which goes with the test. Never the build tree: a
// build can be tested read-only. The folder, or sub below it, is made when missing. Any thread.

#include <QString>

namespace velmora::test {

QString screenshotFolder(const QString &sub = QString());

} // namespace velmora::test
