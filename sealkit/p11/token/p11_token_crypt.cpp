// The exported cryptographic functions: init, single-part, update and final steps of
// encryption, decryption, digests, signatures and verification, each forwarded to the slot
// layer's step on the session's operation buffer.
#include "p11_token.h"

#include "log_file.h"
#include "sealkit_vendor.h"

#include <cstring>

namespace {

constexpr CK_ULONG kStepMax = 0x8000;
constexpr CK_ULONG kSignInput = 32;
constexpr CK_ULONG kSignature = 64;
constexpr CK_ULONG kSm2Overhead = 96;
constexpr CK_ULONG kBlockSlack = 16;

using key_init_fn = CK_RV (*)(uint32_t, const CK_MECHANISM *, int32_t);

// Marks the operation's key busy (a count: sessions may share one key) and the session active.
void begin_operation(p11_session *s, int32_t key)
{
    s->op_active = 1;
    if (key >= 0 && key < int32_t(SMVC_OBJECT_COUNT)) {
        __atomic_add_fetch(&s->slot->objects.entries[key].busy, 1, __ATOMIC_ACQ_REL);
        s->busy_key = uint32_t(key) + 1;
    }
}

// The key of an init: the handle's used entry (0x82 for the form, 0x60 for the entry).
CK_RV init_key(const p11_session *s, CK_OBJECT_HANDLE key, uint32_t *index)
{
    return p11_object_check(s, key, CKR_OBJECT_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID, index);
}

// The session of an init: index and open, no operation running (0x90), then `login`.
CK_RV init_session(const char *name, CK_SESSION_HANDLE handle, p11_session **s, uint32_t *index)
{
    if (const CK_RV rv = p11_session_check(name, handle, false, s, index))
        return rv;
    return (*s)->op_active ? CKR_OPERATION_ACTIVE : CKR_OK;
}

// Records the operation in the session when the slot layer's init succeeds, or clears it.
CK_RV run_init(const char *name, p11_session *s, uint32_t index, const CK_MECHANISM *m,
               int32_t key, key_init_fn init)
{
    const CK_RV rv = init(index, m, key);
    if (rv != CKR_OK) {
        slot_CleanOperation(s);
        s->op_active = 0;
        return p11_fail(name, "Failed 0x%08x\n", rv);
    }
    begin_operation(s, key);
    return CKR_OK;
}

// The frame of the key inits of encryption, decryption, signatures and verification.
CK_RV key_init(const char *name, CK_SESSION_HANDLE handle, const CK_MECHANISM *m,
               CK_OBJECT_HANDLE key, CK_FLAGS purpose, key_init_fn init)
{
    if (!m)
        return CKR_ARGUMENTS_BAD;
    p11_session *s = nullptr;
    uint32_t index = 0, entry = 0;
    if (const CK_RV rv = init_session(name, handle, &s, &index))
        return rv;
    if (const CK_RV rv = init_key(s, key, &entry))
        return rv;
    if (!p11_logged_in(s))
        return p11_fail(name, "User Not Login 0x%08x\n", CKR_USER_NOT_LOGGED_IN);
    if (const CK_RV rv = slot_CheckMechanism(s->slot, m->mechanism, purpose))
        return rv;
    return run_init(name, s, index, m, int32_t(entry), init);
}

// The session of a step: the common checks with login, and an operation in progress (0x91).
CK_RV step_session(const char *name, CK_SESSION_HANDLE handle, p11_session **s, uint32_t *index)
{
    if (const CK_RV rv = p11_session_check(name, handle, true, s, index))
        return rv;
    return (*s)->op_active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

// Ends the operation after its last step, except after a call that only asked for the length.
CK_RV after_last_step(const char *name, p11_session *s, CK_RV rv, const void *out)
{
    if (out || rv != CKR_OK)
        p11_end_operation(s);
    if (rv != CKR_OK)
        p11_fail(name, "Failed 0x%08x\n", rv);
    return rv;
}

bool is_sm2(const p11_session *s)
{
    return s->card.mechanism.type == CKM_SM2;
}

using single_fn = CK_RV (*)(uint32_t, const uint8_t *, CK_ULONG, uint8_t *, CK_ULONG *);
using update_fn = CK_RV (*)(uint32_t, const uint8_t *, CK_ULONG);
using final_fn = CK_RV (*)(uint32_t, uint8_t *, CK_ULONG *);

// A refusal of the arguments of a single-part step, which ends the operation like any other
// result of that step.
CK_RV refuse_step(const char *name, p11_session *s, CK_RV rv)
{
    return after_last_step(name, s, rv, nullptr);
}

// A single-part encryption or decryption: a NULL output reports the length and keeps the
// operation; any other call ends it, a refused one too.
CK_RV cipher_single(const char *name, CK_SESSION_HANDLE handle, const CK_BYTE *in, CK_ULONG len,
                    CK_BYTE *out, CK_ULONG *out_len, bool encrypt, single_fn step)
{
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = step_session(name, handle, &s, &index))
        return rv;
    if (!in || !len || !out_len)
        return refuse_step(name, s, CKR_ARGUMENTS_BAD);
    if (len > kStepMax)
        return refuse_step(name, s, CKR_DATA_LEN_RANGE);
    if (!out) {
        *out_len = len + (encrypt && is_sm2(s) ? kSm2Overhead : 0);
        return CKR_OK;
    }
    return after_last_step(name, s, step(index, in, len, out, out_len), out);
}

CK_RV cipher_update(const char *name, CK_SESSION_HANDLE handle, const CK_BYTE *in, CK_ULONG len,
                    CK_BYTE *out, CK_ULONG *out_len, single_fn step)
{
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = step_session(name, handle, &s, &index))
        return rv;
    if (!in || !len || !out_len)
        return CKR_ARGUMENTS_BAD;
    if (len > kStepMax)
        return CKR_DATA_LEN_RANGE;
    if (!out) {
        *out_len = len + kBlockSlack;
        return CKR_OK;
    }
    const CK_RV rv = step(index, in, len, out, out_len);
    return rv == CKR_OK ? rv : p11_fail(name, "Failed 0x%08x\n", rv);
}

