/*
 * Binds the SM4, SM3 and HMAC-SM3 primitives to a session. Each family keeps its own context
 * there, so a cipher, a MAC, a digest and an HMAC can be open side by side. An init function drops
 * the context its family still has, obtains the key where one is needed and stores a new context;
 * the data functions work on that context and refuse to run without it. Keys read from the card
 * pass through stack buffers that are wiped once the primitive has taken them. The one-shot digest
 * and the PIN verify data need no session.
 */
#include "smvc_adapter.h"

#include "log_file.h"
#include "smvc_codes.h"
#include "smvc_keys.h"
#include "ssp_key.h"
#include "wipe.h"

// `__func__` expands where the macro is used, so the log names the public function. Shared helpers
// call LogFile directly with the `func` they were given, for the same effect.
#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

// A fresh SM4 context from the key object, with the IV set when one is given.
int make_sm4(const char *func, sc_pkcs15_card *card, sc_pkcs15_object *key, const uint8_t *iv,
             sm4_context **out)
{
    uint8_t value[SMVC_SYM_KEY_LEN];
    if (smvc_read_sym_key(func, card, key, value) != 0)
        return -1;
    sm4_context *ctx = sm4_init(value);
    // Wiped before the result is tested, so the key also leaves the stack when sm4_init fails.
    sk_wipe(value, sizeof(value));
    // A missing IV is no error here: SM4_Init passes nullptr for ECB and SM4_CMAC_Init hands on an
    // optional one. On failure `*out` is not written; both callers cleared that field beforehand,
    // so the session ends up with no context instead of a stale one.
    if (!ctx || (iv && sm4_set_iv(ctx, iv) != SM4_OK)) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sm4 context failed.\n");
        sm4_free(ctx);
        return -1;
    }
    *out = ctx;
    return 0;
}

using sm4_mode = int (*)(sm4_context *, const uint8_t *, size_t, uint8_t *);

int run_sm4(const char *func, smvc_session *session, sm4_mode mode, const uint8_t *in,
            uint32_t len, uint8_t *out, uint32_t *out_len)
{
    if (!session || !session->sm4 || !in || !out || !out_len) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return -1;
    }
    // Only a negative return counts as failure. `out` must have room for `len` bytes, as 48 bytes
    // in are reported as 48 bytes out; `*out_len` is set on success only.
    const int rc = mode(session->sm4, in, len, out);
    if (rc < 0) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sm4 failed ret=%d.\n", rc);
        return -1;
    }
    *out_len = len;
    return 0;
}

// ECB keeps no state, so its functions take a const context.
int ecb_encrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    return sm4_ecb_encrypt(ctx, in, len, out);
}
int ecb_decrypt(sm4_context *ctx, const uint8_t *in, size_t len, uint8_t *out)
{
    return sm4_ecb_decrypt(ctx, in, len, out);
}

// Common body of SM4_Cmac_Process and SM4_Cmac_Direct, which differ only in the name that is
// logged. The two codes for a bad call are positive, so callers have to test for non-zero, not for
// a negative value.
int cmac(const char *func, smvc_session *session, const uint8_t *in, uint32_t len,
         uint8_t *result)
{
    if (!session || !in || len == 0 || !result) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "parameter invalid.\n");
        return static_cast<int>(SMVC_CKR_ARGUMENTS_BAD);
    }
    if (!session->mac) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sm4 mac context is empty.\n");
        return static_cast<int>(SMVC_CKR_OPERATION_NOT_INITIALIZED);
    }
    // The context is neither reset nor freed afterwards; an unrelated MAC needs SM4_CMAC_Init
    // first.
    const int rc = sm4_cmac(session->mac, in, len, result);
    if (rc != 0)
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sm4_cmac failed ret=%d.\n", rc);
    return rc;
}

// sm3_unit ends a context by writing its digest, hence the scratch buffer. The pointer is taken by
// reference so that the session's own field is cleared.
void drop_sm3(sm3_context *&ctx)
{
    uint8_t scratch[SM3_DIGEST_SIZE];
    sm3_unit(ctx, scratch);
    sk_wipe(scratch, sizeof(scratch));
    ctx = nullptr;
}

