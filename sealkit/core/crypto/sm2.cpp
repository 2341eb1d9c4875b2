// SM2 over a prime curve. Numbers are ten u32 words, least significant first; field elements
// are in Montgomery form (R = 2^256), and the multiplication kernel reads them as four 64-bit
// limbs, which gives the same result as a 32-bit kernel with the same R. Points are Jacobian.
// Scalar multiplication is interleaved windowed NAF over one or two scalars. Arithmetic modulo
// n is plain: bitwise long division and the binary extended Euclid algorithm.
//
// Comparisons on secret values (private keys, k, key streams, C3) and the arithmetic modulo n run
// without value-dependent branches. Scalars are recoded to one length before their windowed NAF
// is made, so a multiplication takes the same number of steps for every scalar; which steps add
// a point still follows the scalar's digits.
#include "sm2.h"

#include "sm3.h"
#include "wipe.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

const uint8_t ECC_SM2_PARAMS[ECC_PARAMS_SIZE] = {
    // p
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // Gx
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    // Gy
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
    // n
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23,
};

namespace {

using u128 = unsigned __int128;
constexpr int W = ECC_WORDS;
constexpr int kBits = 32 * W;

// The field operations are small; inlining them into the point formulas keeps limbs in registers.
#define SK_ALWAYS_INLINE inline __attribute__((always_inline))

// ---- numbers -------------------------------------------------------------------------------

struct Num {
    uint32_t w[W];
};

Num numFromBytes(const uint8_t b[32])
{
    Num n{};
    for (int i = 0; i < 8; ++i) {
        const uint8_t *q = b + 28 - 4 * i;
        n.w[i] = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    }
    return n;
}

void numToBytes(const uint32_t *w, uint8_t b[32])
{
    for (int i = 0; i < 8; ++i) {
        uint8_t *q = b + 28 - 4 * i;
        q[0] = uint8_t(w[i] >> 24);
        q[1] = uint8_t(w[i] >> 16);
        q[2] = uint8_t(w[i] >> 8);
        q[3] = uint8_t(w[i]);
    }
}

Num numSmall(uint32_t v)
{
    Num n{};
    n.w[0] = v;
    return n;
}

bool numIsZero(const uint32_t *a)
{
    uint32_t acc = 0;
    for (int i = 0; i < W; ++i)
        acc |= a[i];
    return acc == 0;
}

bool numIsOne(const uint32_t *a)
{
    uint32_t acc = a[0] ^ 1;
    for (int i = 1; i < W; ++i)
        acc |= a[i];
    return acc == 0;
}

int numCmp(const uint32_t *a, const uint32_t *b)
{
    for (int i = W - 1; i >= 0; --i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

uint32_t numCount(const uint32_t *a)
{
    uint32_t count = W;
    while (count > 0 && a[count - 1] == 0)
        --count;
    return count;
}

int numBits(const uint32_t *a)
{
    const uint32_t count = numCount(a);
    if (count == 0)
        return 0;
    return int(32 * count) - __builtin_clz(a[count - 1]);
}

uint32_t numAdd(uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t carry = 0;
    for (int i = 0; i < W; ++i) {
        carry += uint64_t(a[i]) + b[i];
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t numSub(uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t borrow = 0;
    for (int i = 0; i < W; ++i) {
        const uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(d);
        borrow = (d >> 32) & 1;
    }
    return uint32_t(borrow);
}

void numShr1(uint32_t *a, uint32_t top_bit)
{
    for (int i = 0; i < W - 1; ++i)
        a[i] = (a[i] >> 1) | (a[i + 1] << 31);
    a[W - 1] = (a[W - 1] >> 1) | (top_bit << 31);
}

// 1 when the buffer holds only zero bytes, without branching on its contents.
uint32_t ctIsZero(const uint8_t *b, size_t len)
{
    uint32_t acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc |= b[i];
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

uint32_t ctNumIsZero(const uint32_t *a)
{
    uint32_t acc = 0;
    for (int i = 0; i < W; ++i)
        acc |= a[i];
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

uint32_t ctEqual(const uint8_t *a, const uint8_t *b, size_t len)
{
    uint32_t acc = 0;
    for (size_t i = 0; i < len; ++i)
        acc |= uint32_t(a[i] ^ b[i]);
    return ((acc | (0u - acc)) >> 31) ^ 1;
}

// 1 when a > b, without branching on the values.
uint32_t ctGreater(const uint32_t *a, const uint32_t *b)
{
    uint32_t t[W];
    return numSub(t, b, a);
}

// The random-value reduction of key generation and signing: while the top word of the 32-byte
// value is not below n's, shift that word right by one bit. Always 32 masked steps.
void reduceTopWord(Num &k, const uint32_t *n)
{
    uint32_t top = k.w[7];
    for (int i = 0; i < 32; ++i) {
        const uint32_t ge = uint32_t((uint64_t(top) - n[7]) >> 63) ^ 1;  // top >= n[7]
        const uint32_t mask = 0u - ge;
        top = ((top >> 1) & mask) | (top & ~mask);
    }
    k.w[7] = top;
}

// ---- arithmetic modulo n (plain) -------------------------------------------------------------
//
// Scalars and private keys pass through here, so every step runs the same instructions whatever
// the values: trial subtractions are kept or dropped by a mask, never by a branch.

// r = mask ? a : b, mask all ones or zero.
void numSelect(uint32_t *r, uint32_t mask, const uint32_t *a, const uint32_t *b)
{
    for (int i = 0; i < W; ++i)
        r[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Adds m when mask is all ones, zero otherwise; returns the carry.
uint32_t numAddMasked(uint32_t *r, const uint32_t *m, uint32_t mask)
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
void subtractIfAtLeast(uint32_t *r, const uint32_t *a, const uint32_t *m)
{
    Num t;
    const uint32_t borrow = numSub(t.w, a, m);
    numSelect(r, borrow - 1, t.w, a);
}

// r = x mod m by bitwise long division; x has `words` words (at most 2 * W).
void modReduce(const uint32_t *x, int words, const uint32_t *m, uint32_t *r)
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

// A 256-bit value (the top two words are zero) modulo n.
Num modN(const Num &a, const uint32_t *n)
{
    Num r;
    modReduce(a.w, 8, n, r.w);
    return r;
}

Num addModN(const Num &a, const Num &b, const uint32_t *n)
{
    Num r;
    numAdd(r.w, a.w, b.w);
    subtractIfAtLeast(r.w, r.w, n);
    return r;
}

Num subModN(const Num &a, const Num &b, const uint32_t *n)
{
    Num r;
    const uint32_t borrow = numSub(r.w, a.w, b.w);
    numAddMasked(r.w, n, 0u - borrow);
    return r;
}

Num mulModN(const Num &a, const Num &b, const uint32_t *n)
{
    uint32_t product[2 * W] = {};
    for (int i = 0; i < W; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < W; ++j) {
            carry += uint64_t(a.w[i]) * b.w[j] + product[i + j];
            product[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        product[i + W] = uint32_t(carry);
    }
    Num r;
    modReduce(product, 16, n, r.w);  // both factors are below n < 2^256
    sk_wipe(product, sizeof(product));
    return r;
}

// x / 2 modulo an odd m.
void halveMod(Num &x, const uint32_t *m)
{
    const uint32_t carry = numAddMasked(x.w, m, 0u - (x.w[0] & 1));
    numShr1(x.w, carry);
}

// Inverse of a (0 < a < m) modulo an odd m by the binary extended Euclid algorithm, run for a
// fixed number of steps with masked choices. Keeps x1 a = u and x2 a = v (mod m); each step halves
// u after making it even, so bits(u) + bits(v) shrinks by one and 2 * 256 steps bring u to zero,
// leaving v = gcd(a, m). False when a has no inverse.
bool invModN(const Num &a, const uint32_t *m, Num &r)
{
    if (!(m[0] & 1) || numIsZero(a.w))
        return false;
    Num u = a, v{}, x1 = numSmall(1), x2{}, t;
    std::memcpy(v.w, m, sizeof(v.w));
    for (int step = 0; step < 2 * 256; ++step) {
        const uint32_t odd = 0u - (u.w[0] & 1);
        // When u is odd and below v, swap the pairs so that u - v stays non-negative.
        const uint32_t swap = odd & (0u - numSub(t.w, u.w, v.w));
        for (int i = 0; i < W; ++i) {
            const uint32_t du = (u.w[i] ^ v.w[i]) & swap, dx = (x1.w[i] ^ x2.w[i]) & swap;
            u.w[i] ^= du;
            v.w[i] ^= du;
            x1.w[i] ^= dx;
            x2.w[i] ^= dx;
        }
        // u odd: u -= v, x1 -= x2; then u is even either way.
        numSub(t.w, u.w, v.w);
        numSelect(u.w, odd, t.w, u.w);
        const Num diff = subModN(x1, x2, m);
        numSelect(x1.w, odd, diff.w, x1.w);
        numShr1(u.w, 0);
        halveMod(x1, m);
    }
    const bool ok = numIsOne(v.w);
    r = x2;
    sk_wipe(&u, sizeof(u));
    sk_wipe(&v, sizeof(v));
    sk_wipe(&x1, sizeof(x1));
    sk_wipe(&x2, sizeof(x2));
    return ok;
}

// ---- the field modulo p, Montgomery form ----------------------------------------------------

// Word pairs as 64-bit limbs. On a little-endian host the ten-word layout already is the limb
// layout, so the copy is a plain load.
inline void load4(const uint32_t *a, uint64_t o[4])
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(o, a, 32);
#else
    for (int i = 0; i < 4; ++i)
        o[i] = uint64_t(a[2 * i]) | uint64_t(a[2 * i + 1]) << 32;
#endif
}

inline void store4(const uint64_t o[4], uint32_t *a)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(a, o, 32);
#else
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
    for (int i = 0; i < 4; ++i)
        s[i] = subBorrow(t[i], p[i], borrow);
    const uint64_t useS = 0 - (uint64_t(t4 != 0) | uint64_t(borrow == 0));
    for (int i = 0; i < 4; ++i)
        t[i] = (s[i] & useS) | (t[i] & ~useS);
}

// r = a * b / R mod p.
SK_ALWAYS_INLINE void feMul(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t x[4], y[4], p[4];
    load4(a, x);
    load4(b, y);
    load4(c->p, p);
    uint64_t t[6] = {};
    for (int i = 0; i < 4; ++i) {
        u128 acc = 0;
        for (int j = 0; j < 4; ++j) {
            acc = u128(x[j]) * y[i] + t[j] + (acc >> 64);
            t[j] = uint64_t(acc);
        }
        acc = u128(t[4]) + (acc >> 64);
        t[4] = uint64_t(acc);
        t[5] = uint64_t(acc >> 64);

        const uint64_t m = t[0] * c->p_inv64;
        acc = u128(m) * p[0] + t[0];
        for (int j = 1; j < 4; ++j) {
            acc = u128(m) * p[j] + t[j] + (acc >> 64);
            t[j - 1] = uint64_t(acc);
        }
        acc = u128(t[4]) + (acc >> 64);
        t[3] = uint64_t(acc);
        t[4] = t[5] + uint64_t(acc >> 64);
    }
    finalSubtract(t, t[4], p);
    store4(t, r);
}

inline void feSqr(const ecc_context *c, uint32_t *r, const uint32_t *a) { feMul(c, r, a, a); }

SK_ALWAYS_INLINE void feAdd(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t x[4], y[4], p[4];
    load4(a, x);
    load4(b, y);
    load4(c->p, p);
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i)
        x[i] = addCarry(x[i], y[i], carry);
    finalSubtract(x, carry, p);
    store4(x, r);
}

SK_ALWAYS_INLINE void feSub(const ecc_context *c, uint32_t *r, const uint32_t *a, const uint32_t *b)
{
    uint64_t x[4], y[4], p[4];
    load4(a, x);
    load4(b, y);
    load4(c->p, p);
    unsigned char borrow = 0;
    for (int i = 0; i < 4; ++i)
        x[i] = subBorrow(x[i], y[i], borrow);
    const uint64_t mask = 0 - uint64_t(borrow);
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i)
        x[i] = addCarry(x[i], p[i] & mask, carry);
    store4(x, r);
}

void feNeg(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    const Num zero{};
    feSub(c, r, zero.w, a);
}

bool feIsZero(const uint32_t *a) { return numIsZero(a); }
bool feEqual(const uint32_t *a, const uint32_t *b) { return numCmp(a, b) == 0; }

// a^(p-2), the inverse of a non-zero a, with a fixed 4-bit window (no branch on a).
void feInv(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    Num e;
    const Num two = numSmall(2);
    numSub(e.w, c->p, two.w);
    Num table[16];
    std::memcpy(table[0].w, c->r, sizeof(table[0].w));
    std::memcpy(table[1].w, a, sizeof(table[1].w));
    for (int i = 2; i < 16; ++i)
        feMul(c, table[i].w, table[i - 1].w, a);
    Num acc;
    std::memcpy(acc.w, c->r, sizeof(acc.w));
    for (int nibble = 63; nibble >= 0; --nibble) {
        for (int s = 0; s < 4; ++s)
            feSqr(c, acc.w, acc.w);
        const uint32_t digit = (e.w[nibble / 8] >> (4 * (nibble % 8))) & 15;
        feMul(c, acc.w, acc.w, table[digit].w);
    }
    std::memcpy(r, acc.w, sizeof(acc.w));
}

void toMont(const ecc_context *c, uint32_t *r, const uint32_t *a) { feMul(c, r, a, c->rr); }

void fromMont(const ecc_context *c, uint32_t *r, const uint32_t *a)
{
    const Num one = numSmall(1);
    feMul(c, r, a, one.w);
}

// ---- points ------------------------------------------------------------------------------

bool isInfinity(const ecc_point &p) { return feIsZero(p.z); }

ecc_point infinity() { return ecc_point{}; }

void pointDouble(const ecc_context *c, ecc_point &r, const ecc_point &p)
{
    if (isInfinity(p)) {
        r = infinity();
        return;
    }
    Num zz, yy, t1, t2, m, s, x3, y3, z3;
    if (p.affine)
        std::memcpy(zz.w, c->r, sizeof(zz.w));
    else
        feSqr(c, zz.w, p.z);
    feSqr(c, yy.w, p.y);
    if (c->a_is_minus3) {
        // m = 3 (X - ZZ)(X + ZZ), s = 4 X YY
        feSub(c, t1.w, p.x, zz.w);
        feAdd(c, t2.w, p.x, zz.w);
        feMul(c, m.w, t1.w, t2.w);
        feAdd(c, t1.w, m.w, m.w);
        feAdd(c, m.w, t1.w, m.w);
    } else {
        // m = 3 X^2 + a ZZ^2
        feSqr(c, t1.w, p.x);
        feAdd(c, m.w, t1.w, t1.w);
        feAdd(c, m.w, m.w, t1.w);
        feSqr(c, t2.w, zz.w);
        feMul(c, t2.w, t2.w, c->a);
        feAdd(c, m.w, m.w, t2.w);
    }
    feMul(c, s.w, p.x, yy.w);
    feAdd(c, s.w, s.w, s.w);
    feAdd(c, s.w, s.w, s.w);
    // X3 = m^2 - 2s
    feSqr(c, x3.w, m.w);
    feSub(c, x3.w, x3.w, s.w);
    feSub(c, x3.w, x3.w, s.w);
    // Z3 = 2 Y Z
    if (p.affine)
        std::memcpy(z3.w, p.y, sizeof(z3.w));
    else
        feMul(c, z3.w, p.y, p.z);
    feAdd(c, z3.w, z3.w, z3.w);
    // Y3 = m (s - X3) - 8 YY^2
    feSqr(c, t1.w, yy.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feAdd(c, t1.w, t1.w, t1.w);
    feSub(c, t2.w, s.w, x3.w);
    feMul(c, y3.w, m.w, t2.w);
    feSub(c, y3.w, y3.w, t1.w);
    std::memcpy(r.x, x3.w, sizeof(r.x));
    std::memcpy(r.y, y3.w, sizeof(r.y));
    std::memcpy(r.z, z3.w, sizeof(r.z));
    r.affine = 0;
}

void pointAdd(const ecc_context *c, ecc_point &r, const ecc_point &p, const ecc_point &q)
{
    if (isInfinity(p)) {
        r = q;
        return;
    }
    if (isInfinity(q)) {
        r = p;
        return;
    }
    // U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3; the affine marks skip factors of one.
    Num u1, u2, s1, s2, t;
    if (q.affine) {
        std::memcpy(u1.w, p.x, sizeof(u1.w));
        std::memcpy(s1.w, p.y, sizeof(s1.w));
    } else {
        feSqr(c, t.w, q.z);
        feMul(c, u1.w, p.x, t.w);
        feMul(c, t.w, t.w, q.z);
        feMul(c, s1.w, p.y, t.w);
    }
    if (p.affine) {
        std::memcpy(u2.w, q.x, sizeof(u2.w));
        std::memcpy(s2.w, q.y, sizeof(s2.w));
    } else {
        feSqr(c, t.w, p.z);
        feMul(c, u2.w, q.x, t.w);
        feMul(c, t.w, t.w, p.z);
        feMul(c, s2.w, q.y, t.w);
    }
    Num h, rr;
    feSub(c, h.w, u2.w, u1.w);
    feSub(c, rr.w, s2.w, s1.w);
    if (feIsZero(h.w)) {
        if (feIsZero(rr.w))
            pointDouble(c, r, p);
        else
            r = infinity();
        return;
    }
    Num h2, h3, v, x3, y3, z3;
    feSqr(c, h2.w, h.w);
    feMul(c, h3.w, h2.w, h.w);
    feMul(c, v.w, u1.w, h2.w);
    // X3 = R^2 - H^3 - 2 U1 H^2
    feSqr(c, x3.w, rr.w);
    feSub(c, x3.w, x3.w, h3.w);
    feSub(c, x3.w, x3.w, v.w);
    feSub(c, x3.w, x3.w, v.w);
    // Y3 = R (U1 H^2 - X3) - S1 H^3
    feSub(c, t.w, v.w, x3.w);
    feMul(c, y3.w, rr.w, t.w);
    feMul(c, t.w, s1.w, h3.w);
    feSub(c, y3.w, y3.w, t.w);
    // Z3 = Z1 Z2 H
    if (p.affine && q.affine) {
        std::memcpy(z3.w, h.w, sizeof(z3.w));
    } else if (p.affine) {
        feMul(c, z3.w, q.z, h.w);
    } else if (q.affine) {
        feMul(c, z3.w, p.z, h.w);
    } else {
        feMul(c, z3.w, p.z, q.z);
        feMul(c, z3.w, z3.w, h.w);
    }
    std::memcpy(r.x, x3.w, sizeof(r.x));
    std::memcpy(r.y, y3.w, sizeof(r.y));
    std::memcpy(r.z, z3.w, sizeof(r.z));
    r.affine = 0;
}

// An affine point from 64 bytes (x then y), in Montgomery form with Z = R mod p.
ecc_point pointFromBytes(const ecc_context *c, const uint8_t xy[64])
{
    ecc_point p{};
    const Num x = numFromBytes(xy), y = numFromBytes(xy + 32);
    toMont(c, p.x, x.w);
    toMont(c, p.y, y.w);
    std::memcpy(p.z, c->r, sizeof(p.z));
    p.affine = 1;
    return p;
}

// True when x, y < p and y^2 = x^3 + ax + b (mod p).
bool onCurve(const ecc_context *c, const uint8_t xy[64])
{
    const Num x = numFromBytes(xy), y = numFromBytes(xy + 32);
    if (numCmp(x.w, c->p) >= 0 || numCmp(y.w, c->p) >= 0)
        return false;
    const ecc_point pt = pointFromBytes(c, xy);
    Num lhs, rhs;
    feSqr(c, lhs.w, pt.y);
    feSqr(c, rhs.w, pt.x);
    feAdd(c, rhs.w, rhs.w, c->a);
    feMul(c, rhs.w, rhs.w, pt.x);
    feAdd(c, rhs.w, rhs.w, c->b);
    return feEqual(lhs.w, rhs.w);
}

// Affine coordinates in normal form, 32 bytes each; false at infinity.
bool toAffineBytes(const ecc_context *c, const ecc_point &p, uint8_t xy[64])
{
    if (isInfinity(p))
        return false;
    Num zi, zi2, x, y;
    feInv(c, zi.w, p.z);
    feSqr(c, zi2.w, zi.w);
    feMul(c, x.w, p.x, zi2.w);
    feMul(c, zi2.w, zi2.w, zi.w);
    feMul(c, y.w, p.y, zi2.w);
    fromMont(c, x.w, x.w);
    fromMont(c, y.w, y.w);
    numToBytes(x.w, xy);
    numToBytes(y.w, xy + 32);
    return true;
}

// ---- scalar multiplication --------------------------------------------------------------
//
// Every scalar is recoded to one length before its windowed NAF is made: k mod n, plus n, plus n
// once more when the sum is still below 2^bits(n). The result has exactly bits(n) + 1 bits and
// names the same multiple of any point of order n, so the window width, the digit count and the
// number of doublings follow n alone, never the secret scalar.

constexpr int kMaxDigits = kBits + 2;
constexpr int kMaxTable = 16;

struct Naf {
    int8_t digit[kMaxDigits];
    int length;
    int width;
};

// The window width by bit length: 1 below 20 bits, 4 below 70, 5 otherwise.
int widthFor(int bits)
{
    if (bits < 20)
        return 1;
    return bits < 70 ? 4 : 5;
}

// k + n or k + 2n with k reduced modulo n first, chosen by a mask.
Num fixedLengthScalar(const ecc_context *c, const Num &k, int top_bit)
{
    Num reduced, once, twice;
    modReduce(k.w, W, c->n, reduced.w);
    numAdd(once.w, reduced.w, c->n);
    numAdd(twice.w, once.w, c->n);
    const uint32_t full = (once.w[top_bit / 32] >> (top_bit % 32)) & 1;
    Num out;
    numSelect(out.w, 0u - full, once.w, twice.w);
    sk_wipe(&reduced, sizeof(reduced));
    sk_wipe(&once, sizeof(once));
    sk_wipe(&twice, sizeof(twice));
    return out;
}

// Odd digits of magnitude at most 2^width - 1, least significant first, always bits(n) + 2 of
// them (the NAF of a (bits(n) + 1)-bit number fits; leading digits are zero).
void makeNaf(const ecc_context *c, const Num &k, Naf &naf)
{
    const int bits = numBits(c->n);
    naf.width = widthFor(bits + 1);
    naf.length = bits + 2;
    const int32_t modulus = 1 << (naf.width + 1);
    Num x = fixedLengthScalar(c, k, bits);
    for (int i = 0; i < naf.length; ++i) {
        int32_t d = 0;
        if (x.w[0] & 1) {
            d = int32_t(x.w[0] & uint32_t(modulus - 1));
            if (d >= modulus / 2)
                d -= modulus;
            const Num small = numSmall(uint32_t(d < 0 ? -d : d));
            if (d > 0)
                numSub(x.w, x.w, small.w);
            else
                numAdd(x.w, x.w, small.w);
        }
        naf.digit[i] = int8_t(d);
        numShr1(x.w, 0);
    }
    sk_wipe(&x, sizeof(x));
}

// P, 3P, 5P, ... (2^width - 1)P.
void makeTable(const ecc_context *c, const ecc_point &p, int width, ecc_point table[kMaxTable])
{
    table[0] = p;
    const int count = 1 << (width - 1);
    if (count == 1)
        return;
    ecc_point twice;
    pointDouble(c, twice, p);
    for (int i = 1; i < count; ++i)
        pointAdd(c, table[i], table[i - 1], twice);
}

// k1 P1 + k2 P2 (the second term only when p2 is given), as affine bytes; false at infinity.
bool mulAdd(const ecc_context *c, const Num &k1, const ecc_point &p1, const Num *k2,
            const ecc_point *p2, uint8_t xy[64])
{
    const int terms = p2 ? 2 : 1;
    Naf naf[2];
    ecc_point table[2][kMaxTable];
    const Num *scalars[2] = {&k1, k2};
    const ecc_point *points[2] = {&p1, p2};
    for (int j = 0; j < terms; ++j) {
        makeNaf(c, *scalars[j], naf[j]);
        makeTable(c, *points[j], naf[j].width, table[j]);
    }
    ecc_point acc = infinity();
    for (int i = naf[0].length - 1; i >= 0; --i) {
        pointDouble(c, acc, acc);
        for (int j = 0; j < terms; ++j) {
            const int d = naf[j].digit[i];
            if (d == 0)
                continue;
            if (d > 0) {
                pointAdd(c, acc, acc, table[j][(d - 1) / 2]);
            } else {
                ecc_point neg = table[j][(-d - 1) / 2];
                feNeg(c, neg.y, neg.y);
                pointAdd(c, acc, acc, neg);
            }
        }
    }
    const bool ok = toAffineBytes(c, acc, xy);
    sk_wipe(naf, sizeof(naf));
    sk_wipe(&acc, sizeof(acc));
    return ok;
}

// ---- curve set-up ----------------------------------------------------------------------------

uint64_t negInverse64(uint64_t p0)
{
    uint64_t inv = 1;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        inv *= 2 - p0 * inv;
    return 0 - inv;
}

bool setupContext(ecc_context *c, const uint8_t params[ECC_PARAMS_SIZE])
{
    std::memset(c, 0, sizeof(*c));
    std::memcpy(c->params, params, ECC_PARAMS_SIZE);
    const Num p = numFromBytes(params);
    if (!(p.w[0] & 1) || numCmp(p.w, numSmall(3).w) <= 0)
        return false;
    std::memcpy(c->p, p.w, sizeof(c->p));
    c->p_count = numCount(c->p);
    c->p_inv64 = negInverse64(uint64_t(p.w[0]) | uint64_t(p.w[1]) << 32);
    c->p_inv = uint32_t(c->p_inv64);

    uint32_t big[2 * W] = {};
    big[8] = 1;  // 2^256
    modReduce(big, 2 * W, c->p, c->r);
    big[8] = 0;
    big[16] = 1;  // 2^512
    modReduce(big, 2 * W, c->p, c->rr);

    Num v = numFromBytes(params + 32);
    modReduce(v.w, W, c->p, v.w);
    toMont(c, c->a, v.w);
    v = numFromBytes(params + 64);
    modReduce(v.w, W, c->p, v.w);
    toMont(c, c->b, v.w);
    c->g = pointFromBytes(c, params + 96);

    Num minus3;
    const Num three = numSmall(3);
    toMont(c, minus3.w, three.w);
    feNeg(c, minus3.w, minus3.w);
    c->a_is_minus3 = feEqual(c->a, minus3.w) ? 1 : 0;

    const Num n = numFromBytes(params + 160);
    std::memcpy(c->n, n.w, sizeof(c->n));
    c->n_count = numCount(c->n);
    return c->n_count != 0;
}

// x̄ = 2^127 + (x mod 2^127) of a point's x coordinate (big-endian bytes).
Num xBar(const uint8_t x[32])
{
    Num v = numFromBytes(x);
    for (int i = 4; i < W; ++i)
        v.w[i] = 0;
    v.w[3] |= 0x80000000u;
    return v;
}

void sm3Of(uint8_t out[32], const uint8_t *a, size_t alen, const uint8_t *b, size_t blen,
           const uint8_t *c, size_t clen)
{
    sm3_context ctx;
    sm3_context_init(&ctx);
    sm3_context_update(&ctx, a, alen);
    if (blen)
        sm3_context_update(&ctx, b, blen);
    sm3_context_update(&ctx, c, clen);
    sm3_context_final(&ctx, out);
}

// Key-stream buffer: on the stack for short messages, from the heap for long ones.
class KeyStream {
public:
    explicit KeyStream(size_t len) : len_(len)
    {
        data_ = len <= sizeof(local_) ? local_ : static_cast<uint8_t *>(std::calloc(len, 1));
    }
    ~KeyStream()
    {
        if (!data_)
            return;
        sk_wipe(data_, len_);
        if (data_ != local_)
            std::free(data_);
    }
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;
    uint8_t *data() { return data_; }

private:
    size_t len_;
    uint8_t *data_;
    uint8_t local_[512];
};

// The recommended curve, made once, for the key checks that are given no context.
const ecc_context *curveOr(const ecc_context *ctx)
{
    static const ecc_context sm2 = [] {
        ecc_context c;
        setupContext(&c, ECC_SM2_PARAMS);
        return c;
    }();
    return ctx ? ctx : &sm2;
}

bool publicKeyValid(const ecc_context *c, const uint8_t xy[64])
{
    return ECC_CheckPublicKey(c, xy) == ECC_OK;
}

bool privateKeyValid(const ecc_context *c, const uint8_t d[32])
{
    return ECC_CheckPrivateKey(c, d) == ECC_OK;
}

} // namespace

int ECC_CheckPublicKey(const ecc_context *ctx, const uint8_t public_key[64])
{
    if (!public_key)
        return -1;
    return onCurve(curveOr(ctx), public_key) ? ECC_OK : ECC_ERR_INVALID_KEY;
}

int ECC_CheckPrivateKey(const ecc_context *ctx, const uint8_t private_key[32])
{
    if (!private_key)
        return -1;
    const ecc_context *c = curveOr(ctx);
    Num d = numFromBytes(private_key), last;
    numSub(last.w, c->n, numSmall(2).w);  // n - 2
    const uint32_t bad = ctNumIsZero(d.w) | ctGreater(d.w, last.w);
    sk_wipe(&d, sizeof(d));
    return bad ? ECC_ERR_INVALID_KEY : ECC_OK;
}

ecc_context *ECC_Init(const uint8_t *params)
{
    auto *ctx = static_cast<ecc_context *>(std::calloc(1, sizeof(ecc_context)));
    if (!ctx)
        return nullptr;
    if (!setupContext(ctx, params ? params : ECC_SM2_PARAMS)) {
        std::free(ctx);
        return nullptr;
    }
    return ctx;
}

int ECC_Release(ecc_context *ctx)
{
    if (!ctx)
        return -1;
    sk_wipe(ctx, sizeof(*ctx));
    std::free(ctx);
    return 1;
}

int ECC_GenerateKeyPair(const ecc_context *ctx, uint8_t public_key[64], uint8_t private_key[32],
                        ecc_random_source random)
{
    if (!ctx || !public_key || !private_key || !random)
        return -1;
    uint8_t d_bytes[32];
    for (int draw = 0; draw < ECC_KEYGEN_MAX_DRAWS; ++draw) {
        std::memset(d_bytes, 0, sizeof(d_bytes));
        if (random(d_bytes, sizeof(d_bytes)) != 0)
            continue;
        Num d = numFromBytes(d_bytes);
        if (ctNumIsZero(d.w))
            continue;
        reduceTopWord(d, ctx->n);
        d = modN(d, ctx->n);  // already below n on a curve whose n fills 256 bits
        uint8_t q[64];
        const bool ok = !ctNumIsZero(d.w) && mulAdd(ctx, d, ctx->g, nullptr, nullptr, q);
        if (ok) {
            std::memcpy(public_key, q, sizeof(q));
            numToBytes(d.w, private_key);
        }
        sk_wipe(&d, sizeof(d));
        if (ok) {
            sk_wipe(d_bytes, sizeof(d_bytes));
            return ECC_OK;
        }
    }
    sk_wipe(d_bytes, sizeof(d_bytes));
    return ECC_ERR_KEYGEN_DRAWS;
}

int ECC_DrawNonce(const ecc_context *ctx, uint8_t k[32], ecc_random_source random)
{
    if (!ctx || !k || !random)
        return -1;
    const uint8_t *n = ctx->params + ECC_PARAMS_SIZE - ECC_SCALAR_SIZE;
    static const uint8_t zero[ECC_SCALAR_SIZE] = {};
    for (int draw = 0; draw < ECC_NONCE_MAX_DRAWS; ++draw) {
        if (random(k, ECC_SCALAR_SIZE) != 0)
            break;
        if (std::memcmp(k, zero, ECC_SCALAR_SIZE) != 0 && std::memcmp(k, n, ECC_SCALAR_SIZE) < 0)
            return ECC_OK;
    }
    sk_wipe(k, ECC_SCALAR_SIZE);
    return -1;
}

int ECDSA_SignWithDrawnNonce(const ecc_context *ctx, const uint8_t e[32],
                             const uint8_t private_key[32], uint8_t signature[64],
                             ecc_random_source random)
{
    // A key that can sign nothing would use up every draw first.
    if (!ctx || !privateKeyValid(ctx, private_key))
        return -1;
    uint8_t k[ECC_SCALAR_SIZE];
    int rc = -1;
    for (int attempt = 0; attempt < ECC_NONCE_MAX_DRAWS; ++attempt) {
        rc = ECC_DrawNonce(ctx, k, random);
        if (rc == ECC_OK)
            rc = ECDSA_Signature(ctx, e, private_key, signature, k);
        if (rc != -2) // -2: this k gives no signature, draw again
            break;
    }
    sk_wipe(k, sizeof(k));
    return rc == ECC_OK ? ECC_OK : -1;
}

int ECC_GetUserValueZ(const uint8_t *params, const uint8_t *id, size_t id_len,
                      const uint8_t public_key[64], uint8_t z[32])
{
    if (!id || !public_key || !z || id_len > ECC_MAX_ID_LENGTH)
        return -1;
    const uint8_t *block = params ? params : ECC_SM2_PARAMS;
    const uint8_t entl[2] = {uint8_t((id_len * 8) >> 8), uint8_t(id_len * 8)};
    sm3_context ctx;
    sm3_context_init(&ctx);
    sm3_context_update(&ctx, entl, sizeof(entl));
    sm3_context_update(&ctx, id, id_len);
    sm3_context_update(&ctx, block + 32, 128);  // a, b, Gx, Gy
    sm3_context_update(&ctx, public_key, 64);
    sm3_context_final(&ctx, z);
    return ECC_OK;
}

int ECDSA_Signature(const ecc_context *ctx, const uint8_t e[32], const uint8_t private_key[32],
                    uint8_t signature[64], const uint8_t k[32])
{
    if (!ctx || !e || !private_key || !signature || !k)
        return -1;
    if (!privateKeyValid(ctx, private_key))
        return ECC_ERR_INVALID_KEY;
    const uint32_t *n = ctx->n;
    Num kk = numFromBytes(k);
    reduceTopWord(kk, n);
    kk = modN(kk, n);
    Num d = modN(numFromBytes(private_key), n);
    int rc = -2;
    uint8_t point[64];
    Num r, s, inv, t;
    if (!ctNumIsZero(kk.w) && mulAdd(ctx, kk, ctx->g, nullptr, nullptr, point)) {
        r = addModN(modN(numFromBytes(e), n), modN(numFromBytes(point), n), n);
        const uint32_t bad_r = ctNumIsZero(r.w) | ctNumIsZero(addModN(r, kk, n).w);
        if (!bad_r && invModN(addModN(d, numSmall(1), n), n, inv)) {
            t = subModN(kk, mulModN(r, d, n), n);
            s = mulModN(inv, t, n);
            if (!numIsZero(s.w)) {
                numToBytes(r.w, signature);
                numToBytes(s.w, signature + 32);
                rc = ECC_OK;
            }
        }
    }
    sk_wipe(&kk, sizeof(kk));
    sk_wipe(&d, sizeof(d));
    sk_wipe(&inv, sizeof(inv));
    sk_wipe(&t, sizeof(t));
    sk_wipe(point, sizeof(point));
    return rc;
}

int ECDSA_Verification(const ecc_context *ctx, const uint8_t e[32], const uint8_t public_key[64],
                       const uint8_t signature[64])
{
    if (!ctx || !e || !public_key || !signature)
        return -1;
    if (!publicKeyValid(ctx, public_key))
        return ECC_ERR_INVALID_KEY;
    const uint32_t *n = ctx->n;
    const Num r = numFromBytes(signature), s = numFromBytes(signature + 32);
    if (numIsZero(r.w) || numCmp(r.w, n) >= 0)
        return -2;
    if (numIsZero(s.w) || numCmp(s.w, n) >= 0)
        return -3;
    const Num t = addModN(r, s, n);
    if (numIsZero(t.w))
        return -4;
    const ecc_point p = pointFromBytes(ctx, public_key);
    uint8_t point[64];
    if (!mulAdd(ctx, s, ctx->g, &t, &p, point))
        return -4;
    const Num check = addModN(modN(numFromBytes(e), n), modN(numFromBytes(point), n), n);
    return numCmp(check.w, r.w) == 0 ? ECC_OK : -4;
}

int ECES_Encryption(const ecc_context *ctx, const uint8_t *plaintext, uint32_t length,
                    const uint8_t public_key[64], uint8_t *ciphertext, const uint8_t k[32])
{
    if (!ctx || !plaintext || !public_key || !ciphertext || !k || length == 0)
        return -1;
    if (!publicKeyValid(ctx, public_key))
        return ECC_ERR_INVALID_KEY;
    Num kk = numFromBytes(k);
    uint8_t c1[64], shared[64];
    int rc = -3;
    KeyStream t(length);
    if (!t.data()) {
        rc = -2;
    } else if (!(ctNumIsZero(kk.w) | ctGreater(kk.w, ctx->n)) &&
               mulAdd(ctx, kk, ctx->g, nullptr, nullptr, c1) &&
               mulAdd(ctx, kk, pointFromBytes(ctx, public_key), nullptr, nullptr, shared)) {
        sm3_kdf(t.data(), shared, sizeof(shared), length, 0);
        if (!ctIsZero(t.data(), length)) {
            uint8_t c3[32];
            sm3Of(c3, shared, 32, plaintext, length, shared + 32, 32);
            for (uint32_t i = 0; i < length; ++i)
                t.data()[i] ^= plaintext[i];
            std::memcpy(ciphertext, c1, sizeof(c1));
            std::memcpy(ciphertext + 64, c3, sizeof(c3));
            std::memcpy(ciphertext + 96, t.data(), length);
            rc = ECC_OK;
        }
    }
    sk_wipe(&kk, sizeof(kk));
    sk_wipe(shared, sizeof(shared));
    return rc;
}

int ECES_Decryption(const ecc_context *ctx, const uint8_t *ciphertext, uint32_t length,
                    const uint8_t private_key[32], uint8_t *plaintext)
{
    if (!ctx || !ciphertext || !private_key || !plaintext || length == 0)
        return -1;
    if (!privateKeyValid(ctx, private_key))
        return ECC_ERR_INVALID_KEY;
    if (length < ECC_CIPHER_OVERHEAD)
        return -2;
    if (!onCurve(ctx, ciphertext))
        return -4;
    const uint32_t mlen = length - uint32_t(ECC_CIPHER_OVERHEAD);
    KeyStream t(mlen);
    if (!t.data())
        return -2;
    Num d = numFromBytes(private_key);
    uint8_t shared[64];
    const bool ok = mulAdd(ctx, d, pointFromBytes(ctx, ciphertext), nullptr, nullptr, shared);
    sk_wipe(&d, sizeof(d));
    if (!ok)
        return -4;
    int rc = ECC_OK;
    sm3_kdf(t.data(), shared, sizeof(shared), mlen, 0);
    if (mlen > 0 && ctIsZero(t.data(), mlen)) {
        rc = -5;
    } else {
        for (uint32_t i = 0; i < mlen; ++i)
            t.data()[i] ^= ciphertext[96 + i];
        uint8_t c3[32];
        sm3Of(c3, shared, 32, t.data(), mlen, shared + 32, 32);
        if (!ctEqual(c3, ciphertext + 64, sizeof(c3)))
            rc = -6;
        else
            std::memcpy(plaintext, t.data(), mlen);
    }
    sk_wipe(shared, sizeof(shared));
    return rc;
}

int ECKA_CalcShareKey(int initiator, const uint8_t z_self[32], const uint8_t d_self[32],
                      const uint8_t r_self[32], const uint8_t R_self[64], const uint8_t z_peer[32],
                      const uint8_t P_peer[64], const uint8_t R_peer[64], uint32_t key_length,
                      uint8_t *key)
{
    if (!z_self || !d_self || !r_self || !R_self || !z_peer || !P_peer || !R_peer ||
        (!key && key_length))
        return -1;
    const ecc_context &ctx = *curveOr(nullptr);
    if (!publicKeyValid(&ctx, P_peer) || !publicKeyValid(&ctx, R_peer)
        || !privateKeyValid(&ctx, d_self) || !privateKeyValid(&ctx, r_self))
        return -1;
    const uint32_t *n = ctx.n;
    // t = (d + x̄_self r) mod n; V = t P_peer + (t x̄_peer) R_peer
    Num d = modN(numFromBytes(d_self), n), r = modN(numFromBytes(r_self), n);
    Num t = addModN(d, mulModN(xBar(R_self), r, n), n);
    Num u = mulModN(t, xBar(R_peer), n);
    const ecc_point rp = pointFromBytes(&ctx, R_peer);
    // KDF input: xV || yV || Z_A || Z_B
    uint8_t in[128];
    int rc = -2;
    if (mulAdd(&ctx, t, pointFromBytes(&ctx, P_peer), &u, &rp, in)) {
        std::memcpy(in + 64, initiator ? z_self : z_peer, 32);
        std::memcpy(in + 96, initiator ? z_peer : z_self, 32);
        sm3_kdf(key, in, sizeof(in), key_length, 0);
        rc = ECC_OK;
    }
    sk_wipe(&d, sizeof(d));
    sk_wipe(&r, sizeof(r));
    sk_wipe(&t, sizeof(t));
    sk_wipe(&u, sizeof(u));
    sk_wipe(in, sizeof(in));
    return rc;
}

int ecc_recode_scalar(const ecc_context *ctx, const uint8_t k[32],
                      int8_t digits[ECC_MAX_SCALAR_DIGITS], int *width)
{
    if (!ctx || !k || !digits || !width)
        return -1;
    Naf naf;
    makeNaf(ctx, numFromBytes(k), naf);
    std::memcpy(digits, naf.digit, size_t(naf.length));
    *width = naf.width;
    const int length = naf.length;
    sk_wipe(&naf, sizeof(naf));
    return length;
}

int sm3_kdf(uint8_t *out, const uint8_t *z, size_t z_length, size_t key_length, int mode)
{
    (void)mode;
    if (key_length == 0)
        return ECC_OK;
    if (!out || (!z && z_length))
        return -1;
    sm3_context base;
    sm3_context_init(&base);
    if (z_length)
        sm3_context_update(&base, z, z_length);
    uint8_t block[32];
    uint32_t counter = 1;
    for (size_t done = 0; done < key_length; done += sizeof(block), ++counter) {
        sm3_context next = base;
        const uint8_t ct[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                               uint8_t(counter)};
        sm3_context_update(&next, ct, sizeof(ct));
        sm3_context_final(&next, block);
        const size_t take = key_length - done < sizeof(block) ? key_length - done : sizeof(block);
        std::memcpy(out + done, block, take);
    }
    sk_wipe(&base, sizeof(base));
    sk_wipe(block, sizeof(block));
    return ECC_OK;
}
