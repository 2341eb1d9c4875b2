// PBKDF2 of PKCS #5 v2 with HMAC-SM3 as its pseudo-random function, behind the card's password
// key derivation. A password of up to 32 bytes is the HMAC key itself; a longer one is replaced
// by its SM3 digest first (also from 33 to 64 bytes, where HMAC itself would not hash it).
// Failures are logged under "P5" and leave `out` untouched. Any thread.
#pragma once

#include <cstdint>

constexpr uint32_t P5_SALT_MIN = 16;
constexpr uint32_t P5_SALT_MAX = 128;
constexpr uint32_t P5_ITERATIONS_MAX = 1000000;
constexpr uint32_t P5_KEY_MIN = 16;
constexpr uint32_t P5_KEY_MAX = 64;

// 0 and `key_len` bytes in `out`; 0x09000002 for a NULL password, salt or output; 0x09000003 for
// an empty password, a salt of other than 16 to 128 bytes, other than 1 to 1,000,000 iterations
// or a key of other than 16 to 64 bytes; 0x09000004 when the password digest fails.
uint32_t pkcs5_pbkdf2(const uint8_t *password, uint32_t password_len, const uint8_t *salt,
                      uint32_t salt_len, uint32_t iterations, uint32_t key_len, uint8_t *out);
