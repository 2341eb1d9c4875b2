// The frame every exported C_ function of sealkit shares: the initialised flag, the one module
// lock (shared for reads and cryptographic steps, exclusive for changes of slots, sessions,
// logins and objects), the checks of session and object handles, and the catch that keeps any
// exception inside the module.
//
// Threads: any caller thread. The lock is not recursive: no C_ function calls another locked
// one. Calls on different sessions run in parallel. On a session that another thread's call is
// still using, a call that starts or steps an operation (the encrypt, decrypt, digest, sign,
// verify and find functions) is refused with CKR_OPERATION_ACTIVE and changes nothing; any other
// call waits until the session is free. A call that meets the module being initialised or
// finalised by another thread runs before or after that, never during it. Results are CK_RV
// values; failures are logged under "P11" with the function's name and never with a PIN.
#pragma once

#include "p11_object.h"
#include "p11x_crypt.h"

// Module and vendor results beside the standard CKR_ values.
constexpr CK_RV CKR_VENDOR_NOT_INITIALIZED = 0xA0006000UL;
constexpr CK_RV CKR_VENDOR_LOGOUT_FAILED = 0x8000010AUL;

enum class p11_lock { none, shared, exclusive };

// Whether C_Initialize succeeded and no C_Finalize followed.
bool p11_initialised();

// The frame's entry: 0xA0006000 when not initialised, 0x190 without a module context, 0x30 when
// the lock cannot be taken. The exit leaves the lock (0x30 in place of `rv` when that fails) and
// logs a failure.
CK_RV p11_enter(const char *name, p11_lock mode);
CK_RV p11_leave(const char *name, p11_lock mode, CK_RV rv);

// Runs `body` as the exported function `name` under the module lock in `mode`. An exception
// leaving `body` is reported as CKR_HOST_MEMORY.
template <typename Body>
CK_RV p11_frame(const char *name, p11_lock mode, Body body) noexcept
{
    CK_RV rv = p11_enter(name, mode);
    if (rv != CKR_OK)
        return rv;
    try {
        rv = body();
    } catch (...) {
        rv = CKR_HOST_MEMORY;
    }
    return p11_leave(name, mode, rv);
}

// What a call does when another thread's call is using its session: an operation's init or
// step is refused with CKR_OPERATION_ACTIVE, any other call waits its turn.
enum class p11_turn { refuse, wait };

// The common session checks in their order: 0x07 without the session bit, 0xB3 for an index
// above 1023, 0xB0 for a record not open, and with `login` 0x101 when nobody is logged in. The
// session is the calling thread's until its function leaves the module lock.
CK_RV p11_session_check(const char *name, CK_SESSION_HANDLE handle, bool login, p11_session **s,
                        uint32_t *index, p11_turn turn = p11_turn::refuse);
bool p11_logged_in(const p11_session *s);
// An object handle of the session's slot: `form` without the object bit, `entry` for an index
// above 4095 or an entry not in use.
CK_RV p11_object_check(const p11_session *s, CK_OBJECT_HANDLE handle, CK_RV form, CK_RV entry,
                       uint32_t *index);
// The class an entry records (SMVC_NO_CLASS when none).
CK_OBJECT_CLASS p11_object_class(const p11_session *s, uint32_t index);

// The answer of a function this module does not offer: 0xA0006000 when not initialised, `answer`
// for a handle with the session bit, 0x07 otherwise.
CK_RV p11_unsupported_for(CK_SESSION_HANDLE handle, CK_RV answer);

// Logs `text` (a format holding one 0x%08x) with `rv` under the function `name`; returns `rv`.
CK_RV p11_fail(const char *name, const char *text, CK_RV rv);

// What C_Finalize frees (the context with its sessions and cards, then the module lock), for the
// library's unload: a host that unloads the module without C_Finalize loses nothing.
void p11_release_all();

// Ends a session's record with its login: the card's logout when it is the slot's last session
// with a login, then the record freed and, after the last session, the card unloaded.
CK_RV p11_close_session(uint32_t index);

// Ends the session's operation: its key's busy mark released, the active flag cleared and the
// slot layer's operation state cleaned.
void p11_end_operation(p11_session *s);

// C_EncryptUpdate_Extend's step: the first 16 bytes of `data` are the IV of this step only.
CK_RV p11_encrypt_update_with_iv(CK_SESSION_HANDLE handle, const CK_BYTE *data, CK_ULONG len,
                                 CK_BYTE *out, CK_ULONG *out_len);