// The HMAC context is embedded in the session, not pointed to, so its `inner` member serves as the
// mark that one is running.
bool hmac_running(const smvc_session *session)
{
    return session->hmac.inner != nullptr;
}

// Finishes a running HMAC into a scratch buffer, which empties the context.
void drop_hmac(smvc_session *session)
{
    if (!hmac_running(session))
        return;
    uint8_t scratch[SM3_DIGEST_SIZE];
    // The result can be ignored: the MAC is thrown away and the context is wiped next in either
    // case.
    sm3_hmac_final(&session->hmac, scratch);
    sk_wipe(scratch, sizeof(scratch));
    sk_wipe(&session->hmac, sizeof(session->hmac));   // the pads hold the key
}

int start_hmac(const char *func, smvc_session *session, const uint8_t *key, uint32_t len)
{
    // Has to come before sm3_hmac_init, which would otherwise overwrite a running context that was
    // never finished.
    drop_hmac(session);
    if (sm3_hmac_init(&session->hmac, key, len) != SM3_OK) {
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "sm3_hmac_init failed.\n");
        // Removes whatever a failed init left behind, so that hmac_running does not take it for a
        // started HMAC.
        sk_wipe(&session->hmac, sizeof(session->hmac));
        return -1;
    }
    return 0;
}

} // namespace

// ---- SM4 -------------------------------------------------------------------------------------

int SM4_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
             const uint8_t *iv, uint32_t iv_len, uint32_t cipher_mode)
{
    // Any mode value other than ECB asks for an IV. An `iv_len` of 15 is refused for those, while
    // ECB ignores both IV arguments.
    const bool needs_iv = cipher_mode != SMVC_CIPHER_MODE_SM4_ECB;
    if (!session || !card || !key || (needs_iv && (!iv || iv_len < SMVC_IV_LEN))) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    // Runs after the argument check and before the key is read: bad arguments leave the old
    // context usable, a failed key read leaves none.
    SM4_Unit(session);
    return make_sm4(__func__, card, key, needs_iv ? iv : nullptr, &session->sm4);
}

// The session does not record the cipher mode, so the caller must pick the functions that match
// the mode given to SM4_Init; a context made for ECB had no IV set.
int SM4_Encrypt_ECB(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, ecb_encrypt, in, len, out, out_len);
}
int SM4_Decrypt_ECB(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, ecb_decrypt, in, len, out, out_len);
}
int SM4_Encrypt_CBC(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, sm4_cbc_encrypt, in, len, out, out_len);
}
int SM4_Decrypt_CBC(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, sm4_cbc_decrypt, in, len, out, out_len);
}
int SM4_Encrypt_OFB(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, sm4_ofb_encrypt, in, len, out, out_len);
}
int SM4_Decrypt_OFB(smvc_session *s, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len)
{
    return run_sm4(__func__, s, sm4_ofb_decrypt, in, len, out, out_len);
}

int SM4_CMAC_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                  const uint8_t *iv, uint32_t iv_len)
{
    if (!session || !card || !key || (iv && iv_len < SMVC_IV_LEN)) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    SM4_CMAC_Unit(session);
    return make_sm4(__func__, card, key, iv, &session->mac);
}

int SM4_Cmac_Process(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *result)
{
    return cmac(__func__, session, in, len, result);
}

int SM4_Cmac_Direct(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out)
{
    return cmac(__func__, session, in, len, out);
}

void SM4_Unit(smvc_session *session)
{
    if (!session)
        return;
    sm4_free(session->sm4);
    session->sm4 = nullptr;
}

void SM4_CMAC_Unit(smvc_session *session)
{
    if (!session)
        return;
    sm4_free(session->mac);
    session->mac = nullptr;
}

// ---- SM3 -------------------------------------------------------------------------------------

int SM3_Hash(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len)
{
    // A failing sm3_hash is logged with the same text as a missing pointer.
    if (!in || !out || !out_len || sm3_hash(in, len, out) != SM3_OK) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    *out_len = SM3_DIGEST_SIZE;
    return 0;
}

uint32_t SM3_Init_smvc(smvc_session *session)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    drop_sm3(session->sm3);
    session->sm3 = sm3_init();
    if (!session->sm3) {
        SMVC_LOG("sm3_init failed.\n");
        return SMVC_ERR_SM3_INIT;
    }
    return 0;
}

