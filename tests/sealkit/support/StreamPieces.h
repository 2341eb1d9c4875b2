// Cuts of a stream cipher's input into the pieces of multi-part calls, and a runner that feeds a
// stream through one call per piece: for the SM4-OFB checks of the core, the PKCS#11 module and
// the SKF libraries alike. Failures are gtest expectations in the caller's test.
#pragma once

#include "Hex.h"

#include <functional>
#include <string>
#include <vector>

namespace sealkit_test {

// The lengths of the pieces of each cut: pieces ending inside blocks (5/11/7/41, 8+8, ...),
// single bytes, whole blocks, and pieces that cross several blocks.
const std::vector<std::vector<size_t>> &streamCuts();
size_t totalOf(const std::vector<size_t> &lengths);
std::string describe(const std::vector<size_t> &lengths);

// One multi-part call: `len` bytes at `in` into `out`, which has room for `len` bytes; sets
// `*produced`. Returns 0 (CKR_OK, SAR_OK) for success.
using StreamStep = std::function<unsigned long(const uint8_t *in, size_t len, uint8_t *out, size_t *produced)>;

// Feeds `data` through `step` in pieces of `lengths`, expecting every call to succeed and to give
// exactly as many bytes as it took, and returns the joined output.
Bytes runStream(const Bytes &data, const std::vector<size_t> &lengths, const StreamStep &step);

} // namespace sealkit_test
