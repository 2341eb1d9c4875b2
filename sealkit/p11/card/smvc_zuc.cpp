/*
 * Ties a 128-EEA3 keystream state to a card session. Initialisation reads the key object and
 * splits the IV into cipher parameters; both data directions then go through run, which works on
 * the stored state until it is freed. A data call before initialisation or after the release is
 * refused.
 */
#include "smvc_zuc.h"

#include "log_file.h"
#include "smvc_codes.h"
#include "smvc_keys.h"
#include "wipe.h"

#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

// Both directions share this body, because the cipher XORs a keystream; only the code for a failed
// step differs. `*out_len` is written on success alone.
uint32_t run(const char *func, smvc_session *session, const uint8_t *in, uint32_t len,
             uint8_t *out, uint32_t *out_len, uint32_t step_failure)
{
    if (!session || !session->zuc || !in || !out || !out_len) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (len > SMVC_WORK_AREA_LEN) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "data length %u exceeds the work area.\n", len);
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    // The cipher counts bits, so 16 bytes are passed as 128.
    if (eea3_process(session->zuc, in, size_t(len) * 8, out) != ZUC_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "eea3_process failed.\n");
        return step_failure;
    }
    *out_len = len;
    return 0;
}

} // namespace

uint32_t ZUC_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                  const uint8_t *iv, uint32_t iv_len)
{
    if (!session || !card || !key || !iv || iv_len < SMVC_ZUC_IV_LEN) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Dropping the old state first means a failed start leaves none behind to continue by mistake.
    ZUC_Unit(session);
    uint8_t value[SMVC_SYM_KEY_LEN];
    if (smvc_read_sym_key(__func__, card, key, value) != 0)
        return static_cast<uint32_t>(-1);
    // Example: IV 00 00 00 01 2C gives COUNT 1, BEARER 5 and DIRECTION 1.
    const uint32_t count = uint32_t(iv[0]) << 24 | uint32_t(iv[1]) << 16 | uint32_t(iv[2]) << 8
                           | iv[3];
    const uint32_t bearer = iv[4] >> 3;
    const uint32_t direction = (iv[4] >> 2) & 1;
    session->zuc = eea3_init(value, count, bearer, direction);
    // Wiped before the result is checked, so both outcomes clear the key copy.
    sk_wipe(value, sizeof(value));
    if (!session->zuc) {
        SMVC_LOG("eea3_init failed.\n");
        return static_cast<uint32_t>(-1);
    }
    return 0;
}

uint32_t ZUC_Encrypt(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                     uint32_t *out_len)
{
    return run(__func__, session, in, len, out, out_len, SMVC_ERR_NULL_POINTER);
}

uint32_t ZUC_Decrypt(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                     uint32_t *out_len)
{
    return run(__func__, session, in, len, out, out_len, static_cast<uint32_t>(-1));
}

uint32_t ZUC_Unit(smvc_session *session)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    eea3_free(session->zuc);
    session->zuc = nullptr;
    return 0;
}
