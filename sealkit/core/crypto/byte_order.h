#pragma once
// Big-endian words and rotations shared by the block algorithms (SM3, SM4, ZUC).

#include <cstdint>

constexpr uint32_t sk_rotl32(uint32_t x, unsigned n)
{
    return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32));
}

inline uint32_t sk_load_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void sk_store_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
