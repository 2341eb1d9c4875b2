#include "keywell_settings.h"

#include "skf.h"

#include <cstring>

namespace {

constexpr keywell_settings kDefaults = {"907531"};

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
    g_settings.token_pin[length] = '\0';
    return 0;
}

void keywell_settings_reset()
{
    g_settings = kDefaults;
}
