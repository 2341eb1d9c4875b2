/*
 * Runs the life of a virtual card whose state is kept in files under a per-name store folder. The
 * module is opened first; a card is then produced or loaded, which fills one global card context,
 * a storage context and a random generator context. Production marks the store as unfinished,
 * writes PIN objects, salts, verify data and device files, and marks it produced as its last step,
 * so listing and loading pass over a half-made card. Releasing the card undoes the contexts and
 * the mutexes, and has to come before the module is closed. Data objects are saved to and read
 * from the store of the card in the context.
 */
#include "vlt_card.h"

#include "card_status.h"
#include "export_guard.h"
#include "log_file.h"
#include "p15_tool.h"
#include "pin_verify_data.h"
#include "pkcs15.h"
#include "pkcs15_object.h"
#include "qv_version.h"
#include "rbg.h"
#include "sm3.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "ssp_object.h"
#include "ssp_update.h"
#include "vlt_codes.h"
#include "vlt_context.h"
#include "vlt_path.h"
#include "wipe.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// `__func__` expands where the macro is used, so a helper that should log its caller's name takes
// a `func` argument and calls LogFile directly.
#define SMVC_LOG(...) LogFile(LOG_LEVEL_ERROR, "SMVC", __func__, __VA_ARGS__)

// Created on demand by ensure_mutexes together with vlt_token_mutex, and destroyed when the card
// context is released.
zarvSem *vlt_cosm_channel_mutex = nullptr;

namespace {

// Gate for the calls that list, produce, load or release cards; set by vlt_init and cleared by
// vlt_release.
bool g_open = false;
char g_shared_dir[PATH_LENGTH_MAX] = {};
// True between a successful vlt_core_init and vlt_core_final. Producing or loading a card resets
// it, so the core has to be initialised again for that card.
bool g_core_init = false;

constexpr char kDeviceType[] = "IMEI";
constexpr char kDeviceSn[] = "xxxxxxxxxxxxxxx0";
constexpr char kStoreVersion[] = "30";
constexpr uint32_t kPreSeedLen = 64;
constexpr uint32_t kCoreSeedLen = 32;
constexpr uint32_t kSaltLen = 16;
constexpr uint32_t kRandRLen = 16;

// The PIN objects a new card gets.
constexpr uint32_t kPinObjectFlags = 1;
// Written into all nine access rules of a PIN record.
constexpr uint32_t kPinAccessMode = 0x121;
// The literal text itself is the id: its 23 characters are copied into the record and 23 is stored
// as the length. Both PIN objects carry the same id.
constexpr char kPinId[] = "pin_info->auth_id.value";
// Byte offsets into the PIN record. The four attribute words take 1406 to 1421 and the five tail
// words 2430 to 2449, so the record size for P15_DF_AODF must be at least 2450.
constexpr uint32_t kOffPinAttrs = 1406;
constexpr uint32_t kOffPinPad = 1426;
constexpr uint32_t kOffPinTail = 2430;
constexpr uint32_t kPinValueKind = 5;

// Copies a path into a buffer of PATH_LENGTH_MAX, always terminated.
void copy_path(char *out, const char *path)
{
    const size_t len = strnlen(path, PATH_LENGTH_MAX - 1);
    std::memcpy(out, path, len);
    out[len] = '\0';
}

// Logs a masked copy, so the caller's name stays unchanged. The extra zeroed byte keeps the text
// terminated even when the name fills all VLT_DEV_NAME_LEN bytes.
void log_name(const char *func, const char *name)
{
    char text[VLT_DEV_NAME_LEN + 1] = {};
    std::strncpy(text, name, VLT_DEV_NAME_LEN);
    AddDesensitization(text);
    LogFile(LOG_LEVEL_INFO, "SMVC", func, "device name: %s\n", text);
}

// Both limits are inclusive, and a null PIN fails whatever its length.
bool pin_len_valid(const uint8_t *pin, uint32_t len)
{
    return pin && len >= VLT_PIN_MIN && len <= VLT_PIN_MAX;
}

// The store folder of the named card, folders created.
uint32_t store_path_of(const char *name, char out[VLT_STORE_PATH_MAX])
{
    std::memset(out, 0, VLT_STORE_PATH_MAX);
    // One byte less than the buffer is offered, so with the zero fill above the path stays
    // terminated.
    int32_t length = VLT_STORE_PATH_MAX - 1;
    if (const uint32_t rc = vlt_get_user_ssp_path(name, out, &length)) {
        SMVC_LOG("vlt_get_user_ssp_path failed 0x%08x\n", rc);
        return SMVC_ERR_SSP_PATH;
    }
    return 0;
}

// Removes every file below `dir`; folders stay, names beginning with '.' are left alone, and
// links are removed, never followed.
uint32_t delete_folder_files(const std::string &dir)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d) {
        SMVC_LOG("opendir failed.\n");
        return SMVC_ERR_OPEN_FILE;
    }
    uint32_t rc = 0;
    while (const dirent *e = ::readdir(d)) {
        // This also skips "." and "..", without which the recursion would climb out of the folder
        // or never end.
        if (e->d_name[0] == '.')
            continue;
        const std::string path = dir + e->d_name;
        struct stat info {};
        // An entry that cannot be examined, for instance because it has just vanished, is passed
        // over and does not count as a failure.
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            rc = delete_folder_files(path + "/");
        else if (::unlink(path.c_str()) != 0)
            rc = SSP_ERR_REMOVE_FILE;
        if (rc != 0)
            break;
    }
    ::closedir(d);
    return rc;
}

