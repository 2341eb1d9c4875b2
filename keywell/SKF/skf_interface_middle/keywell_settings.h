// Settings of keywell that an installation may change before the first SKF call: the PIN
// with which the soft token is produced (as SO PIN and user PIN) and with which every connect
// logs in, and the device authentication key that a token's key object starts with (written
// once, when the first SKF_DevAuth finds no key object; SKF_ChangeDevAuthKey replaces it
// on the token). The PIN starts at the value the tokens produced so far carry; an
// installation that changes it must do so before its token is produced and keep it for as long
// as that token exists.
#pragma once

#include <cstdint>

constexpr uint32_t KEYWELL_TOKEN_PIN_LEN = 6;
constexpr uint32_t KEYWELL_DEV_AUTH_KEY_LEN = 16;

struct keywell_settings {
    char token_pin[KEYWELL_TOKEN_PIN_LEN + 1]; // zero-terminated
    uint8_t dev_auth_key[KEYWELL_DEV_AUTH_KEY_LEN];
};

// The current settings (the defaults until a setter changes them).
const keywell_settings *keywell_get_settings();
// 0, or SAR_INVALIDPARAMERR for a NULL PIN or a length other than 6.
uint32_t keywell_settings_set_token_pin(const char *pin, uint32_t length);
// 0, or SAR_INVALIDPARAMERR for a NULL key or a length other than 16.
uint32_t keywell_settings_set_dev_auth_key(const uint8_t *key, uint32_t length);
// Back to the defaults.
void keywell_settings_reset();