// A single-part digest or signature: `exact` is the one input length accepted (0: any). A NULL
// output reports the length and keeps the result; any other call ends the operation, a call
// with missing arguments too. A signature's input of the wrong length is refused before the
// step and keeps the operation, so the caller can sign the right digest next.
CK_RV digest_single(const char *name, CK_SESSION_HANDLE handle, const CK_BYTE *in, CK_ULONG len,
                    CK_BYTE *out, CK_ULONG *out_len, CK_ULONG exact, single_fn step)
{
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = step_session(name, handle, &s, &index))
        return rv;
    if (!in || !len || !out_len)
        return refuse_step(name, s, CKR_ARGUMENTS_BAD);
    if (exact && len != exact)
        return CKR_DATA_LEN_RANGE;
    return after_last_step(name, s, step(index, in, len, out, out_len), out);
}

// The final step runs also for a NULL output, which keeps its result for the next call.
CK_RV last_step(const char *name, CK_SESSION_HANDLE handle, CK_BYTE *out, CK_ULONG *out_len,
                final_fn step)
{
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = step_session(name, handle, &s, &index))
        return rv;
    if (!out_len)
        return CKR_ARGUMENTS_BAD;
    return after_last_step(name, s, step(index, out, out_len), out);
}

CK_RV plain_update(const char *name, CK_SESSION_HANDLE handle, const CK_BYTE *in, CK_ULONG len,
                   update_fn step)
{
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = step_session(name, handle, &s, &index))
        return rv;
    if (!in || !len)
        return CKR_ARGUMENTS_BAD;
    const CK_RV rv = step(index, in, len);
    return rv == CKR_OK ? rv : p11_fail(name, "Failed 0x%08x\n", rv);
}

