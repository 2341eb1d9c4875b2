// The x86 paths. Each sits in a target region of its own, so the library still builds for
// baseline x86-64 and the code of a path runs only once sm4.cpp has found its instructions.
//
// The S-box is an affine map around an inversion in GF(2^8). With T the isomorphism from SM4's
// field (modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1) to AES's (x sent to 0x23) and A, 0xd3
// SM4's affine map, S(x) = (A T^-1) inv_AES((T A) x + T 0xd3) + 0xd3:
// - GFNI: GF2P8AFFINEQB with T A and 0x3e, then GF2P8AFFINEINVQB with A T^-1 and 0xd3;
// - AES-NI: the input map by nibble shuffles, AESENCLAST with the key 0x63 (ShiftRows of
//   M inv_AES(y), M AES's affine matrix), the inverse ShiftRows by a shuffle and the output map
//   A T^-1 M^-1 by nibble shuffles.
#include "sm4_path.h"

#include "byte_order.h"
#include "wipe.h"

#include <cstring>
#include <immintrin.h>

namespace {

// GF2P8AFFINE matrices: byte 7 - i holds the row of output bit i.
constexpr long long kGfniIn = 0x4c287db91a22505d;
constexpr int kGfniInConstant = 0x3e;
constexpr long long kGfniOut = 0xf3ab34a974a6b589;
constexpr int kGfniOutConstant = 0xd3;

// The AES-NI path's maps by nibble: entry n is the image of n (low) and of n << 4 (high).
constexpr uint8_t kAesInLow[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                   0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
constexpr uint8_t kAesInHigh[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                    0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
constexpr uint8_t kAesOutLow[16] = {0xd3, 0x6b, 0x19, 0xa1, 0xed, 0x55, 0x27, 0x9f,
                                    0xb4, 0x0c, 0x7e, 0xc6, 0x8a, 0x32, 0x40, 0xf8};
constexpr uint8_t kAesOutHigh[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                     0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
constexpr uint8_t kInverseShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

// CPUID's answers, which also say whether the kernel saves the wide registers.
#define SM4_CPU_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))

} // namespace

#pragma GCC push_options
#pragma GCC target("ssse3,aes")
namespace aesni {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

using X = Xmm<struct Sbox, false>;

struct Sbox {
    static SM4_STEP __m128i sbox(__m128i x)
    {
        const __m128i y = nibbleAffine<X>(x, X::mask(kAesInLow), X::mask(kAesInHigh));
        const __m128i z = _mm_shuffle_epi8(_mm_aesenclast_si128(y, _mm_set1_epi8(0x63)), X::mask(kInverseShiftRows));
        return nibbleAffine<X>(z, X::mask(kAesOutLow), X::mask(kAesOutHigh));
    }
};

bool available() { return SM4_CPU_HAS("ssse3") && SM4_CPU_HAS("aes"); }

constexpr sm4_path kPath = makePath<X, X, 2>("aesni-ssse3", available);
} // namespace
} // namespace aesni
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,aes")
namespace aesniAvx2 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

using X = Xmm<struct Sbox, false>;
using Y = Ymm<struct Sbox>;

template <class O>
SM4_STEP typename O::V inputMap(typename O::V x) { return nibbleAffine<O>(x, O::mask(kAesInLow), O::mask(kAesInHigh)); }
template <class O>
SM4_STEP typename O::V outputMap(typename O::V z)
{
    return nibbleAffine<O>(O::shuffle(z, O::mask(kInverseShiftRows)), O::mask(kAesOutLow), O::mask(kAesOutHigh));
}

// Without 256-bit AES instructions the two halves go through AESENCLAST one by one.
struct Sbox {
    static SM4_STEP __m128i sbox(__m128i x)
    {
        return outputMap<X>(_mm_aesenclast_si128(inputMap<X>(x), _mm_set1_epi8(0x63)));
    }
    static SM4_STEP __m256i sbox(__m256i x)
    {
        const __m256i y = inputMap<Y>(x);
        const __m128i key = _mm_set1_epi8(0x63);
        const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(y), key);
        const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(y, 1), key);
        return outputMap<Y>(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    }
};

bool available() { return SM4_CPU_HAS("avx2") && SM4_CPU_HAS("aes"); }

constexpr sm4_path kPath = makePath<Y, X, 2>("aesni-avx2", available);
} // namespace
} // namespace aesniAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,gfni")
namespace gfniAvx2 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

struct Sbox {
    static SM4_STEP __m128i sbox(__m128i x)
    {
        const __m128i y = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniIn), kGfniInConstant);
        return _mm_gf2p8affineinv_epi64_epi8(y, _mm_set1_epi64x(kGfniOut), kGfniOutConstant);
    }
    static SM4_STEP __m256i sbox(__m256i x)
    {
        const __m256i y = _mm256_gf2p8affine_epi64_epi8(x, _mm256_set1_epi64x(kGfniIn), kGfniInConstant);
        return _mm256_gf2p8affineinv_epi64_epi8(y, _mm256_set1_epi64x(kGfniOut), kGfniOutConstant);
    }
};

bool available() { return SM4_CPU_HAS("avx2") && SM4_CPU_HAS("gfni"); }

constexpr sm4_path kPath = makePath<Ymm<Sbox>, Xmm<Sbox, false>, 2>("gfni-avx2", available);
} // namespace
} // namespace gfniAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,gfni")
// GCC 12's AVX-512 headers start their unmasked operations from a deliberately undefined
// register, which its own uninitialised-use check then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace gfniAvx512 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

struct Sbox {
    static SM4_STEP __m128i sbox(__m128i x)
    {
        const __m128i y = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kGfniIn), kGfniInConstant);
        return _mm_gf2p8affineinv_epi64_epi8(y, _mm_set1_epi64x(kGfniOut), kGfniOutConstant);
    }
    static SM4_STEP __m512i sbox(__m512i x)
    {
        const __m512i y = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(kGfniIn), kGfniInConstant);
        return _mm512_gf2p8affineinv_epi64_epi8(y, _mm512_set1_epi64(kGfniOut), kGfniOutConstant);
    }
};

bool available()
{
    return SM4_CPU_HAS("avx512f") && SM4_CPU_HAS("avx512bw") && SM4_CPU_HAS("avx512vl") && SM4_CPU_HAS("gfni");
}

constexpr sm4_path kPath = makePath<Zmm<Sbox>, Xmm<Sbox, true>, 2>("gfni-avx512", available);
} // namespace
} // namespace gfniAvx512
#pragma GCC diagnostic pop
#pragma GCC pop_options

const sm4_path *const *sm4_x86_paths(size_t *count)
{
    static const sm4_path *const paths[] = {&gfniAvx512::kPath, &gfniAvx2::kPath, &aesniAvx2::kPath, &aesni::kPath};
    *count = sizeof(paths) / sizeof(paths[0]);
    return paths;
}
