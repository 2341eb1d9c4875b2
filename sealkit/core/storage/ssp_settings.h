// Settings of the secure storage that every card of an installation shares: the IV of the
// SM4-OFB storage suites and the key that encrypts the PIN try counters. They start at the
// values the storage format has always used, so stores written elsewhere stay readable; an
// installation that changes them must do so before its first card is produced or loaded, and
// keep them for as long as those cards exist.
#pragma once

#include <cstdint>

constexpr uint32_t SSP_SETTING_KEY_LEN = 16;
constexpr uint32_t SSP_SETTING_IV_LEN = 16;

struct ssp_settings {
    uint8_t file_iv[SSP_SETTING_IV_LEN];          // IV of every suite-1 and suite-2 file
    uint8_t try_count_key[SSP_SETTING_KEY_LEN];   // SM4 key of the try-counter file
};

// The current settings (the defaults until a setter changes them).
const ssp_settings *ssp_get_settings();
// 0, or 0x01000001 for a NULL value or a length other than 16.
uint32_t ssp_settings_set_file_iv(const uint8_t *iv, uint32_t length);
uint32_t ssp_settings_set_try_count_key(const uint8_t *key, uint32_t length);
// Back to the defaults.
void ssp_settings_reset();
