/*
 * Runs the life of the virtual card: opening it from its store, checking and replacing PINs,
 * self-testing the algorithms and destroying the store, with the entry points gathered in one
 * table of reader operations. A single global card object holds both try counters; they are loaded
 * on opening and written back after a verification and on release. A verification leads from the
 * PIN object and its verify data to rand-R, then to the keys in the storage context, the card
 * status and the generator. smvc_init has to create the card object before a PIN can be checked.
 */
#include "smvc_card_ops.h"

#include "card_status.h"
#include "log_file.h"
#include "pkcs15_object.h"
#include "rbg.h"
#include "smvc_adapter.h"
#include "smvc_codes.h"
#include "ssp_object.h"
#include "ssp_key.h"
#include "vlt_card.h"
#include "vlt_codes.h"
#include "vlt_context.h"
#include "wipe.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <cstring>

#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

// Non-null while a card is open. smvc_init allocates it and refuses a second one; smvc_release
// frees it and sets it back to null.
smvc_card *p15_smvc_card = nullptr;

// The pointer is borrowed from the global card and ends with smvc_release.
sc_pkcs15_card *smvc_loaded_card()
{
    return p15_smvc_card ? p15_smvc_card->p15 : nullptr;
}

// `func` is the caller's name, so the log shows which operation was refused.
uint32_t smvc_require_user(const char *func)
{
    if (card_check_status(CARD_STATUS_WORK_USER_USER))
        return 0;
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "status is not CARD_STATUS_WORK_USER_USER.\n");
    return CARD_ACTION_PROHIBITED;
}