// The key a digest mechanism names in its parameter (its first word), or -1 for SM3.
CK_RV digest_key(const p11_session *s, const CK_MECHANISM *m, int32_t *key)
{
    CK_ULONG need = 0;
    switch (m->mechanism) {
    case CKM_SM3_HMAC:
        need = sizeof(CK_SM3_HMAC_PARAMS);
        break;
    case CKM_SM4_MAC:
        need = sizeof(CK_SM4_MAC_PARAMS);
        break;
    case CKM_SM3_SM2_PRET:
        need = sizeof(CK_SM2_PRET_PARAMS);
        break;
    default:
        *key = -1;
        return CKR_OK;
    }
    if (!m->pParameter)
        return p11_fail("C_DigestInit", "Mechanism Parameter Bad 0x%08x\n", CKR_ARGUMENTS_BAD);
    if (m->ulParameterLen != need)
        return p11_fail("C_DigestInit", "Session Active Mech ParameterLen Bad 0x%08x\n",
                        CKR_ARGUMENTS_BAD);
    const CK_OBJECT_HANDLE handle = *static_cast<const CK_OBJECT_HANDLE *>(m->pParameter);
    const CK_OBJECT_HANDLE i = handle & ~P11_OBJECT_BIT;
    if (i >= SMVC_OBJECT_COUNT || !smvc_entry_used(s->slot->objects.entries[i]))
        return CKR_KEY_HANDLE_INVALID;
    *key = int32_t(i);
    return CKR_OK;
}

} // namespace

void p11_end_operation(p11_session *s)
{
    if (s->busy_key)
        __atomic_sub_fetch(&s->slot->objects.entries[s->busy_key - 1].busy, 1, __ATOMIC_ACQ_REL);
    s->busy_key = 0;
    s->op_active = 0;
    slot_CleanOperation(s);
}

