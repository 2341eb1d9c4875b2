/*
 * Runs the cipher, digest, MAC, signature and verification steps of a session on the loaded card.
 * smvc_compute_crypt_init stores the mode in the session and prepares its context through start;
 * smvc_compute_crypt then picks a handler by the session's direction, and the handler picks the
 * algorithm by the stored mode. The init does not store the direction it is given, so
 * session->direction must be set before the first step. A failed step leads to an algorithm
 * self-test that decides the card status. Contexts live in the session: final steps release
 * several of them, and smvc_compute_crypt_unit releases the rest after an abort.
 */
#include "smvc_crypt.h"

#include "alg_self_test.h"
#include "card_status.h"
#include "log_file.h"
#include "sealkit_vendor.h"
#include "sm2.h"
#include "smvc_adapter.h"
#include "smvc_card_ops.h"
#include "smvc_codes.h"
#include "smvc_fpe.h"
#include "smvc_keys.h"
#include "smvc_objects.h"
#include "smvc_sm2.h"
#include "smvc_zuc.h"
#include "vlt_context.h"
#include "wipe.h"

#include <cstring>

#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

namespace {

// Serves both as the length of a finished MAC and as the block size that MAC input must be a
// multiple of.
constexpr uint32_t kMacLen = 16;

bool has_data(const smvc_step &st)
{
    // Both are needed: a pointer with length 0 counts as no data, and so does a length without a
    // pointer.
    return st.in && st.in_len;
}

// ---- encryption and decryption ----------------------------------------------------------------

using cipher_fn = uint32_t (*)(smvc_session *, sc_pkcs15_object *, const smvc_step &, bool);
using release_fn = uint32_t (*)(smvc_session *);

uint32_t sm2_cipher(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, bool enc)
{
    return enc ? SM2_Encrypt_Smvc(s, smvc_loaded_card(), key, st.in, st.in_len, st.out, st.out_len)
               : SM2_Decrypt_Smvc(s, smvc_loaded_card(), key, st.in, st.in_len, st.out, st.out_len);
}

// Makes one cipher_fn from a pair of SM4 functions. The key object is ignored because SM4_Init
// received it when the operation started. The cast keeps a negative int result non-zero, which is
// all cipherData tests for.
template <int (*Enc)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *),
          int (*Dec)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *)>
uint32_t sm4_cipher(smvc_session *s, sc_pkcs15_object *, const smvc_step &st, bool enc)
{
    return static_cast<uint32_t>((enc ? Enc : Dec)(s, st.in, st.in_len, st.out, st.out_len));
}

// Like the SM4 steps, works from the session alone; ZUC_Init was given the key and IV at the
// start.
uint32_t zuc_cipher(smvc_session *s, sc_pkcs15_object *, const smvc_step &st, bool enc)
{
    return enc ? ZUC_Encrypt(s, st.in, st.in_len, st.out, st.out_len)
               : ZUC_Decrypt(s, st.in, st.in_len, st.out, st.out_len);
}

using fpe_fn = uint32_t (*)(smvc_session *, const uint8_t *, uint32_t, uint8_t *, uint32_t *,
                            const uint8_t *, const uint8_t *, uint32_t);

// The coordinate modes read the key at every step; the tweak is the mechanism parameter.
template <fpe_fn Enc, fpe_fn Dec>
uint32_t fpe_cipher(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, bool enc)
{
    uint8_t value[SMVC_SYM_KEY_LEN];
    // The -1 never reaches the caller: cipherData tests for non-zero and returns the row's own
    // encrypt or decrypt code instead.
    if (smvc_read_sym_key(__func__, smvc_loaded_card(), key, value) != 0)
        return static_cast<uint32_t>(-1);
    const uint32_t rc = (enc ? Enc : Dec)(s, st.in, st.in_len, st.out, st.out_len, value,
                                          st.param.data, st.param.len);
    // The result is held in rc so that the clear key on the stack is wiped whether the step
    // succeeded or failed.
    sk_wipe(value, sizeof(value));
    return rc;
}

