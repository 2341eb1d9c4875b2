// The portable path: four lanes in two 64-bit words, the S-box computed with integer operations
// on eight bytes at once. S(x) = A inv(A x + 0xd3) + 0xd3 with A the circulant matrix of row
// 0xa7 and inv the inversion in GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1, raised
// to the power 254 by shifts, masks and multiplications by constants: no table, no branch. The
// data path holds the state as A x, so its rounds take the inversion and three linear maps.
#include "sm4_counter.h"
#include "sm4_path.h"

#include "byte_order.h"
#include "wipe.h"

#include <cstring>

namespace {

namespace portable {

#include "sm4_steps.h"

constexpr uint64_t kOnes = 0x0101010101010101;

// 0xff in every byte whose bit i is set.
inline uint64_t spread(uint64_t x, int i) { return ((x >> i) & kOnes) * 0xff; }

// The GF(2)-linear map on every byte that sends bit k to cols[k].
inline uint64_t linearMap(uint64_t x, const uint8_t (&cols)[8])
{
    uint64_t r = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        r ^= spread(x, k) & (cols[k] * kOnes);
    return r;
}

// Products in the field, byte by byte.
inline uint64_t xtime(uint64_t b) { return ((b & 0x7f7f7f7f7f7f7f7f) << 1) ^ (((b >> 7) & kOnes) * 0xf5); }

inline uint64_t mul(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        r ^= b & spread(a, i);
        b = xtime(b);
    }
    return r;
}

// The images of the bits under A, under squaring and under raising to the 16th power.
constexpr uint8_t kA[8] = {0xcb, 0x97, 0x2f, 0x5e, 0xbc, 0x79, 0xf2, 0xe5};
// The data path's domain is D = A (see sm4_steps.h): A^-1, and the maps z0, z1, z3 of the
// inversion, A M_k A with the constants A M_k 0xd3.
constexpr uint8_t kAInverse[8] = {0x85, 0x0b, 0x16, 0x2c, 0x58, 0xb0, 0x61, 0xc2};
constexpr uint8_t kSpread0[8] = {0x1d, 0x15, 0x05, 0xc1, 0x83, 0xe3, 0x0c, 0xfc};
constexpr uint8_t kSpread1[8] = {0x54, 0xa8, 0x51, 0xa2, 0x45, 0x8a, 0x15, 0x2a};
constexpr uint8_t kSpread3[8] = {0x49, 0xbd, 0x54, 0x63, 0xc6, 0x69, 0x19, 0xd6};
constexpr uint64_t kSpreadConstant0 = 0x74 * kOnes, kSpreadConstant1 = 0xdf * kOnes, kSpreadConstant3 = 0xab * kOnes;
constexpr uint8_t kSquare[8] = {0x01, 0x04, 0x10, 0x40, 0xf5, 0x3e, 0xf8, 0x0a};
constexpr uint8_t kPower16[8] = {0x01, 0x28, 0x7e, 0x72, 0x67, 0x70, 0x37, 0x8c};

// x^254, which is x^-1 for x != 0 and 0 for 0.
inline uint64_t inverse(uint64_t x)
{
    const uint64_t x2 = linearMap(x, kSquare);
    const uint64_t x3 = mul(x2, x);
    const uint64_t x12 = linearMap(linearMap(x3, kSquare), kSquare);
    const uint64_t x15 = mul(x12, x3);
    const uint64_t x252 = mul(linearMap(x15, kPower16), x12);
    return mul(x252, x2);
}

inline uint64_t sboxBytes(uint64_t x)
{
    constexpr uint64_t c = 0xd3 * kOnes;
    return linearMap(inverse(linearMap(x, kA) ^ c), kA) ^ c;
}

// Lanes 0 and 1 in the low and high half of h[0], lanes 2 and 3 in h[1].
struct Ops {
    struct V {
        uint64_t h[2];
    };
    static constexpr size_t kBlocks = 4;
    static constexpr bool kOneLatePiece = false;

