/*
 * Builds the message on the stack, runs it through sm3_hmac with the PIN as the key, and turns
 * every failure into a logged -1.
 */
#include "pin_verify_data.h"

#include "log_file.h"
#include "sm3.h"
#include "wipe.h"

#include <cstring>

namespace {

const char kVerifyLabel[] = "PIN_VERIFY_DATA";
// Leaves out the literal's terminating zero: the label is 15 bytes, so with the 16-byte salt the
// message is 31 bytes.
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
    sk_wipe(message, sizeof(message));
    if (rc != SM3_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, "sm3_hmac failed ret=%d.\n", rc);
        return -1;
    }
    return 0;
}
