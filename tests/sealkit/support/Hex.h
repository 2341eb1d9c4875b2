// Byte strings for the sealkit tests, written and read as hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sealkit_test {

using Bytes = std::vector<uint8_t>;

// Ignores blanks, so vectors can be copied in groups ("66c7f0f4 62eeedd9").
Bytes fromHex(const std::string &hex);
std::string toHex(const uint8_t *data, size_t len);
std::string toHex(const Bytes &data);
// A deterministic, non-trivial test pattern.
Bytes pattern(size_t len, uint8_t seed = 1);

} // namespace sealkit_test
