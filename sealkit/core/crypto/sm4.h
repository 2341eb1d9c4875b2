// SM4 block cipher (128-bit key and block, 32 rounds) and the modes built on it: ECB, CBC,
// OFB, a CBC-MAC ("cmac", not the NIST CMAC) and a counter mode. No mode pads.
//
// No function branches on, or reads memory at an address that follows, the key, the data, a
// chaining value, a counter or a key stream (see sm4.cpp); only lengths and positions steer.
// Threads: any; one context is used by one thread at a time.
// Results: SM4_OK for success, SM4_ERR_ARG for a missing pointer or a length that is not a whole
// number of blocks.
// sm4_cmac alone returns 0 for success. Lengths are in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SM4_OK = 1;
constexpr int SM4_ERR_ARG = -1;

constexpr size_t SM4_BLOCK_SIZE = 16;
constexpr size_t SM4_KEY_SIZE = 16;
constexpr size_t SM4_ROUNDS = 32;
// Upper bound of one sm4_cmac call: the size of its scratch buffer.
constexpr size_t SM4_CMAC_MAX_LEN = 32768;

// One context carries the round keys and the chaining state of every mode. The DRBG embeds one
// and fills it itself through sm4_set_key and sm4_ctr_set_iv.
struct sm4_context {
    uint32_t partial;                    // OFB: bytes of the keystream block in `chain` used, 0..15
    uint32_t ks_pos;                     // counter mode: next byte of the keystream block, 0..15
    uint32_t enc_rk[SM4_ROUNDS];         // rk0..rk31
    uint32_t dec_rk[SM4_ROUNDS];         // rk31..rk0
    uint8_t chain[SM4_BLOCK_SIZE];       // IV of CBC/OFB, counter block of the counter mode
    uint8_t keystream[SM4_BLOCK_SIZE];   // counter mode only
};

// Allocates a zero-filled context and computes both round-key sets; NULL when `key` is NULL or
// memory runs out. Release with sm4_free, which wipes it.
sm4_context *sm4_init(const uint8_t key[16]);
int sm4_set_iv(sm4_context *ctx, const uint8_t iv[16]);
void sm4_free(sm4_context *ctx);

int sm4_ecb_encrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
int sm4_ecb_decrypt(const sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
// CBC leaves the last ciphertext block in the chaining block, so calls continue one stream.
// Decryption also works in place.
int sm4_cbc_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
int sm4_cbc_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
// OFB encryption and decryption are one operation, any length. Consecutive calls continue one
// keystream wherever the previous call ended, inside a block too, until sm4_set_iv restarts it.
int sm4_ofb_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
int sm4_ofb_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
// CBC-MAC from the chaining block, no padding: `len` must be a non-zero multiple of 16, at most
// SM4_CMAC_MAX_LEN. Returns 0 on success, -1 otherwise. The chaining block keeps the MAC, so
// consecutive calls give the running MAC of the concatenation. `mac` must not be NULL.
int sm4_cmac(sm4_context *ctx, const uint8_t *data, size_t len, uint8_t mac[16]);

// Counter mode: the counter block is a 128-bit big-endian number, the first keystream block is
// E(iv). Any length, in place allowed; returns `len`.
void sm4_ctr_set_iv(sm4_context *ctx, const uint8_t iv[16]);
size_t sm4_ctr_crypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out);
// The counter blocks iv, iv + 1, ..., iv + blocks - 1 (128-bit big-endian) into `out`, for
// callers that encrypt several counter streams in one pass.
void sm4_ctr_counters(const uint8_t iv[16], size_t blocks, uint8_t *out);

// The key schedule and the single-block cipher. `dec_keys` may be NULL when only encryption keys
// are wanted. sm4_crypt_block encrypts with enc keys and decrypts with dec keys.
void sm4_set_key(const uint8_t key[16], uint32_t enc_keys[32], uint32_t dec_keys[32]);
void sm4_crypt_block(const uint32_t round_keys[32], const uint8_t in[16], uint8_t out[16]);
// `blocks` independent blocks with one key set, several side by side (ECB over whole blocks);
// in place allowed.
void sm4_crypt_blocks(const uint32_t round_keys[32], const uint8_t *in, uint8_t *out,
                      size_t blocks);
// Up to four independent blocks side by side, block i under its own key set round_keys[i];
// in place allowed.
void sm4_crypt_blocks_keyed(const uint32_t *const round_keys[], const uint8_t *in, uint8_t *out,
                            size_t blocks);
// Two key schedules side by side (encryption keys only): enc_keys[i] from keys[i].
void sm4_set_keys2(const uint8_t *const keys[2], uint32_t *const enc_keys[2]);