// Gives SM4_Unit the release_fn signature. It returns 0 in every case, so the final step of an SM4
// row reports only the error of the step itself.
uint32_t release_sm4(smvc_session *s)
{
    SM4_Unit(s);
    return 0;
}

// Ties a mode to the function that runs its steps, the one that releases its context, and the
// codes reported when encrypting, decrypting or releasing fails.
struct cipher_row {
    uint8_t mode;
    cipher_fn run;
    release_fn release;
    uint32_t encrypt_error;
    uint32_t decrypt_error;
    uint32_t release_error;
};

// A new cipher mode needs a row here and must also lie in the ranges of mode_supported, or the
// init refuses it. Both OFB modes share one pair of functions and the same codes.
const cipher_row kCipherRows[] = {
    {SC_CIPHER_MODE_SM2, sm2_cipher, SM2_Unit, 0x04000013, 0x04000014, 0x04000011},
    {SC_CIPHER_MODE_SM4_OFB, sm4_cipher<SM4_Encrypt_OFB, SM4_Decrypt_OFB>, release_sm4,
     0x04000030, 0x04000031, 0x0400002B},
    {SC_CIPHER_MODE_SM4_OFB_2, sm4_cipher<SM4_Encrypt_OFB, SM4_Decrypt_OFB>, release_sm4,
     0x04000030, 0x04000031, 0x0400002B},
    {SC_CIPHER_MODE_ZUC, zuc_cipher, ZUC_Unit, 0x04000039, 0x0400003A, 0x04000038},
    {SC_CIPHER_MODE_SM4_CBC, sm4_cipher<SM4_Encrypt_CBC, SM4_Decrypt_CBC>, release_sm4,
     0x0400002C, 0x0400002D, 0x0400002B},
    {SC_CIPHER_MODE_SM4_ECB, sm4_cipher<SM4_Encrypt_ECB, SM4_Decrypt_ECB>, release_sm4,
     0x0400002E, 0x0400002F, 0x0400002B},
    {SC_CIPHER_MODE_FPE_LONGITUDE,
     fpe_cipher<SM4_Encrypt_FPE_FF3_1_Longitude, SM4_Decrypt_FPE_FF3_1_Longitude>, release_sm4,
     0x040000C4, 0x040000C5, 0x0400002B},
    {SC_CIPHER_MODE_FPE_LATITUDE,
     fpe_cipher<SM4_Encrypt_FPE_FF3_1_Latitude, SM4_Decrypt_FPE_FF3_1_Latitude>, release_sm4,
     0x040000C2, 0x040000C3, 0x0400002B},
    {SC_CIPHER_MODE_FPE_ELEVATION,
     fpe_cipher<SM4_Encrypt_FPE_FF3_1_elevation, SM4_Decrypt_FPE_FF3_1_elevation>, release_sm4,
     0x040000C6, 0x040000C7, 0x0400002B},
};

uint32_t mode_not_supported(const char *func, uint32_t mode)
{
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "cipher mode not support. mode:%d \n", mode);
    return SMVC_ERR_MODE;
}

uint32_t kind_not_supported(const char *func, uint32_t kind)
{
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "opt type not support. type:%d \n", kind);
    return SMVC_ERR_MODE;
}