// Creates only what is still null, so it can be called for every production or load. If the second
// creation fails, the first mutex stays and is reused by the next attempt.
uint32_t ensure_mutexes()
{
    if (!vlt_token_mutex && zarvSemMCreate(&vlt_token_mutex, 0) != 0)
        return SMVC_ERR_MUTEX;
    if (!vlt_cosm_channel_mutex && zarvSemMCreate(&vlt_cosm_channel_mutex, 0) != 0)
        return SMVC_ERR_MUTEX;
    return 0;
}

// Takes the mutex before destroying it, so that no other holder is inside. If the wait of
// VLT_TOKEN_MUTEX_WAIT_MS runs out, the mutex and its pointer are kept, and ensure_mutexes later
// finds it already made.
void destroy_mutex(zarvSem **sem)
{
    if (*sem && zarvSemTake(*sem, VLT_TOKEN_MUTEX_WAIT_MS) == 0) {
        zarvSemDestroy(*sem);
        *sem = nullptr;
    }
}

// Frees what a production or load made after the card context: the generator context, the card
// context and the storage context.
void drop_context()
{
    release_rbg_context();
    if (vlt_ctx) {
        sk_wipe(vlt_ctx, sizeof(*vlt_ctx));
        zarvFree(vlt_ctx);
        vlt_ctx = nullptr;
    }
    ssp_final();
}

// Wipes and removes the store's files after a failed production. The produce state goes first:
// should a later step stop half-way, the card is still neither listed nor loadable, and the next
// production of the name still starts by clearing the folder (a wiped produce state would make
// both fail to read it).
void fault_delete_bin(const char *store_dir)
{
    char state[PATH_LENGTH_MAX];
    if (connect_dir_path(state, store_dir, SSP_FILE_PRODUCE_STATE) == 0
        && is_file_exist(store_dir, SSP_FILE_PRODUCE_STATE))
        remove_file(state);
    // Each later step runs only if the one before succeeded. A failure here is logged but not
    // returned, since the caller reports the error that stopped production.
    uint32_t rc = reset_path(store_dir);
    if (rc == 0)
        rc = ssp_remove_path(store_dir);
    if (rc == 0)
        rc = ssp_final();
    if (rc != 0)
        SMVC_LOG("fault clean-up failed 0x%08x\n", rc);
}

// The serial number and randL of the store into the contexts, and the storage identity.
uint32_t read_device_files()
{
    uint8_t serial[VLT_DEVICE_SN_MAX] = {};
    uint32_t serial_len = sizeof(serial);
    uint8_t randL[VLT_RANDL_LEN] = {};
    uint32_t randL_len = sizeof(randL);
    if (load_psp_file(SSP_FILE_DEVICE_SN, serial, &serial_len) != 0
        || load_psp_file(SSP_FILE_RANDL, randL, &randL_len) != 0) {
        SMVC_LOG("load_psp_file failed.\n");
        return SMVC_ERR_LOAD_PSP;
    }
    std::memset(vlt_ctx->device_sn, 0, sizeof(vlt_ctx->device_sn));
    std::memcpy(vlt_ctx->device_sn, serial, serial_len);
    std::memcpy(vlt_ctx->randL, randL, randL_len);
    vlt_ctx->randL_len = randL_len;
    // The identity is the device type followed directly by the serial: "IMEI" fills bytes 0 to 3
    // and the serial starts at byte 4. Clearing first leaves no tail of a longer earlier identity.
    std::memset(ssp_ctx->identity, 0, sizeof(ssp_ctx->identity));
    std::memcpy(ssp_ctx->identity, kDeviceType, std::strlen(kDeviceType));
    std::memcpy(ssp_ctx->identity + std::strlen(kDeviceType), serial,
                strnlen(reinterpret_cast<const char *>(serial), serial_len));
    return 0;
}

// Points the storage context and the card context at the store.
uint32_t open_storage(const char *store_dir)
{
    if (ssp_init() != 0) {
        SMVC_LOG("ssp_init failed.\n");
        return SMVC_ERR_SSP_INIT;
    }
    copy_path(ssp_ctx->store_dir, store_dir);
    return 0;
}

