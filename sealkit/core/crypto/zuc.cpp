// ZUC keystream generator (LFSR over GF(2^31 - 1), bit reorganisation, nonlinear function F)
// and the 128-EEA3 / 128-EIA3 algorithms built on it.
//
// The rule of this module: the key, the IV, the data, the keystream and every internal cell are
// secret, and nothing here branches on them or uses them to form a memory address. The S-boxes
// of F are therefore never looked up in memory; they are computed in registers from their
// structure. S1 is an affine map around the inversion in GF(2^8) modulo x^8 + x^7 + x^3 + x + 1;
// S0 is three 4-bit boxes P1, P2, P3 in a Feistel-like network, t = h ^ P1[l], u = l ^ P2[t],
// v = t ^ P3[u], S0(x) = (v << 4 | u) rotated left by 5 (h, l: the nibbles of x). 128-EIA3 adds
// a keystream window to its tag under a mask made from the message bit instead of testing it.
//
// Three implementations of the S-box layer, one chosen from CPUID at the first call and kept;
// the order is their speed (S1 takes two instructions with GFNI, seven with AES-NI, several
// hundred in general-purpose registers), and all three give the same bytes:
// - GFNI + SSSE3 + SSE4.1: a change of basis into the AES field (GF2P8AFFINEQB), the inversion
//   and S1's affine map in one GF2P8AFFINEINVQB; S0's 4-bit boxes as PSHUFB lookups in tables
//   held in registers, and PBLENDVB to merge the two.
// - AES-NI + SSSE3 + SSE4.1: the same change of basis and affine maps as PSHUFB nibble lookups
//   around AESENCLAST, whose SubBytes is the AES field's inversion followed by an affine map; S0
//   as above. Both halves of the register hold the same eight bytes, so that ShiftRows leaves the
//   even bytes (S1's) where they were.
// - Portable, for processors without either: S1 by raising to the power 254 in the field and its
//   affine map, both in 64-bit words holding four bytes; S0's 4-bit boxes read from 64-bit
//   constants by shifting (a shift takes the same time for every count and touches no memory).
// The three differ only in the S-box layer; the vector paths share their S0 code and differ in
// S1 alone. Valgrind runs the portable and the AES-NI paths (it executes no GFNI), which is how
// the constant-time test proves them. Wider registers would not help: one stream is serial.
#include "zuc.h"

#include "byte_order.h"
#include "wipe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ZUC_X86 1
#endif

namespace {

// Key-loading constants d0..d15.
constexpr uint32_t kD[16] = {0x44d7, 0x26bc, 0x626b, 0x135e, 0x5789, 0x35e2, 0x7135, 0x09af,
                             0x4d78, 0x2f13, 0x6bc4, 0x1af1, 0x5e26, 0x3c4d, 0x789a, 0x47ac};

constexpr uint32_t kP = 0x7fffffff;  // 2^31 - 1

// Keystream words made per pass over a local copy of the LFSR.
constexpr size_t kChunk = 64;

// ---- the S-box layer -------------------------------------------------------------------------
// Each implementation maps eight bytes at once: the two 32-bit words L1(..) and L2(..) of F side
// by side, whose even bytes (least significant first) go through S1 and odd bytes through S0.

// S0's 4-bit boxes, entry i in bits 4i..4i+3.
constexpr uint64_t kP1 = 0x9357c040a2ffe0f9;
constexpr uint64_t kP2 = 0x293fae1b4c0756d8;
constexpr uint64_t kP3 = 0xdc905d33fad06a62;

// S1 = M inv(x) ^ 0x55; M's columns for the bits 0..7 of inv(x).
constexpr uint8_t kS1Columns[8] = {0x97, 0x3e, 0x6d, 0xcb, 0xee, 0xdd, 0xbb, 0x77};

struct PortableBox {
    static constexpr uint64_t kLane = 0x0001000100010001;  // low bit of each 16-bit lane
    static constexpr uint64_t kByte = 0x00ff00ff00ff00ff;

