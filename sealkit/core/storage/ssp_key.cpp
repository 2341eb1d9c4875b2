/*
 * Derives, masks and stores the secrets and small state records of a card, each in its own storage
 * file. A PIN and the card's randL go through the KDF to give a 16-byte mask, which is XORed over
 * randR or the CO's CPK before saving and XORed again after loading. CPK and PPK files are also
 * encrypted under the master key, so mk must be in the storage context before they are read or
 * written. Salts, counters, flags and the serial use unkeyed files of the current store folder,
 * while the produce state, version and card status take a folder from the caller. The PIN
 * functions also need vlt_ctx with its randL filled in, and the card status is accessed under
 * vlt_token_mutex.
 */
#include "ssp_key.h"

#include "log_file.h"
#include "p15_record.h"
#include "rbg.h"
#include "ssp_file.h"
#include "ssp_kdf.h"
#include "ssp_settings.h"
#include "vlt_context.h"
#include "wipe.h"
#include "zarv_sem.h"

#include <cstring>

// These macros take __func__ where they expand, so they suit the public functions. The shared
// helpers below get the caller's name as `func` instead, which keeps the log naming the public
// function that failed.
#define SSP_LOG(...) LogFile(LOG_LEVEL_ERROR, "SSP", __func__, __VA_ARGS__)
#define P15_LOG(...) LogFile(LOG_LEVEL_ERROR, "P15", __func__, __VA_ARGS__)
#define CARD_STATE_LOG(...) LogFile(LOG_LEVEL_ERROR, "CARD_STATE", __func__, __VA_ARGS__)

namespace {

// Replaces the storage code when a randR file, the randR hash or the serial cannot be loaded, so
// callers cannot tell a missing file from a damaged one by this value; the log has the original
// code.
constexpr uint32_t kLoadRandFailed = 0x0101000C;
// Read capacity for the encrypted counters. Two u32 make 8 plain bytes, which ECB padding extends
// to 16, so a regular file fits with room to spare.
constexpr uint32_t kTryCountFileCap = 32;
constexpr uint32_t kTryCountPlainLen = 8;
// The object head follows the 178-byte storage header directly, and the value follows the object
// head.
constexpr uint32_t kAuthHeadOffset = SSP_HEAD_LEN;
constexpr uint32_t kAuthDataOffset = SSP_HEAD_LEN + P15_HEAD_LEN;

// Writes byte by byte in little-endian order, so the stored form does not depend on the host:
// 0x01020304 becomes 04 03 02 01.
void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of put_u32. Each byte is widened to uint32_t before shifting, because shifting a
// promoted int left by 24 could run into the sign bit.
uint32_t get_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
           | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The PIN's mask over the card's randL.
uint32_t pin_mask(const uint8_t *pin, uint32_t pin_len, uint32_t role, uint8_t mask[SSP_KEY_LEN])
{
    // Since randL is an input, a changed randL makes the existing masked files unreadable even
    // with the right PIN.
    return ssp_pbe(pin, pin_len, vlt_ctx->randL, vlt_ctx->randL_len, mask, role);
}

// Loads a store file whose plain content has exactly `length` bytes.
uint32_t load_exact(const char *func, uint32_t (*load)(const char *, uint8_t *, uint32_t *),
                    const char *name, uint8_t *out, uint32_t length)
{
    // `length` is passed on as the capacity, so it must not exceed this buffer. A longer file is
    // refused by the loader itself; a shorter one loads and is caught by the comparison with
    // `got`.
    uint8_t buffer[SSP_DEVICE_SN_MAX];
    uint32_t got = length;
    uint32_t rc = load(name, buffer, &got);
    if (rc == SSP_OK && got != length)
        rc = SSP_ERR_BUFFER_OVERFLOW;
    // The caller's buffer changes only when the load succeeded with the exact length, so a failure
    // leaves it as it was.
    if (rc == SSP_OK)
        std::memcpy(out, buffer, length);
    else
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "load_psp_file failed ret=0X%08x.\n", rc);
    sk_wipe(buffer, sizeof(buffer));
    return rc;
}

// Stores two u32 as 8 little-endian bytes in an unkeyed file of the current store folder.
uint32_t save_pair(const char *func, const char *name, const uint32_t in[2])
{
    uint8_t bytes[8];
    put_u32(bytes, in[0]);
    put_u32(bytes + 4, in[1]);
    const uint32_t rc = save_psp_file(name, bytes, sizeof(bytes));
    if (rc != SSP_OK)
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "save_psp_file failed ret=0X%08x.\n", rc);
    return rc;
}