// Fills one PIN object's info record as production makes it.
sc_pkcs15_object *new_pin_object(sc_pkcs15_card *card, bool so)
{
    sc_pkcs15_object *obj = sc_pkcs15_new_object();
    if (!obj)
        return nullptr;
    const uint32_t size = p15_record_size(P15_DF_AODF);
    // Zeroed memory matters here: fields not written below stay 0, and the copied texts end in a
    // zero byte.
    obj->info = static_cast<p15_info *>(zarvCalloc(1, sizeof(p15_info)));
    if (obj->info)
        obj->info->record = static_cast<uint8_t *>(zarvCalloc(1, size));
    if (!obj->info || !obj->info->record) {
        sc_pkcs15_free_object(obj);
        return nullptr;
    }
    obj->info->size = size;
    uint8_t *r = obj->info->record;
    p15_put_u32(r + P15_OFF_TYPE, P15_TYPE_PIN);
    const char *label = so ? "this is virtual init so pin" : "this is virtual init user pin";
    std::memcpy(r + P15_OFF_LABEL, label, std::strlen(label));
    p15_put_u32(r + P15_OFF_FLAGS, kPinObjectFlags);
    p15_put_u32(r + P15_OFF_FLAGS + 4, 0xFFFF);
    p15_put_u32(r + P15_OFF_FLAGS + 8, 123);
    p15_put_u32(r + P15_OFF_FLAGS + 12, 789);
    r[P15_OFF_TOKEN] = 1;
    // Nine rules of 10 bytes each: the access mode at offset 0 and an owner word at offset 6,
    // which is 0 for the SO and 1 for the user. Rule 2, for example, starts 20 bytes into the
    // access area.
    for (uint32_t i = 0; i < 9; ++i) {
        uint8_t *rule = r + P15_OFF_ACCESS + 10 * i;
        p15_put_u32(rule, kPinAccessMode);
        p15_put_u32(rule + 6, so ? 0 : 1);
    }
    std::memcpy(r + P15_OFF_ID, kPinId, std::strlen(kPinId));
    p15_put_u32(r + P15_OFF_ID_LEN, static_cast<uint32_t>(std::strlen(kPinId)));
    p15_put_u32(r + P15_OFF_AUTH_TYPE, 0);
    p15_put_u32(r + P15_OFF_PIN_FLAGS, so ? 0x90 : P15_PIN_FLAG_USER);
    const uint32_t attrs[] = {0, 16, 50, 256};
    for (uint32_t i = 0; i < 4; ++i)
        p15_put_u32(r + kOffPinAttrs + 4 * i, attrs[i]);
    r[kOffPinPad] = 'X';
    const uint32_t tail[] = {0xABCD, 10, 10, 0, 5};
    for (uint32_t i = 0; i < 5; ++i)
        p15_put_u32(r + kOffPinTail + 4 * i, tail[i]);
    // The value reference names the file that holds the PIN's value. write_verify_data later
    // writes to the same file name, so the two places must stay in step.
    uint8_t *ref = p15_value_ref(obj->info, P15_DF_AODF);
    const char *file = so ? SSP_FILE_AUTH_CO : SSP_FILE_AUTH_USER;
    std::memcpy(ref, file, std::strlen(file));
    p15_put_u32(ref + P15_PATH_MAX, kPinValueKind);
    obj->df = sc_pkcs15_get_df(card, P15_DF_AODF);
    if (sc_pkcs15_set_object_common(obj, P15_DF_AODF) != P15_OK) {
        sc_pkcs15_free_object(obj);
        return nullptr;
    }
    return obj;
}

// Saves a PIN object's value: the owner (1 user, 0 SO) followed by the PIN.
uint32_t save_pin_value(sc_pkcs15_card *card, sc_pkcs15_object *obj, uint32_t owner,
                        const uint8_t *pin, uint32_t pin_len)
{
    uint8_t buffer[4 + VLT_PIN_MAX] = {};
    p15_put_u32(buffer, owner);
    std::memcpy(buffer + 4, pin, pin_len);
    p15_bytes value {buffer, pin_len + 4};
    const uint32_t rc =
        sc_pkcs15_save_object_value(card, p15_value_ref(obj->info, P15_DF_AODF), &value);
    // The buffer holds the PIN in clear, so it is wiped whether or not the save worked.
    sk_wipe(buffer, sizeof(buffer));
    return rc;
}

// Makes both objects before adding either, so running out of memory leaves the card unchanged.
// Needs a seeded generator for the salt, which virtual_card_init provides through
// vlt_seed_pre_context.
uint32_t build_pins(sc_pkcs15_card *card, const uint8_t *so_pin, uint32_t so_len,
                    const uint8_t *user_pin, uint32_t user_len)
{
    sc_pkcs15_object *so = new_pin_object(card, true);
    sc_pkcs15_object *user = so ? new_pin_object(card, false) : nullptr;
    if (!user) {
        sc_pkcs15_free_object(so);
        return P15_ERR_ADD_OBJECT;
    }
    if (sc_pkcs15_add_object(card, so) != P15_OK) {
        sc_pkcs15_free_object(so);
        sc_pkcs15_free_object(user);
        return P15_ERR_ADD_OBJECT;
    }
    if (sc_pkcs15_add_object(card, user) != P15_OK) {
        // The SO object has been added to the card by now, so only the user object is still freed
        // here.
        sc_pkcs15_free_object(user);
        return P15_ERR_ADD_OBJECT;
    }
    uint8_t salt[kSaltLen] = {};
    if (rbg_gen_rand(salt, sizeof(salt)) != 0)
        return SSP_GEN_RAND_FAILED;
    // One salt serves both roles for the saves below. write_card_secrets later replaces it with a
    // separate salt for each role.
    if (ssp_set_user_salt(salt, sizeof(salt)) != 0 || ssp_set_co_salt(salt, sizeof(salt)) != 0)
        return SMVC_ERR_SET_SALT;
    if (save_pin_value(card, so, SSP_ROLE_CO, so_pin, so_len) != 0
        || save_pin_value(card, user, SSP_ROLE_USER, user_pin, user_len) != 0)
        return P15_ERR_SAVE_VALUE;
    return 0;
}

// The two PIN objects of a new store (left alone when both exist).
uint32_t init_pin(const char *store_dir, const uint8_t *so_pin, uint32_t so_len,
                  const uint8_t *user_pin, uint32_t user_len)
{
    sc_pkcs15_card *card = sc_pkcs15_init(store_dir);
    if (!card) {
        SMVC_LOG("sc_pkcs15_init failed.\n");
        return P15_ERR_INIT;
    }
    sc_pkcs15_object *found = nullptr;
    uint32_t rc = 0;
    // One missing PIN is enough to build both. `found` only receives the lookup result and is not
    // used further.
    if (sc_pkcs15_find_so_pin(card, &found) != P15_OK
        || sc_pkcs15_find_user_pin(card, &found) != P15_OK)
        rc = build_pins(card, so_pin, so_len, user_pin, user_len);
    sc_pkcs15_uninit(card);
    if (rc != 0)
        SMVC_LOG("init PIN objects failed 0x%08x\n", rc);
    return rc;
}