    // Products in GF(2^8) of the four bytes held in the low halves of the 16-bit lanes.
    static uint64_t mul(uint64_t a, uint64_t b)
    {
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i) {
            r ^= a & (((b >> i) & kLane) * 0xff);
            a <<= 1;
            a = (a & kByte) ^ (((a >> 8) & kLane) * 0x8b);
        }
        return r;
    }

    // Squares: the bits spread to the even positions, then reduced from the top.
    static uint64_t square(uint64_t a)
    {
        a = (a | a << 4) & 0x0f0f0f0f0f0f0f0f;
        a = (a | a << 2) & 0x3333333333333333;
        a = (a | a << 1) & 0x5555555555555555;
        for (int k = 14; k >= 8; --k)
            a ^= ((a >> k) & kLane) * (uint64_t(0x18b) << (k - 8));
        return a;
    }

    // x^254, the inverse (0 for 0): x^3, x^15, x^63, x^127, then one squaring.
    static uint64_t invert(uint64_t x)
    {
        const uint64_t x3 = mul(square(x), x);
        const uint64_t x15 = mul(square(square(x3)), x3);
        const uint64_t x63 = mul(square(square(x15)), x3);
        const uint64_t x127 = mul(square(x63), x);
        return square(x127);
    }

    static uint64_t s1Lanes(uint64_t even)
    {
        const uint64_t y = invert(even);
        uint64_t r = 0x0055005500550055;
        for (int i = 0; i < 8; ++i)
            r ^= ((y >> i) & kLane) * kS1Columns[i];
        return r;
    }

    static uint32_t nibble(uint64_t box, uint32_t i) { return uint32_t(box >> (4 * i)) & 0xf; }

    static uint32_t s0(uint32_t x)
    {
        const uint32_t h = x >> 4, l = x & 0xf;
        const uint32_t t = h ^ nibble(kP1, l);
        const uint32_t u = l ^ nibble(kP2, t);
        const uint32_t y = (t ^ nibble(kP3, u)) << 4 | u;
        return (y << 5 | y >> 3) & 0xff;
    }

    static uint64_t sub(uint64_t x)
    {
        uint64_t r = s1Lanes(x & kByte);
        for (int lane = 8; lane < 64; lane += 16)
            r |= uint64_t(s0(uint32_t(x >> lane) & 0xff)) << lane;
        return r;
    }
};

#if defined(ZUC_X86)

// The tables below come from S0's and S1's structure (see the head of the file): nibble tables
// of the linear maps, split into the contributions of the low and the high nibble.
#define ZUC_VECTOR_TARGET "ssse3,sse4.1"

__attribute__((target(ZUC_VECTOR_TARGET))) inline __m128i lowNibbles(__m128i v)
{
    return _mm_and_si128(v, _mm_set1_epi8(0x0f));
}

__attribute__((target(ZUC_VECTOR_TARGET))) inline __m128i highNibbles(__m128i v)
{
    return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0f));
}

// S1's bytes (the even ones of s1) with S0 on the odd bytes, whose nibbles are lo and hi:
// t = h ^ P1[l], u = l ^ P2[t], and S0's output (t ^ P3[u]) << 4 | u rotated by 5 is
// t << 1 ^ B[u]. The lookup of B comes last; the even bytes of its index have bit 7 set, which
// makes PSHUFB give 0 there, so that the merge with S1 is done before it and adds no step.
__attribute__((target(ZUC_VECTOR_TARGET))) inline uint64_t withS0(__m128i s1, __m128i lo, __m128i hi)
{
    const __m128i p1 = _mm_setr_epi8(0x09, 0x0f, 0x00, 0x0e, 0x0f, 0x0f, 0x02, 0x0a, 0x00, 0x04,
                                     0x00, 0x0c, 0x07, 0x05, 0x03, 0x09);
    const __m128i p2 = _mm_setr_epi8(0x08, 0x0d, 0x06, 0x05, 0x07, 0x00, 0x0c, 0x04, 0x0b, 0x01,
                                     0x0e, 0x0a, 0x0f, 0x03, 0x09, 0x02);
    const __m128i b = _mm_setr_epi8(0x04, 0x2c, 0x54, 0x6c, char(0x80), char(0xba), char(0xd4),
                                    char(0xfe), 0x07, 0x27, 0x5b, 0x6b, char(0x81), char(0xb3),
                                    char(0xd9), char(0xfb));
    const __m128i odd = _mm_set1_epi16(int16_t(0xff00));
    const __m128i t = _mm_xor_si128(hi, _mm_shuffle_epi8(p1, lo));
    const __m128i u = _mm_xor_si128(_mm_or_si128(lo, _mm_set1_epi16(0x0080)), _mm_shuffle_epi8(p2, t));
    const __m128i merged = _mm_blendv_epi8(s1, _mm_add_epi8(t, t), odd);
    return uint64_t(_mm_cvtsi128_si64(_mm_xor_si128(merged, _mm_shuffle_epi8(b, u))));
}

