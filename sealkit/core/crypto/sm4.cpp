// SM4 and its modes. The data path evaluates the round function T = L(tau(x)) through four
// 256-entry tables, one per input byte, so a round is four lookups XORed together; the key
// schedule does the same with its own linear transform. Modes that allow it run up to four
// blocks side by side so the lookups of independent blocks overlap.
#include "sm4.h"

#include "byte_order.h"
#include "wipe.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};


// Linear transform of the data path.
constexpr uint32_t linear(uint32_t b) { return b ^ sk_rotl32(b, 2) ^ sk_rotl32(b, 10) ^ sk_rotl32(b, 18) ^ sk_rotl32(b, 24); }

// Linear transform of the key schedule.
constexpr uint32_t keyLinear(uint32_t b) { return b ^ sk_rotl32(b, 13) ^ sk_rotl32(b, 23); }

// Table k holds transform(S(b) << (24 - 8k)) for every byte b.
using RoundTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr RoundTables makeRoundTables(uint32_t (*transform)(uint32_t))
{
    RoundTables t{};
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned b = 0; b < 256; ++b)
            t[k][b] = transform(uint32_t(kSbox[b]) << (24 - 8 * k));
    return t;
}

constexpr RoundTables kT = makeRoundTables(linear);

inline uint32_t lookup(const RoundTables &t, uint32_t x)
{
    return t[0][x >> 24] ^ t[1][(x >> 16) & 0xff] ^ t[2][(x >> 8) & 0xff] ^ t[3][x & 0xff];
}

inline uint32_t roundT(uint32_t x) { return lookup(kT, x); }

// The key schedule's round function T' = L'(tau(x)) through four tables in the same way, and
// its constants CK_i (byte j of CK_i is (4i + j) * 7 mod 256).
constexpr RoundTables kKeyT = makeRoundTables(keyLinear);

constexpr std::array<uint32_t, SM4_ROUNDS> makeCk()
{
    std::array<uint32_t, SM4_ROUNDS> ck{};
    for (unsigned i = 0; i < SM4_ROUNDS; ++i)
        for (unsigned j = 0; j < 4; ++j)
            ck[i] = ck[i] << 8 | ((4 * i + j) * 7 & 0xff);
    return ck;
}

constexpr std::array<uint32_t, SM4_ROUNDS> kCk = makeCk();

inline uint32_t keyT(uint32_t x) { return lookup(kKeyT, x); }


inline void xorBlock(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    for (size_t i = 0; i < SM4_BLOCK_SIZE; ++i)
        out[i] = a[i] ^ b[i];
}

// One block as four big-endian words through the 32 rounds, four rounds per step so no words
// are shuffled; the result replaces the input, in output order (X35, X34, X33, X32). The serial
// modes keep their chaining value in these words, off memory.
inline void cryptWords(const uint32_t *rk, uint32_t w[4])
{
    uint32_t x0 = w[0], x1 = w[1], x2 = w[2], x3 = w[3];
    // The word written by the previous round is XORed in last, keeping it to one XOR on the
    // critical path of the serial modes.
    for (size_t r = 0; r < SM4_ROUNDS; r += 4) {
        x0 ^= roundT((x1 ^ x2 ^ rk[r]) ^ x3);
        x1 ^= roundT((x2 ^ x3 ^ rk[r + 1]) ^ x0);
        x2 ^= roundT((x3 ^ x0 ^ rk[r + 2]) ^ x1);
        x3 ^= roundT((x0 ^ x1 ^ rk[r + 3]) ^ x2);
    }
    w[0] = x3;
    w[1] = x2;
    w[2] = x1;
    w[3] = x0;
}

inline void loadWords(uint32_t w[4], const uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        w[i] = sk_load_be32(p + 4 * i);
}

inline void storeWords(uint8_t *p, const uint32_t w[4])
{
    for (int i = 0; i < 4; ++i)
        sk_store_be32(p + 4 * i, w[i]);
}

inline void cryptBlock(const uint32_t *rk, const uint8_t *in, uint8_t *out)
{
    uint32_t w[4];
    loadWords(w, in);
    cryptWords(rk, w);
    storeWords(out, w);
}