// Common body of encryptData and decryptData; func is the caller's name, for the log. Only UPDATE
// and FINAL are accepted. A one-shot request gets SMVC_ERR_MODE before anything has run, so the
// context is still there afterwards.
uint32_t cipherData(const char *func, smvc_session *s, sc_pkcs15_object *key,
                    const smvc_step &st, uint32_t kind, bool enc)
{
    const cipher_row *row = nullptr;
    // The loop does not stop at a match, so of two rows with the same mode the later one would
    // win; keep one row per mode.
    for (const cipher_row &r : kCipherRows)
        if (r.mode == s->cipher_mode)
            row = &r;
    if (!row)
        return mode_not_supported(func, s->cipher_mode);
    if (kind != SMVC_STEP_UPDATE && kind != SMVC_STEP_FINAL)
        return kind_not_supported(func, kind);
    const uint32_t step_error = enc ? row->encrypt_error : row->decrypt_error;
    // An update never releases the context, even on failure; that is left to a final step or to
    // smvc_compute_crypt_unit.
    if (kind == SMVC_STEP_UPDATE) {
        if (row->run(s, key, st, enc) != 0) {
            LogFile(LOG_LEVEL_ERROR, "SMVC", func, "mode %d step failed.\n", s->cipher_mode);
            return step_error;
        }
        return 0;
    }
    uint32_t rc = 0;
    // Data given with the final step is processed as a last piece. Without data no cipher function
    // runs and the output length is set to 0, so a caller that sent everything by updates gets no
    // extra bytes.
    if (has_data(st)) {
        if (row->run(s, key, st, enc) != 0) {
            LogFile(LOG_LEVEL_ERROR, "SMVC", func, "mode %d final step failed.\n", s->cipher_mode);
            rc = step_error;
        }
    } else if (st.out_len) {
        *st.out_len = 0;
    }
    // The context goes with the final step, also when it failed.
    if (row->release(s) != 0 && rc == 0) {
        // Reached only when the step itself succeeded, so a step error is not hidden by a release
        // error: an SM2 encryption that fails with 0x04000013 returns that code even if SM2_Unit
        // fails too.
        LogFile(LOG_LEVEL_ERROR, "SMVC", func, "release failed.\n");
        rc = row->release_error;
    }
    return rc;
}

} // namespace

// Checks neither login nor key access; smvc_compute_crypt does that before it gets here. The
// session's cipher mode must already be set by the init.
uint32_t encryptData(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, uint32_t kind)
{
    return cipherData(__func__, s, key, st, kind, true);
}

uint32_t decryptData(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, uint32_t kind)
{
    return cipherData(__func__, s, key, st, kind, false);
}

namespace {

// ---- digests ------------------------------------------------------------------------------------

uint32_t fail(const char *func, const char *what, uint32_t code)
{
    // Hands the code back so that a handler can log and return it in one expression.
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "%s failed 0x%08x\n", what, code);
    return code;
}

uint32_t digest_sm3(smvc_session *s, const smvc_step &st, uint32_t kind)
{
    switch (kind) {
    case SMVC_STEP_UPDATE:
        return SM3_Process(s, st.in, st.in_len) == 0 ? 0 : fail(__func__, "SM3_Process", 0x04000023);
    case SMVC_STEP_FINAL:
        // Data given with the final step is digested first.
        if (has_data(st) && SM3_Process(s, st.in, st.in_len) != 0)
            return fail(__func__, "SM3_Process", 0x04000023);
        return SM3_Process_Final(s, st.out, st.out_len) == 0
                   ? 0
                   : fail(__func__, "SM3_Process_Final", 0x04000024);
    case SMVC_STEP_ONESHOT: {
        // The one-shot hash takes no session, so the context prepared by SM3_Init_smvc is not
        // used. It is released whether or not the hash succeeded, which is why rc is kept first.
        const int rc = SM3_Hash(st.in, st.in_len, st.out, st.out_len);
        SM3_Unit(s);
        return rc == 0 ? 0 : fail(__func__, "SM3_Hash", 0x04000022);
    }
    default:
        return kind_not_supported(__func__, kind);
    }
}