extern "C" {

CK_RV C_EncryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key)
{
    return p11_frame("C_EncryptInit", p11_lock::shared, [=] {
        return key_init("C_EncryptInit", handle, m, key, CKF_ENCRYPT, slot_EncryptInit);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key)
{
    return p11_frame("C_DecryptInit", p11_lock::shared, [=] {
        return key_init("C_DecryptInit", handle, m, key, CKF_DECRYPT, slot_DecryptInit);
    });
}

CK_RV C_SignInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key)
{
    return p11_frame("C_SignInit", p11_lock::shared, [=] {
        return key_init("C_SignInit", handle, m, key, CKF_SIGN, slot_SignInit);
    });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE key)
{
    return p11_frame("C_VerifyInit", p11_lock::shared, [=] {
        return key_init("C_VerifyInit", handle, m, key, CKF_VERIFY, slot_VerifyInit);
    });
}

CK_RV C_DigestInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR m)
{
    return p11_frame("C_DigestInit", p11_lock::shared, [=]() -> CK_RV {
        if (!m)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = init_session("C_DigestInit", handle, &s, &index))
            return rv;
        if (!p11_logged_in(s))
            return p11_fail("C_DigestInit", "User Not Login 0x%08x\n", CKR_USER_NOT_LOGGED_IN);
        if (const CK_RV rv = slot_CheckMechanism(s->slot, m->mechanism, CKF_DIGEST))
            return rv;
        int32_t key = -1;
        if (const CK_RV rv = digest_key(s, m, &key))
            return rv;
        return run_init("C_DigestInit", s, index, m, key, slot_DigestInit);
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
                CK_ULONG_PTR out_len)
{
    return p11_frame("C_Encrypt", p11_lock::shared, [=] {
        return cipher_single("C_Encrypt", handle, in, len, out, out_len, true, slot_Encrypt);
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
                CK_ULONG_PTR out_len)
{
    return p11_frame("C_Decrypt", p11_lock::shared, [=] {
        return cipher_single("C_Decrypt", handle, in, len, out, out_len, false, slot_Decrypt);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
                      CK_ULONG_PTR out_len)
{
    return p11_frame("C_EncryptUpdate", p11_lock::shared, [=] {
        return cipher_update("C_EncryptUpdate", handle, in, len, out, out_len,
                             slot_EncryptUpdate);
    });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
                      CK_ULONG_PTR out_len)
{
    return p11_frame("C_DecryptUpdate", p11_lock::shared, [=] {
        return cipher_update("C_DecryptUpdate", handle, in, len, out, out_len,
                             slot_DecryptUpdate);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    return p11_frame("C_EncryptFinal", p11_lock::shared, [=] {
        return last_step("C_EncryptFinal", handle, out, out_len, slot_EncryptFinal);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    return p11_frame("C_DecryptFinal", p11_lock::shared, [=] {
        return last_step("C_DecryptFinal", handle, out, out_len, slot_DecryptFinal);
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
               CK_ULONG_PTR out_len)
{
    return p11_frame("C_Digest", p11_lock::shared, [=] {
        return digest_single("C_Digest", handle, in, len, out, out_len, 0, slot_Digest);
    });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len)
{
    return p11_frame("C_DigestUpdate", p11_lock::shared, [=] {
        return plain_update("C_DigestUpdate", handle, in, len, slot_DigestUpdate);
    });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    return p11_frame("C_DigestFinal", p11_lock::shared, [=] {
        return last_step("C_DigestFinal", handle, out, out_len, slot_DigestFinal);
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR out,
             CK_ULONG_PTR out_len)
{
    return p11_frame("C_Sign", p11_lock::shared, [=] {
        return digest_single("C_Sign", handle, in, len, out, out_len, kSignInput, slot_Sign);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len)
{
    return p11_frame("C_SignUpdate", p11_lock::shared, [=] {
        return plain_update("C_SignUpdate", handle, in, len, slot_SignUpdate);
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    return p11_frame("C_SignFinal", p11_lock::shared, [=] {
        return last_step("C_SignFinal", handle, out, out_len, slot_SignFinal);
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len, CK_BYTE_PTR sig,
               CK_ULONG sig_len)
{
    return p11_frame("C_Verify", p11_lock::shared, [=]() -> CK_RV {
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = step_session("C_Verify", handle, &s, &index))
            return rv;
        if (!in || !len || !sig || !sig_len)
            return refuse_step("C_Verify", s, CKR_ARGUMENTS_BAD);
        if (sig_len != kSignature)
            return refuse_step("C_Verify", s, CKR_DATA_LEN_RANGE);
        return after_last_step("C_Verify", s, slot_Verify(index, in, len, sig, sig_len), sig);
    });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR in, CK_ULONG len)
{
    return p11_frame("C_VerifyUpdate", p11_lock::shared, [=] {
        return plain_update("C_VerifyUpdate", handle, in, len, slot_VerifyUpdate);
    });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR sig, CK_ULONG sig_len)
{
    return p11_frame("C_VerifyFinal", p11_lock::shared, [=]() -> CK_RV {
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = step_session("C_VerifyFinal", handle, &s, &index))
            return rv;
        if (!sig || !sig_len)
            return CKR_ARGUMENTS_BAD;
        if (sig_len != kSignature)
            return CKR_DATA_LEN_RANGE;
        return after_last_step("C_VerifyFinal", s, slot_VerifyFinal(index, sig, sig_len), sig);
    });
}

} // extern "C"

CK_RV p11_encrypt_update_with_iv(CK_SESSION_HANDLE handle, const CK_BYTE *data, CK_ULONG len,
                                 CK_BYTE *out, CK_ULONG *out_len)
{
    if (!data || !out || !out_len)
        return CKR_ARGUMENTS_BAD;
    p11_session *s = nullptr;
    uint32_t index = 0;
    if (const CK_RV rv = p11_session_check("C_EncryptUpdate_Extend", handle, true, &s, &index))
        return rv;
    if (len < kBlockSlack)
        return CKR_ARGUMENTS_BAD;
    if (!s->op_active)
        return CKR_OPERATION_NOT_INITIALIZED;
    // The step's IV is a copy of the module's own; the caller's parameter of the init stays.
    CK_BYTE iv[kBlockSlack];
    std::memcpy(iv, data, sizeof(iv));
    s->card.mechanism.param = iv;
    s->card.mechanism.param_len = 0;
    if (s->card.sm4) {
        std::memcpy(s->card.sm4->chain, iv, sizeof(iv));
        s->card.sm4->partial = 0;
    }
    const CK_RV rv = slot_EncryptUpdate(index, data + kBlockSlack, len - kBlockSlack, out,
                                        out_len);
    s->card.mechanism.param = nullptr;
    s->card.mechanism.param_len = 0;
    if (rv != CKR_OK) {
        p11_end_operation(s);
        return p11_fail("C_EncryptUpdate_Extend", "slot_EncryptUpdate Failed 0x%08x\n", rv);
    }
    LogFile(LOG_LEVEL_INFO, "P11", "C_EncryptUpdate_Extend", "Success\n");
    return CKR_OK;
}