int SM3_Process(smvc_session *session, const uint8_t *in, uint32_t len)
{
    if (!session || !session->sm3 || sm3_process(session->sm3, in, len) != SM3_OK) {
        SMVC_LOG("sm3_process failed.\n");
        return -1;
    }
    return 0;
}

int SM3_Process_Final(smvc_session *session, uint8_t *out, uint32_t *out_len)
{
    // Checked before sm3_unit consumes the context, so after a call with a missing output the
    // digest can still be finished.
    if (!session || !session->sm3 || !out || !out_len) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    sm3_unit(session->sm3, out);
    // sm3_unit has ended the context; clearing the pointer makes a second call return -1.
    session->sm3 = nullptr;
    *out_len = SM3_DIGEST_SIZE;
    return 0;
}

int SM3_Unit(smvc_session *session)
{
    if (!session)
        return -1;
    drop_sm3(session->sm3);
    return 0;
}

// ---- HMAC-SM3 --------------------------------------------------------------------------------

uint32_t SM3_Hmac_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key)
{
    if (!session || !card || !key) {
        SMVC_LOG("parameter invalid.\n");
        return static_cast<uint32_t>(-1);
    }
    uint8_t value[SMVC_HMAC_KEY_MAX];
    uint32_t len = 0;
    if (smvc_read_secret_key(__func__, card, key, value, sizeof(value), &len) != 0)
        return SMVC_ERR_READ_SKEY;
    const int rc = start_hmac(__func__, session, value, len);
    // Wiped before returning, whether or not the HMAC started.
    sk_wipe(value, sizeof(value));
    return static_cast<uint32_t>(rc);
}

int SM3_Hmac_Init_Preset(smvc_session *session, const uint8_t *key, uint32_t len)
{
    if (!session || !key || len == 0 || len > SMVC_HMAC_PRESET_MAX) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    return start_hmac(__func__, session, key, len);
}

int SM3_Hmac_Update(smvc_session *session, const uint8_t *in, uint32_t len)
{
    if (!session || !hmac_running(session)) {
        SMVC_LOG("sm3 hmac context is empty. \n");
        return -1;
    }
    // A failed update leaves the HMAC running; SM3_Hmac_Finish or SM3_Hmac_Unit still has to end
    // it.
    if (sm3_hmac_update(&session->hmac, in, len) != SM3_OK) {
        SMVC_LOG("sm3_hmac_update failed.\n");
        return -1;
    }
    return 0;
}

int SM3_Hmac_Finish(smvc_session *session, uint8_t *out, uint32_t *out_len)
{
    if (!session || !hmac_running(session) || !out || !out_len) {
        SMVC_LOG("sm3 hmac context is empty. \n");
        return -1;
    }
    const int rc = sm3_hmac_final(&session->hmac, out);
    // Done before `rc` is looked at, so a failed finish also ends the HMAC and cannot be retried.
    sk_wipe(&session->hmac, sizeof(session->hmac));
    if (rc != SM3_OK) {
        SMVC_LOG("sm3_hmac_final failed ret=%d.\n", rc);
        return -1;
    }
    *out_len = SM3_DIGEST_SIZE;
    return 0;
}

int SM3_Hmac_Unit(smvc_session *session)
{
    if (!session)
        return -1;
    drop_hmac(session);
    return 0;
}

// ---- PIN verify data -------------------------------------------------------------------------

int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN])
{
    if (!pin || !output) {
        SMVC_LOG("parameter invalid.\n");
        return -1;
    }
    uint8_t salt[SMVC_PIN_SALT_LEN] = {};
    // The salt belongs to the role, so the same PIN gives different verify data under another
    // role's salt. The error code is cast to int and may turn negative or positive; callers test
    // for non-zero.
    if (const uint32_t rc = ssp_read_salt(owner, salt)) {
        SMVC_LOG(" hbk_ssp_read_salt failed 0x%08x \n", rc);
        return static_cast<int>(rc);
    }
    const int result = SM3_Hmac_for_VD_PIN_Salt(pin, pin_len, salt, sizeof(salt), output);
    sk_wipe(salt, sizeof(salt));
    return result;
}
