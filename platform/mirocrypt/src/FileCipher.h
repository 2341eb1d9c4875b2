#pragma once
// Attachment files, encrypted as a stream under a per-file key:
//
//   "MCF1" | IV[16] | SM4-CTR cipher text | HMAC-SM3 tag[32] over all before it
//
// Both directions write a temporary file beside the target and rename it into place only
// when everything succeeded; decryption renames only after the tag has verified, so a
// failure never leaves partial plaintext (or a partial cipher file) behind.

#include "Bytes.h"

#include <string>

namespace mirocrypt {

constexpr size_t kFileOverhead = 4 + 16 + 32;

// Both return an MC_* code.
int encryptFile(const SecretBytes &fileKey, const std::string &sourcePath, const std::string &targetPath);
int decryptFile(const SecretBytes &fileKey, const std::string &sourcePath, const std::string &targetPath);

} // namespace mirocrypt
