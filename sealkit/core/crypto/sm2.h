// SM2 public-key cryptography over a prime curve y^2 = x^3 + ax + b, by default the recommended
// 256-bit curve: key pairs, the user value Z, signature and verification (ECDSA_*), public-key
// encryption (ECES_*, ciphertext C1 || C3 || C2), key agreement (ECKA_*) and the SM3 key
// derivation function.
//
// External forms are big-endian: scalars (private key d, random k, r, s) 32 bytes, public keys
// 64 bytes (x then y, no format byte), signatures 64 bytes (r then s), ciphertexts 96 bytes longer
// than the plaintext, curve parameter blocks 192 bytes (p, a, b, Gx, Gy, n). Results are 1 for
// success and the negative codes listed at each function. Callers always supply the per-operation
// random value k, and key generation draws from the random source its caller names.
//
// Timing: key generation, signing, encryption, decryption and key agreement take the same steps
// and touch the same memory whatever the private key, k and the plain text are (only their
// results and refusals are public); verification and the key checks of public keys work on
// public values only and may take variable time.
// Threads: any, concurrently; contexts are only read after ECC_Init.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ECC_OK = 1;

constexpr int ECC_WORDS = 10;                  // words of an internal number
constexpr size_t ECC_SCALAR_SIZE = 32;
constexpr size_t ECC_PUBLIC_KEY_SIZE = 64;
constexpr size_t ECC_SIGNATURE_SIZE = 64;
constexpr size_t ECC_CIPHER_OVERHEAD = 96;     // C1 (64) + C3 (32)
constexpr size_t ECC_PARAMS_SIZE = 192;
constexpr size_t ECC_MAX_ID_LENGTH = 8191;     // ENTL is a 16-bit count of bits
// Key generation gives up with ECC_ERR_KEYGEN_DRAWS after this many unusable draws (d = 0 or
// Q at infinity); a working random source needs one draw with overwhelming probability.
constexpr int ECC_KEYGEN_MAX_DRAWS = 16;
constexpr int ECC_ERR_KEYGEN_DRAWS = -2;

// Numbers are ten u32 words, least significant first. Values modulo p are in Montgomery form
// with R = 2^256.
struct ecc_point {
    uint32_t x[ECC_WORDS];
    uint32_t y[ECC_WORDS];
    uint32_t z[ECC_WORDS];      // Jacobian: x = X/Z^2, y = Y/Z^3; Z = 0 is the point at infinity
    uint32_t affine;            // 1 when Z is known to be one (R mod p)
};

struct ecc_context {
    uint32_t p[ECC_WORDS];
    uint32_t p_count;           // words of p without leading zero words
    uint32_t a[ECC_WORDS];      // Montgomery form
    uint32_t b[ECC_WORDS];      // Montgomery form
    ecc_point g;                // Montgomery form, Z = R mod p, affine mark set
    uint32_t n[ECC_WORDS];
    uint32_t n_count;
    uint32_t rr[ECC_WORDS];     // R^2 mod p
    uint32_t p_inv;             // -p^-1 mod 2^32
    uint32_t r[ECC_WORDS];      // R mod p, the Montgomery one
    uint8_t params[ECC_PARAMS_SIZE];
    uint64_t p_inv64;           // -p^-1 mod 2^64, for the multiplication kernel
    uint32_t a_is_minus3;       // 1 when a = -3 mod p, which allows a cheaper doubling
    uint32_t b3[ECC_WORDS];     // 3b, Montgomery form, for the complete addition
    uint32_t n_r[ECC_WORDS];    // R mod n, the Montgomery one modulo n
    uint32_t n_rr[ECC_WORDS];   // R^2 mod n
    uint64_t n_inv64;           // -n^-1 mod 2^64
    uint32_t scalar_digits;     // signed 5-bit digits of a scalar for this n
    uint32_t recommended;       // 1 for the recommended curve: its kernel and the table of G
};

// The recommended curve's parameter block.
extern const uint8_t ECC_SM2_PARAMS[ECC_PARAMS_SIZE];

// The answer of every operation below that is given a key that is not a key of its curve.
constexpr int ECC_ERR_INVALID_KEY = -7;

// Key checks, for every key that comes from outside (a template, an import, a peer, a file)
// before it is stored or used. `ctx` NULL means the recommended curve.
//
// 1 when `public_key` (x || y) is a point of the curve: both coordinates below p and
// y^2 = x^3 + ax + b (mod p). The point at infinity has no such form, and (0, 0), which some
// encodings use for it, is not on a curve with b != 0. The curves used here have cofactor 1, so
// such a point has order n. -1 for a NULL `public_key`; ECC_ERR_INVALID_KEY otherwise.
int ECC_CheckPublicKey(const ecc_context *ctx, const uint8_t public_key[64]);
// 1 when `private_key` (big-endian) lies in [1, n-2]: 0 and multiples of n have no public key,
// and n-1 has no signature (1 + d has no inverse). Runs the same instructions for every value.
// -1 for a NULL `private_key`; ECC_ERR_INVALID_KEY otherwise.
int ECC_CheckPrivateKey(const ecc_context *ctx, const uint8_t private_key[32]);

// Makes a zero-filled context from a 192-byte parameter block, or from the recommended curve when
// `params` is NULL. NULL when memory runs out, or when p is even or at most 3 or n is zero or
// even (no curve of prime order to work on). Release with ECC_Release.
ecc_context *ECC_Init(const uint8_t *params);
// Zero-fills and frees: 1, or -1 when `ctx` is NULL.
int ECC_Release(ecc_context *ctx);

// A random source: fills `length` bytes and returns 0, or non-zero when it cannot (the module's
// rbg_gen_rand is one).
using ecc_random_source = uint32_t (*)(uint8_t *buffer, uint32_t length);

