/*
 * Serves random bytes from one process-wide SM4 DRBG, seeded with the caller's entropy and given
 * fresh operating-system bytes on each generate call. init_rbg_context comes first, since it makes
 * the context and its mutex; rbg_set_context or rbg_set_context_pre then instantiates the DRBG,
 * and only the former makes the pool. rbg_gen_rand holds the mutex while it picks a route by
 * length: the pool, whole pool-sized blocks, or one plain request. Pool refills and the other two
 * routes end in __rbg_gen_rand. Cleaning wipes the context but keeps its memory, while release
 * also frees it and destroys the mutex.
 */
#include "rbg.h"

#include "drbg.h"
#include "log_file.h"
#include "wipe.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <cstring>
#include <mutex>

namespace {

const char kRbg[] = "RBG";
const char kP11[] = "P11";
constexpr uint32_t kPersonalizationLen = 32;
constexpr uint32_t kAdditionalLen = 32;
constexpr uint32_t kProtectionKeyLen = 16;

// An all-zero context means "not instantiated", so zarvCalloc and sk_wipe are enough to reset it.
// The DRBG is embedded rather than pointed to, so wiping the context wipes its state as well.
struct rbg_ctx {
    drbg_ctx drbg;
    uint8_t protection_key[kProtectionKeyLen];
    uint32_t protection_key_len;
    uint32_t instantiated;
};

rbg_ctx *g_rbg_ctx = nullptr;
zarvSem *rbg_mutex = nullptr;
uint8_t *rand_buffer = nullptr;
// Bytes not yet handed out, which lie at the end of the pool. Changed only with rbg_mutex held,
// together with rand_buffer.
uint32_t rand_count = 0;
// Counts successful drbg_generate calls, pool refills included. A request met from bytes already
// in the pool adds nothing, and neither cleaning nor release resets the count.
uint64_t g_drbg_requests = 0;
// Guards making and releasing the context and its mutex, which run outside the mutex.
std::mutex g_rbg_setup_mutex;

// XORed onto fresh operating-system bytes by rbg_get_entropy_pre.
const uint8_t kEntropyMask[RBG_ENTROPY_PRE_MAX_LEN] = {
    0x5a, 0x17, 0xc3, 0x8e, 0x21, 0xf4, 0x6b, 0x90, 0x3d, 0xa8, 0x72, 0x0f, 0xe6, 0x49, 0xb1, 0x2c,
    0x84, 0x3f, 0xd9, 0x56, 0x0a, 0xbb, 0x67, 0xe2, 0x1c, 0x95, 0x4e, 0xf3, 0x38, 0xa1, 0x7d, 0x06,
    0xcf, 0x62, 0x19, 0xb4, 0x8b, 0x2e, 0xf0, 0x53, 0xa7, 0x4c, 0xe9, 0x15, 0x70, 0xdd, 0x36, 0x9b,
    0x44, 0xe8, 0x0d, 0x7a, 0xb6, 0x29, 0x93, 0xcc, 0x5f, 0x02, 0xae, 0x61, 0x18, 0xf7, 0x8d, 0x3b,
};

const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(kAlphabet) - 1 == RBG_ALPHABET_SIZE, "62 characters");

// Keeps the bit pattern of a signed code for the %08x formats: DRBG_ERR_CHECK_VALUE is negative as
// an int and is logged as 0Xff010103.
uint32_t as_code(int rc)
{
    return static_cast<uint32_t>(rc);
}

// The helpers take the caller's __func__ so that the log names the function that was called and
// not the helper.
void log_begin(const char *func)
{
    LogFile(LOG_LEVEL_INFO, kRbg, func, "begin.\n");
}

void log_success(const char *func)
{
    LogFile(LOG_LEVEL_INFO, kRbg, func, "success.\n");
}

// Waits without a time limit. Callers use the result directly as a condition, which relies on
// RBG_OK being zero.
uint32_t take_mutex(const char *func)
{
    const int rc = zarvSemTake(rbg_mutex, ZARV_WAIT_FOREVER);
    if (rc == 0)
        return RBG_OK;
    LogFile(LOG_LEVEL_ERROR, kP11, func, "zarvSemTake rbg_mutex failed ret=0X%08x.\n", as_code(rc));
    return RBG_ERR_MUTEX_TAKE;
}

