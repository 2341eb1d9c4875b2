// SM3 hash (32-byte digest, 64-byte blocks) and HMAC-SM3, the module's only hash.
//
// Two ways to hold a context: a caller-owned sm3_context (sm3_context_*, which cannot fail), and
// a heap context behind the allocating functions sm3_init / sm3_process / sm3_unit, which return
// SM3_OK or SM3_ERR_ARG for a missing pointer. The HMAC functions add SM3_ERR_MEMORY when a heap
// context cannot be allocated; the MAC is then not written.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SM3_OK = 1;
constexpr int SM3_ERR_ARG = -1;
constexpr int SM3_ERR_MEMORY = -2;

constexpr size_t SM3_DIGEST_SIZE = 32;
constexpr size_t SM3_BLOCK_SIZE = 64;

struct sm3_context {
    uint32_t bits_low;             // message bits absorbed, modulo 2^32
    uint32_t bits_high;            // carries out of bits_low
    uint32_t buffered;             // bytes waiting in `block`, 0..63
    uint32_t state[8];             // chaining value A..H
    uint8_t block[SM3_BLOCK_SIZE];
};

struct sm3_hmac_context {
    uint8_t ipad[SM3_BLOCK_SIZE];  // key padded to 64 bytes, XOR 0x36
    uint8_t opad[SM3_BLOCK_SIZE];  // key padded to 64 bytes, XOR 0x5C
    sm3_context *inner;            // from sm3_init; set by sm3_hmac_init, gone after sm3_hmac_final
};

// Caller-owned context.
void sm3_context_init(sm3_context *ctx);
void sm3_context_update(sm3_context *ctx, const uint8_t *data, size_t len);
// Writes the digest and wipes the context.
void sm3_context_final(sm3_context *ctx, uint8_t digest[32]);
void sm3_digest(const uint8_t *data, size_t len, uint8_t digest[32]);

// Heap context. sm3_init returns NULL when memory runs out; sm3_unit writes the digest, wipes and
// frees the context (and leaves it alone when a pointer is missing).
sm3_context *sm3_init();
int sm3_process(sm3_context *ctx, const uint8_t *data, size_t len);
int sm3_unit(sm3_context *ctx, uint8_t digest[32]);
// One-shot digest; `data` must not be NULL even for a zero length.
int sm3_hash(const uint8_t *data, size_t len, uint8_t digest[32]);

// HMAC-SM3 (RFC 2104, B = 64, L = 32). A key longer than 64 bytes is replaced by its digest.
// sm3_hmac_final ends the context: start again with sm3_hmac_init before further use.
int sm3_hmac_init(sm3_hmac_context *hctx, const uint8_t *key, size_t key_len);
int sm3_hmac_update(sm3_hmac_context *hctx, const uint8_t *data, size_t len);
int sm3_hmac_final(sm3_hmac_context *hctx, uint8_t mac[32]);
// `data` may be NULL when data_len is 0.
int sm3_hmac(const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
             uint8_t mac[32]);