struct AesNiBox {
    __attribute__((target(ZUC_VECTOR_TARGET ",aes"))) static inline uint64_t sub(uint64_t x)
    {
        // Into the AES field: phi(x) = phi(low nibble) ^ phi(high nibble << 4).
        const __m128i phiLo = _mm_setr_epi8(0x00, 0x01, 0x32, 0x33, 0x73, 0x72, 0x41, 0x40, 0x75,
                                            0x74, 0x47, 0x46, 0x06, 0x07, 0x34, 0x35);
        const __m128i phiHi = _mm_setr_epi8(0x00, char(0xd9), char(0xe8), 0x31, char(0xcd), 0x14,
                                            0x25, char(0xfc), 0x2d, char(0xf4), char(0xc5), 0x1c,
                                            char(0xe0), 0x39, 0x08, char(0xd1));
        // Out of SubBytes: S1's affine map after undoing AES's, with its constant.
        const __m128i postLo = _mm_setr_epi8(char(0xfe), char(0xb1), 0x6e, 0x21, char(0xb5),
                                             char(0xfa), 0x25, 0x6a, char(0xc9), char(0x86), 0x59,
                                             0x16, char(0x82), char(0xcd), 0x12, 0x5d);
        const __m128i postHi = _mm_setr_epi8(0x00, 0x34, 0x42, 0x76, 0x36, 0x02, 0x74, 0x40, 0x66,
                                             0x52, 0x24, 0x10, 0x50, 0x64, 0x12, 0x26);
        const __m128i v = _mm_set1_epi64x(int64_t(x));
        const __m128i lo = lowNibbles(v), hi = highNibbles(v);
        const __m128i inAes = _mm_xor_si128(_mm_shuffle_epi8(phiLo, lo), _mm_shuffle_epi8(phiHi, hi));
        const __m128i sub = _mm_aesenclast_si128(inAes, _mm_setzero_si128());
        const __m128i s1 = _mm_xor_si128(_mm_shuffle_epi8(postLo, lowNibbles(sub)),
                                         _mm_shuffle_epi8(postHi, highNibbles(sub)));
        return withS0(s1, lo, hi);
    }
};

struct GfniBox {
    // Bit matrices in GF2P8AFFINEQB's layout: the row of output bit i in byte 7 - i.
    static constexpr int64_t kIntoAes = int64_t(0xdd06c8f01eae7c70);
    static constexpr int64_t kS1Affine = int64_t(0xb903e5360f14f0e3);

    __attribute__((target(ZUC_VECTOR_TARGET ",gfni"))) static inline uint64_t sub(uint64_t x)
    {
        const __m128i v = _mm_cvtsi64_si128(int64_t(x));
        const __m128i inAes = _mm_gf2p8affine_epi64_epi8(v, _mm_set1_epi64x(kIntoAes), 0);
        const __m128i s1 = _mm_gf2p8affineinv_epi64_epi8(inAes, _mm_set1_epi64x(kS1Affine), 0x55);
        return withS0(s1, lowNibbles(v), highNibbles(v));
    }
};

#endif // ZUC_X86