// Serves both HMAC modes, which differ only in where start takes the key from. There is no
// one-shot: such a request is refused as an unsupported kind.
uint32_t digest_hmac(smvc_session *s, const smvc_step &st, uint32_t kind)
{
    switch (kind) {
    case SMVC_STEP_UPDATE:
        return SM3_Hmac_Update(s, st.in, st.in_len) == 0
                   ? 0
                   : fail(__func__, "SM3_Hmac_Update", 0x04000027);
    case SMVC_STEP_FINAL:
        // Wider than has_data: only a step with neither pointer nor length skips the update. A
        // pointer with length 0, or a length without a pointer, is still passed to
        // SM3_Hmac_Update.
        if ((st.in || st.in_len) && SM3_Hmac_Update(s, st.in, st.in_len) != 0)
            return fail(__func__, "SM3_Hmac_Update", 0x04000027);
        return SM3_Hmac_Finish(s, st.out, st.out_len) == 0
                   ? 0
                   : fail(__func__, "SM3_Hmac_Finish", 0x04000028);
    default:
        return kind_not_supported(__func__, kind);
    }
}

// On input *out_len is the room in the output buffer; fewer than 16 bytes is refused, and so is a
// missing pointer.
bool mac_room(const smvc_step &st)
{
    return st.out && st.out_len && *st.out_len >= kMacLen;
}

// The MAC is kept in s->mac_result between steps: each piece of data is processed with it as the
// output, and the final step copies it out. An error return does not release the context.
uint32_t digest_mac(smvc_session *s, const smvc_step &st, uint32_t kind)
{
    switch (kind) {
    case SMVC_STEP_UPDATE:
        // Partial blocks are not buffered between steps, so each piece must consist of whole
        // blocks: 48 bytes pass, 20 are refused because 20 % 16 is 4.
        if (st.in_len % kMacLen != 0)
            return fail(__func__, "input length", SMVC_ERR_BUFFER_OVERFLOW);
        return SM4_Cmac_Process(s, st.in, st.in_len, s->mac_result) == 0
                   ? 0
                   : fail(__func__, "SM4_Cmac_Process", 0x04000034);
    case SMVC_STEP_FINAL:
        // The room is checked before the last data is processed, so a buffer that is too small
        // leaves mac_result and the context as they were.
        if (!mac_room(st))
            return fail(__func__, "output room", SMVC_ERR_BUFFER_OVERFLOW);
        if (has_data(st)) {
            if (st.in_len % kMacLen != 0)
                return fail(__func__, "input length", SMVC_ERR_BUFFER_OVERFLOW);
            if (SM4_Cmac_Process(s, st.in, st.in_len, s->mac_result) != 0)
                return fail(__func__, "SM4_Cmac_Process", 0x04000034);
        }
        std::memcpy(st.out, s->mac_result, kMacLen);
        *st.out_len = kMacLen;
        SM4_CMAC_Unit(s);
        return 0;
    case SMVC_STEP_ONESHOT:
        if (!mac_room(st) || st.in_len % kMacLen != 0)
            return fail(__func__, "lengths", SMVC_ERR_BUFFER_OVERFLOW);
        // Writes straight to the caller's buffer and not through mac_result, so the room has to be
        // checked beforehand.
        if (SM4_Cmac_Direct(s, st.in, st.in_len, st.out) != 0)
            return fail(__func__, "SM4_Cmac_Direct", 0x04000034);
        *st.out_len = kMacLen;
        SM4_CMAC_Unit(s);
        return 0;
    default:
        return kind_not_supported(__func__, kind);
    }
}

uint32_t digest_pret(smvc_session *s, const smvc_step &st, uint32_t kind)
{
    switch (kind) {
    case SMVC_STEP_UPDATE:
        return SM2_Pret_Process(s, st.in, st.in_len) == 0
                   ? 0
                   : fail(__func__, "SM2_Pret_Process", 0x040000AD);
    case SMVC_STEP_FINAL:
        if (has_data(st) && SM2_Pret_Process(s, st.in, st.in_len) != 0)
            return fail(__func__, "SM2_Pret_Process", 0x040000AD);
        return SM2_Pret_Process_Final(s, st.out, st.out_len) == 0
                   ? 0
                   : fail(__func__, "SM2_Pret_Process_Final", 0x040000AE);
    case SMVC_STEP_ONESHOT: {
        // The result is kept so that the pretreatment context is released on failure as well as on
        // success.
        const uint32_t rc = SM2_Pret(s, st.in, st.in_len, st.out, st.out_len);
        SM2_Pret_Unit(s);
        return rc == 0 ? 0 : fail(__func__, "SM2_Pret", 0x040000AC);
    }
    default:
        return kind_not_supported(__func__, kind);
    }
}

