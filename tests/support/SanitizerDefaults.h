#pragma once

namespace velmora::test {

// The leak suppressions every test program and its children use.
const char *leakSuppressions();
// The leak checker's options every test program and its children use.
const char *leakOptions();

} // namespace velmora::test