// ---- the generator, over any S-box layer -----------------------------------------------------
// The LFSR runs in a local array: step i reads cells i..i+15 and writes cell i+16, so no cell
// moves; the sixteen last ones go back into the state.

inline uint64_t rotl64(uint64_t x, unsigned n) { return x << n | x >> (64 - n); }

inline uint32_t l1(uint32_t x) { return x ^ sk_rotl32(x, 2) ^ sk_rotl32(x, 10) ^ sk_rotl32(x, 18) ^ sk_rotl32(x, 24); }
inline uint32_t l2(uint32_t x) { return x ^ sk_rotl32(x, 8) ^ sk_rotl32(x, 14) ^ sk_rotl32(x, 22) ^ sk_rotl32(x, 30); }

// The next cell from cells c[0..15], plus `extra` (W >> 1 during initialisation), modulo
// 2^31 - 1. x 2^k is congruent to x << k, so the sum is taken in 64 bits and folded twice (it
// is below 2^53), which leaves it in 1 .. 2^31 - 1: it is never 0, as c[0] is at least 1 (the
// loaded cells hold a non-zero constant, and every later cell is such a sum).
inline uint32_t nextCell(const uint32_t *c, uint32_t extra)
{
    uint64_t v = uint64_t(c[0]) + (uint64_t(c[0]) << 8) + (uint64_t(c[4]) << 20)
                 + (uint64_t(c[10]) << 21) + (uint64_t(c[13]) << 17) + (uint64_t(c[15]) << 15)
                 + extra;
    v = (v & kP) + (v >> 31);
    v = (v & kP) + (v >> 31);
    return uint32_t(v);
}

inline uint32_t x3Of(const uint32_t *c) { return c[2] << 16 | c[0] >> 15; }

// F on the reorganised cells c[0..15]: returns W and updates r, which holds R1 in its low half
// and R2 in its high half.
template <class Box> inline uint32_t nonlinearF(const uint32_t *c, uint64_t &r)
{
    const uint32_t x0 = (c[15] >> 15) << 16 | (c[14] & 0xffff);
    const uint64_t x12 = uint64_t(c[7] << 16 | c[5] >> 15) << 32 | (c[11] << 16 | c[9] >> 15);
    const uint32_t w = (x0 ^ uint32_t(r)) + uint32_t(r >> 32);
    // W1 = R1 + X1 below, W2 = R2 ^ X2 above; side by side, W1 << 16 | W2 >> 16 and
    // W2 << 16 | W1 >> 16 are W2 : W1 rotated by 16.
    const uint64_t w12 = ((r + x12) & 0xffffffff) | ((r ^ x12) & 0xffffffff00000000);
    const uint64_t halves = rotl64(w12, 16);
    r = Box::sub(uint64_t(l1(uint32_t(halves))) | uint64_t(l2(uint32_t(halves >> 32))) << 32);
    return w;
}

template <class Box> inline void initialiseWith(zuc_state *st, const uint8_t key[16], const uint8_t iv[16])
{
    uint32_t c[16 + 33];
    for (int i = 0; i < 16; ++i)
        c[i] = uint32_t(key[i]) << 23 | kD[i] << 8 | iv[i];
    uint64_t r = 0;
    for (int i = 0; i < 32; ++i) {
        const uint32_t w = nonlinearF<Box>(c + i, r);
        c[i + 16] = nextCell(c + i, w >> 1);
    }
    nonlinearF<Box>(c + 32, r);  // the first working-mode word is discarded
    c[48] = nextCell(c + 32, 0);
    std::memcpy(st->s, c + 33, sizeof(st->s));
    st->r1 = uint32_t(r);
    st->r2 = uint32_t(r >> 32);
    sk_wipe(c, sizeof(c));
}

