// The module's random bit generator: one process-wide SM4 CTR-DRBG behind a recursive mutex,
// fed with fresh operating-system randomness (getrandom) as additional input on every request,
// and a 128 KiB pool that serves the common 4096-byte requests 32 at a time.
//
// The virtual-card layer drives its life cycle: init_rbg_context, then rbg_set_context (or
// rbg_set_context_pre) with entropy from rbg_get_entropy / rbg_get_entropy_pre, requests through
// rbg_gen_rand, then rbg_clean_context and release_rbg_context.
// Results are 0 (RBG_OK) or one of the RBG_ERR_* module codes (some in sys_random.h);
// failures are logged under "RBG".
#pragma once

#include "sys_random.h"

#include <cstdint>

constexpr uint32_t RBG_ERR_TOO_LONG = 0x05000003;
constexpr uint32_t RBG_ERR_TOO_SHORT = 0x05000004;
constexpr uint32_t RBG_ERR_MALLOC = 0x05000005;
constexpr uint32_t RBG_ERR_GEN = 0x05000006;
constexpr uint32_t RBG_ERR_GEN_BLOCK = 0x05000007;
constexpr uint32_t RBG_ERR_NOT_INIT = 0x05000008;
constexpr uint32_t RBG_ERR_SET_CONTEXT = 0x05000016;
constexpr uint32_t RBG_ERR_CLEAN_CONTEXT = 0x05000018;
constexpr uint32_t RBG_ERR_ENTROPY_PRE = 0x05000019;
constexpr uint32_t RBG_ERR_MUTEX_CREATE = 0x05000020;
constexpr uint32_t RBG_ERR_MUTEX_TAKE = 0x05000021;

constexpr uint32_t RBG_POOL_SIZE = 131072;
// Requests of exactly this size are served from the pool.
constexpr uint32_t RBG_POOL_REQUEST = 4096;
constexpr uint32_t RBG_ENTROPY_MIN_LEN = 32;
constexpr uint32_t RBG_ENTROPY_PRE_MAX_LEN = 64;
constexpr uint32_t RBG_ALPHABET_SIZE = 62;

extern "C" {
// Fills `buffer` with `length` random bytes.
uint32_t rbg_gen_rand(uint8_t *buffer, uint32_t length);
}

// Makes the context and its mutex unless they exist.
uint32_t init_rbg_context();
// Frees the context and destroys the mutex; the pool stays.
uint32_t release_rbg_context();
// Fills *length bytes from the operating system; *length becomes 0 on failure.
uint32_t rbg_get_entropy(uint8_t *entropy, uint32_t *length);
// Up to 64 bytes from the operating system, masked with the module's fixed entropy mask.
uint32_t rbg_get_entropy_pre(uint8_t *entropy, uint32_t length);
// (Re)instantiates the DRBG from at least 32 bytes of entropy with a fresh personalization
// string and state-protection key, and makes and fills the pool when there is none.
uint32_t rbg_set_context(const uint8_t *entropy, uint32_t length);
// Instantiates the DRBG only when it is not instantiated; makes no pool.
uint32_t rbg_set_context_pre(const uint8_t *entropy, uint32_t length);
// Uninstantiates the DRBG and frees the pool.
uint32_t rbg_clean_context();
// Uninstantiates the DRBG; the pool stays.
uint32_t rbg_clean_context_pre();
// Appends `length` random characters of [0-9A-Za-z] to the NUL-terminated text in `string`,
// which must have room for them and the terminator.
uint32_t rbg_gen_rand_string(uint32_t length, char *string);

// For inspection: unused pool bytes (-1 when there is no pool) and the number of DRBG requests
// served since the process started.
int64_t rbg_pool_available();
uint64_t rbg_drbg_request_count();
