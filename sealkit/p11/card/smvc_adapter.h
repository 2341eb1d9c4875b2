// Algorithm adapters of the virtual card: thin functions that put the algorithms of core/ to work
// for the card. Here so far: the PIN verify data of a role, with the role's stored salt.
#pragma once

#include "pin_verify_data.h"

#include <cstdint>

// With the stored salt of the owner (non-zero the user, 0 the SO): 0, the salt read's error, or
// -1 for a missing argument or a failed HMAC.
int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN]);