namespace {

constexpr uint32_t kRandRLen = 16;
// smvc_verify_pin accepts just these two values, whereas the try counter functions take any
// non-zero owner as the user.
constexpr uint32_t kOwnerUser = 1;
constexpr uint32_t kOwnerSo = 0;

// Holds a semaphore without a time limit for a scope.
struct hold {
    zarvSem *sem;
    bool taken;
    // A null semaphore or a failed take leaves `taken` false. The constructor reports nothing
    // else, so the scope has to look at `taken` to know whether it holds the lock.
    explicit hold(zarvSem *s) : sem(s), taken(s && zarvSemTake(s, ZARV_WAIT_FOREVER) == 0) {}
    ~hold()
    {
        if (taken)
            zarvSemGive(sem);
    }
    // A copy would give the semaphore back a second time.
    hold(const hold &) = delete;
    hold &operator=(const hold &) = delete;
};

bool is_user(uint32_t owner)
{
    return owner == kOwnerUser;
}

// Returns a reference, so check_pin's decrement and reset act on the card object itself. Storing
// the value is a separate step, done by smvc_set_pin_times.
int32_t &tries_of(uint32_t owner)
{
    return is_user(owner) ? p15_smvc_card->user_tries : p15_smvc_card->so_tries;
}

void mark_token(const smvc_session *session, unsigned long flag)
{
    // The session may have no token flags attached; the OR keeps the flags already set.
    if (session->token_flags)
        *session->token_flags |= flag;
}

uint32_t set_status(uint32_t status)
{
    // The original code appears only in the log; callers get CARD_ERR_CHANGE for any failure.
    const uint32_t rc = card_set_status(get_ssp_path(), status, 0);
    if (rc != 0) {
        SMVC_LOG("card_set_status failed end 0x%08x\n", rc);
        return CARD_ERR_CHANGE;
    }
    return 0;
}

// Puts a PIN into the card context's SO PIN copy.
uint32_t keep_so_pin(const uint8_t *pin, uint32_t pin_len)
{
    // `pin_len` must fit `so_pin`, which is not tested here: both callers have already compared
    // the length with VLT_PIN_MAX.
    hold lock(vlt_token_mutex);
    if (!lock.taken)
        return SMVC_ERR_MUTEX;
    // The whole buffer is cleared because a shorter PIN would leave the end of the previous one
    // behind: 8 bytes over 12 would keep 4 old ones.
    sk_wipe(vlt_ctx->so_pin, sizeof(vlt_ctx->so_pin));
    std::memcpy(vlt_ctx->so_pin, pin, pin_len);
    vlt_ctx->so_pin_len = pin_len;
    return 0;
}

uint32_t load_rand_r(uint32_t owner, const uint8_t *pin, uint32_t pin_len, uint8_t out[kRandRLen])
{
    // Goes in as the size of `out` and comes back as the length loaded; anything but 16 bytes is a
    // failure even when the call itself returned 0.
    uint32_t length = kRandRLen;
    const uint32_t rc = is_user(owner) ? ssp_load_user_r_rand(out, &length, pin, pin_len)
                                       : ssp_load_co_r_rand(out, &length, pin, pin_len);
    if (rc != 0 || length != kRandRLen) {
        SMVC_LOG("load rand-R failed 0x%08x\n", rc);
        return SMVC_ERR_LOAD_RAND_R;
    }
    return 0;
}

// Creates a missing CPK (of the owner) or PPK file.
uint32_t ensure_key_files(uint32_t owner, const char *store_dir)
{
    // log_in calls vlt_seed_pre_context just before this, so a failed creation cleans the
    // generator's pre context before giving up.
    if (!is_cpk_file_exist(store_dir, owner) && ssp_cpk_init(owner) != 0) {
        rbg_clean_context_pre();
        return SMVC_ERR_CPK_INIT;
    }
    if (!is_file_exist(store_dir, SSP_FILE_PPK) && ssp_ppk_init(store_dir) != 0) {
        rbg_clean_context_pre();
        return SMVC_ERR_CPK_INIT;
    }
    return 0;
}

uint32_t load_keys(uint32_t owner)
{
    // Both lengths go in as buffer sizes and come back as the real ones. The SO's CPK is loaded
    // with the SO PIN copy in the card context, so keep_so_pin has to run before an SO login gets
    // here. The PPK is not tried when the CPK failed.
    uint32_t cpk_len = sizeof(ssp_ctx->cpk);
    const uint32_t rc = is_user(owner)
                            ? ssp_load_user_cpk(ssp_ctx->cpk, &cpk_len)
                            : ssp_load_co_cpk(ssp_ctx->cpk, &cpk_len, vlt_ctx->so_pin,
                                              vlt_ctx->so_pin_len);
    uint32_t ppk_len = sizeof(ssp_ctx->ppk);
    if (rc != 0 || load_sys_csp_file(SSP_FILE_PPK, ssp_ctx->ppk, &ppk_len) != 0) {
        SMVC_LOG("load CPK or PPK failed.\n");
        return SMVC_CKR_DEVICE_ERROR;
    }
    ssp_ctx->cpk_len = cpk_len;
    ssp_ctx->ppk_len = ppk_len;
    return 0;
}

// Steps 9 to 16 of a verification, after the PIN matched: the keys of the storage context, the
// status, the generator.
uint32_t log_in(uint32_t owner, const uint8_t *randR)
{
    // Held until the login ends. keep_so_pin takes the same semaphore, which is why check_pin
    // calls it before log_in and not from inside.
    hold lock(vlt_token_mutex);
    if (!lock.taken)
        return SMVC_ERR_MUTEX;
    static const uint8_t kZero[SSP_MK_LEN] = {};
    // Computed only while the field is still all zero; a later login keeps the value already
    // there. strnlen stops at the size of `identity` if it has no terminator.
    if (std::memcmp(ssp_ctx->mk, kZero, SSP_MK_LEN) == 0) {
        uint32_t mk_len = 0;
        if (const uint32_t rc = compute_mk(randR, kRandRLen, ssp_ctx->identity,
                                           static_cast<uint32_t>(strnlen(
                                               ssp_ctx->identity, sizeof(ssp_ctx->identity))),
                                           ssp_ctx->mk, &mk_len))
            return rc;
    }
    // A user login gives the user status. An SO login gives the SO status unless the user PIN is
    // locked: then the locked status is written again, so that logging in as SO does not hide the
    // lock that smvc_unblock_pin is there to lift.
    const uint32_t status = is_user(owner) ? CARD_STATUS_WORK_USER_USER
                            : card_check_status(CARD_STATUS_ERROR_USER_LOCKED)
                                ? CARD_STATUS_ERROR_USER_LOCKED
                                : CARD_STATUS_WORK_USER_SO;
    if (const uint32_t rc = set_status(status))
        return rc;
    if (const uint32_t rc = vlt_seed_pre_context())
        return rc;
    const char *store = get_ssp_path();
    if (const uint32_t rc = ensure_key_files(owner, store))
        return rc;
    if (const uint32_t rc = load_keys(owner))
        return rc;
    uint32_t state = 0;
    if (ssp_get_produce_state(store, &state) != 0
        || ssp_set_produce_state(store, VLT_IN_USE) != 0)
        return SMVC_CKR_DEVICE_ERROR;
    // The core is started by the first login that finds it down; later logins skip it.
    if (!vlt_core_initialised())
        return vlt_core_init(nullptr, 0);
    return 0;
}

// Steps 3 to 8 and 9 to 17 of a verification.
uint32_t check_pin(uint32_t owner, const uint8_t *pin, uint32_t pin_len)
{
    sc_pkcs15_object *obj = nullptr;
    if (is_user(owner) ? sc_pkcs15_find_user_pin(p15_smvc_card->p15, &obj)
                       : sc_pkcs15_find_so_pin(p15_smvc_card->p15, &obj)) {
        SMVC_LOG("find PIN object failed.\n");
        return is_user(owner) ? P15_ERR_FIND_USER_PIN : P15_ERR_FIND_SO_PIN;
    }
    int32_t &tries = tries_of(owner);
    // Tested before the PIN is looked at, so at 0 even the right PIN is refused.
    if (tries <= 0) {
        if (is_user(owner))
            SMVC_LOG("user pin locked.\n");
        return SMVC_CKR_PIN_LOCKED;
    }
    // The whole length counts: a PIN longer than any PIN of the card must never reach the SO
    // PIN copy, whatever its low byte says.
    if (pin_len < VLT_PIN_MIN || pin_len > VLT_PIN_MAX) {
        // A wrong length costs a try and returns the same code as a wrong PIN.
        --tries;
        SMVC_LOG("pin len is invalid. len:%d\n", pin_len);
        return SMVC_CKR_PIN_INCORRECT;
    }
    p15_bytes stored {};
    // A failure to read the stored value, like a failed HMAC below, costs no try; the counter goes
    // down for a bad length or a mismatch.
    if (sc_pkcs15_read_auth_value(p15_smvc_card->p15,
                                  p15_value_ref(obj->info, P15_DF_AODF), &stored) != 0) {
        SMVC_LOG("sc_pkcs15_read_auth_value failed.\n");
        return P15_ERR_READ_AUTH;
    }
    uint8_t vd[SMVC_VERIFY_DATA_LEN] = {};
    uint32_t rc = 0;
    // The verify data is recomputed from the given PIN and compared with the stored bytes. The
    // length tests matter: memcmp over 0 bytes would accept any PIN, and a length above sizeof(vd)
    // would read past `vd`.
    if (SM3_Hmac_for_VD_PIN(pin, pin_len, owner, vd) != 0) {
        SMVC_LOG("SM3_Hmac_for_VD_PIN failed.\n");
        rc = SMVC_ERR_VD_PIN;
    } else if (stored.len == 0 || stored.len > sizeof(vd)
               || std::memcmp(vd, stored.value, stored.len) != 0) {
        --tries;
        SMVC_LOG("compare pin value hashValue error. \n");
        rc = SMVC_CKR_PIN_INCORRECT;
    }
    sk_wipe(vd, sizeof(vd));
    // Both are cleaned up before `rc` is tested, so the failing paths are covered too.
    ssp_free_bytes(&stored);
    if (rc != 0)
        return rc;
    // The match alone restores the tries. An error in the steps below is therefore returned as it
    // is and cannot lock the PIN.
    tries = SMVC_PIN_TRIES;
    // The SO PIN copy must be in place before log_in, since load_keys passes it on to load the
    // SO's CPK.
    if (!is_user(owner)) {
        if (const uint32_t kept = keep_so_pin(pin, pin_len))
            return kept;
    }
    uint8_t randR[kRandRLen] = {};
    rc = load_rand_r(owner, pin, pin_len, randR);
    if (rc == 0)
        rc = log_in(owner, randR);
    sk_wipe(randR, sizeof(randR));
    return rc;
}

// Wipes the card's store after the SO PIN locked.
void clean_device()
{
    const char *store = get_ssp_path();
    // A failing reset_path skips the removal. Failures are only logged, so the caller goes on to
    // lock the SO.
    if (reset_path(store) != 0 || ssp_remove_path(store) != 0)
        SMVC_LOG("clean_device failed.\n");
}

// Names smvc_verify_pin in the log instead of itself. An error from writing the status takes
// precedence over SMVC_CKR_PIN_LOCKED.
uint32_t lock_so(const smvc_session *session)
{
    mark_token(session, SMVC_CKF_SO_PIN_LOCKED);
    const uint32_t rc = set_status(CARD_STATUS_ERROR_SO_LOCKED);
    LogFile(LOG_LEVEL_ERROR, "SMVC", "smvc_verify_pin", "so user pin locked. \n");
    return rc != 0 ? rc : SMVC_CKR_PIN_LOCKED;
}

uint32_t new_salt(uint32_t owner)
{
    uint8_t salt[SSP_KEY_LEN] = {};
    if (rbg_gen_rand(salt, sizeof(salt)) != 0)
        return SSP_GEN_RAND_FAILED;
    return is_user(owner) ? ssp_set_user_salt(salt, sizeof(salt))
                          : ssp_set_co_salt(salt, sizeof(salt));
}

// Writes a new PIN for the owner: its verify data under a new salt and rand-R masked under it.
uint32_t rewrite_pin(uint32_t owner, const uint8_t *pin, uint32_t pin_len, const uint8_t *randR)
{
    // The salt is stored first because pkcs15_change_pin is given none, and the new verify data
    // has to match the salt that check_pin will read back later.
    if (const uint32_t rc = new_salt(owner))
        return rc;
    if (pkcs15_change_pin(p15_smvc_card->p15, is_user(owner) ? 1 : 0, pin, pin_len) != 0) {
        SMVC_LOG("pkcs15_change_pin failed.\n");
        return P15_ERR_CHANGE_PIN;
    }
    // rand-R itself does not change, only the PIN it is masked under. Without this step the new
    // PIN would pass the comparison in check_pin and then fail in load_rand_r.
    const uint32_t rc = is_user(owner) ? ssp_save_user_r_rand(randR, kRandRLen, pin, pin_len)
                                       : ssp_save_co_r_rand(randR, kRandRLen, pin, pin_len);
    if (rc != 0) {
        SMVC_LOG("save rand-R failed 0x%08x\n", rc);
        return SMVC_ERR_SAVE_RAND;
    }
    return 0;
}

uint32_t change_pin_with(uint32_t owner, const uint8_t *old_pin, uint32_t old_len,
                         const uint8_t *new_pin, uint32_t new_len, uint8_t *randR)
{
    // Must be read with the old PIN before anything is written, because rewrite_pin replaces the
    // stored form with one for the new PIN.
    if (load_rand_r(owner, old_pin, old_len, randR) != 0)
        return SMVC_ERR_LOAD_RAND_R;
    if (!is_user(owner)) {
        if (const uint32_t rc = keep_so_pin(new_pin, new_len))
            return rc;
    }
    // The CPK saved here is the one that the verification in smvc_change_pin has just loaded into
    // the storage context. The SO's is saved under the SO PIN and so has to be written again with
    // the new one; the user's takes no PIN.
    const uint32_t rc = is_user(owner)
                            ? ssp_save_user_cpk(ssp_ctx->cpk, ssp_ctx->cpk_len)
                            : ssp_save_co_cpk(ssp_ctx->cpk, ssp_ctx->cpk_len, new_pin, new_len);
    if (rc != 0) {
        SMVC_LOG("save CPK failed 0x%08x\n", rc);
        return rc;
    }
    return rewrite_pin(owner, new_pin, new_len, randR);
}

uint32_t unblock_with(const smvc_session *session, const uint8_t *pin, uint32_t pin_len,
                      uint8_t *randR)
{
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = get_full_path(SSP_FILE_CPK_USER, path, sizeof(path)))
        return rc;
    // `path` is already complete, hence the empty directory argument. A user without a CPK file
    // gets a new random CPK here, while an existing file is left alone.
    if (!is_file_exist("", path) && ssp_ctx) {
        uint8_t cpk[SSP_KEY_LEN] = {};
        if (rbg_gen_rand(cpk, sizeof(cpk)) != 0)
            return SSP_GEN_RAND_FAILED;
        const uint32_t rc = ssp_save_user_cpk(cpk, sizeof(cpk));
        sk_wipe(cpk, sizeof(cpk));
        if (rc != 0)
            return rc;
    }
    // The user's old PIN is not available, so rand-R is obtained with the SO PIN kept in the
    // session and then masked under the new user PIN. The session must therefore hold the right SO
    // PIN.
    if (load_rand_r(kOwnerSo, session->so_pin, session->so_pin_len, randR) != 0)
        return SMVC_ERR_LOAD_RAND_R;
    if (const uint32_t rc = rewrite_pin(kOwnerUser, pin, pin_len, randR))
        return rc;
    // The counter is reset in the card object and in the store; smvc_release would otherwise write
    // the old value back. The status then becomes that of a logged-in SO, which replaces a user
    // lock.
    p15_smvc_card->user_tries = SMVC_PIN_TRIES;
    smvc_set_pin_times(kOwnerUser, SMVC_PIN_TRIES);
    return set_status(CARD_STATUS_WORK_USER_SO);
}

