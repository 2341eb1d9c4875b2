/*
 * Keeps the one settings record of the process, which starts as a copy of the defaults. The
 * setters write into it in place and the getter returns its address, so a pointer fetched earlier
 * shows later changes.
 */
#include "keywell_settings.h"

#include "skf.h"

#include <cstring>

namespace {

constexpr keywell_settings kDefaults = {"907531", {'9', '0', '7', '5', '3', '1', '8', '6', '4', '2', '0', '9', '7',
                                                    '5', '3', '1'}};

// Written only while an installation configures the library, before any SKF call.
keywell_settings g_settings = kDefaults;

} // namespace

const keywell_settings *keywell_get_settings()
{
    return &g_settings;
}

uint32_t keywell_settings_set_token_pin(const char *pin, uint32_t length)
{
    if (!pin || length != KEYWELL_TOKEN_PIN_LEN)
        return SAR_INVALIDPARAMERR;
    std::memcpy(g_settings.token_pin, pin, length);
    // With 6 bytes copied to indexes 0 to 5, the terminator lands on index 6, the last one.
    g_settings.token_pin[length] = '\0';
    return 0;
}

uint32_t keywell_settings_set_dev_auth_key(const uint8_t *key, uint32_t length)
{
    if (!key || length != KEYWELL_DEV_AUTH_KEY_LEN)
        return SAR_INVALIDPARAMERR;
    std::memcpy(g_settings.dev_auth_key, key, length);
    return 0;
}

void keywell_settings_reset()
{
    g_settings = kDefaults;
}