void give_mutex()
{
    zarvSemGive(rbg_mutex);
}

uint32_t sys_random_logged(const char *func, uint8_t *buffer, uint32_t length)
{
    const uint32_t rc = rbg_gen_sys_random(buffer, length);
    if (rc != RBG_OK)
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "rbg_gen_sys_random failed ret=0X%08x.\n", rc);
    return rc;
}

// Instantiates the DRBG afresh; called with the mutex held.
uint32_t instantiate(const char *func, const uint8_t *entropy, uint32_t length)
{
    rbg_ctx *ctx = g_rbg_ctx;
    if (!ctx) {
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "parameter invalid(rbg_ctx is NULL).\n");
        return RBG_ERR_NULL;
    }
    // drbg_uninit checks the magic, and a zeroed DRBG has none, so calling it on a context that
    // was never instantiated would fail with DRBG_ERR_INSTANCE.
    if (ctx->instantiated) {
        const int rc = drbg_uninit(&ctx->drbg);
        if (rc != DRBG_OK) {
            LogFile(LOG_LEVEL_ERROR, kRbg, func, "drbg_uninit failed ret=0X%08x.\n", as_code(rc));
            return RBG_ERR_CLEAN_CONTEXT;
        }
    }
    // The old state goes before the new one is ready, and the flag with it. A failure further down
    // therefore leaves the generator uninstantiated, and __rbg_gen_rand answers RBG_ERR_NOT_INIT
    // until a later instantiation succeeds.
    sk_wipe(ctx, sizeof(*ctx));
    uint8_t personalization[kPersonalizationLen];
    // Both values are new for each instantiation. The personalization enters the seed after the
    // caller's entropy and its digest, so the same entropy given twice still leads to different
    // states.
    uint32_t rc = sys_random_logged(func, personalization, sizeof(personalization));
    if (rc == RBG_OK)
        rc = sys_random_logged(func, ctx->protection_key, kProtectionKeyLen);
    if (rc != RBG_OK) {
        sk_wipe(ctx, sizeof(*ctx));
        return rc;
    }
    ctx->protection_key_len = kProtectionKeyLen;
    // Passing a protection key makes drbg_init keep the working state encrypted and covered by a
    // check value between calls; each drbg_generate then verifies it before use.
    const int drbg_rc = drbg_init(&ctx->drbg, entropy, length, personalization,
                                  sizeof(personalization), ctx->protection_key,
                                  DRBG_MECH_SM4_CTR_DF);
    sk_wipe(personalization, sizeof(personalization));
    if (drbg_rc != DRBG_OK) {
        ctx->instantiated = 0;
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "drbg_init failed ret=0X%08x\n", as_code(drbg_rc));
        return RBG_ERR_SET_CONTEXT;
    }
    ctx->instantiated = 1;
    return RBG_OK;
}

uint32_t check_entropy(const char *func, const uint8_t *entropy, uint32_t length)
{
    if (!entropy) {
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "parameter invalid(entropy is NULL).\n");
        return RBG_ERR_NULL;
    }
    if (length < RBG_ENTROPY_MIN_LEN) {
        LogFile(LOG_LEVEL_ERROR, kRbg, func,
                "parameter invalid(entropy_len < DRBG_ENTROPY_MIN_LEN).\n");
        return RBG_ERR_TOO_SHORT;
    }
    return RBG_OK;
}