// Sets the cached status and writes it (a try counter found at 0 when the card opens).
uint32_t open_locked(uint32_t status)
{
    {
        hold lock(vlt_token_mutex);
        vlt_ctx->card_status = status;
    }
    return card_set_status(get_ssp_path(), status, 0);
}

} // namespace

uint32_t smvc_init(void *reader)
{
    if (!reader || p15_smvc_card || !vlt_ctx || !get_ssp_path()) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    auto *card = static_cast<smvc_card *>(zarvCalloc(1, sizeof(smvc_card)));
    if (!card)
        return SMVC_ERR_MALLOC;
    card->p15 = sc_pkcs15_init(get_ssp_path());
    if (!card->p15) {
        zarvFree(card);
        SMVC_LOG("sc_pkcs15_init failed.\n");
        return P15_ERR_INIT;
    }
    // Set before the counters are read, because smvc_get_pin_times refuses to work without the
    // global card.
    p15_smvc_card = card;
    smvc_get_pin_times(kOwnerUser, &card->user_tries);
    smvc_get_pin_times(kOwnerSo, &card->so_tries);
    card->ssp = ssp_ctx;
    // The user's counter is looked at first, so with both at 0 the card opens as user-locked. With
    // tries left on both it opens waiting for a login.
    const uint32_t rc = card->user_tries == 0 ? open_locked(CARD_STATUS_ERROR_USER_LOCKED)
                        : card->so_tries == 0 ? open_locked(CARD_STATUS_ERROR_SO_LOCKED)
                                              : card_set_status(get_ssp_path(),
                                                                CARD_STATUS_OPER_AUTH, 0);
    if (rc != 0) {
        SMVC_LOG("card_set_status failed 0x%08x\n", rc);
        return CARD_ERR_CHANGE;
    }
    return 0;
}

