// The x86 paths. Each sits in a target region of its own, so the library still builds for
// baseline x86-64 and the code of a path runs only once sm4.cpp has found its instructions.
//
// The S-box is an affine map around an inversion in GF(2^8). With T the isomorphism from SM4's
// field (modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1) to AES's (x sent to 0x23) and A, 0xd3
// SM4's affine map, S(x) = (A T^-1) inv_AES((T A) x + T 0xd3) + 0xd3. The data path holds the
// state as D x with D = T A (see sm4_steps.h), so the input map is gone and the output map and
// L become three maps of the inversion's output:
// - GFNI: GF2P8AFFINEINVQB, three times with three matrices;
// - AES-NI: AESENCLAST with the key 0x63 (ShiftRows of M inv_AES(y), M AES's affine matrix), the
//   maps by nibble shuffles, and the inverse ShiftRows in the shuffles of the rotations; the
//   serial modes add AESENC, whose MixColumns does most of L (see pathSerialSpread).
#include "sm4_counter.h"
#include "sm4_path.h"

#include "byte_order.h"
#include "wipe.h"

#include <cstring>
#include <immintrin.h>
#include <type_traits>

namespace {

// GF2P8AFFINE matrices: byte 7 - i holds the row of output bit i. The S-box alone (for the key
// schedule): T A with 0x3e, then A T^-1 with 0xd3 around the inversion.
constexpr long long kGfniDomain = 0x4c287db91a22505d;
constexpr int kGfniInConstant = 0x3e;
constexpr long long kGfniOut = 0xf3ab34a974a6b589;
constexpr int kGfniOutConstant = 0xd3;
// The data path's domain is D = T A; these are D^-1 and the maps z0, z1, z3 of the inversion
// (D M_k A T^-1 with the constants D M_k 0xd3, M_k the part of L that lands k bytes up).
constexpr long long kGfniFromDomain = static_cast<long long>(0xb3a4f5863284728bULL);
constexpr long long kGfniSpread0 = 0x040db891e9a481b7;
constexpr int kGfniSpreadConstant0 = 0x72;
constexpr long long kGfniSpread1 = 0x2c020425162040ad;
constexpr int kGfniSpreadConstant1 = 0x63;
constexpr long long kGfniSpread3 = 0x280fbcb4ff84c11a;
constexpr int kGfniSpreadConstant3 = 0x11;

// The same maps for AES-NI by nibble: entry n is the image of n (low) and of n << 4 (high), the
// constant in the low table. The inversion's output comes as M inv_AES(y) (M AES's affine
// matrix), so the output maps carry M^-1.
constexpr uint8_t kAesDomainLow[16] = {0x00, 0x8c, 0x30, 0xbc, 0x85, 0x09, 0xb5, 0x39,
                                       0x9f, 0x13, 0xaf, 0x23, 0x1a, 0x96, 0x2a, 0xa6};
constexpr uint8_t kAesDomainHigh[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                        0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
constexpr uint8_t kAesKeyLow[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                    0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
constexpr uint8_t kAesFromDomainLow[16] = {0x00, 0x85, 0xd9, 0x5c, 0x2e, 0xab, 0xf7, 0x72,
                                           0x80, 0x05, 0x59, 0xdc, 0xae, 0x2b, 0x77, 0xf2};
constexpr uint8_t kAesFromDomainHigh[16] = {0x00, 0x55, 0x57, 0x02, 0x44, 0x11, 0x13, 0x46,
                                            0xaf, 0xfa, 0xf8, 0xad, 0xeb, 0xbe, 0xbc, 0xe9};
constexpr uint8_t kAesOutLow[16] = {0xd3, 0x6b, 0x19, 0xa1, 0xed, 0x55, 0x27, 0x9f,
                                    0xb4, 0x0c, 0x7e, 0xc6, 0x8a, 0x32, 0x40, 0xf8};
constexpr uint8_t kAesOutHigh[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                     0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
constexpr uint8_t kAesSpread0Low[16] = {0x72, 0xf4, 0xa1, 0x27, 0x0a, 0x8c, 0xd9, 0x5f,
                                        0x6e, 0xe8, 0xbd, 0x3b, 0x16, 0x90, 0xc5, 0x43};
constexpr uint8_t kAesSpread0High[16] = {0x00, 0xeb, 0xdc, 0x37, 0xf0, 0x1b, 0x2c, 0xc7,
                                         0xcd, 0x26, 0x11, 0xfa, 0x3d, 0xd6, 0xe1, 0x0a};
constexpr uint8_t kAesSpread1Low[16] = {0x63, 0xb0, 0x6e, 0xbd, 0xc3, 0x10, 0xce, 0x1d,
                                        0x21, 0xf2, 0x2c, 0xff, 0x81, 0x52, 0x8c, 0x5f};
constexpr uint8_t kAesSpread1High[16] = {0x00, 0xb4, 0x49, 0xfd, 0x82, 0x36, 0xcb, 0x7f,
                                         0xbc, 0x08, 0xf5, 0x41, 0x3e, 0x8a, 0x77, 0xc3};
// The serial path's second map (see pathSerialSpread): d(b) = z0(b) + z1(2 b), the product in
// AES's field, with no constant.
constexpr uint8_t kAesMixDeltaLow[16] = {0x00, 0x8b, 0x73, 0xf8, 0x3a, 0xb1, 0x49, 0xc2,
                                         0xa8, 0x23, 0xdb, 0x50, 0x92, 0x19, 0xe1, 0x6a};
constexpr uint8_t kAesMixDeltaHigh[16] = {0x00, 0xa2, 0x5e, 0xfc, 0x4c, 0xee, 0x12, 0xb0,
                                          0xe5, 0x47, 0xbb, 0x19, 0xa9, 0x0b, 0xf7, 0x55};
constexpr uint8_t kInverseShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
// The inverse ShiftRows followed by a rotation of every 32-bit lane by 8, 16 or 24 bits.
constexpr uint8_t kInverseShiftRowsRotate8[16] = {7, 0, 13, 10, 11, 4, 1, 14, 15, 8, 5, 2, 3, 12, 9, 6};
constexpr uint8_t kInverseShiftRowsRotate16[16] = {10, 7, 0, 13, 14, 11, 4, 1, 2, 15, 8, 5, 6, 3, 12, 9};
constexpr uint8_t kInverseShiftRowsRotate24[16] = {13, 10, 7, 0, 1, 14, 11, 4, 5, 2, 15, 8, 9, 6, 3, 12};

// CPUID's answers, which also say whether the kernel saves the wide registers.
#define SM4_CPU_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature))

} // namespace

#pragma GCC push_options
#pragma GCC target("ssse3,aes")
namespace aesni {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

bool available() { return SM4_CPU_HAS("ssse3") && SM4_CPU_HAS("aes"); }

using X = Xmm<AesKind, false>;
constexpr sm4_path kPath = makePath<X, X, 2, Xmm<AesKind, false, true>>("aesni-ssse3", available);
} // namespace
} // namespace aesni
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,aes")
namespace aesniAvx2 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

bool available() { return SM4_CPU_HAS("avx2") && SM4_CPU_HAS("aes"); }

constexpr sm4_path kPath = makePath<Ymm<AesKind>, Xmm<AesKind, false>, 4, Xmm<AesKind, false, true>>("aesni-avx2", available);
} // namespace
} // namespace aesniAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,vaes,aes")
namespace vaesAvx2 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