// One DRBG request with 32 fresh operating-system bytes as additional input. The mutex is
// recursive: rbg_gen_rand already holds it.
uint32_t __rbg_gen_rand(uint8_t *buffer, uint32_t length)
{
    const int take_rc = zarvSemTake(rbg_mutex, ZARV_WAIT_FOREVER);
    if (take_rc != 0) {
        LogFile(LOG_LEVEL_ERROR, kP11, __func__, "zarvSemTake rbg_mutex failed 0X%08x\n",
                as_code(take_rc));
        return RBG_ERR_MUTEX_TAKE;
    }
    uint32_t rc = RBG_OK;
    uint8_t additional[kAdditionalLen];
    // Checked under the mutex, because cleaning clears the flag and release frees the context
    // while holding it.
    if (!g_rbg_ctx) {
        rc = RBG_ERR_NULL;
        LogFile(LOG_LEVEL_ERROR, kP11, __func__, "rbg_ctx is null,failed ret=0X%08x.\n", rc);
    } else if (!g_rbg_ctx->instantiated) {
        rc = RBG_ERR_NOT_INIT;
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "drbg not init,failed ret=0X%08x.\n", rc);
    } else if ((rc = sys_random_logged(__func__, additional, sizeof(additional))) == RBG_OK) {
        // With additional input the DRBG first updates Key and V from it and only then produces
        // output, so each request depends on fresh system bytes as well as on the earlier state.
        const int drbg_rc = drbg_generate(&g_rbg_ctx->drbg, buffer, length, additional,
                                          sizeof(additional));
        if (drbg_rc != DRBG_OK) {
            rc = RBG_ERR_GEN;
            LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "drbg_generate failed ret=0X%08x.\n",
                    as_code(drbg_rc));
        } else {
            ++g_drbg_requests;
        }
    }
    // Every outcome after the mutex was taken passes through here, so the wipe and the matching
    // give cannot be skipped.
    sk_wipe(additional, sizeof(additional));
    give_mutex();
    return rc;
}

// One block request: generated into a scratch buffer, so a failure hands out nothing.
uint32_t __rand_gen_block(uint8_t *buffer, uint32_t length)
{
    auto *block = static_cast<uint8_t *>(zarvMalloc(length));
    if (!block) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "memory malloc error.\n");
        return RBG_ERR_MALLOC;
    }
    const uint32_t rc = __rbg_gen_rand(block, length);
    if (rc == RBG_OK)
        std::memcpy(buffer, block, length);
    // Wiped after success too, when it still holds a copy of the bytes just given to the caller.
    sk_wipe(block, length);
    zarvFree(block);
    return rc;
}

// Overwrites the pool from its first byte, so it belongs only where no full request is left in it.
// The mutex must be held.
uint32_t refill_pool(const char *func)
{
    const uint32_t rc = __rand_gen_block(rand_buffer, RBG_POOL_SIZE);
    if (rc != RBG_OK) {
        // An empty count makes the next pool request try the refill again instead of handing out
        // bytes from a pool that was not filled.
        rand_count = 0;
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "__rbg_gen_rand failed ret=0X%08x.\n", rc);
        return rc;
    }
    rand_count = RBG_POOL_SIZE;
    return RBG_OK;
}

// Hands out the next 4096 pool bytes from the front, refilling an empty pool first. Handed-out
// bytes are wiped from the pool.
uint32_t serve_pool_request(const char *func, uint8_t *buffer)
{
    // The caller gets RBG_ERR_GEN_BLOCK whatever went wrong; the underlying code appears only in
    // the log line written by refill_pool.
    if (rand_count < RBG_POOL_REQUEST && refill_pool(func) != RBG_OK)
        return RBG_ERR_GEN_BLOCK;
    // A full pool gives offset 0. After one request rand_count is 4096 lower, so the next one
    // starts at offset 4096, just past the wiped bytes.
    uint8_t *next = rand_buffer + (RBG_POOL_SIZE - rand_count);
    std::memcpy(buffer, next, RBG_POOL_REQUEST);
    sk_wipe(next, RBG_POOL_REQUEST);
    rand_count -= RBG_POOL_REQUEST;
    return RBG_OK;
}

// Whole pool-sized blocks straight into the caller's buffer, then the rest in one request.
uint32_t serve_large_request(const char *func, uint8_t *buffer, uint32_t length)
{
    // The loop compares the remainder, because done never exceeds length and the subtraction
    // cannot wrap, whereas done + RBG_POOL_SIZE could for a length near the top of uint32_t. A
    // length of two pools plus 100 bytes takes two block requests and a last one of 100.
    uint32_t done = 0;
    for (; length - done >= RBG_POOL_SIZE; done += RBG_POOL_SIZE) {
        const uint32_t rc = __rand_gen_block(buffer + done, RBG_POOL_SIZE);
        if (rc != RBG_OK) {
            LogFile(LOG_LEVEL_ERROR, kRbg, func, "__rbg_gen_rand failed ret=0X%08x.\n", rc);
            // Blocks finished before the failure stay in the caller's buffer, so its content
            // counts only when the result is RBG_OK.
            return RBG_ERR_GEN_BLOCK;
        }
    }
    if (done == length)
        return RBG_OK;
    const uint32_t rc = __rbg_gen_rand(buffer + done, length - done);
    if (rc != RBG_OK) {
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "__rbg_gen_rand last round failed ret=0X%08x.\n", rc);
        return RBG_ERR_GEN_BLOCK;
    }
    return RBG_OK;
}

