#pragma once
// libgcrypt's SM4 as an outside reference: ECB, CBC, OFB and CTR encryption or decryption of
// whole inputs, no padding. Threads: any (the library is initialised once). Failure: a
// GoogleTest failure and an empty result.

#include "Hex.h"

namespace sealkit_test {

enum class GcryptMode { Ecb, Cbc, Ofb, Ctr };

Bytes gcryptSm4(GcryptMode mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data);

} // namespace sealkit_test
