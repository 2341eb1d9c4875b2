/*
 * Keeps a card's status in two places, the status file and the cached field of vlt_ctx, and
 * decides whether a change is allowed. A normal card_set_status reads the file, asks
 * card_process_state_machine whether the stored and cached values permit leaving that state, then
 * writes the file and after it the cache under vlt_token_mutex. A forced change skips the read and
 * the rule and closes the card. card_get_status compares the two places, and
 * smvc_get_device_status builds on it. The functions that read or change the status need a card
 * context.
 */
#include "card_status.h"

#include "log_file.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "vlt_context.h"
#include "zarv_sem.h"

#include <cstring>

#define STATE_LOG(...) LogFile(LOG_LEVEL_ERROR, "CARD_STATE", __func__, __VA_ARGS__)

namespace {

// Holds vlt_token_mutex for a scope; `taken` tells whether the wait succeeded.
struct token_lock {
    // Must be tested after construction: when the wait fails the scope goes on without the
    // semaphore.
    bool taken;
    token_lock() : taken(zarvSemTake(vlt_token_mutex, VLT_TOKEN_MUTEX_WAIT_MS) == 0) {}
    ~token_lock()
    {
        // Giving back only what was taken keeps the semaphore's count right after a failed wait.
        if (taken)
            zarvSemGive(vlt_token_mutex);
    }
    // A copy would give the semaphore a second time when it is destroyed.
    token_lock(const token_lock &) = delete;
    token_lock &operator=(const token_lock &) = delete;
};

// The status file's path must fit a path buffer: 0, 0x9000008 without a parent folder, 0x9000004
// when too long.
uint32_t check_status_path(const char *store_dir)
{
    char parent[PATH_LENGTH_MAX] = {};
    if (__get_parent_path(store_dir, parent) != SSP_OK) {
        STATE_LOG("__get_parent_path failed.\n");
        return CARD_ERR_PATH;
    }
    // Uses >= so that one byte remains for the terminating NUL.
    if (std::strlen(parent) + std::strlen(SSP_FILE_STATUS) >= PATH_LENGTH_MAX) {
        STATE_LOG("status path too long.\n");
        return CARD_ERR_STATUS_INVALID;
    }
    return 0;
}

// One row of the rule: while the file holds stored, a change is refused if the cache holds either
// value in cached. A row with only one such value repeats it, and a null text marks a state that
// can be left whatever the cache holds.
struct refusal {
    uint32_t stored;
    uint32_t cached[2];
    const char *text;
};

// The lookup stops at the first row with the stored status, so each status may have only one row.
// A status without a row cannot be left except by force.
const refusal kRefusals[] = {
    {CARD_STATUS_CLOSED, {CARD_STATUS_WORK_USER_USER, CARD_STATUS_WORK_USER_SO},
     "please initiate first CARD_STATE_OFFLINE. ret:0x%08x\n"},
    {CARD_STATUS_OPER_AUTH, {CARD_STATUS_CLOSED, CARD_STATUS_CLOSED},
     "please initiate first CARD_STATE_OFFLINE. ret:0x%08x\n"},
    {CARD_STATUS_WORK_USER_SO, {CARD_STATUS_WORK_USER_USER, CARD_STATUS_WORK_USER_USER},
     "CARD_STATUS_WORK_USER_SO card_check_status failed. ret:0x%08x\n"},
    {CARD_STATUS_WORK_USER_USER, {CARD_STATUS_WORK_USER_SO, CARD_STATUS_WORK_USER_SO},
     "CARD_STATUS_WORK_USER_USER card_check_status failed. ret:0x%08x\n"},
    {CARD_STATUS_ERROR_USER_LOCKED, {CARD_STATUS_WORK_USER_SO, CARD_STATUS_WORK_USER_SO},
     "CARD_STATUS_ERROR_USER_LOCKED card_check_status failed. ret:0x%08x\n"},
    {CARD_STATUS_ERROR_SO_LOCKED, {CARD_STATUS_WORK_USER_USER, CARD_STATUS_WORK_USER_USER},
     "CARD_STATUS_ERROR_SO_LOCKED card_check_status failed. ret:0x%08x\n"},
    {CARD_STATUS_ERROR_SELF_TEST, {CARD_STATUS_UNKNOWN, CARD_STATUS_UNKNOWN}, nullptr},
    {CARD_STATUS_ERROR_ALG_FAULT, {CARD_STATUS_UNKNOWN, CARD_STATUS_UNKNOWN}, nullptr},
};

// Without a context this gives CARD_STATUS_UNKNOWN, which no row with a text lists, so the rule
// then refuses nothing for disagreement.
uint32_t cached_status()
{
    return vlt_ctx ? vlt_ctx->card_status : CARD_STATUS_UNKNOWN;
}

} // namespace

bool card_check_status(uint32_t status)
{
    // The limit also rejects CARD_STATUS_UNKNOWN, so asking for it gives false even while the
    // cache holds it. A false result can therefore mean a different status, no card or a failed
    // wait.
    if (status > CARD_STATUS_MAX || !vlt_ctx || !vlt_token_mutex)
        return false;
    token_lock lock;
    if (!lock.taken) {
        STATE_LOG("zarvSemTake vlt_token_mutex failed.\n");
        return false;
    }
    return vlt_ctx->card_status == status;
}

