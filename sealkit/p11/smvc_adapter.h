// Algorithm adapters of the virtual card: thin functions that put the algorithms of core/ to work
// for the card. Here so far: the PIN verify data, HMAC-SM3 keyed with the PIN over
// "PIN_VERIFY_DATA" followed by the role's 16-byte salt (the stored value keeps its first 16
// bytes).
#pragma once

#include <cstdint>

constexpr uint32_t SMVC_VERIFY_DATA_LEN = 32;
constexpr uint32_t SMVC_PIN_SALT_LEN = 16;

// With the stored salt of the owner (non-zero the user, 0 the SO): 0, the salt read's error, or
// -1 for a missing argument or a failed HMAC.
int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN]);
// With the given salt; `salt_len` is not consulted (the salt is always 16 bytes). 0 or -1.
int SM3_Hmac_for_VD_PIN_Salt(const uint8_t *pin, uint32_t pin_len, const uint8_t *salt,
                             uint32_t salt_len, uint8_t output[SMVC_VERIFY_DATA_LEN]);