uint32_t smvc_release(void *reader)
{
    if (!reader) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (!p15_smvc_card)
        return 0;
    // Has to precede the freeing, as the counters live in the card object and smvc_set_pin_times
    // needs it.
    if (vlt_ctx) {
        smvc_set_pin_times(kOwnerUser, p15_smvc_card->user_tries);
        smvc_set_pin_times(kOwnerSo, p15_smvc_card->so_tries);
    }
    sc_pkcs15_uninit(p15_smvc_card->p15);
    zarvFree(p15_smvc_card);
    p15_smvc_card = nullptr;
    return 0;
}

uint32_t smvc_verify_pin(smvc_session *session, uint32_t owner, const uint8_t *pin,
                         uint32_t pin_len)
{
    if (!p15_smvc_card || !session || !pin || !vlt_ctx || !ssp_ctx
        || (owner != kOwnerUser && owner != kOwnerSo)) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // A locked SO PIN blocks the user as well: the owner asked for plays no part here.
    if (p15_smvc_card->so_tries <= 0) {
        smvc_set_pin_times(kOwnerSo, 0);
        return lock_so(session);
    }
    const uint32_t rc = check_pin(owner, pin, pin_len);
    // Read after check_pin and stored whatever the outcome. With one try left, a wrong user PIN
    // brings the counter to 0, 0 is stored, and the SMVC_CKR_PIN_INCORRECT in `rc` gives way to
    // the locked status and SMVC_CKR_PIN_LOCKED below. With tries left, `rc` is returned
    // unchanged.
    const int32_t tries = tries_of(owner);
    smvc_set_pin_times(owner, tries);
    if (rc == 0 || tries > 0)
        return rc;
    if (is_user(owner)) {
        mark_token(session, SMVC_CKF_USER_PIN_LOCKED);
        if (const uint32_t set = set_status(CARD_STATUS_ERROR_USER_LOCKED))
            return set;
        SMVC_LOG("user pin locked. \n");
        return SMVC_CKR_PIN_LOCKED;
    }
    // Reached when the SO has used up the tries: the store is wiped, not just locked as for the
    // user.
    clean_device();
    return lock_so(session);
}

