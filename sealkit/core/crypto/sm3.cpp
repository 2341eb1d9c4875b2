// SM3 and HMAC-SM3. The compression function is unrolled over its 64 rounds with the working
// variables renamed from round to round instead of moved, and the round constants come
// pre-rotated from a table. Whole blocks are compressed straight from the caller's buffer.
#include "sm3.h"

#include "byte_order.h"
#include "wipe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};


// T_j rotated left by j mod 32.
constexpr std::array<uint32_t, 64> makeRoundConstants()
{
    std::array<uint32_t, 64> k{};
    // The constant switches at round 16 and the rotation wraps at 32: k[1] is 0x79cc4519 rotated
    // by 1, 0xf3988a32, while k[32] is 0x7a879d8a unrotated.
    for (unsigned j = 0; j < 64; ++j)
        k[j] = sk_rotl32(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
    return k;
}

constexpr std::array<uint32_t, 64> kK = makeRoundConstants();

inline uint32_t p0(uint32_t x) { return x ^ sk_rotl32(x, 9) ^ sk_rotl32(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ sk_rotl32(x, 15) ^ sk_rotl32(x, 23); }


// Message expansion, computed inside the rounds just before each word is needed: a separate
// expansion loop gets vectorised into overlapping loads that stall on store forwarding.
inline uint32_t expand(const uint32_t *w, int j)
{
    // The nearest word read is w[j - 3]. Round r asks for j = r + 4, so it needs nothing newer
    // than w[r + 1], which is already loaded or was expanded three rounds earlier.
    return p1(w[j - 16] ^ w[j - 9] ^ sk_rotl32(w[j - 3], 15)) ^ sk_rotl32(w[j - 13], 7) ^ w[j - 6];
}

// One round: the new A lands in D, the new E in H, and B and F are rotated in place; the next
// round passes the variables shifted by one position, so nothing is copied.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)                                    \
    do {                                                                              \
        if ((j) + 4 >= 16)                                                            \
            w[(j) + 4] = expand(w, (j) + 4);                                          \
        const uint32_t a12 = sk_rotl32(A, 12);                                             \
        const uint32_t ss1 = sk_rotl32(a12 + E + kK[j], 7);                                \
        const uint32_t ss2 = ss1 ^ a12;                                               \
        const uint32_t tt1 = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);             \
        const uint32_t tt2 = GG(E, F, G) + H + ss1 + w[j];                            \
        B = sk_rotl32(B, 9);                                                               \
        D = tt1;                                                                      \
        F = sk_rotl32(F, 19);                                                              \
        H = p0(tt2);                                                                  \
    } while (0)

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
// Bitwise choice without a NOT: where x has a 1 the z terms cancel and y remains, where x has a 0
// the result is z. For x = 1, y = 0, z = 1 that gives ((0 ^ 1) & 1) ^ 1 = 0, which is y.
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// Each round writes its new A into the variable passed as D, so the next call names that variable
// first. After four rounds the roles are back at a..h, which is why groups of four can be chained
// with the same argument list.
#define SM3_ROUNDS4(j, FF, GG)                                  \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);             \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG);         \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG);         \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

void compress(uint32_t state[8], const uint8_t *data, size_t blocks)
{
    // Round 63 reads w[67] through w[j + 4], hence 68 words and not 64. The first 16 are loaded
    // from the block, and rounds 12 to 63 fill in the other 52.
    uint32_t w[68];
    for (; blocks > 0; --blocks, data += SM3_BLOCK_SIZE) {
        for (int j = 0; j < 16; ++j)
            w[j] = sk_load_be32(data + 4 * j);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        SM3_ROUNDS4(0, SM3_FF0, SM3_GG0);
        SM3_ROUNDS4(4, SM3_FF0, SM3_GG0);
        SM3_ROUNDS4(8, SM3_FF0, SM3_GG0);
        SM3_ROUNDS4(12, SM3_FF0, SM3_GG0);
        // The boolean functions change at round 16, the same point where kK changes its base
        // constant; the two must stay in step.
        SM3_ROUNDS4(16, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(20, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(24, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(28, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(32, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(36, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(40, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(44, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(48, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(52, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(56, SM3_FF1, SM3_GG1);
        SM3_ROUNDS4(60, SM3_FF1, SM3_GG1);
        // The rounds worked on copies, so state still holds the chaining value from before this
        // block. XORing it in gives the input for the next block.
        state[0] ^= a;
        state[1] ^= b;
        state[2] ^= c;
        state[3] ^= d;
        state[4] ^= e;
        state[5] ^= f;
        state[6] ^= g;
        state[7] ^= h;
    }
}

#undef SM3_ROUNDS4
#undef SM3_ROUND

constexpr uint8_t kIpad = 0x36;
constexpr uint8_t kOpad = 0x5c;

} // namespace

void sm3_context_init(sm3_context *ctx)
{
    // The block bytes need no clearing: only the first `buffered` of them are ever used, and the
    // final step overwrites the rest with padding.
    ctx->bits_low = 0;
    ctx->bits_high = 0;
    ctx->buffered = 0;
    std::memcpy(ctx->state, kIv, sizeof(kIv));
}

void sm3_context_update(sm3_context *ctx, const uint8_t *data, size_t len)
{
    // Returning here also keeps a null `data` with zero length away from memcpy.
    if (len == 0)
        return;
    // 64-bit arithmetic, so a single call of any size keeps the count right.
    const uint64_t bits = (uint64_t(ctx->bits_high) << 32 | ctx->bits_low) + (uint64_t(len) << 3);
    // Splitting the 64-bit sum carries between the halves: with bits_low at 0xfffffff8, one more
    // byte gives bits_low = 0 and bits_high one higher.
    ctx->bits_low = uint32_t(bits);
    ctx->bits_high = uint32_t(bits >> 32);

    // Bytes left from earlier calls come first in the message, so their block is completed before
    // anything is compressed from `data`. With 60 bytes waiting and 10 arriving, 4 fill the block
    // and the other 6 end up as the new remainder.
    if (ctx->buffered > 0) {
        const size_t take = std::min<size_t>(SM3_BLOCK_SIZE - ctx->buffered, len);
        std::memcpy(ctx->block + ctx->buffered, data, take);
        ctx->buffered += uint32_t(take);
        data += take;
        len -= take;
        if (ctx->buffered < SM3_BLOCK_SIZE)
            return;
        compress(ctx->state, ctx->block, 1);
        // The tail below sets the count only when bytes remain, so without this reset an input
        // ending exactly on a block boundary would leave it at 64.
        ctx->buffered = 0;
    }
    const size_t blocks = len / SM3_BLOCK_SIZE;
    if (blocks > 0) {
        compress(ctx->state, data, blocks);
        data += blocks * SM3_BLOCK_SIZE;
        len -= blocks * SM3_BLOCK_SIZE;
    }
    // Fewer than 64 bytes remain and the buffer is empty at this point, so the tail goes to the
    // start of the block.
    if (len > 0) {
        std::memcpy(ctx->block, data, len);
        ctx->buffered = uint32_t(len);
    }
}

void sm3_context_final(sm3_context *ctx, uint8_t digest[32])
{
    size_t n = ctx->buffered;
    // There is always room for this byte, because an update never leaves more than 63 bytes
    // waiting.
    ctx->block[n++] = 0x80;
    // The length field takes bytes 56 to 63. With 55 bytes waiting, n is 56 and everything fits in
    // one block; with 56 waiting, n is 57, so this block is zero-filled and compressed and the
    // length goes into a second one.
    if (n > SM3_BLOCK_SIZE - 8) {
        std::memset(ctx->block + n, 0, SM3_BLOCK_SIZE - n);
        compress(ctx->state, ctx->block, 1);
        n = 0;
    }
    std::memset(ctx->block + n, 0, SM3_BLOCK_SIZE - 8 - n);
    // The count covers message bytes only, since the padding is written straight into the block
    // and not through the update function.
    sk_store_be32(ctx->block + 56, ctx->bits_high);
    sk_store_be32(ctx->block + 60, ctx->bits_low);
    compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 8; ++i)
        sk_store_be32(digest + 4 * i, ctx->state[i]);
    sk_wipe(ctx, sizeof(*ctx));
}

void sm3_digest(const uint8_t *data, size_t len, uint8_t digest[32])
{
    sm3_context ctx;
    sm3_context_init(&ctx);
    sm3_context_update(&ctx, data, len);
    sm3_context_final(&ctx, digest);
}

sm3_context *sm3_init()
{
    auto *ctx = static_cast<sm3_context *>(std::calloc(1, sizeof(sm3_context)));
    if (ctx)
        sm3_context_init(ctx);
    return ctx;
}

int sm3_process(sm3_context *ctx, const uint8_t *data, size_t len)
{
    // Null data is refused even for zero length, unlike in sm3_context_update.
    if (!ctx || !data)
        return SM3_ERR_ARG;
    sm3_context_update(ctx, data, len);
    return SM3_OK;
}

int sm3_unit(sm3_context *ctx, uint8_t digest[32])
{
    if (!ctx || !digest)
        return SM3_ERR_ARG;
    sm3_context_final(ctx, digest);  // wipes the context
    // The caller's pointer dangles from here on and must be dropped, as sm3_hmac_final does with
    // its own.
    std::free(ctx);
    return SM3_OK;
}

int sm3_hash(const uint8_t *data, size_t len, uint8_t digest[32])
{
    if (!data || !digest)
        return SM3_ERR_ARG;
    sm3_digest(data, len, digest);
    return SM3_OK;
}

int sm3_hmac_init(sm3_hmac_context *hctx, const uint8_t *key, size_t key_len)
{
    // The zero fill is the key padding: a 20-byte key leaves 44 zero bytes, and a digested long
    // key leaves 32.
    uint8_t k0[SM3_BLOCK_SIZE] = {};
    if (key_len > SM3_BLOCK_SIZE)
        sm3_digest(key, key_len, k0);
    else if (key_len > 0)
        std::memcpy(k0, key, key_len);
    for (size_t i = 0; i < SM3_BLOCK_SIZE; ++i) {
        hctx->ipad[i] = k0[i] ^ kIpad;
        hctx->opad[i] = k0[i] ^ kOpad;
    }
    sk_wipe(k0, sizeof(k0));

    hctx->inner = sm3_init();
    // The pads are already filled when this fails, so the caller still has key material to wipe in
    // hctx.
    if (!hctx->inner)
        return SM3_ERR_MEMORY;
    // The pad is exactly one block, so it is compressed at once and the message starts on an empty
    // buffer.
    sm3_context_update(hctx->inner, hctx->ipad, SM3_BLOCK_SIZE);
    return SM3_OK;
}

int sm3_hmac_update(sm3_hmac_context *hctx, const uint8_t *data, size_t len)
{
    return sm3_process(hctx->inner, data, len);
}

int sm3_hmac_final(sm3_hmac_context *hctx, uint8_t mac[32])
{
    // Checked before the inner hash is ended, so a call without an output buffer leaves the MAC
    // computation intact and can be repeated.
    if (!mac)
        return SM3_ERR_ARG;
    uint8_t inner_digest[SM3_DIGEST_SIZE];
    const int rc = sm3_unit(hctx->inner, inner_digest);
    if (rc != SM3_OK)
        return rc;
    // The context was just freed. With a null pointer here, a later update or final returns
    // SM3_ERR_ARG instead of touching freed memory.
    hctx->inner = nullptr;

    sm3_context *outer = sm3_init();
    if (!outer) {
        sk_wipe(inner_digest, sizeof(inner_digest));
        return SM3_ERR_MEMORY;
    }
    // The outer hash covers 96 bytes, the 64-byte opad followed by the 32-byte inner digest, in
    // that order.
    sm3_context_update(outer, hctx->opad, SM3_BLOCK_SIZE);
    sm3_context_update(outer, inner_digest, sizeof(inner_digest));
    sk_wipe(inner_digest, sizeof(inner_digest));
    return sm3_unit(outer, mac);
}

int sm3_hmac(const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
             uint8_t mac[32])
{
    // Left uninitialised: sm3_hmac_init sets `inner` on both its success and failure paths, so the
    // test of it below reads a defined value.
    sm3_hmac_context hctx;
    int rc = sm3_hmac_init(&hctx, key, key_len);
    if (rc == SM3_OK && data_len > 0)  // an empty message may come without a buffer
        rc = sm3_hmac_update(&hctx, data, data_len);
    if (rc == SM3_OK)
        rc = sm3_hmac_final(&hctx, mac);
    else if (hctx.inner) {
        // An update refused for null data with a nonzero length arrives here with the keyed inner
        // context still allocated; after a failed init the pointer is null and this is skipped.
        sk_wipe(hctx.inner, sizeof(*hctx.inner));
        std::free(hctx.inner);
    }
    // Either pad gives back the padded key by XOR with its constant, so both have to be wiped like
    // the key itself.
    sk_wipe(&hctx, sizeof(hctx));
    return rc;
}
