#pragma once
// Standard Base64 (RFC 4648 section 4, with padding) for the texts of the base key and
// the MQTT password.

#include "Bytes.h"

namespace mirocrypt {

std::string base64Encode(const Bytes &data);
// Strict decoding: false for any character outside the alphabet, bad padding or length.
bool base64Decode(const char *text, size_t size, Bytes &out);

} // namespace mirocrypt