// The key object is not used here, since the keyed modes received theirs in start.
uint32_t digestData(smvc_session *s, sc_pkcs15_object *, const smvc_step &st, uint32_t kind)
{
    switch (s->cipher_mode) {
    case SC_CIPHER_MODE_SM3:
        return digest_sm3(s, st, kind);
    case SC_CIPHER_MODE_ZUC_HASH:
        SMVC_LOG(" SC_CIPHER_MODE_ZUC_HASH not support. \n");
        return SMVC_ERR_MODE;
    case SC_CIPHER_MODE_SM3_HMAC_PRESET:
    case SC_CIPHER_MODE_SM3_HMAC:
        return digest_hmac(s, st, kind);
    case SC_CIPHER_MODE_SM4_CMAC:
        return digest_mac(s, st, kind);
    case SC_CIPHER_MODE_SM2_PRET:
        return digest_pret(s, st, kind);
    default:
        return mode_not_supported(__func__, s->cipher_mode);
    }
}

// ---- signature and verification -----------------------------------------------------------

// Ends an SM2 operation: `rc` unless the release fails.
uint32_t end_sm2(smvc_session *s, uint32_t rc)
{
    // The reverse of cipherData: a failing release replaces the step's code. A signature that
    // failed with 0x04000016 is reported as 0x04000011 if SM2_Unit fails as well; the log still
    // shows both.
    if (SM2_Unit(s) != 0)
        return fail(__func__, "SM2_Unit", 0x04000011);
    return rc;
}

// Updates leave the SM2 context open; FINAL and ONESHOT end it through end_sm2 on success and on
// failure.
uint32_t signData(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, uint32_t kind)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    switch (kind) {
    case SMVC_STEP_UPDATE:
        return SM2_Sign_Update(s, card, key, st.in, st.in_len) == 0
                   ? 0
                   : fail(__func__, "SM2_Sign_Update", 0x0400001C);
    case SMVC_STEP_FINAL:
        // The final step does not look at st.in, so all data to be signed must have come through
        // updates.
        if (SM2_Sign_Final(s, card, key, st.out, st.out_len) != 0)
            return end_sm2(s, fail(__func__, "SM2_Sign_Final", 0x04000016));
        return end_sm2(s, 0);
    case SMVC_STEP_ONESHOT:
        if (SM2_Sign_Direct(s, card, key, st.in, st.in_len, st.out, st.out_len) != 0)
            return end_sm2(s, fail(__func__, "SM2_Sign_Direct", 0x04000016));
        return end_sm2(s, 0);
    default:
        return kind_not_supported(__func__, kind);
    }
}

// A signature the key refuses keeps its own code, so callers can tell it from a failing card.
uint32_t verify_result(const char *what, uint32_t rc, uint32_t failed)
{
    if (rc == 0)
        return 0;
    // In a final step 0x04000017 (signature refused) is returned unchanged, while any other
    // failure, such as 0x04000010, becomes 0x0400001A.
    return fail("verifyData", what, rc == SMVC_ERR_SM2_VERIFY ? rc : failed);
}