// Writes the first 16 bytes of a PIN's verify data under `salt` to its value file.
uint32_t write_verify_data(const char *store_dir, const char *file, const uint8_t *pin,
                           uint32_t pin_len, const uint8_t *salt)
{
    // The full HMAC result lands here, but only its first SSP_VERIFY_DATA_LEN bytes go to the
    // file.
    uint8_t vd[SMVC_VERIFY_DATA_LEN] = {};
    if (SM3_Hmac_for_VD_PIN_Salt(pin, pin_len, salt, kSaltLen, vd) != 0) {
        SMVC_LOG("SM3_Hmac_for_VD_PIN_Salt failed.\n");
        return SMVC_ERR_VD_PIN;
    }
    char path[PATH_LENGTH_MAX];
    uint32_t rc = connect_dir_path(path, store_dir, file);
    if (rc == 0)
        rc = ssp_change_pin(path, vd, SSP_VERIFY_DATA_LEN);
    // Wiped before the result is looked at, so a path or write failure also clears it.
    sk_wipe(vd, sizeof(vd));
    if (rc != 0) {
        SMVC_LOG("ssp_change_pin failed 0x%08x\n", rc);
        return SMVC_ERR_CHANGE_PIN;
    }
    return 0;
}

// Steps of virtual_card_init from the verify data on; `randR` and `randL` are made.
uint32_t write_card_secrets(const char *store_dir, const uint8_t *so_pin, uint32_t so_len,
                            const uint8_t *user_pin, uint32_t user_len, const uint8_t *randR,
                            const uint8_t *randL, const uint8_t *user_salt, const uint8_t *so_salt)
{
    // Replaces the values that init_pin saved in these two files. The salts used here must be the
    // ones stored further down, or the verify data could not be recomputed from the right PIN.
    if (uint32_t rc = write_verify_data(store_dir, SSP_FILE_AUTH_USER, user_pin, user_len, user_salt))
        return rc;
    if (uint32_t rc = write_verify_data(store_dir, SSP_FILE_AUTH_CO, so_pin, so_len, so_salt))
        return rc;
    uint8_t digest[SSP_HASH_LEN] = {};
    uint32_t digest_len = 0;
    // Only a digest of randR is written in this step; randR itself is handed to the two saves
    // below along with a PIN.
    if (ssp_sm3_hash(randR, kRandRLen, digest, &digest_len) != 0) {
        SMVC_LOG("SM3 of randR failed.\n");
        return SMVC_ERR_SM3;
    }
    if (save_psp_file(SSP_FILE_RAND_R_HASH, digest, digest_len) != 0) {
        SMVC_LOG("save randR digest failed.\n");
        return SMVC_ERR_SAVE_PSP;
    }
    // If a later step fails, virtual_card_init wipes this copy again.
    std::memcpy(vlt_ctx->randL, randL, VLT_RANDL_LEN);
    vlt_ctx->randL_len = VLT_RANDL_LEN;
    // The same randR is saved twice, once with each PIN, so either role has its own stored form of
    // one common value.
    if (ssp_save_user_r_rand(randR, kRandRLen, user_pin, user_len) != 0
        || ssp_save_co_r_rand(randR, kRandRLen, so_pin, so_len) != 0) {
        SMVC_LOG("save randR failed.\n");
        return SMVC_ERR_SAVE_RAND;
    }
    if (ssp_set_user_salt(user_salt, kSaltLen) != 0 || ssp_set_co_salt(so_salt, kSaltLen) != 0) {
        SMVC_LOG("set salt failed.\n");
        return SMVC_ERR_SET_SALT;
    }
    // Both entries of the pair start at 6.
    const uint32_t tries[2] = {6, 6};
    if (ssp_set_try_count(tries) != 0) {
        SMVC_LOG("ssp_set_try_count failed.\n");
        return SMVC_ERR_SET_TRY_COUNT;
    }
    // Flags already on file are kept; the default pair is written only when there is none.
    if (!is_file_exist(store_dir, SSP_FILE_LOGIN_FLAG)) {
        const uint32_t flags[2] = {1, 1};
        if (ssp_set_login_flag(flags) != 0) {
            SMVC_LOG("ssp_set_login_flag failed.\n");
            return SMVC_ERR_SET_LOGIN_FLAG;
        }
    }
    std::memset(vlt_ctx->device_sn, 0, sizeof(vlt_ctx->device_sn));
    std::memcpy(vlt_ctx->device_sn, kDeviceSn, std::strlen(kDeviceSn));
    // Saves what read_device_files loads back, both straight after production and at each later
    // load. The strings are stored without their terminators.
    if (save_psp_file(SSP_FILE_DEVICE_SN, reinterpret_cast<const uint8_t *>(kDeviceSn),
                      static_cast<uint32_t>(std::strlen(kDeviceSn))) != 0
        || save_psp_file(SSP_FILE_RANDL, randL, VLT_RANDL_LEN) != 0
        || save_psp_file(SSP_FILE_DEVICE_TYPE, reinterpret_cast<const uint8_t *>(kDeviceType),
                         static_cast<uint32_t>(std::strlen(kDeviceType))) != 0) {
        SMVC_LOG("save device files failed.\n");
        return SMVC_ERR_SAVE_PSP;
    }
    return 0;
}

// The card context of a production or load, with the generator and storage contexts.
uint32_t make_context(const char *store_dir, uint32_t malloc_code)
{
    if (!vlt_ctx) {
        vlt_ctx = static_cast<vlt_context *>(zarvCalloc(1, sizeof(vlt_context)));
        if (!vlt_ctx) {
            SMVC_LOG("malloc card context failed.\n");
            return malloc_code;
        }
    }
    if (init_rbg_context() != 0) {
        SMVC_LOG("init_rbg_context failed.\n");
        return SMVC_ERR_RBG_CONTEXT;
    }
    copy_path(vlt_ctx->store_path, store_dir);
    std::memcpy(vlt_ctx->device_type, kDeviceType, sizeof(kDeviceType));
    return 0;
}