// N independent blocks (16 N bytes) in one pass, block b under the round keys rk[b], so the
// lookups of the blocks overlap; `in` and `out` may be the same buffer.
template <int N>
inline void cryptBlocksN(const uint32_t *const *rk, const uint8_t *in, uint8_t *out)
{
    // The inner loops are unrolled in full so every x[b][w] is a register of its own.
    uint32_t x[N][4];
#pragma GCC unroll 4
    for (int b = 0; b < N; ++b)
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w)
            x[b][w] = sk_load_be32(in + 16 * b + 4 * w);
    for (size_t r = 0; r < SM4_ROUNDS; r += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
            for (int b = 0; b < N; ++b) {
                uint32_t *s = x[b];
                s[i] ^= roundT(s[(i + 1) & 3] ^ s[(i + 2) & 3] ^ s[(i + 3) & 3] ^ rk[b][r + i]);
            }
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < N; ++b)
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w)
            sk_store_be32(out + 16 * b + 4 * w, x[b][3 - w]);
}

// The same with one key set for all N blocks.
template <int N>
inline void cryptBlocksN(const uint32_t *rk, const uint8_t *in, uint8_t *out)
{
    const uint32_t *keys[N];
    for (int b = 0; b < N; ++b)
        keys[b] = rk;
    cryptBlocksN<N>(keys, in, out);
}

inline void cryptBlocks4(const uint32_t *rk, const uint8_t *in, uint8_t *out)
{
    cryptBlocksN<4>(rk, in, out);
}

// ECB over whole blocks with either key set.
void ecbBlocks(const uint32_t *rk, const uint8_t *in, size_t len, uint8_t *out)
{
    sm4_crypt_blocks(rk, in, out, len / SM4_BLOCK_SIZE);
}

bool wholeBlocks(const void *a, const void *b, const void *c, size_t len)
{
    return a && b && c && len % SM4_BLOCK_SIZE == 0;
}

void incrementCounter(uint8_t counter[16])
{
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            break;
}

} // namespace

namespace {

// N key schedules side by side (encryption keys only), four rounds per step with the words
// renamed, as in the data path.
template <int N>
inline void keySchedulesN(const uint8_t *const *keys, uint32_t *const *enc_keys)
{
    uint32_t k[N][4];
#pragma GCC unroll 4
    for (int b = 0; b < N; ++b)
#pragma GCC unroll 4
        for (int w = 0; w < 4; ++w)
            k[b][w] = sk_load_be32(keys[b] + 4 * w) ^ kFk[w];
    for (unsigned r = 0; r < SM4_ROUNDS; r += 4) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
            for (int b = 0; b < N; ++b) {
                uint32_t *s = k[b];
                s[i] ^= keyT(s[(i + 1) & 3] ^ s[(i + 2) & 3] ^ s[(i + 3) & 3] ^ kCk[r + i]);
                enc_keys[b][r + i] = s[i];
            }
        }
    }
}

} // namespace

void sm4_set_key(const uint8_t key[16], uint32_t enc_keys[32], uint32_t dec_keys[32])
{
    keySchedulesN<1>(&key, &enc_keys);
    if (dec_keys)
        for (unsigned i = 0; i < SM4_ROUNDS; ++i)
            dec_keys[SM4_ROUNDS - 1 - i] = enc_keys[i];
}

void sm4_set_keys2(const uint8_t *const keys[2], uint32_t *const enc_keys[2])
{
    keySchedulesN<2>(keys, enc_keys);
}

void sm4_crypt_block(const uint32_t round_keys[32], const uint8_t in[16], uint8_t out[16])
{
    cryptBlock(round_keys, in, out);
}

namespace {

inline const uint32_t *firstKeys(const uint32_t *rk) { return rk; }
inline const uint32_t *firstKeys(const uint32_t *const *rk) { return rk[0]; }

// Up to four blocks in one pass; `Keys` is one key set or one per block.
template <class Keys>
void cryptUpToFour(Keys rk, const uint8_t *in, uint8_t *out, size_t blocks)
{
    switch (blocks) {
    case 4:
        cryptBlocksN<4>(rk, in, out);
        break;
    case 3:
        cryptBlocksN<3>(rk, in, out);
        break;
    case 2:
        cryptBlocksN<2>(rk, in, out);
        break;
    case 1:
        cryptBlock(firstKeys(rk), in, out);
        break;
    default:
        break;
    }
}

} // namespace

void sm4_crypt_blocks(const uint32_t round_keys[32], const uint8_t *in, uint8_t *out,
                      size_t blocks)
{
    for (; blocks > 4; blocks -= 4, in += 4 * SM4_BLOCK_SIZE, out += 4 * SM4_BLOCK_SIZE)
        cryptBlocksN<4>(round_keys, in, out);
    cryptUpToFour(round_keys, in, out, blocks);
}

