// ZUC keystream generator (LFSR over GF(2^31 - 1), bit reorganisation, nonlinear function F)
// and the 128-EEA3 / 128-EIA3 algorithms built on it.
#include "zuc.h"

#include "byte_order.h"
#include "wipe.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kS0[256] = {
    0x3e, 0x72, 0x5b, 0x47, 0xca, 0xe0, 0x00, 0x33, 0x04, 0xd1, 0x54, 0x98, 0x09, 0xb9, 0x6d, 0xcb,
    0x7b, 0x1b, 0xf9, 0x32, 0xaf, 0x9d, 0x6a, 0xa5, 0xb8, 0x2d, 0xfc, 0x1d, 0x08, 0x53, 0x03, 0x90,
    0x4d, 0x4e, 0x84, 0x99, 0xe4, 0xce, 0xd9, 0x91, 0xdd, 0xb6, 0x85, 0x48, 0x8b, 0x29, 0x6e, 0xac,
    0xcd, 0xc1, 0xf8, 0x1e, 0x73, 0x43, 0x69, 0xc6, 0xb5, 0xbd, 0xfd, 0x39, 0x63, 0x20, 0xd4, 0x38,
    0x76, 0x7d, 0xb2, 0xa7, 0xcf, 0xed, 0x57, 0xc5, 0xf3, 0x2c, 0xbb, 0x14, 0x21, 0x06, 0x55, 0x9b,
    0xe3, 0xef, 0x5e, 0x31, 0x4f, 0x7f, 0x5a, 0xa4, 0x0d, 0x82, 0x51, 0x49, 0x5f, 0xba, 0x58, 0x1c,
    0x4a, 0x16, 0xd5, 0x17, 0xa8, 0x92, 0x24, 0x1f, 0x8c, 0xff, 0xd8, 0xae, 0x2e, 0x01, 0xd3, 0xad,
    0x3b, 0x4b, 0xda, 0x46, 0xeb, 0xc9, 0xde, 0x9a, 0x8f, 0x87, 0xd7, 0x3a, 0x80, 0x6f, 0x2f, 0xc8,
    0xb1, 0xb4, 0x37, 0xf7, 0x0a, 0x22, 0x13, 0x28, 0x7c, 0xcc, 0x3c, 0x89, 0xc7, 0xc3, 0x96, 0x56,
    0x07, 0xbf, 0x7e, 0xf0, 0x0b, 0x2b, 0x97, 0x52, 0x35, 0x41, 0x79, 0x61, 0xa6, 0x4c, 0x10, 0xfe,
    0xbc, 0x26, 0x95, 0x88, 0x8a, 0xb0, 0xa3, 0xfb, 0xc0, 0x18, 0x94, 0xf2, 0xe1, 0xe5, 0xe9, 0x5d,
    0xd0, 0xdc, 0x11, 0x66, 0x64, 0x5c, 0xec, 0x59, 0x42, 0x75, 0x12, 0xf5, 0x74, 0x9c, 0xaa, 0x23,
    0x0e, 0x86, 0xab, 0xbe, 0x2a, 0x02, 0xe7, 0x67, 0xe6, 0x44, 0xa2, 0x6c, 0xc2, 0x93, 0x9f, 0xf1,
    0xf6, 0xfa, 0x36, 0xd2, 0x50, 0x68, 0x9e, 0x62, 0x71, 0x15, 0x3d, 0xd6, 0x40, 0xc4, 0xe2, 0x0f,
    0x8e, 0x83, 0x77, 0x6b, 0x25, 0x05, 0x3f, 0x0c, 0x30, 0xea, 0x70, 0xb7, 0xa1, 0xe8, 0xa9, 0x65,
    0x8d, 0x27, 0x1a, 0xdb, 0x81, 0xb3, 0xa0, 0xf4, 0x45, 0x7a, 0x19, 0xdf, 0xee, 0x78, 0x34, 0x60,
};

