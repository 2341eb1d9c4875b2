/*
 * Keeps one shared settings record: the getter hands out a pointer to it, the setters overwrite
 * one field each through set_block, and the reset copies the defaults back over the whole.
 */
#include "ssp_settings.h"

#include <cstring>

namespace {

constexpr uint32_t kParameterError = 0x01000001;

constexpr ssp_settings kDefaults = {
    {0x6b, 0x1f, 0x3d, 0x8e, 0x92, 0xa0, 0x5c, 0x47,
     0xe8, 0xd1, 0xb3, 0x6f, 0x04, 0xa9, 0xc2, 0x75},
    {0x5c, 0x1e, 0x9a, 0x73, 0x0b, 0xd4, 0xf2, 0x86,
     0x6e, 0x07, 0xa3, 0xc9, 0xd1, 0xb5, 0x4f, 0x28},
};

// Written only while an installation configures the module, before any card is in use.
ssp_settings g_settings = kDefaults;

uint32_t set_block(uint8_t *field, const uint8_t *value, uint32_t length, uint32_t expected)
{
    // Checked before the copy, so a refused call leaves the old field intact.
    if (!value || length != expected)
        return kParameterError;
    std::memcpy(field, value, expected);
    return 0;
}

} // namespace

// The pointer is to the live record, so later changes show through it.
const ssp_settings *ssp_get_settings()
{
    return &g_settings;
}

uint32_t ssp_settings_set_file_iv(const uint8_t *iv, uint32_t length)
{
    return set_block(g_settings.file_iv, iv, length, SSP_SETTING_IV_LEN);
}

uint32_t ssp_settings_set_try_count_key(const uint8_t *key, uint32_t length)
{
    return set_block(g_settings.try_count_key, key, length, SSP_SETTING_KEY_LEN);
}

void ssp_settings_reset()
{
    g_settings = kDefaults;
}