// Here st.out is an input: it holds the signature to check and *st.out_len its length. Nothing is
// written to it in this function.
uint32_t verifyData(smvc_session *s, sc_pkcs15_object *key, const smvc_step &st, uint32_t kind)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    // Read once up front; a missing length pointer is passed on as a signature of length 0.
    const uint32_t signature_len = st.out_len ? *st.out_len : 0;
    switch (kind) {
    case SMVC_STEP_UPDATE:
        return SM2_Verify_Update(s, card, key, st.in, st.in_len) == 0
                   ? 0
                   : fail(__func__, "SM2_Verify_Update", 0x04000019);
    case SMVC_STEP_FINAL:
        // Like signing, the final step ignores st.in; only the signature is taken from the step.
        return end_sm2(s, verify_result("SM2_Verify_Final",
                                        SM2_Verify_Final(s, card, key, st.out, signature_len),
                                        0x0400001A));
    case SMVC_STEP_ONESHOT:
        return end_sm2(s, verify_result("SM2_Verify_Direct",
                                        SM2_Verify_Direct(s, card, key, st.in, st.in_len, st.out,
                                                          signature_len),
                                        0x04000018));
    default:
        return kind_not_supported(__func__, kind);
    }
}

using step_fn = uint32_t (*)(smvc_session *, sc_pkcs15_object *, const smvc_step &, uint32_t);

step_fn step_of(uint32_t direction)
{
    // The table order must follow the direction constants, which have to run from SMVC_DIR_SIGN =
    // 1 without gaps: 1 gives steps[0], signData. A direction outside the range, such as 0, gives
    // NULL, which the caller must check.
    static const step_fn steps[] = {signData, verifyData, encryptData, decryptData, digestData};
    return direction >= SMVC_DIR_SIGN && direction <= SMVC_DIR_DIGEST ? steps[direction - 1]
                                                                       : nullptr;
}

// Tells which modes work without a key object. The preset HMAC is among them because its key
// arrives as plain bytes in hmac_key.
bool needs_key(uint32_t mode)
{
    return mode != SC_CIPHER_MODE_SM3 && mode != SC_CIPHER_MODE_ZUC_HASH
           && mode != SC_CIPHER_MODE_SM3_HMAC_PRESET;
}

// Two separate ranges. A mode inside them that start does not name is started as SM4, so widening
// a range also needs a look at the switch there.
bool mode_supported(uint32_t mode)
{
    return (mode >= SC_CIPHER_MODE_SM2 && mode <= SC_CIPHER_MODE_SM2_PRET)
           || (mode >= SC_CIPHER_MODE_FPE_LONGITUDE && mode <= SC_CIPHER_MODE_FPE_ELEVATION);
}

// SM4_Init is told the mode, so this one start serves ECB, CBC, OFB and the coordinate modes.
uint32_t start_sm4(smvc_session *s, sc_pkcs15_object *key, uint32_t mode, smvc_bytes iv)
{
    return SM4_Init(s, smvc_loaded_card(), key, iv.data, iv.len, mode) == 0
               ? 0
               : fail(__func__, "SM4_Init", 0x0400002A);
}

// The signer's ID of the pretreatment, from the session's mechanism parameter; the default ID
// when none is given. False for an ID too long to state (smvc_pret_id_fits).
bool pret_id(const smvc_session *s, smvc_bytes *id)
{
    // Must come before the cast to 32 bits below: ulUserIDLen is an unsigned long and may be
    // wider, and the limit checked here ensures that the cast loses nothing.
    if (!smvc_pret_id_fits(s->mechanism.param, s->mechanism.param_len))
        return false;
    const auto *p = static_cast<const CK_SM2_PRET_PARAMS *>(s->mechanism.param);
    // The default ID also stands in for a parameter shorter than the structure, a NULL ID pointer
    // and an ID of length 0. A given ID is not copied here; id points to the caller's bytes.
    if (!p || s->mechanism.param_len < sizeof(CK_SM2_PRET_PARAMS) || !p->pUserID || !p->ulUserIDLen)
        *id = {SMVC_SM2_DEFAULT_ID, sizeof(SMVC_SM2_DEFAULT_ID)};
    else
        *id = {p->pUserID, static_cast<uint32_t>(p->ulUserIDLen)};
    return true;
}