// Saves randR XORed with the PIN's mask for the role. The file is as long as randR, from 1 to 16
// bytes, and load_r_rand takes the length back from it.
uint32_t save_r_rand(const char *func, const char *name, uint32_t role, const uint8_t *randR,
                     uint32_t length, const uint8_t *pin, uint32_t pin_len)
{
    if (!randR || length == 0 || length > SSP_KEY_LEN || !pin || pin_len == 0 || !vlt_ctx) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t value[SSP_KEY_LEN] = {};
    uint8_t mask[SSP_KEY_LEN] = {};
    // Masking works on a copy, because ssp_xor changes its buffer in place and the caller's randR
    // must stay plain.
    std::memcpy(value, randR, length);
    uint32_t rc = pin_mask(pin, pin_len, role, mask);
    if (rc == SSP_OK)
        rc = ssp_xor(value, length, mask, SSP_KEY_LEN);
    if (rc == SSP_OK)
        rc = save_psp_file(name, value, length);
    if (rc != SSP_OK)
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "save_psp_file failed ret=0X%08x.\n", rc);
    sk_wipe(value, sizeof(value));
    sk_wipe(mask, sizeof(mask));
    return rc;
}

// Reverses save_r_rand and then checks the result against the stored hash. XOR gives some value
// for any PIN, so it is this hash check that turns a wrong PIN into SSP_ERR_DATA_NOT_MATCH.
uint32_t load_r_rand(const char *func, const char *name, uint32_t role, uint8_t *out,
                     uint32_t *length, const uint8_t *pin, uint32_t pin_len)
{
    if (!out || !length || !pin || pin_len == 0 || !vlt_ctx) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t value[SSP_KEY_LEN] = {};
    uint8_t mask[SSP_KEY_LEN] = {};
    uint32_t value_len = sizeof(value);
    uint32_t rc = load_psp_file(name, value, &value_len);
    if (rc != SSP_OK) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "load_psp_file failed ret=0X%08x.\n", rc);
        rc = kLoadRandFailed;
    }
    if (rc == SSP_OK)
        rc = pin_mask(pin, pin_len, role, mask);
    if (rc == SSP_OK)
        rc = ssp_xor(value, value_len, mask, SSP_KEY_LEN);
    if (rc == SSP_OK)
        rc = __cmp_rand_r_hash(value, value_len);
    // The capacity is checked only after the hash matched, so SSP_ERR_BUFFER_OVERFLOW from this
    // point means the PIN was right but `*length` was too small. Neither output is changed in that
    // case.
    if (rc == SSP_OK && *length < value_len) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "buffer overflow(length).\n");
        rc = SSP_ERR_BUFFER_OVERFLOW;
    }
    if (rc == SSP_OK) {
        std::memcpy(out, value, value_len);
        *length = value_len;
    }
    sk_wipe(value, sizeof(value));
    sk_wipe(mask, sizeof(mask));
    return rc;
}

// The path of the card status file for a store folder: its parent + "qv_0002.bin".
uint32_t status_path(const char *func, const char *store_dir, char path[PATH_LENGTH_MAX])
{
    // For the store folder a/b/c/ the result is a/b/qv_0002.bin. The file lies outside the store
    // folder, so emptying that folder with ssp_remove_path leaves the card status in place.
    char parent[PATH_LENGTH_MAX] = {};
    const uint32_t rc = __get_parent_path(store_dir, parent);
    if (rc != SSP_OK) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "__get_parent_path failed ret=0X%08x.\n", rc);
        return rc;
    }
    if (connect_dir_path(path, parent, SSP_FILE_STATUS) != SSP_OK) {
        LogFile(LOG_LEVEL_ERROR, "P15", func,
                "parameter invalid(pathLen + typeLen > PATH_LENGTH_MAX).\n");
        return SSP_ERR_PARAM;
    }
    return SSP_OK;
}

// Waits at most VLT_TOKEN_MUTEX_WAIT_MS. After true, the caller must give the mutex back on every
// path.
bool take_token_mutex(const char *func)
{
    if (zarvSemTake(vlt_token_mutex, VLT_TOKEN_MUTEX_WAIT_MS) == 0)
        return true;
    LogFile(LOG_LEVEL_ERROR, "CARD_STATE", func, "zarvSemTake vlt_token_mutex failed.\n");
    return false;
}

// Builds the path from the caller's folder, not from the current store folder of the context, so a
// store that is not the current one can be addressed.
uint32_t store_file_path(const char *func, const char *store_dir, const char *name,
                         char path[PATH_LENGTH_MAX])
{
    if (!store_dir) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t rc = connect_dir_path(path, store_dir, name);
    if (rc != SSP_OK)
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "connect_dir_path failed ret=0X%08x.\n", rc);
    return rc;
}