bool available() { return SM4_CPU_HAS("avx2") && SM4_CPU_HAS("vaes") && SM4_CPU_HAS("aes"); }

constexpr sm4_path kPath = makePath<Ymm<AesKind, true>, Xmm<AesKind, false>, 4, Xmm<AesKind, false, true>>("vaes-avx2", available);
} // namespace
} // namespace vaesAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,gfni")
namespace gfniAvx2 {
namespace {
#include "sm4_steps.h"
#include "sm4_x86_ops.h"

bool available() { return SM4_CPU_HAS("avx2") && SM4_CPU_HAS("gfni"); }

constexpr sm4_path kPath = makePath<Ymm<GfniKind>, Xmm<GfniKind, false>, 2>("gfni-avx2", available);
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

bool available()
{
    return SM4_CPU_HAS("avx512f") && SM4_CPU_HAS("avx512bw") && SM4_CPU_HAS("avx512vl") && SM4_CPU_HAS("gfni");
}

constexpr sm4_path kPath = makePath<Zmm<GfniKind>, Xmm<GfniKind, true>, 2>("gfni-avx512", available);
} // namespace
} // namespace gfniAvx512
#pragma GCC diagnostic pop
#pragma GCC pop_options

const sm4_path *const *sm4_x86_paths(size_t *count)
{
    static const sm4_path *const paths[] = {&gfniAvx512::kPath, &gfniAvx2::kPath, &vaesAvx2::kPath, &aesniAvx2::kPath,
                                            &aesni::kPath};
    *count = sizeof(paths) / sizeof(paths[0]);
    return paths;
}
