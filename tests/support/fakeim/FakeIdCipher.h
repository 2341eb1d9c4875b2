#pragma once
// How the fake IM service reads the ids that clients encipher into request paths
// (account and enterprise ids): Base64url twice over 3DES-ECB of the decimal id.

#include <cstdint>
#include <string>

namespace velmora::test {

// The id of an enciphered path part under the 24-byte key; false for anything else.
bool decipherPathId(const std::string &key, const std::string &text, int64_t *id);

} // namespace velmora::test