// Called with the mutex held. The pool serves exactly RBG_POOL_REQUEST bytes; a length one byte
// off bypasses it and leaves its offset aligned to whole requests. Each route reports failure as
// RBG_ERR_GEN_BLOCK, so a cause such as RBG_ERR_NOT_INIT is seen only in the log.
uint32_t serve_request(const char *func, uint8_t *buffer, uint32_t length)
{
    // Without a pool (after rbg_clean_context, or after rbg_set_context_pre alone) a 4096-byte
    // request is one plain DRBG request.
    if (length == RBG_POOL_REQUEST && rand_buffer)
        return serve_pool_request(func, buffer);
    if (length >= RBG_POOL_SIZE)
        return serve_large_request(func, buffer, length);
    const uint32_t rc = __rbg_gen_rand(buffer, length);
    if (rc != RBG_OK) {
        LogFile(LOG_LEVEL_ERROR, kRbg, func, "__rbg_gen_rand failed ret=0X%08x.\n", rc);
        return RBG_ERR_GEN_BLOCK;
    }
    return RBG_OK;
}

// Wipes and frees the pool; callers hold the generator's mutex.
void free_pool_buffer()
{
    // Having no pool is normal, for example when a release follows rbg_clean_context.
    if (!rand_buffer)
        return;
    sk_wipe(rand_buffer, RBG_POOL_SIZE);
    zarvFree(rand_buffer);
    rand_buffer = nullptr;
    rand_count = 0;
}

// The context stays allocated, so the DRBG can be instantiated again without another
// init_rbg_context. Cleaning a context that is already clean succeeds.
uint32_t clean_context(const char *func, bool free_pool)
{
    log_begin(func);
    if (!g_rbg_ctx) {
        LogFile(LOG_LEVEL_ERROR, kP11, func, "rbg_ctx is null,failed ret=0X%08x.\n",
                RBG_ERR_NOT_INIT);
        return RBG_ERR_NOT_INIT;
    }
    if (const uint32_t rc = take_mutex(func))
        return rc;
    if (g_rbg_ctx->instantiated) {
        const int rc = drbg_uninit(&g_rbg_ctx->drbg);
        // On this failure neither the pool nor the context has been touched, and the mutex must be
        // given back before returning.
        if (rc != DRBG_OK) {
            give_mutex();
            LogFile(LOG_LEVEL_ERROR, kRbg, func, "drbg_uninit failed ret=0X%08x.\n", as_code(rc));
            return RBG_ERR_CLEAN_CONTEXT;
        }
    }
    // When the pool is kept, its bytes and count stay as they are, and a later rbg_set_context
    // finds rand_buffer set and makes no new pool.
    if (free_pool)
        free_pool_buffer();
    sk_wipe(g_rbg_ctx, sizeof(*g_rbg_ctx));
    give_mutex();
    log_success(func);
    return RBG_OK;
}

} // namespace

extern "C" uint32_t rbg_gen_rand(uint8_t *buffer, uint32_t length)
{
    if (!buffer) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(buffer is NULL).\n");
        return RBG_ERR_NULL;
    }
    if (length == 0) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(len == 0).\n");
        return RBG_ERR_TOO_SHORT;
    }
    if (const uint32_t rc = take_mutex(__func__))
        return rc;
    // The mutex covers the whole request, so two threads cannot take the same pool bytes.
    const uint32_t rc = serve_request(__func__, buffer, length);
    give_mutex();
    if (rc != RBG_OK)
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "rbg_gen_rand failed, rv = 0x%08x.\n", rc);
    return rc;
}