uint32_t card_get_status(const char *store_dir, uint32_t *status)
{
    if (!vlt_ctx || !store_dir || !vlt_token_mutex || !status) {
        STATE_LOG("parameter invalid.\n");
        return CARD_ERR_NULL;
    }
    if (const uint32_t rc = check_status_path(store_dir))
        return rc;
    const uint32_t rc = ssp_get_state_file(store_dir, status);
    // A mutex failure keeps its own code so that callers can tell it from a file problem; other
    // failures become CARD_ERR_PATH.
    if (rc == CARD_ERR_MUTEX)
        return rc;
    if (rc != 0) {
        STATE_LOG("ssp_get_state_file failed 0x%08x\n", rc);
        return CARD_ERR_PATH;
    }
    // With CARD_ERR_DIFFERS, *status still holds the value that was read from the file.
    return *status == cached_status() ? 0 : CARD_ERR_DIFFERS;
}

// Looks at where the card is, not where it is going. Stored 0x203 with cached 0x201 gives 27,
// stored 0x203 with cached 0x203 gives 0, and stored 0x308 has no row and gives CARD_ERR_RULE.
uint32_t card_process_state_machine(uint32_t /*status*/, uint32_t stored)
{
    const uint32_t cached = cached_status();
    for (const refusal &r : kRefusals) {
        if (r.stored != stored)
            continue;
        if (r.text && (cached == r.cached[0] || cached == r.cached[1])) {
            LogFile(LOG_LEVEL_ERROR, "CARD_STATE", __func__, r.text, 0u);
            return CARD_ACTION_PROHIBITED;
        }
        return 0;
    }
    STATE_LOG("stored status 0x%x is outside the rule.\n", stored);
    return CARD_ERR_RULE;
}

uint32_t card_set_status(const char *store_dir, uint32_t status, uint32_t force)
{
    if (!vlt_ctx || !store_dir || !vlt_token_mutex) {
        STATE_LOG("parameter invalid.\n");
        return CARD_ERR_NULL;
    }
    // Applies to a forced change too, although that one writes 0 and not the status passed in.
    if (status > CARD_STATUS_MAX) {
        STATE_LOG("status 0x%x invalid.\n", status);
        return CARD_ERR_STATUS_INVALID;
    }
    if (const uint32_t rc = check_status_path(store_dir))
        return rc;
    if (force) {
        token_lock lock;
        if (!lock.taken)
            return CARD_ERR_MUTEX;
        // The cache is closed before the file is written, so it reads 0 even when the write then
        // fails.
        vlt_ctx->card_status = CARD_STATUS_CLOSED;
        if (ssp_set_state_file(store_dir, CARD_STATUS_CLOSED) != 0) {
            STATE_LOG("ssp_set_state_file failed.\n");
            return CARD_ERR_PATH;
        }
        return 0;
    }
    uint32_t stored = 0;
    // A card without a status file has no state to leave, so only a forced change can proceed from
    // there.
    if (ssp_get_state_file(store_dir, &stored) != 0 || stored == CARD_STATUS_NO_FILE) {
        STATE_LOG("ssp_get_state_file failed.\n");
        return CARD_ERR_READ;
    }
    // Returns before the rule, and neither the file nor the cache is written.
    if (stored == status)
        return 0;
    const uint32_t rule = card_process_state_machine(status, stored);
    if (rule != 0) {
        STATE_LOG("card_process_state_machine failed 0x%08x\n", rule);
        // The rule's 27 is not a card-state code, so it is translated; CARD_ERR_RULE passes
        // through as it is.
        return rule == CARD_ACTION_PROHIBITED ? CARD_ERR_REFUSED : rule;
    }
    token_lock lock;
    if (!lock.taken)
        return CARD_ERR_MUTEX;
    // File first, cache second: if the write fails, the cache keeps its old value.
    if (ssp_set_state_file(store_dir, status) != 0) {
        STATE_LOG("ssp_set_state_file failed.\n");
        return CARD_ERR_PATH;
    }
    vlt_ctx->card_status = status;
    return 0;
}

uint32_t smvc_get_device_status(uint32_t *stored, uint32_t *cached)
{
    if (!vlt_ctx) {
        STATE_LOG("no card context.\n");
        return CARD_ERR_NULL;
    }
    if (stored) {
        // Any failure, including CARD_ERR_DIFFERS, ends as CARD_ERR_NULL and leaves *cached
        // unwritten. A caller that wants the cached value regardless passes NULL for stored.
        const uint32_t rc = card_get_status(vlt_ctx->store_path, stored);
        if (rc != 0) {
            STATE_LOG("card_get_status failed 0x%08x\n", rc);
            return CARD_ERR_NULL;
        }
    }
    if (cached)
        *cached = vlt_ctx->card_status;
    return 0;
}
