// SM2's multiplications by a secret scalar (a private key, a nonce, a key-agreement value): k G
// and k P. The rule of this module: nothing in it branches on the scalar or on a value derived
// from it, and no memory address follows it. The scalar is recoded into signed 5-bit digits with
// no zero digit, table entries are read by scanning the whole table under masks, additions use
// formulas that are complete (no exceptional case to branch on) and inversions raise to a fixed
// exponent. The only value made public is whether the product is the point at infinity, which
// the caller's result code states anyway.
// Threads: any, concurrently; the table of multiples of G of the recommended curve is built once,
// on first use, and only read afterwards. Failure: none besides the point at infinity.
#pragma once

#include "sm2_arith.h"

namespace sm2 {

// k G as affine x || y (normal form, big-endian); k is any 256-bit value and is taken modulo n.
// 1, or 0 when k G is the point at infinity (k = 0 mod n); the bytes are then meaningless.
uint32_t mulBaseSecret(const ecc_context *c, const Num &k, uint8_t xy[64]);
// k P for a public point P of order n given by its affine coordinates in Montgomery form; the
// result as mulBaseSecret.
uint32_t mulPointSecret(const ecc_context *c, const Num &k, const uint32_t px[W],
                        const uint32_t py[W], uint8_t xy[64]);

// The signed digits of k as the multiplications use them, least significant first, into
// `digits` (room for kMaxSecretDigits); returns the count, which follows n alone.
constexpr int kMaxSecretDigits = 52;
int recodeSecret(const ecc_context *c, const Num &k, int32_t digits[kMaxSecretDigits]);

} // namespace sm2
