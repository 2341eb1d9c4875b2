// SM2's public-value paths: points from their byte forms, the curve check, and k1 P1 + k2 P2 for
// public scalars (verification). Variable time: never for private keys, nonces or values made
// from them (those are sm2_secret's).
// Threads: any, concurrently (no state). Failure: as each function says.
#pragma once

#include "sm2_arith.h"

namespace sm2 {

// An affine point from 64 bytes (x then y), in Montgomery form with Z = R mod p.
ecc_point pointFromBytes(const ecc_context *c, const uint8_t xy[64]);
// True when x, y < p and y^2 = x^3 + ax + b (mod p).
bool onCurve(const ecc_context *c, const uint8_t xy[64]);
// k1 P1 + k2 P2 (the second term only when p2 is given) by an interleaved windowed NAF, as
// affine bytes; false at infinity.
bool mulPublic(const ecc_context *c, const Num &k1, const ecc_point &p1, const Num *k2,
               const ecc_point *p2, uint8_t xy[64]);
// The windowed NAF of k that mulPublic runs on; returns the digit count.
int recodePublic(const ecc_context *c, const Num &k, int8_t digits[ECC_MAX_SCALAR_DIGITS], int *width);

} // namespace sm2