// Can be called repeatedly: the context and the mutex are each made only when absent, and an
// existing DRBG state is left alone.
uint32_t init_rbg_context()
{
    log_begin(__func__);
    std::lock_guard<std::mutex> guard(g_rbg_setup_mutex);
    if (!g_rbg_ctx) {
        g_rbg_ctx = static_cast<rbg_ctx *>(zarvCalloc(1, sizeof(rbg_ctx)));
        if (!g_rbg_ctx) {
            LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "memory malloc failed(rbg_ctx).\n");
            return RBG_ERR_MALLOC;
        }
    }
    if (!rbg_mutex) {
        const int rc = zarvSemMCreate(&rbg_mutex, 0);
        if (rc != 0) {
            // Undoing the allocation keeps the rule that a context never exists without its mutex.
            // clean_context and the rbg_set_context functions test only the context before they
            // take the mutex.
            zarvFree(g_rbg_ctx);
            g_rbg_ctx = nullptr;
            LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "create mutex failed ret=0X%08x.\n",
                    as_code(rc));
            return RBG_ERR_MUTEX_CREATE;
        }
    }
    log_success(__func__);
    return RBG_OK;
}

uint32_t release_rbg_context()
{
    log_begin(__func__);
    // Lock order is the setup mutex first, then rbg_mutex; nothing here takes the setup mutex
    // while holding rbg_mutex.
    std::lock_guard<std::mutex> guard(g_rbg_setup_mutex);
    // Without a mutex there is no context either, so a second release does nothing and returns
    // RBG_OK.
    if (rbg_mutex) {
        if (const uint32_t rc = take_mutex(__func__))
            return rc;
        if (g_rbg_ctx) {
            sk_wipe(g_rbg_ctx, sizeof(*g_rbg_ctx));
            zarvFree(g_rbg_ctx);
            g_rbg_ctx = nullptr;
        }
        // Pool bytes drawn before a release must not serve requests after the next setup.
        free_pool_buffer();
        // Given back before it is destroyed, and only after the context and the pool are gone.
        give_mutex();
        zarvSemDestroy(rbg_mutex);
        rbg_mutex = nullptr;
    }
    log_success(__func__);
    return RBG_OK;
}

// Reads the operating system's source directly and needs neither the context nor the mutex, so it
// can supply the entropy for the first rbg_set_context.
uint32_t rbg_get_entropy(uint8_t *entropy, uint32_t *length)
{
    if (!entropy || !length) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__,
                "parameter invalid(entropy or entropy_len is NULL).\n");
        return RBG_ERR_NULL;
    }
    if (*length == 0) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(*entropy_len == 0).\n");
        return RBG_ERR_TOO_SHORT;
    }
    const uint32_t rc = sys_random_logged(__func__, entropy, *length);
    // The length is left as it was on success and becomes 0 when the draw fails, so the buffer is
    // then reported as holding no entropy.
    if (rc != RBG_OK)
        *length = 0;
    return rc;
}

uint32_t rbg_get_entropy_pre(uint8_t *entropy, uint32_t length)
{
    if (!entropy) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(entropy is NULL).\n");
        return RBG_ERR_NULL;
    }
    // The mask has exactly this many bytes, so the limit also keeps the XOR loop inside the table.
    if (length > RBG_ENTROPY_PRE_MAX_LEN) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__,
                "parameter invalid(entropy_len > 2*DRBG_PARAM_LEN).\n");
        return RBG_ERR_TOO_LONG;
    }
    if (length == 0) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(len == 0).\n");
        return RBG_ERR_TOO_SHORT;
    }
    std::memset(entropy, 0, length);
    if (const uint32_t rc = sys_random_logged(__func__, entropy, length))
        return rc;
    // XOR with a constant maps the possible values one to one, so the result is exactly as
    // unpredictable as the system bytes beneath it.
    for (uint32_t i = 0; i < length; ++i)
        entropy[i] ^= kEntropyMask[i];
    return RBG_OK;
}