constexpr uint8_t kS1[256] = {
    0x55, 0xc2, 0x63, 0x71, 0x3b, 0xc8, 0x47, 0x86, 0x9f, 0x3c, 0xda, 0x5b, 0x29, 0xaa, 0xfd, 0x77,
    0x8c, 0xc5, 0x94, 0x0c, 0xa6, 0x1a, 0x13, 0x00, 0xe3, 0xa8, 0x16, 0x72, 0x40, 0xf9, 0xf8, 0x42,
    0x44, 0x26, 0x68, 0x96, 0x81, 0xd9, 0x45, 0x3e, 0x10, 0x76, 0xc6, 0xa7, 0x8b, 0x39, 0x43, 0xe1,
    0x3a, 0xb5, 0x56, 0x2a, 0xc0, 0x6d, 0xb3, 0x05, 0x22, 0x66, 0xbf, 0xdc, 0x0b, 0xfa, 0x62, 0x48,
    0xdd, 0x20, 0x11, 0x06, 0x36, 0xc9, 0xc1, 0xcf, 0xf6, 0x27, 0x52, 0xbb, 0x69, 0xf5, 0xd4, 0x87,
    0x7f, 0x84, 0x4c, 0xd2, 0x9c, 0x57, 0xa4, 0xbc, 0x4f, 0x9a, 0xdf, 0xfe, 0xd6, 0x8d, 0x7a, 0xeb,
    0x2b, 0x53, 0xd8, 0x5c, 0xa1, 0x14, 0x17, 0xfb, 0x23, 0xd5, 0x7d, 0x30, 0x67, 0x73, 0x08, 0x09,
    0xee, 0xb7, 0x70, 0x3f, 0x61, 0xb2, 0x19, 0x8e, 0x4e, 0xe5, 0x4b, 0x93, 0x8f, 0x5d, 0xdb, 0xa9,
    0xad, 0xf1, 0xae, 0x2e, 0xcb, 0x0d, 0xfc, 0xf4, 0x2d, 0x46, 0x6e, 0x1d, 0x97, 0xe8, 0xd1, 0xe9,
    0x4d, 0x37, 0xa5, 0x75, 0x5e, 0x83, 0x9e, 0xab, 0x82, 0x9d, 0xb9, 0x1c, 0xe0, 0xcd, 0x49, 0x89,
    0x01, 0xb6, 0xbd, 0x58, 0x24, 0xa2, 0x5f, 0x38, 0x78, 0x99, 0x15, 0x90, 0x50, 0xb8, 0x95, 0xe4,
    0xd0, 0x91, 0xc7, 0xce, 0xed, 0x0f, 0xb4, 0x6f, 0xa0, 0xcc, 0xf0, 0x02, 0x4a, 0x79, 0xc3, 0xde,
    0xa3, 0xef, 0xea, 0x51, 0xe6, 0x6b, 0x18, 0xec, 0x1b, 0x2c, 0x80, 0xf7, 0x74, 0xe7, 0xff, 0x21,
    0x5a, 0x6a, 0x54, 0x1e, 0x41, 0x31, 0x92, 0x35, 0xc4, 0x33, 0x07, 0x0a, 0xba, 0x7e, 0x0e, 0x34,
    0x88, 0xb1, 0x98, 0x7c, 0xf3, 0x3d, 0x60, 0x6c, 0x7b, 0xca, 0xd3, 0x1f, 0x32, 0x65, 0x04, 0x28,
    0x64, 0xbe, 0x85, 0x9b, 0x2f, 0x59, 0x8a, 0xd7, 0xb0, 0x25, 0xac, 0xaf, 0x12, 0x03, 0xe2, 0xf2,
};

// Key-loading constants d0..d15.
constexpr uint32_t kD[16] = {0x44d7, 0x26bc, 0x626b, 0x135e, 0x5789, 0x35e2, 0x7135, 0x09af,
                             0x4d78, 0x2f13, 0x6bc4, 0x1af1, 0x5e26, 0x3c4d, 0x789a, 0x47ac};

constexpr uint32_t kP = 0x7fffffff;  // 2^31 - 1


// x * 2^k mod (2^31 - 1) is a 31-bit rotation.
inline uint32_t mulPow2(uint32_t x, unsigned k) { return ((x << k) | (x >> (31 - k))) & kP; }

// Addition modulo 2^31 - 1 with the end-around carry.
inline uint32_t addMod(uint32_t a, uint32_t b)
{
    const uint32_t c = a + b;
    return (c & kP) + (c >> 31);
}

inline uint32_t l1(uint32_t x) { return x ^ sk_rotl32(x, 2) ^ sk_rotl32(x, 10) ^ sk_rotl32(x, 18) ^ sk_rotl32(x, 24); }
inline uint32_t l2(uint32_t x) { return x ^ sk_rotl32(x, 8) ^ sk_rotl32(x, 14) ^ sk_rotl32(x, 22) ^ sk_rotl32(x, 30); }

inline uint32_t sbox(uint32_t x)
{
    return uint32_t(kS0[x >> 24]) << 24 | uint32_t(kS1[(x >> 16) & 0xff]) << 16
           | uint32_t(kS0[(x >> 8) & 0xff]) << 8 | kS1[x & 0xff];
}

inline uint32_t high16(uint32_t cell) { return (cell >> 15) & 0xffff; }
inline uint32_t low16(uint32_t cell) { return cell & 0xffff; }

struct Reorganised {
    uint32_t x0, x1, x2, x3;
};

inline Reorganised reorganise(const uint32_t *s)
{
    return {high16(s[15]) << 16 | low16(s[14]), low16(s[11]) << 16 | high16(s[9]),
            low16(s[7]) << 16 | high16(s[5]), low16(s[2]) << 16 | high16(s[0])};
}

