// SM2's shared arithmetic, for the secret paths (sm2_secret) and the public ones (sm2_public)
// alike: numbers of ten u32 words (least significant first), the field modulo p and the scalars
// modulo n, both in Montgomery form with R = 2^256 and 64-bit limbs. Every function here runs the
// same instructions and reads the same memory whatever the values of its operands, except those
// that say they are for public values (numCmp, numCount, numBits, numIsZero, numIsOne); choices
// are made by masks. Internal to the crypto layer; any thread (no state of its own).
#pragma once

#include "sm2.h"
#include "wipe.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// SK_DECLASSIFY marks a secret-derived value public for valgrind's memcheck in the
// constant-time test build (SEALKIT_CT_CHECK) and is nothing otherwise. Each use is a value that
// is public anyway: a result the caller gets, or a rejection of negligible probability.
#if defined(SEALKIT_CT_CHECK)
#include <valgrind/memcheck.h>
#define SK_DECLASSIFY(p, len) VALGRIND_MAKE_MEM_DEFINED((p), (len))
#else
#define SK_DECLASSIFY(p, len) ((void)0)
#endif

namespace sm2 {

using u128 = unsigned __int128;
constexpr int W = ECC_WORDS;

// The field operations are small; inlining them into the point formulas keeps limbs in registers.
#define SK_ALWAYS_INLINE inline __attribute__((always_inline))

inline uint32_t declassified(uint32_t v)
{
    SK_DECLASSIFY(&v, sizeof(v));
    return v;
}

// ---- numbers -------------------------------------------------------------------------------

struct Num {
    uint32_t w[W];
};

inline Num numFromBytes(const uint8_t b[32])
{
    Num n{};
    for (int i = 0; i < 8; ++i) {
        const uint8_t *q = b + 28 - 4 * i;
        n.w[i] = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    }
    return n;
}

inline void numToBytes(const uint32_t *w, uint8_t b[32])
{
    for (int i = 0; i < 8; ++i) {
        uint8_t *q = b + 28 - 4 * i;
        q[0] = uint8_t(w[i] >> 24);
        q[1] = uint8_t(w[i] >> 16);
        q[2] = uint8_t(w[i] >> 8);
        q[3] = uint8_t(w[i]);
    }
}

inline Num numSmall(uint32_t v)
{
    Num n{};
    n.w[0] = v;
    return n;
}

inline bool numIsZero(const uint32_t *a)
{
    uint32_t acc = 0;
    for (int i = 0; i < W; ++i)
        acc |= a[i];
    return acc == 0;
}

inline bool numIsOne(const uint32_t *a)
{
    uint32_t acc = a[0] ^ 1;
    for (int i = 1; i < W; ++i)
        acc |= a[i];
    return acc == 0;
}

inline int numCmp(const uint32_t *a, const uint32_t *b)
{
    for (int i = W - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

inline uint32_t numCount(const uint32_t *a)
{
    uint32_t count = W;
    while (count > 0 && a[count - 1] == 0)
        --count;
    return count;
}

inline int numBits(const uint32_t *a)
{
    const uint32_t count = numCount(a);
    if (count == 0)
        return 0;
    return int(32 * count) - __builtin_clz(a[count - 1]);
}

inline uint32_t numAdd(uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t carry = 0;
    for (int i = 0; i < W; ++i) {
        carry += uint64_t(a[i]) + b[i];
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

inline uint32_t numSub(uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < W; ++i) {
        const uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(d);
        borrow = (d >> 32) & 1;
    }
    return uint32_t(borrow);
}

inline void numShr1(uint32_t *a, uint32_t top_bit)
{
    for (int i = 0; i < W - 1; ++i)
        a[i] = (a[i] >> 1) | (a[i + 1] << 31);
    a[W - 1] = (a[W - 1] >> 1) | (top_bit << 31);
}

// 1 when the buffer holds only zero bytes, without branching on its contents.
inline uint32_t ctIsZero(const uint8_t *b, size_t len)
{
    uint32_t acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc |= b[i];
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

inline uint32_t ctNumIsZero(const uint32_t *a)
{
    uint32_t acc = 0;
    for (int i = 0; i < W; ++i)
        acc |= a[i];
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

inline uint32_t ctEqual(const uint8_t *a, const uint8_t *b, size_t len)
{
    uint32_t acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc |= uint32_t(a[i] ^ b[i]);
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

// 1 when a > b, without branching on the values.
inline uint32_t ctGreater(const uint32_t *a, const uint32_t *b)
{
    uint32_t t[W];
    return numSub(t, b, a);
}

// The random-value reduction of key generation and signing: while the top word of the 32-byte
// value is not below n's, shift that word right by one bit. Always 32 masked steps.
inline void reduceTopWord(Num &k, const uint32_t *n)
{
    uint32_t top = k.w[7];
    for (int i = 0; i < 32; ++i) {
        const uint32_t ge = uint32_t((uint64_t(top) - n[7]) >> 63) ^ 1;  // top >= n[7]
        const uint32_t mask = 0u - ge;
        top = ((top >> 1) & mask) | (top & ~mask);
    }
    k.w[7] = top;
}

// ---- masked choices ------------------------------------------------------------------------

// r = mask ? a : b, mask all ones or zero.
inline void numSelect(uint32_t *r, uint32_t mask, const uint32_t *a, const uint32_t *b)
{
    for (int i = 0; i < W; ++i)
        r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Adds m when mask is all ones, zero otherwise; returns the carry.
inline uint32_t numAddMasked(uint32_t *r, const uint32_t *m, uint32_t mask)
{
    uint64_t carry = 0;
    for (int i = 0; i < W; ++i) {
        carry += uint64_t(r[i]) + (m[i] & mask);
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

// r = a - m when a >= m, else a (a < 2m).
inline void subtractIfAtLeast(uint32_t *r, const uint32_t *a, const uint32_t *m)
{
    Num t;
    const uint32_t borrow = numSub(t.w, a, m);
    numSelect(r, borrow - 1, t.w, a);
}

// r = x mod m by bitwise long division; x has `words` words (at most 2 * W). Slow: for the
// curve constants at set-up.
inline void modReduce(const uint32_t *x, int words, const uint32_t *m, uint32_t *r)
{
    Num acc{};
    for (int bit = 32 * words - 1; bit >= 0; --bit) {
        uint32_t carry = (x[bit / 32] >> (bit % 32)) & 1;
        for (int i = 0; i < W; ++i) {
            const uint32_t out = acc.w[i] >> 31;
            acc.w[i] = (acc.w[i] << 1) | carry;
            carry = out;
        }
        subtractIfAtLeast(acc.w, acc.w, m);
    }
    std::memcpy(r, acc.w, sizeof(acc.w));
    sk_wipe(&acc, sizeof(acc));
}


// ---- the field modulo p, Montgomery form ----------------------------------------------------

// The limb loops are unrolled whatever the optimisation level: at -O2 the compiler keeps them as
// loops over memory, which halves the speed of every field operation.
#define SK_UNROLL _Pragma("GCC unroll 16")

// Word pairs as 64-bit limbs. On a little-endian host the ten-word layout already is the limb
// layout, so the copy is a plain load.
inline void load4(const uint32_t *a, uint64_t o[4])
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(o, a, 32);
#else
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        o[i] = uint64_t(a[2 * i]) | uint64_t(a[2 * i + 1]) << 32;
#endif
}

inline void store4(const uint64_t o[4], uint32_t *a)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(a, o, 32);
#else
    SK_UNROLL
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = uint32_t(o[i]);
        a[2 * i + 1] = uint32_t(o[i] >> 32);
    }
#endif
    a[8] = a[9] = 0;  // field elements are below p < 2^256
}

// Add and subtract with carry on 64-bit limbs; the x86-64 forms compile to adc / sbb chains.
inline uint64_t addCarry(uint64_t a, uint64_t b, unsigned char &carry)
{
#if defined(__x86_64__)
    unsigned long long out;
    carry = _addcarry_u64(carry, a, b, &out);
    return out;
#else
    const u128 sum = u128(a) + b + carry;
    carry = uint8_t(sum >> 64);
    return uint64_t(sum);
#endif
}

inline uint64_t subBorrow(uint64_t a, uint64_t b, unsigned char &borrow)
{
#if defined(__x86_64__)
    unsigned long long out;
    borrow = _subborrow_u64(borrow, a, b, &out);
    return out;
#else
    const u128 diff = u128(a) - b - borrow;
    borrow = uint8_t((diff >> 64) & 1);
    return uint64_t(diff);
#endif
}

// t = t - p when t (with the extra top limb t4) is at least p, else t.
inline void finalSubtract(uint64_t t[4], uint64_t t4, const uint64_t p[4])
{
    uint64_t s[4];
    unsigned char borrow = 0;
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        s[i] = subBorrow(t[i], p[i], borrow);
    const uint64_t useS = 0 - (uint64_t(t4 != 0) | uint64_t(borrow == 0));
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        t[i] = (s[i] & useS) | (t[i] & ~useS);
}

// r = a * b / R mod m (CIOS), for a < 2^256 and b < m, or both below m; minv = -m^-1 mod 2^64.
SK_ALWAYS_INLINE void montMul4(uint64_t t4out[4], const uint64_t x[4], const uint64_t y[4],
                               const uint64_t p[4], uint64_t minv)
{
    uint64_t t[6] = {};
    SK_UNROLL
    for (int i = 0; i < 4; ++i) {
        u128 acc = 0;
        SK_UNROLL
        for (int j = 0; j < 4; ++j) {
            acc = u128(x[j]) * y[i] + t[j] + (acc >> 64);
            t[j] = uint64_t(acc);
        }
        acc = u128(t[4]) + (acc >> 64);
        t[4] = uint64_t(acc);
        t[5] = uint64_t(acc >> 64);

        const uint64_t m = t[0] * minv;
        acc = u128(m) * p[0] + t[0];
        SK_UNROLL
        for (int j = 1; j < 4; ++j) {
            acc = u128(m) * p[j] + t[j] + (acc >> 64);
            t[j - 1] = uint64_t(acc);
        }
        acc = u128(t[4]) + (acc >> 64);
        t[3] = uint64_t(acc);
        t[4] = t[5] + uint64_t(acc >> 64);
    }
    finalSubtract(t, t[4], p);
    std::memcpy(t4out, t, 32);
}

// The recommended curve's p = 2^256 - 2^224 - 2^96 + 2^64 - 1 as limbs: -p^-1 mod 2^64 is 1, so
// the reduction multiplier is the low limb itself and the constant limbs fold into the code.
constexpr uint64_t kSm2P[4] = {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull,
                               0xFFFFFFFEFFFFFFFFull};

// a * b / R mod p for the recommended curve, a, b < p. The reduction multiplier of each round is
// the low limb m itself (-p^-1 = 1 mod 2^64), and m p = m 2^256 - m 2^224 - m 2^96 + m 2^64 - m,
// so a round adds m (2^192 - 2^160 - 2^32 + 1) one limb up, made of shifts, in place of four
// products.
SK_ALWAYS_INLINE void sm2MontMul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t t[8] = {};
    SK_UNROLL
    for (int i = 0; i < 4; ++i) {
        u128 acc = 0;
        SK_UNROLL
        for (int j = 0; j < 4; ++j) {
            acc = u128(a[i]) * b[j] + t[i + j] + (acc >> 64);
            t[i + j] = uint64_t(acc);
        }
        t[i + 4] = uint64_t(acc >> 64);
    }
    uint64_t top = 0;
    SK_UNROLL
    for (int i = 0; i < 4; ++i) {
        const uint64_t m = t[i];
        unsigned char borrow = 0;
        const uint64_t u0 = subBorrow(m, m << 32, borrow);
        const uint64_t u1 = subBorrow(0, m >> 32, borrow);
        const uint64_t u2 = subBorrow(0, m << 32, borrow);
        const uint64_t u3 = subBorrow(m, m >> 32, borrow);
        unsigned char carry = 0;
        t[i + 1] = addCarry(t[i + 1], u0, carry);
        t[i + 2] = addCarry(t[i + 2], u1, carry);
        t[i + 3] = addCarry(t[i + 3], u2, carry);
        t[i + 4] = addCarry(t[i + 4], u3, carry);
        SK_UNROLL
        for (int j = i + 5; j < 8; ++j)
            t[j] = addCarry(t[j], 0, carry);
        top += carry;
    }
    finalSubtract(t + 4, top, kSm2P);
    std::memcpy(r, t + 4, 32);
}

// r = a * b / R mod p.
SK_ALWAYS_INLINE void feMul(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t x[4], y[4], t[4];
    load4(a, x);
    load4(b, y);
    if (c->recommended) {
        sm2MontMul(t, x, y);
    } else {
        uint64_t p[4];
        load4(c->p, p);
        montMul4(t, x, y, p, c->p_inv64);
    }
    store4(t, r);
}

SK_ALWAYS_INLINE void feSqr(const ecc_context *c, uint32_t *r, const uint32_t *a) { feMul(c, r, a, a); }

// r = a + b mod m and a - b mod m, both operands below m.
SK_ALWAYS_INLINE void modAdd(uint32_t *r, const uint32_t *a, const uint32_t *b, const uint32_t *m)
{
    uint64_t x[4], y[4], p[4];
    load4(a, x);
    load4(b, y);
    load4(m, p);
    unsigned char carry = 0;
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        x[i] = addCarry(x[i], y[i], carry);
    finalSubtract(x, carry, p);
    store4(x, r);
}

SK_ALWAYS_INLINE void modSub(uint32_t *r, const uint32_t *a, const uint32_t *b, const uint32_t *m)
{
    uint64_t x[4], y[4], p[4];
    load4(a, x);
    load4(b, y);
    load4(m, p);
    unsigned char borrow = 0;
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        x[i] = subBorrow(x[i], y[i], borrow);
    const uint64_t mask = 0 - uint64_t(borrow);
    unsigned char carry = 0;
    SK_UNROLL
    for (int i = 0; i < 4; ++i)
        x[i] = addCarry(x[i], p[i] & mask, carry);
    store4(x, r);
}

SK_ALWAYS_INLINE void feAdd(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    modAdd(r, a, b, c->p);
}

SK_ALWAYS_INLINE void feSub(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    modSub(r, a, b, c->p);
}

inline void feNeg(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    const Num zero{};
    feSub(c, r, zero.w, a);
}

// r = a when mask is all ones, else -a.
inline void feNegUnless(const ecc_context *c, uint32_t *r, const uint32_t *a, uint32_t keep)
{
    Num neg;
    feNeg(c, neg.w, a);
    numSelect(r, keep, a, neg.w);
}

// For public values only.
inline bool feIsZero(const uint32_t *a) { return numIsZero(a); }
inline bool feEqual(const uint32_t *a, const uint32_t *b) { return numCmp(a, b) == 0; }

// acc = base^e with a fixed 4-bit window over the public exponent e: the same squarings and
// multiplications for every base. `one` is the Montgomery one of the modulus.
template <typename Mul>
void montPow(uint32_t *r, const uint32_t *base, const uint32_t *e, const uint32_t *one, Mul mul)
{
    Num table[16];
    std::memcpy(table[0].w, one, sizeof(table[0].w));
    std::memcpy(table[1].w, base, sizeof(table[1].w));
    for (int i = 2; i < 16; ++i)
        mul(table[i].w, table[i - 1].w, base);
    Num acc;
    std::memcpy(acc.w, one, sizeof(acc.w));
    for (int nibble = 63; nibble >= 0; --nibble) {
        for (int s = 0; s < 4; ++s)
            mul(acc.w, acc.w, acc.w);
        const uint32_t digit = (e[nibble / 8] >> (4 * (nibble % 8))) & 15;
        mul(acc.w, acc.w, table[digit].w);
    }
    std::memcpy(r, acc.w, sizeof(acc.w));
    sk_wipe(table, sizeof(table));
    sk_wipe(&acc, sizeof(acc));
}

// a^(p-2): the inverse of a non-zero a, and zero for zero.
inline void feInv(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    Num e;
    numSub(e.w, c->p, numSmall(2).w);
    montPow(r, a, e.w, c->r, [c](uint32_t *out, const uint32_t *x, const uint32_t *y) {
        feMul(c, out, x, y);
    });
}

inline void toMont(const ecc_context *c, uint32_t *r, const uint32_t *a) { feMul(c, r, a, c->rr); }

inline void fromMont(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    const Num one = numSmall(1);
    feMul(c, r, a, one.w);
}

// ---- scalars modulo n, Montgomery form --------------------------------------------------------

inline void nMul(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t x[4], y[4], n[4], t[4];
    load4(a, x);
    load4(b, y);
    load4(c->n, n);
    montMul4(t, x, y, n, c->n_inv64);
    store4(t, r);
}

// x R mod n for any 256-bit x: the product with R^2 mod n stays below R n, which the kernel
// reduces, so no division is needed even for x >= n.
inline Num nToMont(const ecc_context *c, const Num &x)
{
    Num r;
    nMul(c, r.w, x.w, c->n_rr);
    return r;
}

inline Num nFromMont(const ecc_context *c, const Num &x)
{
    Num r;
    nMul(c, r.w, x.w, numSmall(1).w);
    return r;
}

// x mod n for any 256-bit x.
inline Num nReduce(const ecc_context *c, const Num &x) { return nFromMont(c, nToMont(c, x)); }

// The inverse of a non-zero a modulo the prime n, both in Montgomery form: a^(n-2).
inline void nInv(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    Num e;
    numSub(e.w, c->n, numSmall(2).w);
    montPow(r, a, e.w, c->n_r, [c](uint32_t *out, const uint32_t *x, const uint32_t *y) {
        nMul(c, out, x, y);
    });
}

} // namespace sm2
