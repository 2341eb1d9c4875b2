#pragma once
// Hex text <-> byte strings for wire tests: "08 01 12 00" is four bytes.

#include <string>

namespace velmora::test {

std::string fromHex(const std::string &hex);
std::string toHex(const std::string &bytes);

} // namespace velmora::test
