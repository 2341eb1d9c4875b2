// The frame of the exported C_ functions and the general, slot, token, session and login
// functions.
#include "p11_token.h"

#include "export_guard.h"
#include "log_file.h"
#include "qv_rwlock.h"
#include "qv_version.h"
#include "wipe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#define P11_LOG_AS(name, ...) LogFile(LOG_LEVEL_ERROR, "P11", name, __VA_ARGS__)
#define P11_INFO_AS(name, ...) LogFile(LOG_LEVEL_INFO, "P11", name, __VA_ARGS__)

namespace {

std::atomic<bool> g_initialised {false};
// Made by the first C_Initialize and kept until the library is unloaded: a call may meet another
// thread's C_Finalize or C_Initialize at any point, and the lock it waits on must outlive both.
// Whether the module is initialised and has its context is decided under this lock.
std::atomic<qv_rwlock *> g_lock {nullptr};
// Serialises C_Initialize, C_Finalize and the unload: the context and the module lock are made
// and freed only under it, so of callers racing to initialise exactly one succeeds. A constant
// initialiser: it exists before any constructor of the host runs.
std::mutex g_life;

// The session the calling thread has claimed for the function it is running (Concurrency in
// p11_token.h); released when the function leaves the module lock.
thread_local p11_session *t_claimed = nullptr;

// Where calls that wait for a session sleep until a claim is released. The waiter count lets a
// release skip the mutex when nobody waits, as nearly always.
std::mutex g_turn_mutex;
std::condition_variable g_turn_released;
std::atomic<uint32_t> g_turn_waiters {0};

constexpr uint32_t kPinMin = 6;
constexpr uint32_t kPinMax = 30;
constexpr CK_ULONG kDeviceError = 31;
constexpr CK_STATE kRoSoState = 5;

// Blank-padded text of a fixed-size CK_INFO field.
void put_blank(CK_UTF8CHAR *field, size_t size, const char *text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

CK_STATE public_state(const p11_session &s)
{
    return (s.info.flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

void wipe_kept_pin(p11_session *s)
{
    sk_wipe(s->pin, sizeof(s->pin));
    s->pin_len = 0;
    sk_wipe(s->card.so_pin, sizeof(s->card.so_pin));
    s->card.so_pin_len = 0;
}

// The ids of the slot table into `list` by the rules of C_GetSlotList.
CK_RV list_slots(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    CK_SLOT_ID ids[P11_MAX_SLOTS];
    CK_ULONG n = 0;
    for (uint32_t i = 0; i < p11_ctx->slot_count; ++i) {
        const CK_RV rv = present ? slot_TokenPresent(i) : CKR_OK;
        if (rv == CKR_OK || rv == CKR_TOKEN_NOT_RECOGNIZED)
            ids[n++] = i;
    }
    if (!list) {
        *count = n;
        return CKR_OK;
    }
    if (*count < n)
        return CKR_BUFFER_TOO_SMALL;
    std::copy(ids, ids + n, list);
    *count = n;
    return CKR_OK;
}

// The slot of a slot-information call: 0x07 for a NULL output, 0x03 for an unknown id.
CK_RV slot_for_info(CK_SLOT_ID id, const void *out, p11_slot **slot)
{
    *slot = slot_of(id);
    if (!*slot)
        return CKR_SLOT_ID_INVALID;
    return out ? CKR_OK : CKR_ARGUMENTS_BAD;
}

bool any_session(bool (*test)(const p11_session &))
{
    // Open records are few and sit low in the table: stop after the last of them.
    uint32_t left = p11_ctx->session_count;
    for (uint32_t i = 0; left > 0 && i < P11_MAX_SESSIONS; ++i) {
        const p11_session &s = p11_ctx->sessions[i];
        if (!s.handle)
            continue;
        if (test(s))
            return true;
        --left;
    }
    return false;
}

// Whether the record is the last open session of its slot.
bool last_of_slot(const p11_session *s)
{
    return s->slot->session_count == 1;
}

// The login failure of one session reaches the application's notify callback.
void notify_lock(const p11_session *s, uint32_t index)
{
    if (s->notify && s->application)
        s->notify(index, 0, s->application);
}

bool try_claim(p11_session *s)
{
    return __atomic_exchange_n(&s->in_call, 1u, __ATOMIC_SEQ_CST) == 0;
}

// Sleeps until the session's claim is released and takes it. The session cannot close meanwhile:
// closing needs the module lock exclusively, and the caller holds it shared.
void wait_turn(p11_session *s)
{
    std::unique_lock<std::mutex> hold(g_turn_mutex);
    g_turn_waiters.fetch_add(1);
    g_turn_released.wait(hold, [s] { return try_claim(s); });
    g_turn_waiters.fetch_sub(1);
}

// Gives the claimed session back. The release and the waiter count are sequentially consistent
// with wait_turn's count and claim, so a waiter either sees the session free or is woken.
void release_claim(p11_session *s)
{
    __atomic_store_n(&s->in_call, 0u, __ATOMIC_SEQ_CST);
    if (g_turn_waiters.load() == 0)
        return;
    const std::lock_guard<std::mutex> hold(g_turn_mutex);
    g_turn_released.notify_all();
}

// Marks the session as used by this thread's call until the call leaves the module lock. The
// cryptographic functions change their session's state under the shared lock, so overlapping
// calls on one session would corrupt it. An operation's init or step that meets the session busy
// is refused with CKR_OPERATION_ACTIVE: the caller broke the rule that calls on one session do
// not overlap, and waiting would only interleave two threads' operations on one session state
// into results that are wrong for both. A call that starts and steps nothing (random data, an
// attribute, a vendor command) has a right answer whatever ran before it: it waits its turn.
CK_RV claim(const char *name, p11_session *s, p11_turn turn)
{
    if (t_claimed)   // a second check in the same call (of the same or another session)
        return CKR_OK;
    if (!try_claim(s)) {
        if (turn == p11_turn::refuse)
            return p11_fail(name, "Session Busy 0x%08x\n", CKR_OPERATION_ACTIVE);
        wait_turn(s);
    }
    t_claimed = s;
    return CKR_OK;
}

int enter_lock(qv_rwlock *lock, p11_lock mode)
{
    if (mode == p11_lock::shared)
        return qv_rwlock_enter_shared(lock, QV_RWLOCK_WAIT_FOREVER);
    if (mode == p11_lock::exclusive)
        return qv_rwlock_enter_exclusive(lock, QV_RWLOCK_WAIT_FOREVER);
    return 0;
}

int leave_lock(qv_rwlock *lock, p11_lock mode)
{
    if (mode == p11_lock::shared)
        return qv_rwlock_leave_shared(lock);
    if (mode == p11_lock::exclusive)
        return qv_rwlock_leave_exclusive(lock);
    return 0;
}

} // namespace

bool p11_initialised()
{
    return g_initialised.load();
}

CK_RV p11_fail(const char *name, const char *text, CK_RV rv)
{
    LogFile(LOG_LEVEL_ERROR, "P11", name, text, static_cast<unsigned>(rv));
    return rv;
}

CK_RV p11_enter(const char *name, p11_lock mode)
{
    qv_rwlock *lock = g_lock.load();
    if (!lock || !g_initialised.load())
        return CKR_VENDOR_NOT_INITIALIZED;
    if (enter_lock(lock, mode) != 0) {
        P11_LOG_AS(name, mode == p11_lock::shared ? "Enter shared qv rw lock failed.\n"
                                                  : "Enter exclusive qv rw lock failed.\n");
        return CKR_DEVICE_ERROR;
    }
    // Another thread's C_Finalize may have run while this one waited for the lock.
    const CK_RV rv = !g_initialised.load() ? CKR_VENDOR_NOT_INITIALIZED
                     : !p11_ctx            ? CKR_CRYPTOKI_NOT_INITIALIZED
                                           : CKR_OK;
    if (rv != CKR_OK)
        leave_lock(lock, mode);
    return rv;
}

CK_RV p11_leave(const char *name, p11_lock mode, CK_RV rv)
{
    // Released before the lock: once the lock is free the record may be closed and reused. A
    // call that freed the whole context (the card's destruction) has no record left to release.
    if (t_claimed) {
        if (p11_ctx)
            release_claim(t_claimed);
        t_claimed = nullptr;
    }
    if (leave_lock(g_lock.load(), mode) != 0) {
        P11_LOG_AS(name, mode == p11_lock::shared ? "Leave shared qv rw lock failed.\n"
                                                  : "Leave exclusive qv rw lock failed.\n");
        rv = CKR_DEVICE_ERROR;
    }
    if (rv != CKR_OK)
        P11_LOG_AS(name, "Failed 0x%08x\n", static_cast<unsigned>(rv));
    return rv;
}

CK_RV p11_session_check(const char *name, CK_SESSION_HANDLE handle, bool login, p11_session **s,
                        uint32_t *index, p11_turn turn)
{
    if (!(handle & P11_SESSION_BIT))
        return p11_fail(name, "Illegal Session Failed 0x%08x\n", CKR_ARGUMENTS_BAD);
    const CK_SESSION_HANDLE i = handle & ~P11_SESSION_BIT;
    if (i >= P11_MAX_SESSIONS)
        return CKR_SESSION_HANDLE_INVALID;
    *s = session_of(uint32_t(i));
    if (!*s || !(*s)->open)
        return CKR_SESSION_CLOSED;
    if (const CK_RV rv = claim(name, *s, turn))
        return rv;
    if (login && !p11_logged_in(*s))
        return p11_fail(name, "User Not Login 0x%08x\n", CKR_USER_NOT_LOGGED_IN);
    *index = uint32_t(i);
    return CKR_OK;
}

bool p11_logged_in(const p11_session *s)
{
    return s->card.login_user != SMVC_NOBODY;
}

CK_RV p11_object_check(const p11_session *s, CK_OBJECT_HANDLE handle, CK_RV form, CK_RV entry,
                       uint32_t *index)
{
    if (!(handle & P11_OBJECT_BIT))
        return form;
    const CK_OBJECT_HANDLE i = handle & ~P11_OBJECT_BIT;
    if (i >= SMVC_OBJECT_COUNT)
        return entry;
    const p11_object_entry &e = s->slot->objects.entries[i];
    if (!smvc_entry_used(e) || !e.object)
        return entry;
    *index = uint32_t(i);
    return CKR_OK;
}

CK_RV p11_unsupported_for(CK_SESSION_HANDLE handle, CK_RV answer)
{
    if (!g_initialised)
        return CKR_VENDOR_NOT_INITIALIZED;
    return (handle & P11_SESSION_BIT) ? answer : CKR_ARGUMENTS_BAD;
}

CK_OBJECT_CLASS p11_object_class(const p11_session *s, uint32_t index)
{
    return s->slot->objects.entries[index].obj_class;
}

CK_RV p11_close_session(uint32_t index)
{
    p11_session *s = session_of(index);
    if (!s)
        return CKR_SESSION_CLOSED;
    p11_slot *slot = s->slot;
    if (p11_logged_in(s) && last_of_slot(s)) {
        if (slot->reader->ops->logout_all() != 0)
            return p11_fail("_closeSession", "slot_Logout Failed 0x%08x\n",
                            CKR_VENDOR_LOGOUT_FAILED);
        slot_SetLoginUser(slot, -1);
    }
    if (s->op_active)
        p11_end_operation(s);
    wipe_kept_pin(s);
    return slot_CloseSession(index);
}

namespace {

// Runs `step` with the module lock held exclusively, so that calls still inside the module
// finish first and later ones see the step's result. Runs under g_life, with the lock made.
template <typename Step>
CK_RV under_exclusive_lock(Step step)
{
    qv_rwlock *lock = g_lock.load();
    if (qv_rwlock_enter_exclusive(lock, QV_RWLOCK_WAIT_FOREVER) != 0)
        return CKR_DEVICE_ERROR;
    const CK_RV rv = step();
    qv_rwlock_leave_exclusive(lock);
    return rv;
}

// Frees the context; one that cannot be freed keeps the module initialised. Runs under the
// exclusive lock.
CK_RV finalize()
{
    const CK_RV rv = pkcs11_ContextFree();
    if (rv == CKR_OK)
        g_initialised = false;
    return rv;
}

} // namespace

void p11_release_all()
{
    const std::lock_guard<std::mutex> life(g_life);
    qv_rwlock *lock = g_lock.load();
    if (!lock)
        return;
    under_exclusive_lock([] {
        finalize();
        g_initialised = false;
        return CKR_OK;
    });
    g_lock = nullptr;
    qv_rwlock_exit(lock);
}

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR)
{
    return guard_export<CK_RV>(CKR_HOST_MEMORY, [] {
        P11_INFO_AS("C_Initialize", "begin.\n");
        const std::lock_guard<std::mutex> life(g_life);
        qv_rwlock *made = nullptr;
        if (!g_lock.load() && qv_rwlock_init(&made) != 0)
            return p11_fail("C_Initialize", "Init qv rw lock failed 0x%08x\n", CK_RV(-1));
        if (made)
            g_lock = made;
        // A context freed by the card's destruction keeps the module initialised: calls of other
        // threads wait for the new context under the lock.
        return under_exclusive_lock([] {
            if (p11_ctx && p11_ctx->set_up)
                return p11_fail("C_Initialize", "Failed 0x%08x\n",
                                CKR_CRYPTOKI_ALREADY_INITIALIZED);
            if (pkcs11_ContextInit() != CKR_OK)
                return p11_fail("C_Initialize", "pkcs11_ContextInit Failed 0x%08x\n",
                                CKR_DEVICE_ERROR);
            P11_INFO_AS("C_Initialize", "success.\n");
            g_initialised = true;
            return CK_RV(CKR_OK);
        });
    });
}

CK_RV C_Finalize(CK_VOID_PTR reserved)
{
    return guard_export<CK_RV>(CKR_HOST_MEMORY, [reserved] {
        P11_INFO_AS("C_Finalize", "begin.\n");
        const std::lock_guard<std::mutex> life(g_life);
        if (!g_lock.load()) {
            p11_fail("C_Finalize", "Failed 0x%08x\n", CKR_VENDOR_NOT_INITIALIZED);
            return p11_fail("C_Finalize", "pkcs11_ContextFree Failed 0x%08x\n",
                            CKR_VENDOR_NOT_INITIALIZED);
        }
        // The lock stays: calls of other threads may be waiting for it.
        return under_exclusive_lock([reserved] {
            CK_RV rv = !g_initialised ? CKR_VENDOR_NOT_INITIALIZED
                       : !p11_ctx     ? CKR_CRYPTOKI_NOT_INITIALIZED
                       : reserved     ? CKR_ARGUMENTS_BAD
                                      : CKR_OK;
            if (rv != CKR_OK) {
                p11_fail("C_Finalize", "Failed 0x%08x\n", rv);
                return p11_fail("C_Finalize", "pkcs11_ContextFree Failed 0x%08x\n", rv);
            }
            rv = finalize();
            if (rv != CKR_OK)
                return p11_fail("C_Finalize", "pkcs11_ContextFree Failed 0x%08x\n", rv);
            P11_INFO_AS("C_Finalize", "success.\n");
            return CK_RV(CKR_OK);
        });
    });
}

CK_RV C_GetInfo(CK_INFO_PTR info)
{
    return p11_frame("C_GetInfo", p11_lock::shared, [info]() -> CK_RV {
        if (!info)
            return CKR_ARGUMENTS_BAD;
        *info = {};
        info->cryptokiVersion = {2, 0x40};
        put_blank(info->manufacturerID, sizeof(info->manufacturerID), "HARBROOK PKCS#11");
        put_blank(info->libraryDescription, sizeof(info->libraryDescription),
                  "HARBROOK PKCS#11 module");
        uint32_t v = 0;
        if (qv_getversion(&v) != 0)
            return CKR_FUNCTION_FAILED;
        info->libraryVersion.major = CK_BYTE((((((v >> 28) << 3) ^ (v >> 24)) << 4) ^ (v >> 16)));
        info->libraryVersion.minor = CK_BYTE(v >> 8);
        return CKR_OK;
    });
}

CK_RV C_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    bool scan = false;
    const CK_RV rv = p11_frame("C_GetSlotList", p11_lock::shared, [&]() -> CK_RV {
        if (!count)
            return CKR_ARGUMENTS_BAD;
        scan = p11_ctx->slot_count == 0;
        return scan ? CKR_OK : list_slots(present, list, count);
    });
    if (rv != CKR_OK || !scan)
        return rv;
    // The scan changes the slot table: it runs with the lock held exclusively, in a frame of its
    // own, since between the two frames another thread may have scanned, finalised or started
    // the module anew.
    return p11_frame("C_GetSlotList", p11_lock::exclusive, [&]() -> CK_RV {
        if (p11_ctx->slot_count == 0 && slot_UpdateSlotList() != CKR_OK)
            return p11_fail("C_GetSlotList", "slot_UpdateSlotList Failed 0x%08x\n",
                            CKR_DEVICE_REMOVED);
        return list_slots(present, list, count);
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    return p11_frame("C_GetSlotInfo", p11_lock::shared, [=]() -> CK_RV {
        p11_slot *slot = nullptr;
        if (const CK_RV rv = slot_for_info(id, info, &slot))
            return rv;
        *info = slot->slot_info;
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    return p11_frame("C_GetTokenInfo", p11_lock::shared, [=]() -> CK_RV {
        p11_slot *slot = nullptr;
        if (const CK_RV rv = slot_for_info(id, info, &slot))
            return rv;
        *info = slot->token_info;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    return p11_frame("C_GetMechanismList", p11_lock::shared, [=]() -> CK_RV {
        p11_slot *slot = nullptr;
        if (const CK_RV rv = slot_for_info(id, count, &slot))
            return rv;
        const CK_ULONG n = slot->mechanism_count;
        if (list && *count < n)
            return CKR_BUFFER_TOO_SMALL;
        for (CK_ULONG i = 0; list && i < n; ++i)
            list[i] = slot->mechanisms[i].type;
        *count = n;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    return p11_frame("C_GetMechanismInfo", p11_lock::shared, [=]() -> CK_RV {
        p11_slot *slot = nullptr;
        if (const CK_RV rv = slot_for_info(id, info, &slot))
            return rv;
        for (uint32_t i = 0; i < slot->mechanism_count; ++i) {
            if (slot->mechanisms[i].type == type) {
                *info = slot->mechanisms[i].info;
                return CKR_OK;
            }
        }
        return CKR_MECHANISM_INVALID;
    });
}

CK_RV C_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                    CK_SESSION_HANDLE_PTR out)
{
    return p11_frame("C_OpenSession", p11_lock::exclusive, [=]() -> CK_RV {
        const CK_SLOT_ID slot_id = id & ~P11_SLOT_BIT;
        if (slot_id >= p11_ctx->slot_count)
            return CKR_SLOT_ID_INVALID;
        if (!out)
            return CKR_ARGUMENTS_BAD;
        if (!(flags & CKF_SERIAL_SESSION))
            return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!(flags & CKF_RW_SESSION)
            && any_session([](const p11_session &s) { return s.info.state == CKS_RW_SO_FUNCTIONS; }))
            return CKR_SESSION_READ_WRITE_SO_EXISTS;
        if (p11_ctx->session_count >= P11_MAX_SESSIONS)
            return p11_fail("C_OpenSession", "session_AddSession Failed 0x%08x\n",
                            CKR_SESSION_COUNT);
        if (slot_EstablishConnection(slot_id) != CKR_OK)
            return p11_fail("C_OpenSession", "slot_EstablishConnection Failed 0x%08x\n",
                            CKR_GENERAL_ERROR);
        uint32_t index = 0;
        const CK_RV rv = slot_OpenSession(slot_id, flags, &index);
        if (rv == CKR_SESSION_COUNT || rv == CKR_DEVICE_MEMORY)
            return rv;
        if (rv != CKR_OK)
            return p11_fail("C_OpenSession", "slot_LoadSlot Failed 0x%08x\n", CKR_GENERAL_ERROR);
        p11_session &s = p11_ctx->sessions[index];
        s.application = application;
        s.notify = notify;
        *out = s.handle;
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE handle)
{
    return p11_frame("_closeSession", p11_lock::exclusive, [=]() -> CK_RV {
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("_closeSession", handle, false, &s, &index))
            return rv;
        return p11_close_session(index);
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID id)
{
    return p11_frame("C_CloseAllSessions", p11_lock::exclusive, [=]() -> CK_RV {
        const p11_slot *slot = slot_of(id);
        for (uint32_t i = 0; slot && i < P11_MAX_SESSIONS; ++i)
            if (p11_ctx->sessions[i].handle && p11_ctx->sessions[i].slot == slot)
                p11_close_session(i);
        return slot ? CKR_OK : CKR_SLOT_ID_INVALID;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info)
{
    return p11_frame("C_GetSessionInfo", p11_lock::exclusive, [=]() -> CK_RV {
        if (!info)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_GetSessionInfo", handle, false, &s, &index))
            return rv;
        *info = {s->info.slotID, s->info.state, s->info.flags, kDeviceError};
        return CKR_OK;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return p11_frame("C_Login", p11_lock::exclusive, [=]() -> CK_RV {
        if (!pin)
            return CKR_PIN_INVALID;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_Login", handle, false, &s, &index))
            return rv;
        if (user != CKU_SO && user != CKU_USER)
            return CKR_USER_TYPE_INVALID;
        if (p11_logged_in(s))
            return s->card.login_user == user ? CKR_USER_ALREADY_LOGGED_IN
                                              : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (user == CKU_SO && any_session([](const p11_session &o) {
                return o.info.state == kRoSoState && p11_logged_in(&o);
            }))
            return CKR_SESSION_READ_ONLY_EXISTS;
        if (const CK_RV rv = slot_VerifyPIN(index, user, pin, len)) {
            if (rv == CKR_PIN_LOCKED)
                notify_lock(s, index);
            return p11_fail("C_Login", "slot_VerifyPIN Failed 0x%08x\n", rv);
        }
        slot_SetLoginUser(s->slot, int32_t(user));
        // The PIN stays with the session until logout: the SO's opens what C_InitPIN rewrites.
        if (len >= kPinMin && len <= kPinMax) {
            wipe_kept_pin(s);
            std::memcpy(s->pin, pin, len);
            s->pin_len = uint32_t(len);
            if (user == CKU_SO) {
                std::memcpy(s->card.so_pin, pin, len);
                s->card.so_pin_len = uint32_t(len);
            }
        }
        P11_INFO_AS("C_Login", "success.\n");
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE handle)
{
    return p11_frame("C_Logout", p11_lock::exclusive, [=]() -> CK_RV {
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_Logout", handle, true, &s, &index))
            return rv;
        if (const uint32_t rc = s->slot->reader->ops->logout_all())
            return p11_fail("C_Logout", "slot_Logout Failed 0x%08x\n", CK_RV(rc));
        wipe_kept_pin(s);
        slot_SetLoginUser(s->slot, -1);
        s->info.state = public_state(*s);
        free_SessionObject(index);
        P11_INFO_AS("C_Logout", "success.\n");
        return CKR_OK;
    });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return p11_frame("C_InitPIN", p11_lock::exclusive, [=]() -> CK_RV {
        if (!pin)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_InitPIN", handle, true, &s, &index))
            return rv;
        if (s->card.login_user == CKU_USER)
            return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (s->info.state != CKS_RW_SO_FUNCTIONS)
            return CKR_SESSION_READ_ONLY;
        if (len < kPinMin || len > kPinMax)
            return CKR_PIN_LEN_RANGE;
        if (const CK_RV rv = slot_UnblockPIN(index, pin, len))
            return p11_fail("C_InitPIN", "slot_UnblockPIN Failed 0x%08x\n", rv);
        return CKR_OK;
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len,
               CK_UTF8CHAR_PTR new_pin, CK_ULONG new_len)
{
    return p11_frame("C_SetPIN", p11_lock::exclusive, [=]() -> CK_RV {
        if (!(handle & P11_SESSION_BIT))
            return p11_fail("C_SetPIN", "Illegal Session Failed 0x%08x\n", CKR_ARGUMENTS_BAD);
        if (!old_pin || !new_pin)
            return CKR_ARGUMENTS_BAD;
        p11_session *s = nullptr;
        uint32_t index = 0;
        if (const CK_RV rv = p11_session_check("C_SetPIN", handle, false, &s, &index))
            return rv;
        const CK_STATE state = s->info.state;
        if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS || state == kRoSoState)
            return CKR_SESSION_READ_ONLY;
        const CK_RV rv = slot_ChangePIN(index, old_pin, old_len, new_pin, new_len);
        if (rv == CKR_PIN_LOCKED) {
            wipe_kept_pin(s);
            slot_SetLoginUser(s->slot, -1);
        }
        if (rv != CKR_OK)
            return p11_fail("C_SetPIN", "slot_ChangePIN Failed 0x%08x\n", rv);
        return CKR_OK;
    });
}

// Functions this module does not run in parallel or keep state for: `answer` for a session
// handle, 0x07 for anything else.
CK_RV C_GetOperationState(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE handle, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE handle)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_PARALLEL);
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE handle)
{
    return p11_unsupported_for(handle, CKR_FUNCTION_NOT_PARALLEL);
}

CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR)
{
    if (!g_initialised)
        return CKR_VENDOR_NOT_INITIALIZED;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

} // extern "C"
