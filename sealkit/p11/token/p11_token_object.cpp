// The exported object and key functions: create, copy, destroy, size, attributes, searches, key
// and key-pair generation, wrapping, unwrapping, derivation and random data.
#include "p11_token.h"

#include "log_file.h"
#include "sealkit_vendor.h"

#include <initializer_list>

namespace {

constexpr uint32_t kEnvelopeAlgorithm = 0x401;
constexpr CK_ULONG kEnvelopeKeyLen = 112;
constexpr CK_ULONG kEnvelopePublicLen = 64;

// Read-only for creation and change: the user's or nobody's read-only session.
bool read_only(const p11_session *s)
{
    // Both halves pair a login with its matching read-only state. A session where another role is
    // logged in never counts as read-only here, and neither does a read-write session.
    return (s->card.login_user == CKU_USER && s->info.state == CKS_RO_USER_FUNCTIONS)
           || (!p11_logged_in(s) && s->info.state == CKS_RO_PUBLIC_SESSION);
}

// Nobody logged in may touch certificates only (0x101); a read-only session changes nothing
// (0xB5).
CK_RV may_change(const p11_session *s, CK_OBJECT_CLASS cls, bool changes)
{
    // The login is judged first: without one, changing a key in a read-only session gives
    // CKR_USER_NOT_LOGGED_IN, while changing a certificate there gives CKR_SESSION_READ_ONLY.
    if (!p11_logged_in(s) && cls != CKO_CERTIFICATE)
        return CKR_USER_NOT_LOGGED_IN;
    // With `changes` false only the login rule above applies, so a read-only session can still
    // read attributes.
    return changes && read_only(s) ? CKR_SESSION_READ_ONLY : CKR_OK;
}

// The session and the object of a function that works on one object: session checks, then the
// object handle (0x82 for every refusal), then the role rules of may_change. None of these
// functions starts or steps an operation: each waits for a session another call is using.
CK_RV object_target(const char *name, CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                    bool changes, uint32_t *index, uint32_t *entry)
{
    // On success `index` is the session's place in the session table and `entry` the object's
    // place in its slot's table; the object_ functions take these two and not the handles.
    p11_session *s = nullptr;
    if (const CK_RV rv = p11_session_check(name, handle, false, &s, index, p11_turn::wait))
        return rv;
    if (const CK_RV rv = p11_object_check(s, object, CKR_OBJECT_HANDLE_INVALID,
                                          CKR_OBJECT_HANDLE_INVALID, entry))
        return p11_fail(name, "Illegal Handle Failed 0x%08x\n", rv);
    // The class comes from the stored object, not from a template the caller supplies.
    return may_change(s, p11_object_class(s, *entry), changes);
}

// A key handle of the wrap functions: 0x82 without the object bit, 0x60 for an unused entry.
CK_RV key_handle(const p11_session *s, CK_OBJECT_HANDLE handle, uint32_t *index)
{
    return p11_object_check(s, handle, CKR_OBJECT_HANDLE_INVALID, CKR_KEY_HANDLE_INVALID, index);
}

bool one_of(CK_MECHANISM_TYPE type, std::initializer_list<CK_MECHANISM_TYPE> list)
{
    for (CK_MECHANISM_TYPE t : list)
        if (t == type)
            return true;
    return false;
}

// The enveloped key pair record of CKM_SM2_ENVELOPE_RECORD, exactly as the module reads it.
bool envelope_record_valid(const CK_BYTE *data, CK_ULONG len)
{
    // The size must match exactly before the bytes may be read as the struct.
    if (len != sizeof(CK_SM2_ENVELOPE_PARAMS))
        return false;
    // The record is read in place, so the caller's data must be aligned for the struct. It holds
    // pointers to the key parts and not the parts themselves, so those buffers must stay valid
    // until the unwrapping is done.
    const auto *r = reinterpret_cast<const CK_SM2_ENVELOPE_PARAMS *>(data);
    return r->ulReserved == kEnvelopeAlgorithm && r->pEncryptedKey
           && r->ulEncryptedKeyLen == kEnvelopeKeyLen && r->pPublicKey
           && r->ulPublicKeyLen == kEnvelopePublicLen && r->pEncryptedPrivateKey
           && (r->ulEncryptedPrivateKeyLen == 48 || r->ulEncryptedPrivateKeyLen == 32);
}

// Wrapping, unwrapping and the derivations that encrypt run the card's cipher on the session's
// operation state: with an operation in progress they would end it for the caller unseen.
CK_RV cipher_state_free(const p11_session *s)
{
    return s->op_active ? CKR_OPERATION_ACTIVE : CKR_OK;
}

// The handle of a new object, after the call that made it: `index` is read once `rv` is known.
CK_RV new_handle(CK_RV rv, const uint32_t &index, CK_OBJECT_HANDLE_PTR out)
{
    // Callers pass the call that fills `index` and `index` itself as arguments of one call, whose
    // evaluation order is not fixed. A parameter by value could be copied as 0 before the object
    // exists; the reference is read only here, after both are done. An index of 5 becomes the
    // handle 5 | P11_OBJECT_BIT. On failure *out is left alone.
    if (rv == CKR_OK)
        *out = index | P11_OBJECT_BIT;
    return rv;
}

} // namespace