// Draws d from `random` and writes Q = dG and d. 1; -1 for a NULL pointer;
// ECC_ERR_KEYGEN_DRAWS when ECC_KEYGEN_MAX_DRAWS draws gave no usable key (a failing source
// leaves d zero).
int ECC_GenerateKeyPair(const ecc_context *ctx, uint8_t public_key[64], uint8_t private_key[32],
                        ecc_random_source random);

// How many draws ECC_DrawNonce makes: a fair 256-bit draw lands in [1, n-1] of the
// recommended curve with probability about 1 - 2^-32, so this many misses in a row mean the
// random source is broken.
constexpr int ECC_NONCE_MAX_DRAWS = 64;

// k uniformly in [1, n-1] of the context's curve: whole 256-bit draws from `random`, each one
// refused when it is 0 or at least n. 1; -1 for a NULL pointer, a failing source or no usable
// draw in ECC_NONCE_MAX_DRAWS.
int ECC_DrawNonce(const ecc_context *ctx, uint8_t k[32], ecc_random_source random);
// ECDSA_Signature with k from ECC_DrawNonce, drawn afresh (up to ECC_NONCE_MAX_DRAWS times)
// while a k yields no signature; every k is wiped. 1; -1 for a NULL pointer, a private key that
// fails ECC_CheckPrivateKey (before any draw), or when no k could be drawn or none gave a
// signature.
int ECDSA_SignWithDrawnNonce(const ecc_context *ctx, const uint8_t e[32],
                             const uint8_t private_key[32], uint8_t signature[64],
                             ecc_random_source random);

// Z = SM3(ENTL || ID || a || b || Gx || Gy || xA || yA), the curve from `params` or the
// recommended one when `params` is NULL. 1; -1 when `id`, `public_key` or `z` is NULL or the ID
// is longer than ECC_MAX_ID_LENGTH.
int ECC_GetUserValueZ(const uint8_t *params, const uint8_t *id, size_t id_len,
                      const uint8_t public_key[64], uint8_t z[32]);

// Signs the 32-byte value e = SM3(Z || M) with the given k. 1; -1 for a NULL pointer; -2 when
// this k yields no signature (k = 0, r = 0, r + k = n, s = 0); ECC_ERR_INVALID_KEY when the
// private key fails ECC_CheckPrivateKey.
int ECDSA_Signature(const ecc_context *ctx, const uint8_t e[32], const uint8_t private_key[32],
                    uint8_t signature[64], const uint8_t k[32]);
// 1 when the signature over e is valid; -1 for a NULL pointer; ECC_ERR_INVALID_KEY when the
// public key fails ECC_CheckPublicKey; -2 when r = 0 or r >= n; -3 when s = 0 or s >= n; -4
// when (r + s) mod n = 0 or the check fails.
int ECDSA_Verification(const ecc_context *ctx, const uint8_t e[32], const uint8_t public_key[64],
                       const uint8_t signature[64]);

// Writes C1 || C3 || C2 (length + 96 bytes). 1; -1 for a NULL pointer or length 0;
// ECC_ERR_INVALID_KEY when the public key fails ECC_CheckPublicKey (a point off the curve or of
// small order would make the key stream guessable); -2 when memory runs out; -3 when this k
// yields no ciphertext.
int ECES_Encryption(const ecc_context *ctx, const uint8_t *plaintext, uint32_t length,
                    const uint8_t public_key[64], uint8_t *ciphertext, const uint8_t k[32]);
// Writes length - 96 bytes. 1; -1 for a NULL pointer or length 0; ECC_ERR_INVALID_KEY when the
// private key fails ECC_CheckPrivateKey; -2 when memory runs out or the ciphertext is shorter
// than 96 bytes; -4 when C1 is not on the curve (or d C1 is the point at
// infinity); -5 when the key stream is all zero; -6 when C3 does not match. The plaintext is
// written only when the result is 1.
int ECES_Decryption(const ecc_context *ctx, const uint8_t *ciphertext, uint32_t length,
                    const uint8_t private_key[32], uint8_t *plaintext);

// Shared key of the key agreement on the recommended curve, without the confirmation hashes.
// `initiator` non-zero means this side is A. d_self and r_self are the own long-term and temporary
// private keys, R_self the own temporary public key; P_peer and R_peer the peer's long-term and
// temporary public keys. 1; -1 when a pointer is NULL or a key is not one of the curve (P_peer or
// R_peer failing ECC_CheckPublicKey, d_self or r_self failing ECC_CheckPrivateKey); -2 when the
// point V is at infinity.
int ECKA_CalcShareKey(int initiator, const uint8_t z_self[32], const uint8_t d_self[32],
                      const uint8_t r_self[32], const uint8_t R_self[64], const uint8_t z_peer[32],
                      const uint8_t P_peer[64], const uint8_t R_peer[64], uint32_t key_length,
                      uint8_t *key);

// The windowed NAF that verification runs on for the scalar k (32 bytes, big-endian):
// digits least significant first into `digits`, the window width into `width`; returns the digit
// count, which depends on the curve's n only. For tests and benchmarks; not exported.
constexpr int ECC_MAX_SCALAR_DIGITS = 32 * ECC_WORDS + 2;
int ecc_recode_scalar(const ecc_context *ctx, const uint8_t k[32],
                      int8_t digits[ECC_MAX_SCALAR_DIGITS], int *width);

// out = SM3(Z || 00000001) || SM3(Z || 00000002) || ..., cut to key_length bytes. `mode` is
// always 0. Returns 1 (-1 when `out` or `z` is NULL while bytes are asked for).
int sm3_kdf(uint8_t *out, const uint8_t *z, size_t z_length, size_t key_length, int mode);