template <class Box> inline void generateWith(zuc_state *st, uint32_t *z, size_t n)
{
    uint32_t c[16 + kChunk];
    uint64_t r = uint64_t(st->r2) << 32 | st->r1;
    size_t used = 0;
    while (n > 0) {
        const size_t m = std::min(n, kChunk);
        std::memcpy(c, st->s, sizeof(st->s));
        for (size_t i = 0; i < m; ++i) {
            z[i] = nonlinearF<Box>(c + i, r) ^ x3Of(c + i);
            c[i + 16] = nextCell(c + i, 0);
        }
        std::memcpy(st->s, c + m, sizeof(st->s));
        used = std::max(used, m);
        z += m;
        n -= m;
    }
    st->r1 = uint32_t(r);
    st->r2 = uint32_t(r >> 32);
    sk_wipe(c, (16 + used) * sizeof(uint32_t));
}

// ---- choosing the path -----------------------------------------------------------------------

struct Engine {
    const char *name;
    void (*initialise)(zuc_state *, const uint8_t *, const uint8_t *);
    void (*generate)(zuc_state *, uint32_t *, size_t);
};

// flatten puts the S-box layer, written with the instructions of its path, into the loops.
__attribute__((flatten)) void initialisePortable(zuc_state *st, const uint8_t *key, const uint8_t *iv)
{
    initialiseWith<PortableBox>(st, key, iv);
}
__attribute__((flatten)) void generatePortable(zuc_state *st, uint32_t *z, size_t n)
{
    generateWith<PortableBox>(st, z, n);
}

#if defined(ZUC_X86)
__attribute__((target(ZUC_VECTOR_TARGET ",aes"), flatten)) void initialiseAesNi(
    zuc_state *st, const uint8_t *key, const uint8_t *iv)
{
    initialiseWith<AesNiBox>(st, key, iv);
}
__attribute__((target(ZUC_VECTOR_TARGET ",aes"), flatten)) void generateAesNi(zuc_state *st, uint32_t *z,
                                                                              size_t n)
{
    generateWith<AesNiBox>(st, z, n);
}
__attribute__((target(ZUC_VECTOR_TARGET ",gfni"), flatten)) void initialiseGfni(
    zuc_state *st, const uint8_t *key, const uint8_t *iv)
{
    initialiseWith<GfniBox>(st, key, iv);
}
__attribute__((target(ZUC_VECTOR_TARGET ",gfni"), flatten)) void generateGfni(zuc_state *st, uint32_t *z,
                                                                              size_t n)
{
    generateWith<GfniBox>(st, z, n);
}
#endif

const Engine kEngines[] = {
    {"portable", initialisePortable, generatePortable},
#if defined(ZUC_X86)
    {"aesni", initialiseAesNi, generateAesNi},
    {"gfni", initialiseGfni, generateGfni},
#else
    {"aesni", initialisePortable, generatePortable},
    {"gfni", initialisePortable, generatePortable},
#endif
};

bool supported(zuc_path path)
{
#if defined(ZUC_X86)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return path == zuc_path::portable;
    const bool vector = (c & bit_SSSE3) && (c & bit_SSE4_1);
    switch (path) {
    case zuc_path::portable:
        return true;
    case zuc_path::aesni:
        return vector && (c & bit_AES);
    case zuc_path::gfni:
        return vector && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & bit_GFNI);
    }
    return false;
#else
    return path == zuc_path::portable;
#endif
}

zuc_path detectBest()
{
    for (zuc_path p : {zuc_path::gfni, zuc_path::aesni})
        if (supported(p))
            return p;
    return zuc_path::portable;
}

zuc_path bestPath()
{
    static const zuc_path best = detectBest();
    return best;
}

std::atomic<int> g_forced{-1};

zuc_path currentPath()
{
    const int forced = g_forced.load(std::memory_order_relaxed);
    return forced < 0 ? bestPath() : zuc_path(forced);
}

const Engine &engine() { return kEngines[int(currentPath())]; }

// ---- the algorithms --------------------------------------------------------------------------

uint32_t nextWord(zuc_state *st)
{
    uint32_t z;
    engine().generate(st, &z, 1);
    return z;
}