uint32_t smvc_change_pin(smvc_session *session, const uint8_t *old_pin, uint32_t old_len,
                         const uint8_t *new_pin, uint32_t new_len)
{
    if (!session || !p15_smvc_card || !old_pin || !new_pin || !vlt_ctx || !ssp_ctx) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // The session's login decides whose PIN is changed; the caller cannot choose.
    const uint32_t owner = session->login_user != 0 ? kOwnerUser : kOwnerSo;
    // This is a complete verification: a wrong old PIN costs a try and may lock the PIN, and a
    // right one loads the CPK that change_pin_with saves again.
    if (const uint32_t rc = smvc_verify_pin(session, owner, old_pin, old_len))
        return rc;
    // Comes after the old PIN was accepted, so a bad new length costs no try. It also bounds the
    // copy made by keep_so_pin.
    if (new_len < VLT_PIN_MIN || new_len > VLT_PIN_MAX) {
        SMVC_LOG("new pin len is invalid. len:%d\n", new_len);
        return SMVC_CKR_PIN_LEN_RANGE;
    }
    uint8_t randR[kRandRLen] = {};
    const uint32_t rc = change_pin_with(owner, old_pin, old_len, new_pin, new_len, randR);
    sk_wipe(randR, sizeof(randR));
    return rc;
}