    static V xor_(V a, V b) { return V{{a.h[0] ^ b.h[0], a.h[1] ^ b.h[1]}}; }
    static V xor3(V a, V b, V c) { return xor_(xor_(a, b), c); }
    static V and_(V a, V b) { return V{{a.h[0] & b.h[0], a.h[1] & b.h[1]}}; }
    static V or_(V a, V b) { return V{{a.h[0] | b.h[0], a.h[1] | b.h[1]}}; }
    // Two 32-bit lanes per word: the low 31 bits add, the top bit is their XOR with the carry.
    static uint64_t add2x32(uint64_t a, uint64_t b)
    {
        constexpr uint64_t kTop = 0x8000000080000000;
        return ((a & ~kTop) + (b & ~kTop)) ^ ((a ^ b) & kTop);
    }
    static V add32(V a, V b) { return V{{add2x32(a.h[0], b.h[0]), add2x32(a.h[1], b.h[1])}}; }
    static V srli32_31(V a) { return V{{(a.h[0] >> 31) & 0x100000001, (a.h[1] >> 31) & 0x100000001}}; }
    static constexpr uint64_t pair(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }
    static V set1(uint32_t w) { return V{{pair(w, w), pair(w, w)}}; }
    static V set4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return V{{pair(a, b), pair(c, d)}}; }

    template <int n>
    static uint64_t rotl64(uint64_t x)
    {
        constexpr uint64_t high = pair(~0u << n, ~0u << n);
        return ((x << n) & high) | ((x >> (32 - n)) & ~high);
    }
    template <int n>
    static V rotl(V a) { return V{{rotl64<n>(a.h[0]), rotl64<n>(a.h[1])}}; }
    template <int n>
    static V rotlBytes(V a) { return rotl<8 * n>(a); }
    static V sbox(V a) { return V{{sboxBytes(a.h[0]), sboxBytes(a.h[1])}}; }

    template <class F>
    static V each(V a, F f) { return V{{f(a.h[0]), f(a.h[1])}}; }
    static V toDomain(V a) { return each(a, [](uint64_t x) { return linearMap(x, kA); }); }
    static V fromDomain(V a) { return each(a, [](uint64_t x) { return linearMap(x, kAInverse); }); }
    static V keyIn(V a) { return each(a, [](uint64_t x) { return linearMap(x, kA) ^ (0xd3 * kOnes); }); }
    static void spread(V y, V &z0, V &r1, V &r2, V &r3)
    {
        const V inv = each(y, inverse);
        z0 = each(inv, [](uint64_t x) { return linearMap(x, kSpread0) ^ kSpreadConstant0; });
        const V z1 = each(inv, [](uint64_t x) { return linearMap(x, kSpread1) ^ kSpreadConstant1; });
        r1 = rotlBytes<1>(z1);
        r2 = rotlBytes<2>(z1);
        r3 = rotlBytes<3>(each(inv, [](uint64_t x) { return linearMap(x, kSpread3) ^ kSpreadConstant3; }));
    }

    static void load(const uint8_t *in, V x[4])
    {
        for (int w = 0; w < 4; ++w)
            x[w] = set4(sk_load_be32(in + 4 * w), sk_load_be32(in + 16 + 4 * w), sk_load_be32(in + 32 + 4 * w),
                        sk_load_be32(in + 48 + 4 * w));
    }
    static void store(uint8_t *out, const V x[4]) { storeXor(out, nullptr, x); }
    static void storeXor(uint8_t *out, const uint8_t *mask, const V x[4])
    {
        for (int w = 0; w < 4; ++w) {
            uint32_t l[4];
            lanes(x[w], l);
            for (int b = 0; b < 4; ++b) {
                const size_t at = 16 * b + 4 * w;
                sk_store_be32(out + at, mask ? l[b] ^ sk_load_be32(mask + at) : l[b]);
            }
        }
    }
    static uint32_t lane0(V a) { return uint32_t(a.h[0]); }
    static void lanes(V a, uint32_t out[4])
    {
        out[0] = uint32_t(a.h[0]);
        out[1] = uint32_t(a.h[0] >> 32);
        out[2] = uint32_t(a.h[1]);
        out[3] = uint32_t(a.h[1] >> 32);
    }
};

bool always() { return true; }

constexpr sm4_path kPath = makePath<Ops, Ops, 1>("portable", always);

} // namespace portable

} // namespace

const sm4_path &sm4_portable_path() { return portable::kPath; }
