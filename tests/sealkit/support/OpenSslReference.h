// Reference results from OpenSSL 3 through its EVP interface, to check the module's own
// SM3, HMAC-SM3, SM4 and PBKDF2 against an independent implementation. Each call aborts the test
// (throws) if OpenSSL itself fails.
#pragma once

#include "Hex.h"

namespace sealkit_test {

Bytes opensslSm3(const Bytes &data);
Bytes opensslHmacSm3(const Bytes &key, const Bytes &data);
// `cipher` is an EVP cipher name: "SM4-ECB", "SM4-CBC", "SM4-OFB" or "SM4-CTR". No padding.
Bytes opensslSm4(const char *cipher, bool encrypt, const Bytes &key, const Bytes &iv,
                 const Bytes &data);
// PBKDF2 (PKCS #5 v2) with HMAC-SM3, `length` bytes.
Bytes opensslPbkdf2Sm3(const Bytes &password, const Bytes &salt, int iterations, size_t length);

// The ANSI X9.63 key derivation function with SM3 over `secret`, no shared info.
Bytes opensslX963KdfSm3(const Bytes &secret, size_t length);

} // namespace sealkit_test