zuc_state *newState(const uint8_t key[16], const uint8_t iv[16])
{
    auto *st = static_cast<zuc_state *>(std::calloc(1, sizeof(zuc_state)));
    if (st)
        engine().initialise(st, key, iv);
    return st;
}

void freeState(zuc_state *st)
{
    if (!st)
        return;
    sk_wipe(st, sizeof(*st));
    std::free(st);
}

void ivHead(uint8_t iv[16], uint32_t count, uint32_t bearer)
{
    sk_store_be32(iv, count);
    iv[4] = uint8_t((bearer & 0x1f) << 3);
    iv[5] = iv[6] = iv[7] = 0;
}

void eea3Iv(uint8_t iv[16], uint32_t count, uint32_t bearer, uint32_t direction)
{
    ivHead(iv, count, bearer);
    iv[4] |= uint8_t((direction & 1) << 2);
    std::memcpy(iv + 8, iv, 8);
}

void eia3Iv(uint8_t iv[16], uint32_t count, uint32_t bearer, uint32_t direction)
{
    ivHead(iv, count, bearer);
    std::memcpy(iv + 8, iv, 8);
    const uint8_t dir = uint8_t((direction & 1) << 7);
    iv[8] ^= dir;
    iv[14] ^= dir;
}

// Spare keystream bytes of the previous call, used first; returns how many bytes they covered.
size_t useSpare(zuc_state *st, const uint8_t *in, uint8_t *out, size_t n)
{
    const size_t used = std::min<size_t>(n, st->spare);
    for (size_t i = 0; i < used; ++i)
        out[i] = in[i] ^ st->word[i];
    std::memmove(st->word, st->word + used, st->spare - used);
    st->spare -= uint32_t(used);
    return used;
}

void eea3Xor(zuc_state *st, const uint8_t *in, size_t bit_length, uint8_t *out)
{
    const size_t n = (bit_length + 7) / 8;
    size_t i = useSpare(st, in, out, n);
    const Engine &e = engine();
    uint32_t z[kChunk];
    size_t drawn = 0;
    while (n - i >= 4) {
        const size_t words = std::min((n - i) / 4, kChunk);
        e.generate(st, z, words);
        drawn = std::max(drawn, words);
        for (size_t k = 0; k < words; ++k, i += 4)
            sk_store_be32(out + i, sk_load_be32(in + i) ^ z[k]);
    }
    if (i < n) {
        e.generate(st, z, 1);
        drawn = std::max<size_t>(drawn, 1);
        sk_store_be32(st->word, z[0]);
        st->spare = 4;
        useSpare(st, in + i, out + i, n - i);
    }
    sk_wipe(z, drawn * sizeof(uint32_t));

    if (bit_length % 8 != 0) {
        const uint8_t keep = uint8_t(0xff >> (bit_length % 8));  // bits the keystream skips
        out[n - 1] = uint8_t((out[n - 1] & ~keep) | (in[n - 1] & keep));
        st->ended = 1;
    }
}

// 128-EIA3: the keystream window of bits i .. i+31 at the current bit position is assembled
// from the previous and the current word; a new word enters when the position is 1 mod 32.
uint32_t eia3Window(const zuc_state *st)
{
    const uint32_t r = st->bit_count % 32;
    return r == 0 ? st->cur_word : st->prev_word << r | st->cur_word >> (32 - r);
}

void eia3Enter(zuc_state *st, uint32_t word)
{
    st->prev_word = st->cur_word;
    st->cur_word = word;
}

// Words entered at the positions first .. first + bits - 1.
size_t eia3Entries(size_t first, size_t bits) { return (first + bits + 30) / 32 - (first + 30) / 32; }

void eia3Start(zuc_state *st, const uint8_t key[16], uint32_t count, uint32_t bearer,
               uint32_t direction)
{
    uint8_t iv[16];
    eia3Iv(iv, count, bearer, direction);
    engine().initialise(st, key, iv);
    st->mac = 0;
    st->bit_count = 0;
    st->prev_word = 0;
    st->cur_word = nextWord(st);
}