void sm4_crypt_blocks_keyed(const uint32_t *const round_keys[], const uint8_t *in, uint8_t *out,
                            size_t blocks)
{
    cryptUpToFour(round_keys, in, out, blocks);
}

sm4_context *sm4_init(const uint8_t key[16])
{
    if (!key)
        return nullptr;
    auto *ctx = static_cast<sm4_context *>(std::calloc(1, sizeof(sm4_context)));
    if (ctx)
        sm4_set_key(key, ctx->enc_rk, ctx->dec_rk);
    return ctx;
}

int sm4_set_iv(sm4_context *ctx, const uint8_t iv[16])
{
    if (!ctx || !iv)
        return SM4_ERR_ARG;
    std::memcpy(ctx->chain, iv, SM4_BLOCK_SIZE);
    ctx->partial = 0;
    return SM4_OK;
}

void sm4_free(sm4_context *ctx)
{
    if (!ctx)
        return;
    sk_wipe(ctx, sizeof(*ctx));
    std::free(ctx);
}

int sm4_ecb_encrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    ecbBlocks(ctx->enc_rk, in, len, out);
    return SM4_OK;
}

int sm4_ecb_decrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    ecbBlocks(ctx->dec_rk, in, len, out);
    return SM4_OK;
}

int sm4_cbc_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    uint32_t v[4];
    loadWords(v, ctx->chain);
    for (size_t off = 0; off < len; off += SM4_BLOCK_SIZE) {
        for (int i = 0; i < 4; ++i)
            v[i] ^= sk_load_be32(in + off + 4 * i);
        cryptWords(ctx->enc_rk, v);
        storeWords(out + off, v);
    }
    storeWords(ctx->chain, v);
    return SM4_OK;
}

// Decrypts four blocks at a time into a local buffer, keeping the ciphertext needed for the XOR,
// so in-place calls are safe.
int sm4_cbc_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!wholeBlocks(ctx, in, out, len))
        return SM4_ERR_ARG;
    constexpr size_t kStep = 4 * SM4_BLOCK_SIZE;
    uint8_t prev[kStep + SM4_BLOCK_SIZE];
    uint8_t plain[kStep];
    std::memcpy(prev, ctx->chain, SM4_BLOCK_SIZE);
    size_t off = 0;
    for (; off + kStep <= len; off += kStep) {
        std::memcpy(prev + SM4_BLOCK_SIZE, in + off, kStep);
        cryptBlocks4(ctx->dec_rk, prev + SM4_BLOCK_SIZE, plain);
        for (size_t i = 0; i < kStep; ++i)
            out[off + i] = plain[i] ^ prev[i];
        std::memcpy(prev, prev + kStep, SM4_BLOCK_SIZE);
    }
    for (; off < len; off += SM4_BLOCK_SIZE) {
        uint8_t c[SM4_BLOCK_SIZE];
        std::memcpy(c, in + off, sizeof(c));
        cryptBlock(ctx->dec_rk, c, plain);
        xorBlock(out + off, plain, prev);
        std::memcpy(prev, c, sizeof(c));
    }
    std::memcpy(ctx->chain, prev, SM4_BLOCK_SIZE);
    return SM4_OK;
}

int sm4_ofb_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    if (!ctx || !in || !out)
        return SM4_ERR_ARG;
    size_t off = 0;
    // The rest of the keystream block an earlier call ended inside comes first, so a stream cut
    // anywhere gives the same output as the stream in one call.
    for (; off < len && ctx->partial != 0; ++off) {
        out[off] = in[off] ^ ctx->chain[ctx->partial];
        ctx->partial = (ctx->partial + 1) % SM4_BLOCK_SIZE;
    }
    if (off == len)
        return SM4_OK;
    uint32_t v[4];
    loadWords(v, ctx->chain);
    for (; off + SM4_BLOCK_SIZE <= len; off += SM4_BLOCK_SIZE) {
        cryptWords(ctx->enc_rk, v);
        for (int i = 0; i < 4; ++i)
            sk_store_be32(out + off + 4 * i, sk_load_be32(in + off + 4 * i) ^ v[i]);
    }
    if (off < len) {
        cryptWords(ctx->enc_rk, v);
        uint8_t keystream[SM4_BLOCK_SIZE];
        storeWords(keystream, v);
        ctx->partial = static_cast<uint32_t>(len - off);
        for (size_t i = 0; off + i < len; ++i)
            out[off + i] = in[off + i] ^ keystream[i];
    }
    storeWords(ctx->chain, v);
    return SM4_OK;
}

