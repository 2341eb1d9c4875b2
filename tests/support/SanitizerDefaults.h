#pragma once

namespace velmora::test {

// The leak suppressions every test program and its children use.
const char *leakSuppressions();

} // namespace velmora::test
