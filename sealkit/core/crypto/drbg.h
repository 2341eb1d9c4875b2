// The module's deterministic random bit generator: CTR_DRBG with derivation function
// (NIST SP 800-90A) over SM4, with a 128-bit key and block, a 256-bit seed and a 32-bit counter
// field. Between calls the working state can be kept encrypted under a state-protection key and
// checked by an SM3 value over the whole instance, so any change to it is detected.
//
// One instance is not thread-safe; the random bit generator layer serialises every call.
// Results: DRBG_OK, or one of the DRBG_ERR_* codes (negative as signed values).
#pragma once

#include "sm4.h"

#include <cstddef>
#include <cstdint>

constexpr int DRBG_OK = 1;
constexpr int DRBG_ERR_INSTANCE = static_cast<int>(0xff010001u);      // missing or bad magic
constexpr int DRBG_ERR_NO_ENTROPY = static_cast<int>(0xff010002u);
constexpr int DRBG_ERR_ENTROPY_SHORT = static_cast<int>(0xff010003u);
constexpr int DRBG_ERR_NO_OUTPUT = static_cast<int>(0xff010004u);
constexpr int DRBG_ERR_NOT_INSTANTIATED = static_cast<int>(0xff010005u);
constexpr int DRBG_ERR_CHECK_VALUE = static_cast<int>(0xff010103u); // protected state changed
constexpr int DRBG_ERR_MECHANISM = static_cast<int>(0xff010104u);

// The only mechanism: the SM4 CTR-DRBG with derivation function.
constexpr uint32_t DRBG_MECH_SM4_CTR_DF = 2;
constexpr size_t DRBG_ENTROPY_MIN_LEN = 32;
constexpr size_t DRBG_SEED_LEN = 32;
constexpr size_t DRBG_CTX_SIZE = 1024;
// The derivation function returns between 1 and this many bytes.
constexpr size_t DRBG_DF_MAX_OUT = 512;

struct drbg_ctx;

// The instance's operations. The slot order is fixed; the instance refers to this table from
// inside its protected state.
struct drbg_method {
    int (*instantiate)(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
                       const uint8_t *personalization, size_t personalization_len);
    int (*reseed)(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
                  const uint8_t *additional, size_t additional_len);
    int (*generate)(drbg_ctx *inst, uint8_t *out, size_t len, const uint8_t *additional,
                    size_t additional_len);
    int (*uninstantiate)(drbg_ctx *inst);
    int (*test)(drbg_ctx *inst);
};

// The working state: the protected region of the instance.
struct drbg_state {
    uint32_t reseed_counter;
    uint8_t reserved0[12];
    uint8_t V[SM4_BLOCK_SIZE];
    uint8_t reserved1[16];
    uint8_t Key[SM4_KEY_SIZE];
    uint8_t reserved2[16];
    const drbg_method *method;
};

// A fixed 1024-byte instance. The layout has no hidden padding, so the check value over it is
// well defined.
struct drbg_ctx {
    uint8_t magic[4];             // "DRBG"
    uint32_t instantiated;        // 1 after a successful instantiation
    uint32_t is_protected;        // 1 when a state-protection key was given
    uint32_t protected_start;     // offset of the working state
    uint8_t protection_iv[16];    // first counter block of the current protection
    sm4_context protection;       // counter mode under the state-protection key
    drbg_state state;
    uint8_t check[32];            // SM3 of everything before it
    uint8_t unused[DRBG_CTX_SIZE - 32 - sizeof(sm4_context) - sizeof(drbg_state) - 32];
};
static_assert(sizeof(drbg_ctx) == DRBG_CTX_SIZE, "the instance is 1024 bytes");

// Checks the entropy input (at least 32 bytes), zero-fills the instance, checks the mechanism,
// instantiates from entropy || SM3(entropy) || personalization, and, with a protection key,
// protects the state. Starts over on an instance that is already instantiated.
int drbg_init(drbg_ctx *inst, const uint8_t *entropy, size_t entropy_len,
              const uint8_t *personalization, size_t personalization_len,
              const uint8_t protection_key[16], uint32_t mechanism);
// Writes `len` pseudorandom bytes; `len` 0 returns DRBG_OK without touching the state.
int drbg_generate(drbg_ctx *inst, uint8_t *out, size_t len, const uint8_t *additional,
                  size_t additional_len);
// Zero-fills the instance.
int drbg_uninit(drbg_ctx *inst);

// One input piece of the derivation function; the pieces are concatenated in order.
struct drbg_piece {
    const uint8_t *data;
    size_t len;
};
// Block_Cipher_df with SM4 over the concatenated pieces: `out_len` (1..512) bytes, or -1.
int drbg_df(const drbg_piece *pieces, size_t count, uint8_t *out, size_t out_len);