// Contexts and mutexes come first, then the store's version and status, then its contents. An
// error is simply returned; vlt_dev_produce does the clean-up.
uint32_t produce_in_context(const char *store_dir, const uint8_t *so_pin, uint32_t so_len,
                            const uint8_t *user_pin, uint32_t user_len)
{
    if (const uint32_t rc = make_context(store_dir, SMVC_ERR_MALLOC))
        return rc;
    if (const uint32_t rc = open_storage(store_dir))
        return rc;
    if (ensure_mutexes() != 0) {
        SMVC_LOG("create mutex failed.\n");
        return SMVC_ERR_MUTEX;
    }
    if (ssp_set_ssp_version(store_dir, kStoreVersion, 2) != 0
        || card_set_status(store_dir, CARD_STATUS_CLOSED, 1) != 0) {
        SMVC_LOG("version or status reset failed.\n");
        return CARD_ERR_CHANGE;
    }
    uint32_t rc = virtual_card_init(kDeviceType, store_dir, so_pin, so_len, user_pin, user_len);
    if (rc == 0)
        rc = read_device_files();
    if (rc != 0) {
        // The result is ignored so that the error from production is the one returned.
        card_set_status(store_dir, CARD_STATUS_CLOSED, 1);
        return rc;
    }
    g_core_init = false;
    if (card_set_status(store_dir, CARD_STATUS_OPER_AUTH, 0) != 0
        || ssp_set_produce_state(store_dir, VLT_PRODUCED) != 0) {
        SMVC_LOG("card_set_status or produce state failed.\n");
        return CARD_ERR_CHANGE;
    }
    return 0;
}

// Sets the status to closed, reads the device files, and only then moves to CARD_STATUS_OPER_AUTH,
// so a card whose files cannot be read does not reach that status.
uint32_t load_in_context(const char *store_dir)
{
    if (const uint32_t rc = make_context(store_dir, SMVC_ERR_LOAD_MEMORY))
        return rc;
    vlt_ctx->card_status = CARD_STATUS_UNKNOWN;
    if (ensure_mutexes() != 0) {
        SMVC_LOG("create mutex failed.\n");
        return SMVC_ERR_MUTEX;
    }
    if (const uint32_t rc = card_set_status(store_dir, CARD_STATUS_CLOSED, 0)) {
        SMVC_LOG("card_set_status for CARD_STATUS_CLOSED failed 0x%08x \n", rc);
        return CARD_ERR_CHANGE;
    }
    uint32_t rc = open_storage(store_dir);
    if (rc == 0)
        rc = read_device_files();
    if (rc != 0) {
        card_set_status(store_dir, CARD_STATUS_CLOSED, 1);
        return rc;
    }
    g_core_init = false;
    if (const uint32_t set = card_set_status(store_dir, CARD_STATUS_OPER_AUTH, 0)) {
        SMVC_LOG("card_set_status for CARD_STATUS_OPER_AUTH failed 0x%08x \n", set);
        return CARD_ERR_CHANGE;
    }
    return 0;
}

// Takes the caller's name so that the log shows the public call which was refused.
bool name_valid(const char *func, const char *name)
{
    if (user_name_valid(name))
        return true;
    LogFile(LOG_LEVEL_ERROR, "SMVC", func, "device name invalid.\n");
    return false;
}

} // namespace

// Finds or creates the folder that holds all card stores and opens the module. A second call
// without vlt_release in between is refused and changes nothing.
uint32_t vlt_init()
{
    if (g_open) {
        SMVC_LOG("VLT has already initiated.\n");
        return SMVC_ERR_ALREADY_OPEN;
    }
    char dir[PATH_LENGTH_MAX] = {};
    int32_t length = PATH_LENGTH_MAX - 1;
    if (const uint32_t rc = vlt_get_app_ssp_path(dir, &length)) {
        SMVC_LOG("vlt_get_app_ssp_path failed 0x%08x\n", rc);
        return rc;
    }
    struct stat info {};
    // Only the last folder level is created, with access for the owner alone; a missing parent
    // makes the call fail.
    if (::stat(dir, &info) != 0 && ::mkdir(dir, 0700) != 0) {
        SMVC_LOG("create file directory error.\n");
        return SMVC_ERR_MKDIR;
    }
    std::memcpy(g_shared_dir, dir, sizeof(g_shared_dir));
    // The module counts as open from here on. The version texts below are for the log, and failing
    // to get one just leaves out its line.
    g_open = true;
    char text[128] = {};
    int32_t text_len = sizeof(text) - 1;
    if (qv_get_compile_version(text, &text_len) == 0)
        LogFile(LOG_LEVEL_INFO, "SMVC", __func__, "COMPILE_VERSION:%s\n", text);
    std::memset(text, 0, sizeof(text));
    text_len = sizeof(text) - 1;
    if (qv_get_compile_time(text, &text_len) == 0)
        LogFile(LOG_LEVEL_INFO, "SMVC", __func__, "COMPILE_TIME:%s\n", text);
    std::memset(text, 0, sizeof(text));
    text_len = sizeof(text) - 1;
    if (qv_get_compile_commit(text, &text_len) == 0)
        LogFile(LOG_LEVEL_INFO, "SMVC", __func__, "COMPILE_COMMIT:%s\n", text);
    return 0;
}

