// Key material for the adapters, read from the card's PKCS#15 key objects: secret key values
// (SM4, MAC, ZUC and HMAC keys), and the SM2 private value D and public point Q. Results are 0
// or the code of the reader that failed; every failure is logged under "SMVC" with `func`. The
// codes the adapters give for a failed read (SMVC_ERR_READ_*) come with pkcs15_object.h.
#pragma once

#include "pkcs15_object.h"

#include <cstdint>

constexpr uint32_t SMVC_SYM_KEY_LEN = 16;
constexpr uint32_t SMVC_HMAC_KEY_MAX = 256;

// A secret key value that must be exactly SMVC_SYM_KEY_LEN bytes long.
uint32_t smvc_read_sym_key(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                           uint8_t out[SMVC_SYM_KEY_LEN]);
// A secret key value of 1 to `capacity` bytes; its length into `length`.
uint32_t smvc_read_secret_key(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                              uint8_t *out, uint32_t capacity, uint32_t *length);
// D of an SM2 private key, right-aligned in 32 bytes (a longer value is refused).
uint32_t smvc_read_sm2_private(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                               uint8_t d[32]);
// Q of an SM2 public key, x then y.
uint32_t smvc_read_sm2_public(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key,
                              uint8_t q[64]);