// Returns a result code and not a bool: 0 means the length is right, so callers return at once on
// a nonzero value.
uint32_t cpk_length_ok(const char *func, uint32_t length)
{
    if (length == SSP_KEY_LEN)
        return SSP_OK;
    LogFile(LOG_LEVEL_ERROR, "SSP", func, "cpk_len invalid(cpk_len != SM4_KEY_LEN).\n");
    return SSP_ERR_DATA_CONTENT;
}

} // namespace

// Turns a PIN into a 16-byte mask. The label depends on the role, so the same PIN and randL give
// different masks for user and CO; a role other than SSP_ROLE_USER counts as CO. `out` is written
// only on success.
uint32_t ssp_pbe(const uint8_t *pin, uint32_t pin_len, const uint8_t *randL, uint32_t randL_len,
                 uint8_t out[16], uint32_t role)
{
    if (!out) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t derived[SSP_KDF_OUT_SIZE] = {};
    const char *label = role == SSP_ROLE_USER ? "US.PBK" : "CO.PBK";
    const int rc = ssp_kdf(SSP_KDF_ROUNDS, pin, pin_len, label, randL, randL_len, derived);
    if (rc == 0)
        std::memcpy(out, derived, SSP_KEY_LEN);
    else
        SSP_LOG("ssp_kdf failed ret=0X%08x.\n", static_cast<uint32_t>(rc));
    // Only the first 16 derived bytes are handed out, so the whole KDF output is wiped here on
    // success and on failure.
    sk_wipe(derived, sizeof(derived));
    return static_cast<uint32_t>(rc);
}

// Derives the master key with randR as the secret and the identity string in the place where
// ssp_pbe passes randL. The same randR with another identity therefore gives another key, and
// files keyed with the old one no longer open.
uint32_t compute_mk(const uint8_t *randR, uint32_t randR_len, const char *identity,
                    uint32_t identity_len, uint8_t out[32], uint32_t *out_len)
{
    if (!out || !out_len || !identity) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const int rc = ssp_kdf(SSP_KDF_ROUNDS, randR, randR_len, "QV.KEY",
                           reinterpret_cast<const uint8_t *>(identity), identity_len, out);
    if (rc != 0) {
        SSP_LOG("ssp_kdf failed ret=0X%08x.\n", static_cast<uint32_t>(rc));
        return static_cast<uint32_t>(rc);
    }
    *out_len = SSP_MK_LEN;
    return SSP_OK;
}

// XORs in place, repeating the key when the buffer is longer: with a 16-byte key, byte 16 uses
// key[0] again. Applying it twice restores the data, so saving and loading share it. Length 0
// succeeds and changes nothing.
uint32_t ssp_xor(uint8_t *buffer, uint32_t length, const uint8_t *key, uint32_t key_len)
{
    if (!buffer || !key || key_len == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] ^= key[i % key_len];
    return SSP_OK;
}

