#include "smvc_adapter.h"

#include "log_file.h"
#include "ssp_key.h"
#include "wipe.h"

int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN])
{
    if (!pin || !output) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "parameter invalid.\n");
        return -1;
    }
    uint8_t salt[SMVC_PIN_SALT_LEN] = {};
    if (const uint32_t rc = ssp_read_salt(owner, salt)) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, " hbk_ssp_read_salt failed 0x%08x \n", rc);
        return static_cast<int>(rc);
    }
    const int result = SM3_Hmac_for_VD_PIN_Salt(pin, pin_len, salt, sizeof(salt), output);
    sk_wipe(salt, sizeof(salt));
    return result;
}