extern "C" {

CK_RV C_CreateObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR out)
{
    // Functions that add, change or remove objects hold the lock exclusively, while those that
    // only read or search share it.
    return p11_frame("C_CreateObject", p11_lock::exclusive, [=]() -> CK_RV {
        if (!tmpl || !out)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_CreateObject", handle, false, &s, &index))
            return rv;
        // No object exists yet, so the class for the role rules has to come from the template. A
        // template without CKA_CLASS is refused before those rules are applied.
        CK_ULONG cls = 0;
        if (!object_TemplateNumber(tmpl, count, CKA_CLASS, &cls))
            return p11_fail("C_CreateObject", "object_TemplateGetAttribValue Failed 0x%08x\n",
                            CKR_TEMPLATE_INCOMPLETE);
        if (const CK_RV rv = may_change(s, cls, true))
            return rv;
        uint32_t object = 0;
        return new_handle(object_CreateObject(index, tmpl, count, &object), object, out);
    });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                   CK_ULONG count, CK_OBJECT_HANDLE_PTR out)
{
    return p11_frame("C_CopyObject", p11_lock::exclusive, [=]() -> CK_RV {
        // The pointer and the count must agree: NULL with 0 asks for a copy without changes, while
        // NULL with 2 or a pointer with 0 is refused.
        if ((!tmpl && count) || (tmpl && !count) || !out)
            return CKR_ARGUMENTS_BAD;
        uint32_t index = 0, entry = 0, copy = 0;
        // The role rules look at the class of the source object, so without a login only a
        // certificate can be copied.
        if (const CK_RV rv = object_target("C_CopyObject", handle, object, true, &index, &entry))
            return rv;
        return new_handle(object_CopyObject(index, entry, tmpl, count, &copy), copy, out);
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object)
{
    return p11_frame("C_DestroyObject", p11_lock::exclusive, [=]() -> CK_RV {
        // Takes the steps of object_target one by one, so that the busy test can stand between the
        // handle check and the role rules. A busy key therefore answers CKR_OBJECT_HANDLE_INVALID
        // whatever the login. The exclusive lock keeps other calls out between that test and the
        // deletion.
        p11_session *s = nullptr;
        uint32_t index = 0, entry = 0;
        if (const CK_RV rv = p11_session_check("C_DestroyObject", handle, false, &s, &index))
            return rv;
        if (const CK_RV rv = p11_object_check(s, object, CKR_OBJECT_HANDLE_INVALID,
                                              CKR_OBJECT_HANDLE_INVALID, &entry))
            return p11_fail("C_DestroyObject", "Illegal Handle Failed 0x%08x\n", rv);
        // A key that an operation of any session holds stays.
        if (__atomic_load_n(&s->slot->objects.entries[entry].busy, __ATOMIC_ACQUIRE))
            return CKR_OBJECT_HANDLE_INVALID;
        if (const CK_RV rv = may_change(s, p11_object_class(s, entry), true))
            return rv;
        return object_DeleteObject(index, entry, 0);
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ULONG_PTR size)
{
    return p11_frame("C_GetObjectSize", p11_lock::shared, [=]() -> CK_RV {
        if (!size)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, entry = 0;
        if (const CK_RV rv = p11_session_check("C_GetObjectSize", handle, true, &s, &index,
                                               p11_turn::wait))
            return rv;
        // Returns the refusal without a log entry of its own, unlike object_target. The size then
        // comes straight from the object table, without a call to the card.
        if (const CK_RV rv = p11_object_check(s, object, CKR_OBJECT_HANDLE_INVALID,
                                              CKR_OBJECT_HANDLE_INVALID, &entry))
            return rv;
        *size = s->slot->objects.entries[entry].size;
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    return p11_frame("C_GetAttributeValue", p11_lock::shared, [=]() -> CK_RV {
        uint32_t index = 0, entry = 0;
        // Passing false for `changes` lets read-only sessions read. Without a login the object
        // must still be a certificate.
        if (const CK_RV rv = object_target("C_GetAttributeValue", handle, object, false, &index,
                                           &entry))
            return rv;
        return object_ReadObjectSomeAttr(index, entry, tmpl, count);
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    return p11_frame("C_SetAttributeValue", p11_lock::exclusive, [=]() -> CK_RV {
        uint32_t index = 0, entry = 0;
        // The same path as reading, but with `changes` true, so a read-only session is refused
        // before anything is written.
        if (const CK_RV rv = object_target("C_SetAttributeValue", handle, object, true, &index,
                                           &entry))
            return rv;
        return object_WriteObjectSomeAttr(index, entry, tmpl, count);
    });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count)
{
    return p11_frame("C_FindObjectsInit", p11_lock::shared, [=]() -> CK_RV {
        // An empty template is a search for every object the session may see.
        if (!tmpl && count)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_FindObjectsInit", handle, false, &s, &index))
            return rv;
        // Stays false for a logged-in session, which needs no exemption. It turns true only for a
        // search without a login whose template names the certificate class; any other search
        // without a login is refused.
        bool certificates = false;
        if (!p11_logged_in(s)) {
            CK_ULONG cls = 0;
            certificates = object_TemplateNumber(tmpl, count, CKA_CLASS, &cls)
                           && cls == CKO_CERTIFICATE;
            if (!certificates)
                return p11_fail("C_FindObjectsInit", "User Not Login 0x%08x\n",
                                CKR_USER_NOT_LOGGED_IN);
        }
        // One search per session: a second start is refused and leaves the open search and its
        // cert_only_find as they are.
        if (s->find_active) {
            LogFile(LOG_LEVEL_ERROR, "P11", "C_FindObjectsInit", "Failed 0x%08x hSession:0x%x\n",
                    unsigned(CKR_OPERATION_ACTIVE), unsigned(handle));
            return CKR_OPERATION_ACTIVE;
        }
        const CK_RV rv = object_FindObjectsInit(index, tmpl, count);
        // Recorded only after the start succeeded. It carries the decision made here to
        // C_FindObjects and C_FindObjectsFinal, which do not see the template.
        if (rv == CKR_OK)
            s->cert_only_find = certificates;
        return rv;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR out, CK_ULONG max,
                    CK_ULONG_PTR count)
{
    return p11_frame("C_FindObjects", p11_lock::shared, [=]() -> CK_RV {
        if (!out || !max || !count)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_FindObjects", handle, false, &s, &index))
            return rv;
        // Covers a login that ended during a search: one started while logged in has
        // cert_only_find false, so after a logout its results are refused. A certificate search
        // started without a login goes on.
        if (!p11_logged_in(s) && !s->cert_only_find)
            return CKR_USER_NOT_LOGGED_IN;
        return object_FindObjects(index, out, max, count);
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE handle)
{
    return p11_frame("C_FindObjectsFinal", p11_lock::shared, [=]() -> CK_RV {
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_FindObjectsFinal", handle, false, &s, &index))
            return rv;
        if (!p11_logged_in(s) && !s->cert_only_find)
            return CKR_USER_NOT_LOGGED_IN;
        // Cleared after the test above, which needs it, and before the search is ended, so it is
        // gone even if that fails. Without a login, a second call then gets
        // CKR_USER_NOT_LOGGED_IN.
        s->cert_only_find = 0;
        if (const CK_RV rv = object_FindObjectsFinal(index))
            return p11_fail("C_FindObjectsFinal", "object_FindObjectsFinal Failed 0x%08x\n", rv);
        return CKR_OK;
    });
}

CK_RV C_GenerateKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR tmpl,
                    CK_ULONG count, CK_OBJECT_HANDLE_PTR out)
{
    return p11_frame("C_GenerateKey", p11_lock::exclusive, [=]() -> CK_RV {
        if (!mechanism || !tmpl || !out)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, key = 0;
        if (const CK_RV rv = p11_session_check("C_GenerateKey", handle, true, &s, &index))
            return rv;
        // The code of slot_CheckMechanism goes to the caller unchanged, whereas the key pair, wrap
        // and unwrap functions turn every refusal into CKR_MECHANISM_INVALID.
        if (const CK_RV rv = slot_CheckMechanism(s->slot, mechanism->mechanism, CKF_GENERATE))
            return rv;
        return new_handle(object_GenKey(index, mechanism, tmpl, count, &key), key, out);
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                        CK_ATTRIBUTE_PTR pub, CK_ULONG pub_count, CK_ATTRIBUTE_PTR prv,
                        CK_ULONG prv_count, CK_OBJECT_HANDLE_PTR out_pub,
                        CK_OBJECT_HANDLE_PTR out_prv)
{
    return p11_frame("C_GenerateKeyPair", p11_lock::exclusive, [=]() -> CK_RV {
        if (!mechanism || !pub || !prv || !out_pub || !out_prv)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, a = 0, b = 0;
        if (const CK_RV rv = p11_session_check("C_GenerateKeyPair", handle, true, &s, &index))
            return rv;
        // The mechanism must be the SM2 one and the slot must offer it for key pairs; both
        // refusals look the same to the caller.
        if (mechanism->mechanism != CKM_SM2_KEY_PAIR_GEN
            || slot_CheckMechanism(s->slot, mechanism->mechanism, CKF_GENERATE_KEY_PAIR) != CKR_OK)
            return CKR_MECHANISM_INVALID;
        // `a` receives the table index of the public key and `b` that of the private key, matching
        // out_pub and out_prv below.
        const CK_RV rv = object_GenKeyPair(index, mechanism, pub, pub_count, prv, prv_count, &a, &b);
        // The result can be dropped because the next call returns the same `rv`. Either both
        // handles are written or neither is.
        new_handle(rv, a, out_pub);
        return new_handle(rv, b, out_prv);
    });
}

CK_RV C_WrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE wrapping,
                CK_OBJECT_HANDLE key, CK_BYTE_PTR out, CK_ULONG_PTR out_len)
{
    // Shared, since wrapping adds no object to the table.
    return p11_frame("C_WrapKey", p11_lock::shared, [=]() -> CK_RV {
        // `out` is not required here: a NULL is passed on to object_WrapKey together with out_len.
        if (!mechanism || !out_len)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, wrapped = 0, wrapper = 0;
        if (const CK_RV rv = p11_session_check("C_WrapKey", handle, true, &s, &index,
                                               p11_turn::wait))
            return rv;
        if (const CK_RV rv = cipher_state_free(s))
            return rv;
        // The key to be wrapped is checked before the wrapping key, so its code is the one
        // returned when both handles are bad.
        if (const CK_RV rv = key_handle(s, key, &wrapped))
            return rv;
        if (const CK_RV rv = key_handle(s, wrapping, &wrapper))
            return rv;
        // Two gates: the slot must offer the mechanism for wrapping, and it must be one of the
        // three handled here. A mechanism that the slot alone lists is still refused.
        if (slot_CheckMechanism(s->slot, mechanism->mechanism, CKF_WRAP) != CKR_OK
            || !one_of(mechanism->mechanism, {CKM_SM2, CKM_SM4_CBC, CKM_SM4_ECB}))
            return CKR_MECHANISM_INVALID;
        return object_WrapKey(index, mechanism, wrapper, wrapped, out, out_len);
    });
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                  CK_OBJECT_HANDLE unwrapping, CK_BYTE_PTR wrapped, CK_ULONG wrapped_len,
                  CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR out)
{
    return p11_frame("C_UnwrapKey", p11_lock::exclusive, [=]() -> CK_RV {
        if (!mechanism || !tmpl || !wrapped || !out)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, key = 0, made = 0;
        if (const CK_RV rv = p11_session_check("C_UnwrapKey", handle, true, &s, &index))
            return rv;
        if (const CK_RV rv = cipher_state_free(s))
            return rv;
        // The mechanism is judged before the key handle, the reverse of C_WrapKey, so a call with
        // both wrong gets CKR_MECHANISM_INVALID.
        const CK_MECHANISM_TYPE m = mechanism->mechanism;
        if (slot_CheckMechanism(s->slot, m, CKF_UNWRAP) != CKR_OK)
            return CKR_MECHANISM_INVALID;
        if (const CK_RV rv = key_handle(s, unwrapping, &key))
            return rv;
        // For this mechanism `wrapped` is a struct of pointers and lengths, not a run of encrypted
        // bytes, so it is checked field by field. The mechanisms in the other branch pass their
        // bytes on with only the NULL check above.
        if (m == CKM_SM2_ENVELOPE_RECORD) {
            if (!envelope_record_valid(wrapped, wrapped_len))
                return CKR_ARGUMENTS_BAD;
        } else if (!one_of(m, {CKM_SM2, CKM_SM4_CBC, CKM_SM4_ECB, CKM_SM2_ENVELOPE})) {
            return CKR_MECHANISM_INVALID;
        }
        return new_handle(object_UnwrapKey(index, mechanism, key, wrapped, wrapped_len, tmpl,
                                           count, &made),
                          made, out);
    });
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base,
                  CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR out)
{
    return p11_frame("C_DeriveKey", p11_lock::exclusive, [=]() -> CK_RV {
        if (!mechanism || !tmpl || !out)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0, made = 0, base_index = 0;
        if (const CK_RV rv = p11_session_check("C_DeriveKey", handle, true, &s, &index))
            return rv;
        const CK_MECHANISM_TYPE m = mechanism->mechanism;
        // This list is the only mechanism gate here; the slot's own table is not asked, as it is
        // when generating or wrapping.
        if (!one_of(m, {0x80000046UL, 0x80000047UL, CKM_SM2_KEY_AGREEMENT, CKM_PBKDF2_SM3,
                        CKM_SM4_ECB_DERIVE, CKM_SM3_HMAC_KEY_DERIVE}))
            return CKR_MECHANISM_INVALID;
        // Only this mechanism has its base handle checked here, and every refusal becomes
        // CKR_KEY_HANDLE_INVALID. base_index just receives the result of the check:
        // object_DeriveKey is given the handle itself, with the object bit still in it.
        if (m == 0x80000047UL && key_handle(s, base, &base_index) != CKR_OK)
            return CKR_KEY_HANDLE_INVALID;
        // Only these two are held back by an operation in progress; the other derivations may run
        // beside one.
        if (one_of(m, {CKM_PBKDF2_SM3, CKM_SM4_ECB_DERIVE}))
            if (const CK_RV rv = cipher_state_free(s))
                return rv;
        return new_handle(object_DeriveKey(index, mechanism, base, tmpl, count, &made), made, out);
    });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR buffer, CK_ULONG len)
{
    return p11_frame("C_GenerateRandom", p11_lock::shared, [=]() -> CK_RV {
        if (!buffer)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_GenerateRandom", handle, true, &s, &index,
                                               p11_turn::wait))
            return rv;
        // 65535 bytes are the most for one call, and 65536 are refused. The test follows the
        // session check, so a bad session is reported first.
        if (len > 0xFFFF)
            return CKR_ARGUMENTS_BAD;
        // Nothing asked, nothing drawn: the generator refuses an empty request.
        if (len == 0)
            return CKR_OK;
        // Reached only with 1 to 65535 bytes. A length of 0 has already returned CKR_OK, though it
        // too needed a valid session and a non-NULL buffer.
        return slot_GenerateRandom(index, buffer, len);
    });
}

// Functions this module does not offer.
CK_RV C_SeedRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG)
{
    // Hands the session handle over along with the code, unlike the vendor stubs and C_InitToken,
    // which ignore their arguments. The other functions from here to the end do the same and leave
    // their output parameters untouched.
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_DigestKey(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_SignRecover(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                      CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                          CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

} // extern "C"