// Closes the module only; a loaded card is not released here. Unload it first, because
// vlt_release_dev_ctx refuses to run once the module is closed.
uint32_t vlt_release()
{
    if (!g_open) {
        SMVC_LOG("VLT has not initiated.\n");
        return SMVC_ERR_NOT_OPEN;
    }
    std::memset(g_shared_dir, 0, sizeof(g_shared_dir));
    g_open = false;
    return 0;
}

// Reports 1 only for a state above VLT_PRODUCING. A store without a state file, or one still being
// produced, gives flag 0 with return code 0; an unreadable state file is an error.
uint32_t is_card_init(const char *store_dir, uint32_t *flag)
{
    if (!store_dir || !flag) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    *flag = 0;
    if (!is_file_exist(store_dir, SSP_FILE_PRODUCE_STATE))
        return 0;
    uint32_t state = 0;
    if (const uint32_t rc = ssp_get_produce_state(store_dir, &state)) {
        SMVC_LOG("ssp_get_produce_state failed 0x%08x\n", rc);
        return rc;
    }
    *flag = state > VLT_PRODUCING ? 1 : 0;
    return 0;
}

// Any owner other than SSP_ROLE_USER selects the SO's file.
int is_cpk_file_exist(const char *store_dir, uint32_t owner)
{
    return is_file_exist(store_dir, owner == SSP_ROLE_USER ? SSP_FILE_CPK_USER : SSP_FILE_CPK_CO)
               ? 1
               : 0;
}

// Walks the shared folder and returns the produced cards, in the order readdir gives them. One
// failing store ends the whole listing.
uint32_t vlt_list_dev(char (*names)[VLT_DEV_NAME_LEN], uint32_t *count)
{
    if (!names || !count) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    *count = 0;
    if (!g_open) {
        SMVC_LOG("VLT has not initiated.\n");
        return SMVC_ERR_NOT_OPEN;
    }
    DIR *dir = ::opendir(g_shared_dir);
    if (!dir) {
        SMVC_LOG("open %s failed.\n", g_shared_dir);
        return SMVC_ERR_OPEN_FILE;
    }
    uint32_t found = 0;
    uint32_t rc = 0;
    while (const dirent *e = ::readdir(dir)) {
        // Production never makes a longer name, and none would fit an entry.
        if (e->d_name[0] == '.' || std::strlen(e->d_name) > VLT_DEV_NAME_LEN)
            continue;
        std::string store = g_shared_dir;
        store += std::string(e->d_name) + "/ssp/";
        // A store that has cpk_usr.bin but no version file is migrated first, so that the state
        // check below sees the updated store.
        if (is_file_exist(store.c_str(), "cpk_usr.bin") && !is_file_exist(store.c_str(), SSP_FILE_VERSION)
            && ssp_update(&store[0]) != 0) {
            SMVC_LOG("ssp_update of %s failed.\n", e->d_name);
            rc = SMVC_ERR_MIGRATE;
            break;
        }
        uint32_t produced = 0;
        if ((rc = is_card_init(store.c_str(), &produced)) != 0)
            break;
        if (!produced)
            continue;
        // Tested only after unfinished cards were skipped, so they take no entry. Exactly
        // VLT_MAX_DEV_COUNT produced cards still succeed; one more is an error.
        if (found == VLT_MAX_DEV_COUNT) {
            SMVC_LOG("device count out of VLT_MAX_DEV_COUNT. count:%d, VLT_MAX_DEV_COUNT:%d\n",
                     found + 1, VLT_MAX_DEV_COUNT);
            rc = SMVC_ERR_BUFFER_OVERFLOW;
            break;
        }
        // Short names are padded with zeros. A name of exactly VLT_DEV_NAME_LEN bytes fills its
        // entry with no terminator, so readers must bound the length.
        std::memset(names[found], 0, VLT_DEV_NAME_LEN);
        std::memcpy(names[found], e->d_name, std::strlen(e->d_name));
        ++found;
    }
    ::closedir(dir);
    *count = rc == 0 ? found : 0;
    return rc;
}

// Refuses a name that is already produced; leftovers of an unfinished production are cleared and
// made anew. On success the new card is also the loaded one.
uint32_t vlt_dev_produce(const char * /*unused*/, const char *name, const uint8_t *so_pin,
                         uint32_t so_pin_len, const uint8_t *user_pin, uint32_t user_pin_len)
{
    if (!g_open) {
        SMVC_LOG("VLT has not initiated.\n");
        return SMVC_ERR_NOT_OPEN;
    }
    if (!name_valid(__func__, name) || !pin_len_valid(so_pin, so_pin_len)
        || !pin_len_valid(user_pin, user_pin_len)) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    log_name(__func__, name);
    char store[VLT_STORE_PATH_MAX];
    if (const uint32_t rc = store_path_of(name, store))
        return rc;
    uint32_t produced = 0;
    if (const uint32_t rc = is_card_init(store, &produced))
        return rc;
    if (produced) {
        SMVC_LOG("cipher device '%s' already produced\n", name);
        return SMVC_ERR_PRODUCED;
    }
    // Clearing starts at the parent of the store folder, so files beside the store go too.
    char card_dir[PATH_LENGTH_MAX] = {};
    if (__get_parent_path(store, card_dir) != 0) {
        SMVC_LOG("__get_parent_path failed.\n");
        return SMVC_ERR_SSP_PATH;
    }
    if (const uint32_t rc = delete_folder_files(card_dir))
        return rc;
    // Set after the clearing, which would have removed the state file, and before any content is
    // written.
    if (const uint32_t rc = ssp_set_produce_state(store, VLT_PRODUCING))
        return rc;
    // There is one card context, so a card still loaded is released before the new one is made. If
    // that fails, the new store stays marked as producing.
    if (vlt_ctx) {
        if (const uint32_t rc = vlt_release_dev_ctx())
            return rc;
    }
    const uint32_t rc = produce_in_context(store, so_pin, so_pin_len, user_pin, user_pin_len);
    // A null context means its allocation failed before any contents were written. The store then
    // just stays marked as producing, and the next attempt clears it.
    if (rc != 0 && vlt_ctx) {
        fault_delete_bin(store);
        drop_context();
    }
    return rc;
}