uint32_t start(smvc_session *s, sc_pkcs15_object *key, uint32_t mode, smvc_bytes hmac_key,
               smvc_bytes iv)
{
    sc_pkcs15_card *card = smvc_loaded_card();
    switch (mode) {
    // SM2 needs no preparation, because its steps are given the card and the key each time.
    case SC_CIPHER_MODE_SM2:
    case SC_CIPHER_MODE_ZUC_HASH:
        return 0;
    case SC_CIPHER_MODE_SM3:
        return SM3_Init_smvc(s) == 0 ? 0 : fail(__func__, "SM3_Init_smvc", 0x04000020);
    case SC_CIPHER_MODE_ZUC:
        return ZUC_Init(s, card, key, iv.data, iv.len) == 0 ? 0
                                                            : fail(__func__, "ZUC_Init", 0x04000037);
    case SC_CIPHER_MODE_SM3_HMAC_PRESET:
        return SM3_Hmac_Init_Preset(s, hmac_key.data, hmac_key.len) == 0
                   ? 0
                   : fail(__func__, "SM3_Hmac_Init_Preset", 0x04000026);
    case SC_CIPHER_MODE_SM3_HMAC:
        return SM3_Hmac_Init(s, card, key) == 0 ? 0 : fail(__func__, "SM3_Hmac_Init", 0x04000025);
    case SC_CIPHER_MODE_SM4_CMAC:
        // Cleared so that the MAC of an earlier operation in this session cannot be copied out as
        // the result of this one.
        std::memset(s->mac_result, 0, sizeof(s->mac_result));
        return SM4_CMAC_Init(s, card, key, iv.data, iv.len) == 0
                   ? 0
                   : fail(__func__, "SM4_CMAC_Init", 0x04000032);
    case SC_CIPHER_MODE_SM2_PRET: {
        smvc_bytes id {};
        if (!pret_id(s, &id)) {
            SM2_Pret_Unit(s);   // as a start that fails later: no earlier pretreatment goes on
            return fail(__func__, "pret_id", SMVC_ERR_SM2_USER_Z);
        }
        // Unlike the other modes, the code of SM2_Pret_Init is returned as it is and not replaced
        // by a fixed one.
        const uint32_t rc = SM2_Pret_Init(s, card, key, id.data, id.len);
        return rc == 0 ? 0 : fail(__func__, "SM2_Pret_Init", rc);
    }
    default:
        return start_sm4(s, key, mode, iv);
    }
}

// Puts the status back to `status` after a refused or failed step: 0, or 0x900000a.
uint32_t restore_status(uint32_t status)
{
    if (card_set_status(get_ssp_path(), status, 0) != 0) {
        SMVC_LOG("card_set_status failed 0x%08x\n", status);
        return CARD_ERR_CHANGE;
    }
    return 0;
}

} // namespace

bool smvc_pret_id_fits(const void *param, unsigned long param_len)
{
    // A missing or short parameter counts as fitting because pret_id then uses the default ID. An
    // ID of exactly ECC_MAX_ID_LENGTH still fits.
    if (!param || param_len < sizeof(CK_SM2_PRET_PARAMS))
        return true;
    return static_cast<const CK_SM2_PRET_PARAMS *>(param)->ulUserIDLen <= ECC_MAX_ID_LENGTH;
}