uint32_t smvc_unblock_pin(smvc_session *session, const uint8_t *pin, uint32_t pin_len)
{
    if (!session || !pin || !p15_smvc_card || !vlt_ctx) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // The buffer is owned here and filled by the helper, so a single wipe covers each of the
    // helper's early returns.
    uint8_t randR[kRandRLen] = {};
    const uint32_t rc = unblock_with(session, pin, pin_len, randR);
    sk_wipe(randR, sizeof(randR));
    return rc;
}

uint32_t smvc_init_token(const uint8_t *pin, uint32_t pin_len)
{
    if (!p15_smvc_card || !pin) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // The 0 selects the SO PIN, as in rewrite_pin.
    if (pkcs15_change_pin(p15_smvc_card->p15, 0, pin, pin_len) != 0) {
        SMVC_LOG("pkcs15_change_pin failed.\n");
        return P15_ERR_CHANGE_PIN;
    }
    return 0;
}

uint32_t smvc_logout_all()
{
    if (!p15_smvc_card)
        return 0;
    // The card object stays open; only the status goes back to the one that a normal opening sets.
    return set_status(CARD_STATUS_OPER_AUTH);
}

uint32_t smvc_get_challenge(void *, void *, void *, uint8_t *out, uint32_t length)
{
    if (!out || !p15_smvc_card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (rbg_gen_rand(out, static_cast<uint16_t>(length)) != 0) {
        SMVC_LOG("rbg_gen_rand failed.\n");
        return SSP_GEN_RAND_FAILED;
    }
    return 0;
}

uint32_t smvc_get_status(void *, uint32_t out[4])
{
    if (!out)
        return SMVC_ERR_NULL_POINTER;
    out[0] = 0x00010001;
    out[1] = 0xFFFFFFFF;
    out[2] = 0xFFFFFFFF;
    out[3] = 0xFFFFFF01;
    return 0;
}

uint32_t smvc_get_device_info(uint8_t *serial, uint32_t serial_size, uint8_t *maker,
                              uint32_t maker_size)
{
    // Either output may be null and is then skipped.
    if (serial) {
        uint32_t length = serial_size;
        if (ssp_get_deviceSN(serial, &length) != 0) {
            SMVC_LOG("ssp_get_deviceSN failed.\n");
            return SMVC_ERR_DEVICE_SN;
        }
    }
    // The strict comparison leaves room for the terminating zero that sizeof counts. A buffer that
    // is too small is left untouched and the call still succeeds.
    if (maker && maker_size > std::strlen(SMVC_MAKER_NAME))
        std::memcpy(maker, SMVC_MAKER_NAME, sizeof(SMVC_MAKER_NAME));
    return 0;
}

uint32_t smvc_get_pin_times(uint32_t owner, int32_t *count)
{
    if (!p15_smvc_card || !count) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    uint32_t pair[2] = {};
    if (const uint32_t rc = ssp_get_try_count(pair))
        return rc;
    *count = static_cast<int32_t>(owner ? pair[0] : pair[1]);
    return 0;
}

uint32_t smvc_set_pin_times(uint32_t owner, int32_t count)
{
    if (!p15_smvc_card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // The store keeps both counters as one pair, the user's first and the SO's second. The pair is
    // read before it is written so that the other role's count survives.
    uint32_t pair[2] = {};
    if (const uint32_t rc = ssp_get_try_count(pair))
        return rc;
    pair[owner ? 0 : 1] = static_cast<uint32_t>(count);
    return ssp_set_try_count(pair);
}

uint32_t smvc_destory_card(void *reader)
{
    if (!reader || !p15_smvc_card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    char store[PATH_LENGTH_MAX];
    // Copied to the stack so that the path stays at hand through ssp_final, for the removal at the
    // end.
    std::memcpy(store, p15_smvc_card->p15->store_dir, sizeof(store));
    hold lock(vlt_cosm_channel_mutex);
    if (!lock.taken) {
        SMVC_LOG("take vlt_cosm_channel_mutex failed.\n");
        return SMVC_ERR_MUTEX;
    }
    // The closed status is written while the store still exists; resetting and removing it follow,
    // and an error in either of the first two steps stops the sequence.
    if (const uint32_t rc = card_set_status(store, CARD_STATUS_CLOSED, 0))
        return rc;
    if (const uint32_t rc = reset_path(store))
        return rc;
    ssp_final();
    // The card object itself remains until smvc_release; it just no longer refers to the storage
    // context.
    p15_smvc_card->ssp = nullptr;
    return ssp_remove_path(store);
}

uint32_t smvc_remote_destroy_notify()
{
    return 0;
}

uint32_t smvc_start_alg_test(alg_report_fn report)
{
    if (!p15_smvc_card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    const uint32_t mask = alg_self_test(report, 1);
    p15_smvc_card->self_test_mask = mask;
    // Without a report function the caller gets the raw mask and the status stays as it was. With
    // one, the result is turned into a status and the return value tells whether that was written.
    // The mask is kept in the card object in both cases.
    if (!report)
        return mask;
    return set_status(mask == ALG_SELF_TEST_PASSED ? CARD_STATUS_OPER_AUTH
                                                   : CARD_STATUS_ERROR_SELF_TEST);
}

uint32_t smvc_stop_alg_test()
{
    return p15_smvc_card ? 0 : SMVC_ERR_NULL_POINTER;
}

uint32_t smvc_alg_condition_test()
{
    if (!p15_smvc_card) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Unlike smvc_start_alg_test, this neither stores the mask nor changes the card status.
    const uint32_t mask = alg_self_test(nullptr, 0);
    if (mask != ALG_SELF_TEST_PASSED) {
        SMVC_LOG("alg_self_test failed 0x%08x\n", mask);
        return SMVC_ERR_SELF_TEST;
    }
    return 0;
}

namespace {

// Fills table slots that have no work to do and report success.
uint32_t nothing()
{
    return 0;
}

} // namespace

// The entries are matched to sc_reader_ops by position, so adding or moving a member there means
// doing the same here. Slots with nullptr must be tested before a call, whereas those with
// `nothing` can be called and return 0.
const sc_reader_ops smvc_reader_ops = {
    smvc_generate_keypair, nothing, smvc_compute_crypt_init, smvc_compute_crypt,
    smvc_compute_crypt_unit, nullptr,
    smvc_verify_pin, smvc_change_pin, smvc_unblock_pin, smvc_init_token, nullptr,
    smvc_create_object, smvc_delete_object, smvc_update_object, smvc_read_object,
    smvc_list_objects,
    smvc_logout_all, smvc_get_challenge, smvc_get_status, nullptr, nothing,
    smvc_derive_key_sm2_agreement, smvc_derive_key_rfc2898_pbkd2,
    smvc_derive_key_sm4key_bysm4ecb, smvc_derive_key_sm3_hmac_key, nothing,
    smvc_wrap_key, smvc_unwrap_key, smvc_get_exchange_pubkey, smvc_get_exchange_sesskey,
    smvc_derive_sess_key,
    smvc_init, smvc_release, smvc_get_device_info, smvc_unwrap_sm2key, smvc_get_pin_times,
    smvc_set_pin_times, smvc_destory_card, smvc_get_device_status, smvc_start_alg_test,
    smvc_stop_alg_test, smvc_alg_condition_test, smvc_remote_destroy_notify,
};