// The checks up to the file check leave the contexts alone; from load_in_context on, a failure
// drops them.
uint32_t vlt_load_dev(const char *name)
{
    if (!g_open) {
        SMVC_LOG("VLT has not initiated.\n");
        return SMVC_ERR_NOT_OPEN;
    }
    if (!name_valid(__func__, name)) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    log_name(__func__, name);
    char store[VLT_STORE_PATH_MAX];
    if (const uint32_t rc = store_path_of(name, store))
        return rc;
    uint32_t produced = 0;
    if (const uint32_t rc = is_card_init(store, &produced))
        return rc;
    if (!produced) {
        SMVC_LOG("cipher device '%s' not produce\n", name);
        return SMVC_ERR_NOT_PRODUCED;
    }
    uint32_t state = 0;
    // is_card_init only tells finished from unfinished, so the state is read again to single out
    // VLT_IN_USE, the one state for which the store's files are checked.
    if (ssp_get_produce_state(store, &state) != 0) {
        SMVC_LOG("ssp_get_produce_state failed.\n");
        return SMVC_ERR_PRODUCE_STATE;
    }
    if (state == VLT_IN_USE && ssp_check_file(store) != 0) {
        SMVC_LOG("ssp_check_file failed.\n");
        return SMVC_ERR_CHECK_FILE;
    }
    const uint32_t rc = load_in_context(store);
    if (rc != 0 && vlt_ctx)
        drop_context();
    return rc;
}

// The name is ignored: only one card can be loaded, and that one is released.
uint32_t vlt_unload_dev(const char * /*unused*/)
{
    return vlt_release_dev_ctx();
}

// Stops at the first failing step and leaves the later ones undone. On a repeated call the core
// and card context steps are passed over if they were completed before.
uint32_t vlt_release_dev_ctx()
{
    if (!g_open) {
        SMVC_LOG("VLT has not initiated.\n");
        return SMVC_ERR_NOT_OPEN;
    }
    if (vlt_core_final() != 0)
        return SMVC_ERR_CORE_FINAL;
    if (vlt_ctx && vlt_token_mutex) {
        // Has to happen before the wipe, because the store path is read from the context.
        if (vlt_ctx->card_status != CARD_STATUS_CLOSED
            && card_set_status(vlt_ctx->store_path, CARD_STATUS_CLOSED, 0) != 0) {
            SMVC_LOG("card_set_status failed.\n");
            return CARD_ERR_CHANGE;
        }
        sk_wipe(vlt_ctx, sizeof(*vlt_ctx));
        zarvFree(vlt_ctx);
        vlt_ctx = nullptr;
    }
    if (ssp_final() != 0) {
        SMVC_LOG("ssp_final failed.\n");
        return SMVC_ERR_SSP_FINAL;
    }
    if (release_rbg_context() != 0) {
        SMVC_LOG("release_rbg_context failed.\n");
        return SMVC_ERR_RELEASE_RBG;
    }
    // The mutexes go last, after the steps that close the card. The results are not reported; one
    // that stays busy is kept.
    destroy_mutex(&vlt_token_mutex);
    destroy_mutex(&vlt_cosm_channel_mutex);
    return 0;
}

// Seeds the generator for a loaded card, replacing the temporary context that production uses.
// Both arguments are ignored.
uint32_t vlt_core_init(const void * /*unused1*/, uint32_t /*unused2*/)
{
    uint8_t entropy[1024] = {};
    // Passed by address: 32 goes in as the requested length, and whatever it holds after the call
    // is the length used for seeding.
    uint32_t length = kCoreSeedLen;
    if (rbg_get_entropy(entropy, &length) != 0) {
        SMVC_LOG("rbg_get_entropy failed.\n");
        return SMVC_ERR_ENTROPY_PRE;
    }
    rbg_clean_context_pre();
    const uint32_t rc = rbg_set_context(entropy, length);
    // Clears the whole buffer, not just `length` bytes, and does so before the seeding result is
    // tested.
    sk_wipe(entropy, sizeof(entropy));
    if (rc != 0) {
        SMVC_LOG("rbg_set_context failed 0x%08x\n", rc);
        return SMVC_ERR_SET_CONTEXT_PRE;
    }
    g_core_init = true;
    return 0;
}

// Succeeds without doing anything when the core was not initialised, so vlt_release_dev_ctx can
// call it unconditionally. If cleaning fails the flag stays set, and a later call tries again.
uint32_t vlt_core_final()
{
    if (!g_core_init) {
        LogFile(LOG_LEVEL_INFO, "SMVC", __func__, "success.(vlt_core_init_flag is false) \n");
        return 0;
    }
    if (rbg_clean_context() != 0) {
        SMVC_LOG("rbg_clean_context failed.\n");
        return SMVC_ERR_CLEAN_CONTEXT_PRE;
    }
    g_core_init = false;
    return 0;
}