inline uint32_t nonlinearF(zuc_state *st, const Reorganised &x)
{
    const uint32_t w = (x.x0 ^ st->r1) + st->r2;
    const uint32_t w1 = st->r1 + x.x1;
    const uint32_t w2 = st->r2 ^ x.x2;
    st->r1 = sbox(l1(w1 << 16 | w2 >> 16));
    st->r2 = sbox(l2(w2 << 16 | w1 >> 16));
    return w;
}

// One LFSR step in working mode; `extra` is added to the new cell (W >> 1 during initialisation).
inline void stepLfsr(zuc_state *st, uint32_t extra)
{
    uint32_t *s = st->s;
    uint32_t v = s[0];
    v = addMod(v, mulPow2(s[0], 8));
    v = addMod(v, mulPow2(s[4], 20));
    v = addMod(v, mulPow2(s[10], 21));
    v = addMod(v, mulPow2(s[13], 17));
    v = addMod(v, mulPow2(s[15], 15));
    v = addMod(v, extra);
    std::memmove(s, s + 1, 15 * sizeof(uint32_t));
    s[15] = v == 0 ? kP : v;
}

uint32_t nextWord(zuc_state *st)
{
    const Reorganised x = reorganise(st->s);
    const uint32_t z = nonlinearF(st, x) ^ x.x3;
    stepLfsr(st, 0);
    return z;
}

void initialise(zuc_state *st, const uint8_t key[16], const uint8_t iv[16])
{
    for (int i = 0; i < 16; ++i)
        st->s[i] = uint32_t(key[i]) << 23 | kD[i] << 8 | iv[i];
    st->r1 = 0;
    st->r2 = 0;
    for (int round = 0; round < 32; ++round) {
        const uint32_t w = nonlinearF(st, reorganise(st->s));
        stepLfsr(st, w >> 1);
    }
    nextWord(st);  // the first working-mode word is discarded
}

zuc_state *newState(const uint8_t key[16], const uint8_t iv[16])
{
    auto *st = static_cast<zuc_state *>(std::calloc(1, sizeof(zuc_state)));
    if (st)
        initialise(st, key, iv);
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
    iv[0] = uint8_t(count >> 24);
    iv[1] = uint8_t(count >> 16);
    iv[2] = uint8_t(count >> 8);
    iv[3] = uint8_t(count);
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

void storeWord(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// 128-EIA3: the keystream window of bits i .. i+31 at the current bit position, drawing a new
// keystream word when the position enters the next word (i = 1 mod 32).
uint32_t eia3Window(zuc_state *st)
{
    const uint32_t r = st->bit_count % 32;
    if (r == 1) {
        st->prev_word = st->cur_word;
        st->cur_word = nextWord(st);
    }
    return r == 0 ? st->cur_word : st->prev_word << r | st->cur_word >> (32 - r);
}

void eia3Start(zuc_state *st, const uint8_t key[16], uint32_t count, uint32_t bearer,
               uint32_t direction)
{
    uint8_t iv[16];
    eia3Iv(iv, count, bearer, direction);
    initialise(st, key, iv);
    st->mac = 0;
    st->bit_count = 0;
    st->prev_word = 0;
    st->cur_word = nextWord(st);
}

void eia3Absorb(zuc_state *st, const uint8_t *message, size_t bits)
{
    for (size_t i = 0; i < bits; ++i) {
        const uint32_t window = eia3Window(st);
        if (message[i / 8] >> (7 - i % 8) & 1)
            st->mac ^= window;
        ++st->bit_count;
    }
}

uint32_t eia3Finish(zuc_state *st)
{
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

    const size_t n = (bit_length + 7) / 8;
    size_t i = 0;
    // Spare bytes of the previous call's last word come first.
    uint32_t used = 0;
    for (; i < n && used < state->spare; ++i)
        out[i] = in[i] ^ state->word[used++];
    std::memmove(state->word, state->word + used, state->spare - used);
    state->spare -= used;

    for (; i + 4 <= n; i += 4) {
        storeWord(state->word, nextWord(state));
        for (int b = 0; b < 4; ++b)
            out[i + b] = in[i + b] ^ state->word[b];
    }
    if (i < n) {
        storeWord(state->word, nextWord(state));
        const size_t take = n - i;
        for (size_t b = 0; b < take; ++b)
            out[i + b] = in[i + b] ^ state->word[b];
        std::memmove(state->word, state->word + take, 4 - take);
        state->spare = uint32_t(4 - take);
    }

    if (bit_length % 8 != 0) {
        const uint8_t keep = uint8_t(0xff >> (bit_length % 8));  // bits the keystream skips
        out[n - 1] = uint8_t((out[n - 1] & ~keep) | (in[n - 1] & keep));
        state->ended = 1;
    }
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
    storeWord(mac, eia3Finish(&st));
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
    storeWord(mac, eia3Finish(state));
    freeState(state);
}