// Same operation as ssp_xor, except that an empty buffer is an error.
uint32_t ssp_pin_protect(uint8_t *buffer, uint32_t length, const uint8_t *mask,
                         uint32_t mask_len)
{
    if (!buffer || length == 0 || !mask || mask_len == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    return ssp_xor(buffer, length, mask, mask_len);
}

uint32_t ssp_save_user_r_rand(const uint8_t *randR, uint32_t length, const uint8_t *pin,
                              uint32_t pin_len)
{
    return save_r_rand(__func__, SSP_FILE_RAND_R_USER, SSP_ROLE_USER, randR, length, pin,
                       pin_len);
}

uint32_t ssp_save_co_r_rand(const uint8_t *randR, uint32_t length, const uint8_t *pin,
                            uint32_t pin_len)
{
    return save_r_rand(__func__, SSP_FILE_RAND_R_CO, SSP_ROLE_CO, randR, length, pin, pin_len);
}

// On entry `*length` is the capacity of `out`, on success the length of randR. The result feeds
// compute_mk as its secret, so it must come from the card whose identity is used there.
uint32_t ssp_load_user_r_rand(uint8_t *out, uint32_t *length, const uint8_t *pin,
                              uint32_t pin_len)
{
    return load_r_rand(__func__, SSP_FILE_RAND_R_USER, SSP_ROLE_USER, out, length, pin, pin_len);
}

uint32_t ssp_load_co_r_rand(uint8_t *out, uint32_t *length, const uint8_t *pin,
                            uint32_t pin_len)
{
    return load_r_rand(__func__, SSP_FILE_RAND_R_CO, SSP_ROLE_CO, out, length, pin, pin_len);
}

// Compares the SM3 digest of an unmasked randR with the one kept in the store. One hash file
// serves both roles, so the user's and the CO's files must unmask to the same randR.
uint32_t __cmp_rand_r_hash(const uint8_t *value, uint32_t length)
{
    uint8_t stored[SSP_HASH_LEN] = {};
    uint32_t stored_len = sizeof(stored);
    if (const uint32_t rc = load_psp_file(SSP_FILE_RAND_R_HASH, stored, &stored_len)) {
        P15_LOG("load_psp_file failed ret=0X%08x.\n", rc);
        return kLoadRandFailed;
    }
    uint8_t digest[SSP_HASH_LEN] = {};
    uint32_t digest_len = 0;
    if (const uint32_t rc = ssp_sm3_hash(value, length, digest, &digest_len)) {
        P15_LOG("ssp_sm3_hash failed ret=0X%08x.\n", rc);
        return SSP_ERR_HASH;
    }
    if (stored_len != SSP_HASH_LEN || std::memcmp(stored, digest, SSP_HASH_LEN) != 0) {
        P15_LOG("hash memcmp failed.\n");
        return SSP_ERR_DATA_NOT_MATCH;
    }
    return SSP_OK;
}

// Creates a new random CPK for the role and saves it, replacing an earlier one. For the CO,
// vlt_ctx must already hold so_pin, because that PIN masks the key. The master key must be set, or
// the save is refused.
uint32_t ssp_cpk_init(uint32_t role)
{
    LogFile(LOG_LEVEL_INFO, "SSP", __func__, "begin.\n");
    if (role != SSP_ROLE_USER && !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t cpk[SSP_KEY_LEN] = {};
    uint32_t rc = rbg_gen_rand(cpk, sizeof(cpk));
    if (rc != 0) {
        SSP_LOG("ssp_gen_rand cpk failed ret=0X%08x.\n", rc);
        return SSP_GEN_RAND_FAILED;
    }
    rc = role == SSP_ROLE_USER
             ? ssp_save_user_cpk(cpk, sizeof(cpk))
             : ssp_save_co_cpk(cpk, sizeof(cpk), vlt_ctx->so_pin, vlt_ctx->so_pin_len);
    sk_wipe(cpk, sizeof(cpk));
    return rc;
}

// The user's CPK is protected by the suite-2 encryption under the master key alone; no PIN mask is
// added, unlike the CO's.
uint32_t ssp_save_user_cpk(const uint8_t *cpk, uint32_t length)
{
    if (const uint32_t rc = cpk_length_ok(__func__, length))
        return rc;
    if (!cpk || !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t rc = save_sys_csp_file(SSP_FILE_CPK_USER, cpk, length);
    if (rc != SSP_OK)
        SSP_LOG("save_sys_csp_file failed ret=0X%08x \n", rc);
    return rc;
}

// `*length` must be exactly 16 on entry; a larger capacity is refused with SSP_ERR_DATA_CONTENT.
// It is not changed.
uint32_t ssp_load_user_cpk(uint8_t *out, uint32_t *length)
{
    if (!out || !length || !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (const uint32_t rc = cpk_length_ok(__func__, *length))
        return rc;
    const uint32_t rc = load_exact(__func__, load_sys_csp_file, SSP_FILE_CPK_USER, out,
                                   SSP_KEY_LEN);
    if (rc != SSP_OK)
        SSP_LOG("load_sys_csp_file failed ret=0X%08x.\n", rc);
    return rc;
}

uint32_t ssp_save_co_cpk(const uint8_t *cpk, uint32_t length, const uint8_t *pin,
                         uint32_t pin_len)
{
    if (const uint32_t rc = cpk_length_ok(__func__, length))
        return rc;
    if (!cpk || !pin || pin_len == 0 || !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t value[SSP_KEY_LEN];
    uint8_t mask[SSP_KEY_LEN] = {};
    // The mask goes onto a copy, so the caller's CPK stays usable after saving. save_sys_csp_file
    // then encrypts the masked bytes under the master key as a second layer.
    std::memcpy(value, cpk, SSP_KEY_LEN);
    // The CO's CPK is masked with the user label, as stores have always been written.
    uint32_t rc = pin_mask(pin, pin_len, SSP_ROLE_USER, mask);
    if (rc == SSP_OK)
        rc = ssp_pin_protect(value, SSP_KEY_LEN, mask, SSP_KEY_LEN);
    if (rc == SSP_OK) {
        rc = save_sys_csp_file(SSP_FILE_CPK_CO, value, SSP_KEY_LEN);
        if (rc != SSP_OK)
            SSP_LOG("save_sys_csp_file failed ret=0X%08x \n", rc);
    }
    sk_wipe(value, sizeof(value));
    sk_wipe(mask, sizeof(mask));
    return rc;
}

// Undoes the two layers of ssp_save_co_cpk in reverse order: file decryption first, then the PIN
// mask. The PIN is not checked here, since another PIN simply yields 16 other bytes with SSP_OK,
// so it has to be verified beforehand.
uint32_t ssp_load_co_cpk(uint8_t *out, uint32_t *length, const uint8_t *pin, uint32_t pin_len)
{
    if (!out || !length) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (const uint32_t rc = cpk_length_ok(__func__, *length))
        return rc;
    if (!pin || pin_len == 0 || !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint8_t value[SSP_KEY_LEN] = {};
    uint8_t mask[SSP_KEY_LEN] = {};
    uint32_t rc = load_exact(__func__, load_sys_csp_file, SSP_FILE_CPK_CO, value, SSP_KEY_LEN);
    if (rc != SSP_OK)
        SSP_LOG("load_sys_csp_file failed ret=0X%08x.\n", rc);
    if (rc == SSP_OK)
        rc = pin_mask(pin, pin_len, SSP_ROLE_USER, mask);
    if (rc == SSP_OK)
        rc = ssp_pin_protect(value, SSP_KEY_LEN, mask, SSP_KEY_LEN);
    if (rc == SSP_OK)
        std::memcpy(out, value, SSP_KEY_LEN);
    sk_wipe(value, sizeof(value));
    sk_wipe(mask, sizeof(mask));
    return rc;
}

// Creates the PPK once and keeps an existing one, so repeated calls do no harm. The existence
// check uses `store_dir` but saving goes to the context's current store folder, so both must name
// the same folder.
uint32_t ssp_ppk_init(const char *store_dir)
{
    if (!store_dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (is_file_exist(store_dir, SSP_FILE_PPK))
        return SSP_OK;
    uint8_t ppk[SSP_KEY_LEN] = {};
    uint32_t rc = rbg_gen_rand(ppk, sizeof(ppk));
    if (rc != 0) {
        SSP_LOG("ssp_gen_rand ppk failed ret=0X%08x.\n", rc);
        return SSP_GEN_RAND_FAILED;
    }
    rc = ssp_save_ppk(ppk, sizeof(ppk));
    sk_wipe(ppk, sizeof(ppk));
    return rc;
}

uint32_t ssp_save_ppk(const uint8_t *ppk, uint32_t length)
{
    if (!ppk || length != SSP_KEY_LEN) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const uint32_t rc = save_sys_csp_file(SSP_FILE_PPK, ppk, length);
    if (rc != SSP_OK)
        SSP_LOG("save_sys_csp_file failed ret=0X%08x \n", rc);
    return rc;
}

// Writes new PIN verify data as a complete object file at `path`. Files masked with the PIN, such
// as randR and the CO's CPK, are not touched, so after a PIN change they must be saved again under
// the new PIN.
uint32_t ssp_change_pin(const char *path, const uint8_t *verify_data, uint32_t length)
{
    if (!path || !verify_data || length != SSP_VERIFY_DATA_LEN) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    ssp_head head;
    ssp_init_head(&head);
    ssp_set_head(SSP_SUITE_CRC, nullptr, 0, &head);
    p15_head object;
    ssp_set_pkcs15_head(P15_KIND_VALUE, 1, &object);

    uint8_t file[SSP_AUTH_VALUE_FILE_LEN] = {};
    p15_head_encode(&object, file + kAuthHeadOffset);
    // The value starts with two u32: the first stays zero from the initialiser, the second holds
    // the length of the verify data that follows.
    put_u32(file + kAuthDataOffset + 4, SSP_VERIFY_DATA_LEN);
    std::memcpy(file + kAuthDataOffset + 8, verify_data, SSP_VERIFY_DATA_LEN);

    // The order matters: the file hash covers the header including its data hash, so the data hash
    // must be set first. It covers only the bytes after the object head, while the file hash
    // covers the whole file.
    uint32_t rc = ssp_set_head_data_hash(file + kAuthDataOffset,
                                         SSP_AUTH_VALUE_FILE_LEN - kAuthDataOffset, &head);
    if (rc == SSP_OK)
        rc = ssp_set_head_file_hash(file, sizeof(file), &head);
    if (rc != SSP_OK) {
        SSP_LOG("set file head failed ret=0X%08x.\n", rc);
        return SSP_ERR_SET_HEAD;
    }
    // The header is encoded last, once both hashes are in it. The file hash was made from `head`
    // itself, so the zero bytes at the start of `file` did not affect it.
    ssp_head_encode(&head, file);
    rc = save_obj_file(path, file, sizeof(file));
    sk_wipe(file, sizeof(file));
    if (rc != SSP_OK) {
        SSP_LOG("save_obj_file failed ret=0X%08x.\n", rc);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

// `*length` is the capacity on entry and the salt length on success.
uint32_t ssp_get_user_salt(uint8_t *out, uint32_t *length)
{
    const uint32_t rc = load_psp_file(SSP_FILE_USER_SALT, out, length);
    if (rc != SSP_OK)
        SSP_LOG("load_psp_file failed ret=0X%08x.\n", rc);
    return rc;
}

uint32_t ssp_get_co_salt(uint8_t *out, uint32_t *length)
{
    const uint32_t rc = load_psp_file(SSP_FILE_CO_SALT, out, length);
    if (rc != SSP_OK)
        SSP_LOG("load_psp_file failed ret=0X%08x.\n", rc);
    return rc;
}

// A nonzero `owner` selects the user's salt, 0 the CO's. A file shorter than 16 bytes has already
// been copied into `salt` when the error is returned, so the contents count only with SSP_OK.
uint32_t ssp_read_salt(uint32_t owner, uint8_t salt[SSP_KEY_LEN])
{
    if (!salt) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    uint32_t length = SSP_KEY_LEN;
    const uint32_t rc = owner ? ssp_get_user_salt(salt, &length) : ssp_get_co_salt(salt, &length);
    if (rc == SSP_OK && length != SSP_KEY_LEN) {
        SSP_LOG("salt length %u invalid.\n", length);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    return rc;
}

uint32_t ssp_set_user_salt(const uint8_t *salt, uint32_t length)
{
    const uint32_t rc = save_psp_file(SSP_FILE_USER_SALT, salt, length);
    if (rc != SSP_OK)
        SSP_LOG("save_psp_file failed ret=0X%08x.\n", rc);
    return rc;
}

uint32_t ssp_set_co_salt(const uint8_t *salt, uint32_t length)
{
    const uint32_t rc = save_psp_file(SSP_FILE_CO_SALT, salt, length);
    if (rc != SSP_OK)
        SSP_LOG("save_psp_file failed ret=0X%08x.\n", rc);
    return rc;
}

// Reads the two counters, which are SM4-ECB encrypted with the settings' try_count_key inside an
// unkeyed storage file. `out` is written only after the decrypted length proved to be 8.
uint32_t ssp_get_try_count(uint32_t out[2])
{
    LogFile(LOG_LEVEL_INFO, "SSP", __func__, "begin.\n");
    if (!out) {
        SSP_LOG("parameter invalid(trycount is NULL).\n");
        return SSP_ERR_PARAM;
    }
    uint8_t cipher[kTryCountFileCap] = {};
    uint32_t cipher_len = sizeof(cipher);
    uint32_t rc = load_psp_file(SSP_FILE_TRY_COUNT, cipher, &cipher_len);
    if (rc != SSP_OK) {
        SSP_LOG("load_psp_file failed ret=0X%08x.\n", rc);
        return rc;
    }
    uint8_t plain[kTryCountFileCap] = {};
    uint32_t plain_len = sizeof(plain);
    rc = ssp_sm4_decrypt_ecb(ssp_get_settings()->try_count_key, SSP_SETTING_KEY_LEN, cipher,
                             cipher_len, plain, &plain_len);
    if (rc != SSP_OK) {
        SSP_LOG("ssp_sm4_decrypt_ecb failed ret=0X%08x.\n", rc);
        return SSP_ERR_DECRYPT;
    }
    if (plain_len != kTryCountPlainLen) {
        SSP_LOG("decrypt data length incorrect.\n");
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    out[0] = get_u32(plain);
    out[1] = get_u32(plain + 4);
    LogFile(LOG_LEVEL_INFO, "SSP", __func__, "success.\n");
    return SSP_OK;
}

// Both counters are written together, so to change one the caller must first read the pair with
// ssp_get_try_count.
uint32_t ssp_set_try_count(const uint32_t in[2])
{
    LogFile(LOG_LEVEL_INFO, "SSP", __func__, "begin.\n");
    if (!in) {
        SSP_LOG("parameter invalid(trycount is NULL).\n");
        return SSP_ERR_PARAM;
    }
    uint8_t plain[kTryCountPlainLen];
    put_u32(plain, in[0]);
    put_u32(plain + 4, in[1]);
    // 16 bytes are exactly enough: 8 plain bytes plus 8 pad bytes make one SM4 block.
    uint8_t cipher[SSP_KEY_LEN] = {};
    uint32_t cipher_len = sizeof(cipher);
    uint32_t rc = ssp_sm4_encrypt_ecb(ssp_get_settings()->try_count_key, SSP_SETTING_KEY_LEN,
                                      plain, sizeof(plain), cipher, &cipher_len);
    if (rc != SSP_OK) {
        SSP_LOG("ssp_sm4_encrypt_ecb failed ret=0X%08x.\n", rc);
        return SSP_ERR_ENCRYPT;
    }
    rc = save_psp_file(SSP_FILE_TRY_COUNT, cipher, cipher_len);
    if (rc != SSP_OK) {
        SSP_LOG("save_psp_file failed ret=0X%08x.\n", rc);
        return rc;
    }
    LogFile(LOG_LEVEL_INFO, "SSP", __func__, "success.\n");
    return SSP_OK;
}

// Both values come from one 8-byte file; a file of another length is an error and leaves `out`
// unchanged.
uint32_t ssp_get_login_flag(uint32_t out[2])
{
    if (!out) {
        SSP_LOG("parameter invalid(login_flag is NULL).\n");
        return SSP_ERR_PARAM;
    }
    uint8_t bytes[8];
    const uint32_t rc = load_exact(__func__, load_psp_file, SSP_FILE_LOGIN_FLAG, bytes,
                                   sizeof(bytes));
    if (rc != SSP_OK)
        return rc;
    out[0] = get_u32(bytes);
    out[1] = get_u32(bytes + 4);
    return SSP_OK;
}

uint32_t ssp_set_login_flag(const uint32_t in[2])
{
    if (!in) {
        SSP_LOG("parameter invalid(login_flag is NULL).\n");
        return SSP_ERR_PARAM;
    }
    return save_pair(__func__, SSP_FILE_LOGIN_FLAG, in);
}

// Returns the serial without a terminating zero; the caller must use `*length`.
uint32_t ssp_get_deviceSN(uint8_t *out, uint32_t *length)
{
    if (!out || !length || !vlt_ctx) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    static const uint8_t kEmpty[VLT_DEVICE_SN_MAX] = {};
    // An all-zero field means the serial has not been read yet. The first call loads it into
    // vlt_ctx and later calls use that copy, so a serial file changed afterwards is not noticed
    // while the field is filled.
    if (std::memcmp(vlt_ctx->device_sn, kEmpty, VLT_DEVICE_SN_MAX) == 0) {
        uint8_t serial[VLT_DEVICE_SN_MAX] = {};
        uint32_t serial_len = sizeof(serial);
        if (const uint32_t rc = load_psp_file(SSP_FILE_DEVICE_SN, serial, &serial_len)) {
            SSP_LOG("load_psp_file failed ret=0X%08x.\n", rc);
            return kLoadRandFailed;
        }
        std::memcpy(vlt_ctx->device_sn, serial, VLT_DEVICE_SN_MAX);
    }
    const auto text = reinterpret_cast<const char *>(vlt_ctx->device_sn);
    // strnlen keeps the scan inside the field, as a serial that fills it has no terminating zero.
    const uint32_t text_len = static_cast<uint32_t>(strnlen(text, VLT_DEVICE_SN_MAX));
    // The needed length is reported even when the buffer is too small: capacity 8 with a
    // 12-character serial gives `*length` 12 and SSP_ERR_BUFFER_OVERFLOW, so the caller can retry
    // with enough room.
    const uint32_t capacity = *length;
    *length = text_len;
    if (capacity < text_len) {
        SSP_LOG("buffer too small(%u, need %u) ret=0X%08x.\n", capacity, text_len,
                SSP_ERR_BUFFER_OVERFLOW);
        return SSP_ERR_BUFFER_OVERFLOW;
    }
    std::memcpy(out, text, text_len);
    return SSP_OK;
}

// Reads a 4-byte value without a key, so it works before the master key exists. `*state` is set
// only when the file holds exactly 4 bytes.
uint32_t ssp_get_produce_state(const char *store_dir, uint32_t *state)
{
    char path[PATH_LENGTH_MAX];
    if (!state) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    if (const uint32_t rc = store_file_path(__func__, store_dir, SSP_FILE_PRODUCE_STATE, path))
        return rc;
    uint8_t bytes[4];
    uint32_t length = sizeof(bytes);
    uint32_t rc = load_ssp_file(path, bytes, &length, nullptr, 0);
    if (rc == SSP_OK && length != sizeof(bytes))
        rc = SSP_ERR_BUFFER_OVERFLOW;
    if (rc != SSP_OK) {
        SSP_LOG("load_ssp_file failed ret=0X%08x.\n", rc);
        return rc;
    }
    *state = get_u32(bytes);
    return SSP_OK;
}

// State 0 cannot be stored and is refused before the path is built.
uint32_t ssp_set_produce_state(const char *store_dir, uint32_t state)
{
    if (state == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_file_path(__func__, store_dir, SSP_FILE_PRODUCE_STATE, path))
        return rc;
    uint8_t bytes[4];
    put_u32(bytes, state);
    const uint32_t rc = save_ssp_file(path, bytes, sizeof(bytes), SSP_SUITE_SM3, nullptr, 0);
    if (rc != SSP_OK)
        SSP_LOG("save_ssp_file failed ret=0X%08x.\n", rc);
    return rc;
}

// Stores exactly `length` bytes of the text; a terminating zero is in the file only if the caller
// counts it.
uint32_t ssp_set_ssp_version(const char *store_dir, const char *text, uint32_t length)
{
    if (!text || length == 0) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = store_file_path(__func__, store_dir, SSP_FILE_VERSION, path))
        return rc;
    const uint32_t rc = save_ssp_file(path, reinterpret_cast<const uint8_t *>(text), length,
                                      SSP_SUITE_SM3, nullptr, 0);
    if (rc != SSP_OK)
        SSP_LOG("save_ssp_file failed ret=0X%08x.\n", rc);
    return rc;
}

// Reads the card status. A missing file is not an error: it gives CARD_STATUS_NO_FILE with SSP_OK.
// A file that exists but cannot be read gives SSP_ERR_LOAD_OBJ and leaves `*status` unchanged.
uint32_t ssp_get_state_file(const char *store_dir, uint32_t *status)
{
    if (!store_dir || !status || !vlt_token_mutex) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = status_path(__func__, store_dir, path))
        return rc;
    if (!take_token_mutex(__func__))
        return CARD_ERR_MUTEX;
    uint32_t rc = SSP_OK;
    // `path` is already complete, hence the empty folder. The check and the load share one hold of
    // the mutex, so ssp_set_state_file cannot replace the file between them.
    if (!is_file_exist("", path)) {
        *status = CARD_STATUS_NO_FILE;
    } else {
        uint8_t bytes[4];
        uint32_t length = sizeof(bytes);
        rc = load_ssp_file(path, bytes, &length, nullptr, 0);
        if (rc == SSP_OK && length != sizeof(bytes))
            rc = SSP_ERR_BUFFER_OVERFLOW;
        if (rc == SSP_OK) {
            *status = get_u32(bytes);
        } else {
            SSP_LOG("load_ssp_file path = %s failed ret=0X%08x.\n", path, rc);
            rc = SSP_ERR_LOAD_OBJ;
        }
    }
    zarvSemGive(vlt_token_mutex);
    return rc;
}

// Refuses a status above CARD_STATUS_MAX before taking the mutex, so an invalid value never
// reaches the file. The path is also built first, which leaves no early return while the mutex is
// held.
uint32_t ssp_set_state_file(const char *store_dir, uint32_t status)
{
    if (!store_dir) {
        SSP_LOG("parameter invalid(ssp_path is NULL).\n");
        return SSP_ERR_PARAM;
    }
    if (status > CARD_STATUS_MAX) {
        CARD_STATE_LOG("parameter status invalid.\n");
        return CARD_ERR_STATUS_INVALID;
    }
    if (!vlt_token_mutex) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char path[PATH_LENGTH_MAX];
    if (const uint32_t rc = status_path(__func__, store_dir, path))
        return rc;
    if (!take_token_mutex(__func__))
        return CARD_ERR_MUTEX;
    uint8_t bytes[4];
    put_u32(bytes, status);
    uint32_t rc = save_ssp_file(path, bytes, sizeof(bytes), SSP_SUITE_SM3, nullptr, 0);
    zarvSemGive(vlt_token_mutex);
    // The mutex is already released here, as logging and mapping the code to SSP_ERR_SAVE_OBJ use
    // only local values.
    if (rc != SSP_OK) {
        SSP_LOG("save_obj_file path = %s failed ret=0X%08x.\n", path, rc);
        rc = SSP_ERR_SAVE_OBJ;
    }
    return rc;
}