// Seeds the temporary generator context with 64 bytes of entropy. virtual_card_init needs it
// before its first random value and cleans it again when done.
uint32_t vlt_seed_pre_context()
{
    uint8_t entropy[kPreSeedLen] = {};
    if (rbg_get_entropy_pre(entropy, sizeof(entropy)) != 0) {
        SMVC_LOG("rbg_get_entropy_pre failed.\n");
        return SMVC_ERR_ENTROPY_PRE;
    }
    const uint32_t rc = rbg_set_context_pre(entropy, sizeof(entropy));
    sk_wipe(entropy, sizeof(entropy));
    if (rc != 0) {
        SMVC_LOG("rbg_set_context_pre failed 0x%08x\n", rc);
        return SMVC_ERR_SET_CONTEXT_PRE;
    }
    return 0;
}

bool vlt_core_initialised()
{
    return g_core_init;
}

// Writes the contents of a new store: the object directory, the PIN objects, then random values,
// salts and device files. `vlt_ctx` must exist already. Only the upper PIN limit is checked here,
// which protects the fixed buffer in save_pin_value; the lower limit is checked by
// vlt_dev_produce.
uint32_t virtual_card_init(const char *device_type, const char *store_dir, const uint8_t *so_pin,
                           uint32_t so_pin_len, const uint8_t *user_pin, uint32_t user_pin_len)
{
    if (!device_type || !store_dir || !so_pin || !user_pin || !vlt_ctx
        || so_pin_len > VLT_PIN_MAX || user_pin_len > VLT_PIN_MAX) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (ssp_init_odf(store_dir) != 0) {
        SMVC_LOG("init ODF failed.\n");
        return SMVC_ERR_INIT_ODF;
    }
    if (const uint32_t rc = vlt_seed_pre_context())
        return rc;
    if (init_pin(store_dir, so_pin, so_pin_len, user_pin, user_pin_len) != 0) {
        // From the seeding on, each way out has to clean the temporary generator context, or it
        // would outlive the production.
        rbg_clean_context_pre();
        return SMVC_ERR_INIT_PIN;
    }
    uint8_t randL[VLT_RANDL_LEN] = {};
    uint8_t randR[kRandRLen] = {};
    uint8_t user_salt[kSaltLen] = {};
    uint8_t so_salt[kSaltLen] = {};
    uint32_t rc = 0;
    if (rbg_gen_rand(randL, sizeof(randL)) != 0)
        rc = SSP_GEN_RAND_FAILED;
    else if (ssp_pbe(user_pin, user_pin_len, randL, sizeof(randL), randR, SSP_ROLE_USER) != 0)
        rc = SMVC_ERR_PBE;
    else if (rbg_gen_rand(user_salt, kSaltLen) != 0 || rbg_gen_rand(so_salt, kSaltLen) != 0)
        rc = SSP_GEN_RAND_FAILED;
    if (rc == 0) {
        rc = write_card_secrets(store_dir, so_pin, so_pin_len, user_pin, user_pin_len, randR,
                                randL, user_salt, so_salt);
        if (rc != 0) {
            // Removes the copy of randL that write_card_secrets may already have put into the
            // context.
            sk_wipe(vlt_ctx->randL, sizeof(vlt_ctx->randL));
            vlt_ctx->randL_len = 0;
        }
    }
    // Not needed past this point, and wiped before the result is tested so that failures clear it
    // as well.
    sk_wipe(randR, sizeof(randR));
    if (rc != 0) {
        SMVC_LOG("virtual card files failed 0x%08x\n", rc);
        rbg_clean_context_pre();
        return rc;
    }
    if (rbg_clean_context_pre() != 0) {
        SMVC_LOG("rbg_clean_context_pre failed.\n");
        return SMVC_ERR_CLEAN_CONTEXT_PRE;
    }
    return 0;
}

namespace {

// Opens the loaded card's PKCS#15 store, runs op on it and releases it again.
template <typename Op>
uint32_t with_store_card(const char *what, Op &&op)
{
    sc_pkcs15_card *card = nullptr;
    uint32_t rc = p15_tool_init(vlt_ctx->store_path, &card);
    if (rc == 0)
        rc = op(card);
    // Runs after a failed open too; `card` starts as null so that the release then gets a defined
    // value.
    p15_tool_release(&card);
    if (rc != 0)
        SMVC_LOG("%s data object failed 0x%08x\n", what, rc);
    return rc;
}

uint32_t save_data(const uint8_t *value, uint32_t value_len, const char *label,
                   uint32_t label_len)
{
    // A context is required because the store path comes from it; without a produced or loaded
    // card the call is refused.
    if (!value || !label || !vlt_ctx) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    return with_store_card("save", [&](sc_pkcs15_card *card) {
        return p15_tool_create_data_object(card, value, value_len, label, label_len);
    });
}

// The value is handed out through `value`; the caller gives it back with p15_free_data.
uint32_t read_data(const char *label, uint32_t label_len, uint8_t **value, uint32_t *value_len)
{
    if (!label || !value || !value_len || !vlt_ctx) {
        SMVC_LOG("parameter invalid.\n");
        return SMVC_ERR_NULL_POINTER;
    }
    return with_store_card("read", [&](sc_pkcs15_card *card) {
        return p15_tool_read_data_object_value(card, label, label_len, value, value_len);
    });
}

} // namespace

uint32_t p15_save_data(const uint8_t *value, uint32_t value_len, const char *label,
                       uint32_t label_len)
{
    return guard_export(SMVC_ERR_MALLOC, save_data, value, value_len, label, label_len);
}

uint32_t p15_read_data(const char *label, uint32_t label_len, uint8_t **value,
                       uint32_t *value_len)
{
    return guard_export(SMVC_ERR_MALLOC, read_data, label, label_len, value, value_len);
}

// Returns the buffer through the same p15_tool layer that filled it, so callers need not know how
// it was allocated.
void p15_free_data(uint8_t *value)
{
    p15_tool_free_data_value(value);
}
