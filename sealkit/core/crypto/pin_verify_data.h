// The PIN verify data that every PIN check compares: HMAC-SM3 keyed with the PIN over the label
// "PIN_VERIFY_DATA" followed by a 16-byte salt (the stored value keeps the first 16 of its 32
// bytes). Pure computation; the salt of a role is read by the storage layer.
#pragma once

#include <cstdint>

constexpr uint32_t SMVC_VERIFY_DATA_LEN = 32;
constexpr uint32_t SMVC_PIN_SALT_LEN = 16;

// With the given salt; `salt_len` is not consulted (the salt is always 16 bytes). 0, or -1 for a
// missing argument or a failed HMAC (logged under "SMVC").
int SM3_Hmac_for_VD_PIN_Salt(const uint8_t *pin, uint32_t pin_len, const uint8_t *salt,
                             uint32_t salt_len, uint8_t output[SMVC_VERIFY_DATA_LEN]);