void eia3Absorb(zuc_state *st, const uint8_t *message, size_t bits)
{
    const Engine &e = engine();
    size_t pending = eia3Entries(st->bit_count, bits);
    uint32_t z[kChunk];
    size_t have = 0, next = 0, drawn = 0;
    // The words and the tag in locals: the message's bytes could alias the state.
    uint32_t position = st->bit_count, mac = st->mac;
    uint64_t words = uint64_t(st->prev_word) << 32 | st->cur_word;
    for (size_t i = 0; i < bits; ++i, ++position) {
        const uint32_t r = position % 32;
        if (r == 1) {
            if (next == have) {
                have = std::min(pending, kChunk);
                e.generate(st, z, have);
                drawn = std::max(drawn, have);
                pending -= have;
                next = 0;
            }
            words = words << 32 | z[next++];
        }
        // The window: the current word at r = 0, else bits r .. r + 31 of previous : current.
        const uint32_t window = uint32_t(words >> ((32 - r) % 32));
        const uint32_t bit = message[i / 8] >> (7 - i % 8) & 1;
        mac ^= window & (0u - bit);
    }
    st->bit_count = position;
    st->mac = mac;
    st->prev_word = uint32_t(words >> 32);
    st->cur_word = uint32_t(words);
    sk_wipe(z, drawn * sizeof(uint32_t));
    sk_wipe(&words, sizeof(words));
}

uint32_t eia3Finish(zuc_state *st)
{
    if (st->bit_count % 32 == 1)
        eia3Enter(st, nextWord(st));
    st->mac ^= eia3Window(st);
    return st->mac ^ nextWord(st);
}

} // namespace

zuc_state *zuc_new(const uint8_t key[16], const uint8_t iv[16])
{
    return key && iv ? newState(key, iv) : nullptr;
}

void zuc_free(zuc_state *state) { freeState(state); }

zuc_state *eea3_init(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction)
{
    if (!key)
        return nullptr;
    uint8_t iv[16];
    eea3Iv(iv, count, bearer, direction);
    return newState(key, iv);
}

void eea3_free(zuc_state *state) { freeState(state); }

int eea3_process(zuc_state *state, const uint8_t *in, size_t bit_length, uint8_t *out)
{
    if (!state || !in || !out)
        return ZUC_ERR_ARG;
    if (state->ended)
        return ZUC_ERR_ENDED;
    if (bit_length == 0)
        return ZUC_OK;
    eea3Xor(state, in, bit_length, out);
    return ZUC_OK;
}

int eia3_mac(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction,
             const uint8_t *message, size_t bit_length, uint8_t mac[4])
{
    if (!key || !message || !mac)
        return ZUC_ERR_ARG;
    zuc_state st;
    eia3Start(&st, key, count, bearer, direction);
    eia3Absorb(&st, message, bit_length);
    sk_store_be32(mac, eia3Finish(&st));
    sk_wipe(&st, sizeof(st));
    return ZUC_OK;
}

zuc_state *eia3_init(const uint8_t key[16], uint32_t count, uint32_t bearer, uint32_t direction)
{
    if (!key)
        return nullptr;
    auto *st = static_cast<zuc_state *>(std::calloc(1, sizeof(zuc_state)));
    if (st)
        eia3Start(st, key, count, bearer, direction);
    return st;
}

int eia3_process(zuc_state *state, const uint8_t *message, size_t bit_count)
{
    if (!state || !message)
        return ZUC_ERR_ARG;
    eia3Absorb(state, message, bit_count);
    return ZUC_OK;
}

void eia3_final(zuc_state *state, uint8_t mac[4])
{
    if (!state || !mac)
        return;
    sk_store_be32(mac, eia3Finish(state));
    freeState(state);
}

zuc_path zuc_best_path() { return bestPath(); }

zuc_path zuc_current_path() { return currentPath(); }

bool zuc_use_path(zuc_path path)
{
    if (!supported(path))
        return false;
    g_forced.store(int(path), std::memory_order_relaxed);
    return true;
}

const char *zuc_path_name(zuc_path path) { return kEngines[int(path)].name; }