// Always instantiates afresh, replacing a DRBG that is already running, unlike
// rbg_set_context_pre.
uint32_t rbg_set_context(const uint8_t *entropy, uint32_t length)
{
    log_begin(__func__);
    if (const uint32_t rc = check_entropy(__func__, entropy, length))
        return rc;
    if (!g_rbg_ctx) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(rbg_ctx is NULL).\n");
        return RBG_ERR_NULL;
    }
    const int take_rc = zarvSemTake(rbg_mutex, ZARV_WAIT_FOREVER);
    if (take_rc != 0) {
        LogFile(LOG_LEVEL_ERROR, kP11, __func__, "zarvSemTake rbg_mutex failed ret=0X%08x\n",
                as_code(take_rc));
        return RBG_ERR_MUTEX_TAKE;
    }
    uint32_t rc = instantiate(__func__, entropy, length);
    // The pool comes after instantiate because its first fill already draws from the DRBG. If the
    // allocation fails, RBG_ERR_MALLOC is returned although the DRBG stays instantiated, and
    // 4096-byte requests then go to it directly.
    if (rc == RBG_OK && !rand_buffer) {
        rand_buffer = static_cast<uint8_t *>(zarvCalloc(1, RBG_POOL_SIZE));
        rand_count = 0;
        if (!rand_buffer) {
            LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "memory malloc failed(rand_buffer).\n");
            rc = RBG_ERR_MALLOC;
        } else {
            // A failed first fill leaves the pool empty; the first pool request refills it.
            refill_pool(__func__);
        }
    }
    give_mutex();
    if (rc == RBG_OK)
        log_success(__func__);
    return rc;
}

uint32_t rbg_set_context_pre(const uint8_t *entropy, uint32_t length)
{
    log_begin(__func__);
    if (const uint32_t rc = check_entropy(__func__, entropy, length))
        return rc;
    if (!g_rbg_ctx) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(rbg_ctx is NULL).\n");
        return RBG_ERR_NULL;
    }
    if (const uint32_t rc = take_mutex(__func__))
        return rc;
    // A running DRBG is kept and the given entropy is not used. The flag is read under the mutex,
    // so of two callers arriving together only the first instantiates.
    const uint32_t rc = g_rbg_ctx->instantiated ? RBG_OK : instantiate(__func__, entropy, length);
    give_mutex();
    if (rc == RBG_OK)
        log_success(__func__);
    return rc;
}

uint32_t rbg_clean_context()
{
    return clean_context(__func__, true);
}

uint32_t rbg_clean_context_pre()
{
    return clean_context(__func__, false);
}

// Appends to the text already in the string, which must be zero-terminated and have room for
// length + 1 bytes from its terminator on. With "AB" and a length of 3 the buffer needs 6 bytes.
// An empty string is simply filled from the start.
uint32_t rbg_gen_rand_string(uint32_t length, char *string)
{
    if (!string) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(rnd_Buf is NULL).\n");
        return RBG_ERR_NULL;
    }
    if (length == 0) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "parameter invalid(0 == rnd_len).\n");
        return RBG_ERR_TOO_SHORT;
    }
    auto *bytes = static_cast<uint8_t *>(zarvMalloc(length));
    if (!bytes) {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "memory malloc failed(key).\n");
        return RBG_ERR_MALLOC;
    }
    const uint32_t rc = rbg_gen_rand(bytes, length);
    // The string is written only after the draw succeeded, so a failure leaves its old text and
    // terminator in place.
    if (rc == RBG_OK) {
        char *end = string + std::strlen(string);
        for (uint32_t i = 0; i < length; ++i)
            end[i] = kAlphabet[bytes[i] % RBG_ALPHABET_SIZE];
        end[length] = '\0';
    } else {
        LogFile(LOG_LEVEL_ERROR, kRbg, __func__, "rbg_gen_rand failed, rv = 0x%08x.\n", rc);
    }
    // These bytes determine the characters just written, so they are wiped before the memory is
    // returned.
    sk_wipe(bytes, length);
    zarvFree(bytes);
    return rc;
}

// Tells a missing pool (-1) from one that exists but is empty (0).
int64_t rbg_pool_available()
{
    return rand_buffer ? static_cast<int64_t>(rand_count) : -1;
}

uint64_t rbg_drbg_request_count()
{
    return g_drbg_requests;
}