int sm4_ofb_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    return sm4_ofb_encrypt(ctx, in, len, out);
}

int sm4_cmac(sm4_context *ctx, const uint8_t *data, size_t len, uint8_t mac[16])
{
    if (!ctx || !data || len == 0 || len > SM4_CMAC_MAX_LEN || len % SM4_BLOCK_SIZE != 0)
        return -1;
    // Only the running chaining value matters, so no scratch copy of the ciphertext is kept.
    uint32_t v[4];
    loadWords(v, ctx->chain);
    for (size_t off = 0; off < len; off += SM4_BLOCK_SIZE) {
        for (int i = 0; i < 4; ++i)
            v[i] ^= sk_load_be32(data + off + 4 * i);
        cryptWords(ctx->enc_rk, v);
    }
    storeWords(ctx->chain, v);
    storeWords(mac, v);
    return 0;
}

void sm4_ctr_set_iv(sm4_context *ctx, const uint8_t iv[16])
{
    std::memcpy(ctx->chain, iv, SM4_BLOCK_SIZE);
    std::memset(ctx->keystream, 0, SM4_BLOCK_SIZE);
    ctx->ks_pos = 0;
    ctx->partial = 0;
}

size_t sm4_ctr_crypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    size_t off = 0;
    // Use up the rest of the current keystream block first.
    for (; off < len && ctx->ks_pos != 0; ++off) {
        out[off] = in[off] ^ ctx->keystream[ctx->ks_pos];
        ctx->ks_pos = (ctx->ks_pos + 1) % SM4_BLOCK_SIZE;
    }
    // Whole blocks, four counters at a time.
    constexpr size_t kStep = 4 * SM4_BLOCK_SIZE;
    uint8_t ks[kStep];
    for (; off + kStep <= len; off += kStep) {
        for (size_t b = 0; b < 4; ++b) {
            std::memcpy(ks + b * SM4_BLOCK_SIZE, ctx->chain, SM4_BLOCK_SIZE);
            incrementCounter(ctx->chain);
        }
        cryptBlocks4(ctx->enc_rk, ks, ks);
        for (size_t i = 0; i < kStep; ++i)
            out[off + i] = in[off + i] ^ ks[i];
        std::memcpy(ctx->keystream, ks + kStep - SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
    }
    // The remaining bytes (fewer than four blocks) in one pass; the last keystream block stays in
    // the context for the next call.
    if (off < len) {
        const size_t rest = len - off;
        const size_t blocks = (rest + SM4_BLOCK_SIZE - 1) / SM4_BLOCK_SIZE;
        for (size_t b = 0; b < blocks; ++b) {
            std::memcpy(ks + b * SM4_BLOCK_SIZE, ctx->chain, SM4_BLOCK_SIZE);
            incrementCounter(ctx->chain);
        }
        sm4_crypt_blocks(ctx->enc_rk, ks, ks, blocks);
        for (size_t i = 0; i < rest; ++i)
            out[off + i] = in[off + i] ^ ks[i];
        std::memcpy(ctx->keystream, ks + (blocks - 1) * SM4_BLOCK_SIZE, SM4_BLOCK_SIZE);
        ctx->ks_pos = static_cast<uint32_t>(rest % SM4_BLOCK_SIZE);
    }
    sk_wipe(ks, sizeof(ks));
    return len;
}

void sm4_ctr_counters(const uint8_t iv[16], size_t blocks, uint8_t *out)
{
    // The 128-bit counter as two 64-bit halves.
    uint64_t high = uint64_t(sk_load_be32(iv)) << 32 | sk_load_be32(iv + 4);
    uint64_t low = uint64_t(sk_load_be32(iv + 8)) << 32 | sk_load_be32(iv + 12);
    for (size_t b = 0; b < blocks; ++b, out += SM4_BLOCK_SIZE) {
        sk_store_be32(out, uint32_t(high >> 32));
        sk_store_be32(out + 4, uint32_t(high));
        sk_store_be32(out + 8, uint32_t(low >> 32));
        sk_store_be32(out + 12, uint32_t(low));
        if (++low == 0)
            ++high;
    }
}
