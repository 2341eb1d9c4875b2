// Key derivation of the secure storage: the TLS 1.2 P_hash expansion over HMAC-SM3, folded onto
// 32 bytes with XOR. Derives the storage master key and the PIN masks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SSP_KDF_OUT_SIZE = 32;
constexpr int SSP_KDF_MAX_ROUNDS = 64;
// label || data must fit beside one 32-byte block in the 10240-byte work buffer.
constexpr size_t SSP_KDF_MAX_SEED = 10240 - 32;

// out = B(1) xor ... xor B(rounds), where A(0) = seed = label || data,
// A(i) = HMAC-SM3(key, A(i-1)) and B(i) = HMAC-SM3(key, A(i) || seed).
// `label` is NUL-terminated and may be empty; `data` may be NULL when data_length is 0.
// Returns 0; 0x01000001 (parameter error) for a missing pointer or rounds outside 1..64;
// 0x01000009 (buffer overflow) when the seed exceeds SSP_KDF_MAX_SEED; 0x01000005 when memory
// runs out. `out` is written only on success.
int ssp_kdf(int rounds, const uint8_t *key, size_t key_length, const char *label,
            const uint8_t *data, size_t data_length, uint8_t out[32]);