uint32_t smvc_compute_crypt_init(smvc_session *session, sc_pkcs15_object *key, uint32_t mode,
                                 uint32_t /*direction*/, smvc_bytes hmac_key, smvc_bytes iv)
{
    // The key test comes before the mode test, so an unsupported mode without a key gives
    // SMVC_ERR_NULL_POINTER and not SMVC_ERR_MODE.
    if (!session || !smvc_loaded_card() || (!key && needs_key(mode))) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (const uint32_t rc = smvc_require_user(__func__))
        return rc;
    if (!mode_supported(mode)) {
        SMVC_LOG("cipherMode not supported. cipherMode=%d: \n", mode);
        return SMVC_ERR_MODE;
    }
    // The cast keeps only the low 8 bits, so the mode must be checked first: 257 would otherwise
    // be stored as 1. The mode stays in the session even if start then fails.
    session->cipher_mode = static_cast<uint8_t>(mode);
    return start(session, key, mode, hmac_key, iv);
}

// Runs one step of the operation prepared by the init. Success returns at once and leaves the card
// status alone; a refused or failed step writes the status again, and if that write fails
// CARD_ERR_CHANGE replaces the original error.
uint32_t smvc_compute_crypt(smvc_session *session, sc_pkcs15_object *key, const smvc_step *step,
                            uint32_t kind)
{
    // Only a digest in a mode that needs no key may come without one. Signing, verification,
    // encryption and decryption need the key object whatever the mode.
    if (!session || !step || !smvc_loaded_card() || !vlt_ctx
        || (!key && (session->direction != SMVC_DIR_DIGEST || needs_key(session->cipher_mode)))) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Copied before the step runs, so that the same value can be written back after a failure.
    const uint32_t status = vlt_ctx->card_status;
    if (status != CARD_STATUS_WORK_USER_USER) {
        SMVC_LOG("status is not CARD_STATUS_WORK_USER_USER.\n");
        return CARD_ACTION_PROHIBITED;
    }
    // Digest steps are not checked for key access here, and their key may be NULL.
    if (session->direction != SMVC_DIR_DIGEST
        && !smvc_access_granted(session, key, SMVC_ACCESS_USE)) {
        SMVC_LOG("access mode not allow to crypt_init.\n");
        const uint32_t rc = restore_status(status);
        return rc ? rc : SMVC_ERR_ACCESS;
    }
    const step_fn run = step_of(session->direction);
    if (!run) {
        SMVC_LOG("cipher direction not support. direction:%d \n", session->direction);
        const uint32_t rc = restore_status(status);
        return rc ? rc : SMVC_ERR_MODE;
    }
    const uint32_t rc = run(session, key, *step, kind);
    if (rc == 0)
        return 0;
    SMVC_LOG("operate failed 0x%08x \n", rc);
    // Any failure gets here, including a refused signature or a bad input length. If the self-test
    // passes, the earlier status is written back; otherwise the card goes to the algorithm fault
    // status. Either way the caller gets the step's own code, for example 0x04000017 for a refused
    // signature.
    const uint32_t mask = alg_self_test(nullptr, 0);
    uint32_t next = status;
    if (mask != ALG_SELF_TEST_PASSED) {
        SMVC_LOG("alg_self_test failed 0x%08x\n", mask);
        next = CARD_STATUS_ERROR_ALG_FAULT;
    }
    if (card_set_status(get_ssp_path(), next, 0) != 0) {
        SMVC_LOG("card_set_status failed 0x%08x\n", next);
        return CARD_ERR_CHANGE;
    }
    return rc;
}

// Releases every kind of context whatever mode the session is in, so each release function must
// cope with a context that was never started. Their results are ignored, so one that fails does
// not keep the others from running.
uint32_t smvc_compute_crypt_unit(smvc_session *session)
{
    if (!session) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    SM2_Unit(session);
    SM2_Pret_Unit(session);
    // The whole array is wiped, not just the first sm2_input_len bytes, and the length is reset
    // with it so that the next operation does not continue with leftover input.
    sk_wipe(session->sm2_input, sizeof(session->sm2_input));
    session->sm2_input_len = 0;
    SM3_Unit(session);
    SM3_Hmac_Unit(session);
    SM4_Unit(session);
    ZUC_Unit(session);
    SM4_CMAC_Unit(session);
    return 0;
}
