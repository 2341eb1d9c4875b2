/*
 * Computes the PIN verify data. SM3_Hmac_for_VD_PIN reads the owner's stored salt and passes it to
 * SM3_Hmac_for_VD_PIN_Salt, which joins label and salt into one message and runs HMAC-SM3 over it
 * with the PIN as key.
 */
#include "p11/smvc_adapter.h"

#include "sm3.h"
#include "core/ssp_file.h"
#include "core/ssp_key.h"
#include "wipe.h"
#include "log_file.h"

#include <cstring>

namespace {

const char kVerifyLabel[] = "PIN_VERIFY_DATA";
// The string's terminator is left out: 15 bytes of label and 16 of salt make a 31-byte message.
constexpr uint32_t kLabelLen = sizeof(kVerifyLabel) - 1;

} // namespace

int SM3_Hmac_for_VD_PIN_Salt(const uint8_t *pin, uint32_t pin_len, const uint8_t *salt,
                             uint32_t /*salt_len*/, uint8_t output[SMVC_VERIFY_DATA_LEN])
{
    if (!pin || !salt || !output) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "parameter invalid.\n");
        return -1;
    }
    uint8_t message[kLabelLen + SMVC_PIN_SALT_LEN];
    std::memcpy(message, kVerifyLabel, kLabelLen);
    std::memcpy(message + kLabelLen, salt, SMVC_PIN_SALT_LEN);
    const int rc = sm3_hmac(pin, pin_len, message, sizeof(message), output);
    // Wiped before the result is checked, so a failed HMAC clears it too.
    sk_wipe(message, sizeof(message));
    if (rc != SM3_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "sm3_hmac failed ret=%d.\n", rc);
        return -1;
    }
    return 0;
}

int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN])
{
    if (!pin || !output) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "parameter invalid.\n");
        return -1;
    }
    uint8_t salt[SMVC_PIN_SALT_LEN] = {};
    uint32_t salt_len = sizeof(salt);
    uint32_t rc = owner ? ssp_get_user_salt(salt, &salt_len) : ssp_get_co_salt(salt, &salt_len);
    // The length must be checked here, because the function called below reads 16 bytes whatever
    // length it is given.
    if (rc == 0 && salt_len != SMVC_PIN_SALT_LEN)
        rc = SSP_ERR_BUFFER_OVERFLOW;
    if (rc != 0) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, " hbk_ssp_read_salt failed 0x%08x \n", rc);
        return static_cast<int>(rc);
    }
    const int result = SM3_Hmac_for_VD_PIN_Salt(pin, pin_len, salt, salt_len, output);
    sk_wipe(salt, sizeof(salt));
    return result;
}
