// Reference results from libipsec-mb's ZUC (Debian's libipsec-mb package, its single-buffer
// calls), to check the module's ZUC, 128-EEA3 and 128-EIA3 against an independent
// implementation. The raw generator is reached through 128-EEA3 with the IV given whole. Its
// messages hold 1 to kIpsecMbMaxBytes bytes; each call throws when the library refuses one or
// cannot start. Any thread; the library's manager is made once.
#pragma once

#include "Hex.h"

namespace sealkit_test {

constexpr size_t kIpsecMbMaxBytes = 8188;

// data XOR the keystream of ZUC started from key and the 16-byte iv.
Bytes ipsecMbZucXor(const Bytes &key, const Bytes &iv, const Bytes &data);
// 128-EEA3 over whole bytes; the IV built by the library from COUNT, BEARER and DIRECTION.
Bytes ipsecMbEea3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                  const Bytes &data);
// 128-EIA3 over the first `bits` bits of message, the MAC as the big-endian number.
uint32_t ipsecMbEia3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                     const Bytes &message, size_t bits);

} // namespace sealkit_test
