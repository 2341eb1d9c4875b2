/*
 * Converts a card store from layout version "20" to "30" in place, and supplies the folder helpers
 * this takes. ssp_update copies the store to a "back" folder in the parent folder; convert_store
 * then passes the files through ssp_update_file, which leads by way of the magic test in
 * ssp_update_v20_to_v30 to write_converted. After the files come the status file, the version and
 * state, the odf and auth files and the update flag. That order matters, because the auth step
 * reads a file already in the new layout. A failure in convert_store leads to roll_back, which
 * refills the store from the backup.
 */
#include "ssp_update.h"

#include "export_guard.h"
#include "log_file.h"
#include "ssp_file.h"
#include "ssp_key.h"
#include "ssp_object.h"
#include "vlt_path.h"
#include "wipe.h"
#include "zarv_mem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define SSP_LOG(...) LogFile(LOG_LEVEL_ERROR, "SSP", __func__, __VA_ARGS__)
#define SSP_INFO(...) LogFile(LOG_LEVEL_INFO, "SSP", __func__, __VA_ARGS__)

// convert_store picks the first row whose old_name begins the file's name. No old name here is the
// beginning of another, so the order of the rows has no effect. The new names of the two
// auth_*_value files are repeated in ssp_update_auth_info_path and must change together with it.
const ssp_rename ssp_rename_table[27] = {
    {"deviceSN.bin", "qv_0003.bin"},        {"hi.bin", "qv_0004.bin"},
    {"login_flag.bin", "qv_0005.bin"},      {"randL.bin", "qv_0006.bin"},
    {"rand_r_co.bin", "qv_0007.bin"},       {"rand_r_usr.bin", "qv_0008.bin"},
    {"hash_randR.bin", "qv_0009.bin"},      {"entropy.bin", "qv_0010.bin"},
    {"token.bin", "qv_0011.bin"},           {"cpk_usr.bin", "qv_0012.bin"},
    {"ppk.bin", "qv_0013.bin"},             {"bie.bin", "qv_0014.bin"},
    {"try_count.bin", "qv_0015.bin"},       {"us_salt.bin", "qv_0016.bin"},
    {"co_salt.bin", "qv_0017.bin"},         {"coDek.bin", "qv_0018.bin"},
    {"coEnc.bin", "qv_0019.bin"},           {"coMac.bin", "qv_0020.bin"},
    {"odf.bin", "qv_0021.bin"},             {"prkey_info.bin", "qv_0022.bin"},
    {"pubkey_info.bin", "qv_0023.bin"},     {"skey_info.bin", "qv_0024.bin"},
    {"data_info.bin", "qv_0025.bin"},       {"cert_info.bin", "qv_0026.bin"},
    {"auth_info.bin", "qv_0027.bin"},       {"auth_so_value.bin", "qv_0028.bin"},
    {"auth_user_value.bin", "qv_0029.bin"},
};

namespace {

// Offsets in the 83-byte old header: magic at 0, two version characters at 4, suite at 6,
// extension length at 10, 32 extension bytes from 14 to 45, hash length at 46, 32 hash bytes from
// 50 to 81, and a single count byte at 82, the last of the header.
constexpr uint32_t kOldVersionOffset = 4;
constexpr uint32_t kOldSuite = 6;
constexpr uint32_t kOldExtLen = 10;
constexpr uint32_t kOldExt = 14;
constexpr uint32_t kOldHashLen = 46;
constexpr uint32_t kOldHash = 50;
constexpr uint32_t kOldCount = 82;
// Auth records lie 2718 bytes apart with a name field at 2450 in each. That leaves 268 bytes to
// the end of the record, so P15_PATH_MAX must not exceed 268 or clearing the field would reach
// into the next record.
constexpr uint32_t kAuthRecordLen = 2718;
constexpr uint32_t kAuthNameOffset = 2450;
constexpr uint32_t kCopyChunk = 1024;
// Stands for a failed unlink or rmdir and for a store that cannot be listed; its top byte is 0xFF,
// unlike the SSP_ERR codes.
constexpr uint32_t kOsFailure = 0xFFFFFFFF;

// False for any stat failure, so a path that cannot be reached counts as missing too.
bool exists(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_dir(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "a/b" becomes "a/b/" and "a/b/" stays as it is. An empty folder becomes "/", the root, so
// callers need a real path.
std::string with_slash(const std::string &folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The names of a folder's entries that do not begin with '.'; false when it cannot be listed.
bool list_folder(const std::string &folder, std::vector<std::string> *names)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    // Leaving out the dot names also drops "." and "..", which would otherwise send
    // ssp_copy_folder into endless recursion.
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names->push_back(entry->d_name);
    ::closedir(dir);
    return true;
}

// Only '/' separates here; ssp_update turns backslashes round before its paths arrive.
std::string base_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Files of older stores that the conversion leaves alone: the current layout's own files and
// the signature tables. Only the file's own name counts, never the folders above it.
bool skipped(const char *source)
{
    // "/data/qv_cards/ppk.bin" gives "ppk.bin" and is converted, while "/data/card/qv_0013.bin" is
    // left alone.
    const std::string name = base_name(source);
    if (name.find("qv_") != std::string::npos)
        return true;
    return name.find("sig") != std::string::npos && name.find("_Table") != std::string::npos;
}

// The converted header: magic "SSPF", version "30", the old suite, extension and data hash.
uint32_t converted_head(const uint8_t *file, ssp_head *head)
{
    const uint32_t suite_id = p15_get_u32(file + kOldSuite);
    const uint32_t hash_len = p15_get_u32(file + kOldHashLen);
    const uint32_t ext_len = p15_get_u32(file + kOldExtLen);
    const ssp_alg_suite *suite = get_alg_suite(suite_id);
    if (!suite) {
        SSP_LOG("get_alg_suite failed ret=0X%08x.\n", SSP_ERR_ALG_NOT_SUPPORT);
        return SSP_ERR_ALG_NOT_SUPPORT;
    }
    // The stored hash length must be the one the suite defines. ext_len goes into the new header
    // as a length, so a value larger than the field is refused. Both cases return
    // SSP_ERR_HASH_LEN.
    if (suite->hash_len != hash_len || ext_len > SSP_HEAD_EXT_LEN) {
        SSP_LOG("get_alg_suite failed ret=0X%08x.\n", SSP_ERR_HASH_LEN);
        return SSP_ERR_HASH_LEN;
    }
    ssp_init_head(head);
    // Every converted file gets this magic, whatever it had before; update_p15_v20_to_v30 keeps
    // the old one in the p15 head.
    std::memcpy(head->magic, SSP_HEADER_MAGIC, 4);
    std::memcpy(head->version, SSP_HEADER_VERSION, 2);
    head->suite = suite_id;
    head->ext_len = ext_len;
    // Extension and hash are copied at full field size, whatever lengths the header gives. The
    // data hash is carried over, not recomputed, because write_converted copies the body bytes
    // unchanged.
    std::memcpy(head->ext, file + kOldExt, SSP_HEAD_EXT_LEN);
    head->hash_len = hash_len;
    std::memcpy(head->data_hash, file + kOldHash, SSP_HASH_LEN);
    return SSP_OK;
}

// Header, optional p15_head, old body; file hash; written to `target`.
uint32_t write_converted(const char *target, const uint8_t *file, uint32_t length,
                         const uint8_t *p15)
{
    ssp_head head;
    if (const uint32_t rc = converted_head(file, &head))
        return rc;
    const uint32_t extra = p15 ? P15_HEAD_LEN : 0;
    // length must be above SSP_V20_HEAD_LEN, which both callers check, or the unsigned subtraction
    // would wrap. A 183-byte file has 100 body bytes, so the result takes SSP_HEAD_LEN + 100
    // bytes, plus P15_HEAD_LEN when a p15 head is given.
    const uint32_t size = length - SSP_V20_HEAD_LEN + SSP_HEAD_LEN + extra;
    uint8_t *out = static_cast<uint8_t *>(zarvCalloc(1, size));
    if (!out) {
        SSP_LOG("memory malloc failed(total_buf).\n");
        return SSP_ERR_MALLOC;
    }
    if (p15)
        std::memcpy(out + SSP_HEAD_LEN, p15, P15_HEAD_LEN);
    std::memcpy(out + SSP_HEAD_LEN + extra, file + SSP_V20_HEAD_LEN, length - SSP_V20_HEAD_LEN);
    // The file hash is set in `head` before the header is encoded; the other way round, the stored
    // header would lack it.
    uint32_t rc = ssp_set_head_file_hash(out, size, &head);
    if (rc == SSP_OK) {
        ssp_head_encode(&head, out);
        if (save_obj_file(target, out, size) != SSP_OK) {
            SSP_LOG("save_obj_file path = %s failed ret=0X%08x.\n", target, SSP_ERR_SAVE_OBJ);
            rc = SSP_ERR_SAVE_OBJ;
        }
    }
    // Also reached after a failed hash or save, so the file's content does not stay behind in
    // freed memory.
    sk_wipe(out, size);
    zarvFree(out);
    return rc;
}

// The whole file; `size` above 0 required.
uint32_t load_all(const std::string &path, std::vector<uint8_t> *out)
{
    uint32_t size = 0;
    if (ssp_get_file_size(path.c_str(), &size) != SSP_OK || size == 0) {
        SSP_LOG("ssp_get_file_size %s failed ret=0X%08x.\n", path.c_str(), SSP_ERR_FILE_SIZE);
        return SSP_ERR_FILE_SIZE;
    }
    out->assign(size, 0);
    if (load_obj_file(path.c_str(), out->data(), size) != SSP_OK) {
        SSP_LOG("load_obj_file %s failed ret=0X%08x.\n", path.c_str(), SSP_ERR_LOAD_OBJ);
        return SSP_ERR_LOAD_OBJ;
    }
    return SSP_OK;
}

void wipe_vector(std::vector<uint8_t> *v)
{
    if (!v->empty())
        sk_wipe(v->data(), v->size());
}

// Puts the store back as the backup holds it; the failed step's code, or the rollback's own.
uint32_t roll_back(const std::string &store, const std::string &parent, uint32_t failed)
{
    SSP_INFO("start back.\n");
    const std::string back = parent + "back";
    // Empties the store but keeps its folder. Files already written under new names would
    // otherwise remain beside the restored old ones.
    uint32_t rc = ssp_delete_folder_file(store.c_str(), true, false);
    if (rc != SSP_OK) {
        SSP_LOG("ssp_update_file failed ret = 0x%08x.\n", rc);
        return rc;
    }
    rc = ssp_copy_folder(back.c_str(), store.c_str());
    if (rc != SSP_OK) {
        SSP_LOG("ssp_copy_folder failed ret = 0x%08x.\n", rc);
        return rc;
    }
    const std::string status = parent + "status.bin";
    // convert_store makes the .bak copy just before it changes status.bin; if there is none,
    // status.bin needs no restoring.
    if (exists(status + ".bak")) {
        rc = ssp_copy_file((status + ".bak").c_str(), status.c_str());
        if (rc != SSP_OK) {
            SSP_LOG("ssp_copy_file(%s) failed ret = 0x%08x.\n", status.c_str(), rc);
            return rc;
        }
    }
    // The backup goes only after everything has been copied back, so the returns above leave it on
    // disk.
    rc = ssp_delete_folder_file(back.c_str(), true, true);
    if (rc != SSP_OK) {
        SSP_LOG("ssp_update_file failed ret = 0x%08x.\n", rc);
        return rc;
    }
    if (exists(status + ".bak"))
        ::unlink((status + ".bak").c_str());
    SSP_INFO("success back.\n");
    // Even a complete rollback returns the conversion's error, so ssp_update does not report a
    // restored store as converted.
    return failed;
}

// Steps 5 to 11 of the conversion; the first failure's code.
uint32_t convert_store(const std::string &store, const std::string &parent)
{
    // The names are collected before any work starts, because the loop adds and removes files in
    // this same folder, and whether readdir would show those changes is unspecified.
    std::vector<std::string> names;
    list_folder(store, &names);
    for (const std::string &name : names) {
        const ssp_rename *row = nullptr;
        for (const ssp_rename &r : ssp_rename_table)
            if (name.compare(0, std::strlen(r.old_name), r.old_name) == 0) {
                row = &r;
                break;
            }
        // A file without a row keeps its name, so source and target are the same path. This works
        // because ssp_update_file reads the whole file into memory before it writes.
        const std::string source = store + (row ? row->old_name : name);
        const std::string target = store + (row ? row->new_name : name);
        const uint32_t rc = ssp_update_file(source.c_str(), target.c_str());
        if (rc != SSP_OK) {
            SSP_LOG("ssp_update_file %s failed ret = 0x%08x.\n", source.c_str(), rc);
            return rc;
        }
        // Only a renamed file leaves an old one to remove; without a row, source is the converted
        // file itself.
        if (row)
            ::unlink(source.c_str());
    }
    const std::string status = parent + "status.bin";
    if (exists(status)) {
        // status.bin lies in the parent folder, so the backup of the store does not hold it, and
        // the next step deletes it. roll_back restores it from this copy.
        if (const uint32_t rc = ssp_copy_file(status.c_str(), (status + ".bak").c_str())) {
            SSP_LOG("ssp_copy_file(%s) failed ret = 0x%08x.\n", status.c_str(), rc);
            return rc;
        }
        if (const uint32_t rc = update_user_status_to_v30(parent.c_str())) {
            SSP_LOG("update_user_status_to_v30 failed ret = 0x%08x.\n", rc);
            return rc;
        }
    }
    if (const uint32_t rc = ssp_set_ssp_version(store.c_str(), "30", 2)) {
        SSP_LOG("ssp_set_ssp_version failed ret = 0x%08x.\n", rc);
        return rc;
    }
    if (const uint32_t rc = ssp_set_produce_state(store.c_str(), 3)) {
        SSP_LOG("ssp_set_produce_state failed ret = 0x%08x.\n", rc);
        return rc;
    }
    // Must follow the loop above: ssp_update_auth_info_path reads its file at the offsets of the
    // new header.
    uint32_t rc = ssp_update_odf_file(store.c_str());
    if (rc == SSP_OK)
        rc = ssp_update_auth_info_path(store.c_str());
    if (rc != SSP_OK) {
        SSP_LOG("ssp_update_odf_file failed ret = 0x%08x.\n", rc);
        return rc;
    }
    // Set only once the conversion steps above have succeeded. The flag file lies in the store
    // folder, so roll_back clears it with the rest.
    if ((rc = ssp_update_set_flag(store.c_str(), 1)) != SSP_OK) {
        SSP_LOG("ssp_update_set_flag failed ret = 0x%08x.\n", rc);
        return rc;
    }
    if ((rc = ssp_delete_folder_file((parent + "back").c_str(), true, true)) != SSP_OK) {
        SSP_LOG("ssp_delete_folder_file failed ret = 0x%08x.\n", rc);
        return rc;
    }
    return SSP_OK;
}

} // namespace

uint32_t ssp_update(char *store_dir)
{
    SSP_INFO("start.\n");
    // strnlen stops one byte past the limit, so an overlong string is refused without being read
    // to its end.
    if (!store_dir || !store_dir[0] || strnlen(store_dir, PATH_LENGTH_MAX + 1) > PATH_LENGTH_MAX) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // Rewrites the caller's buffer, hence the non-const parameter. It has to come first, as the
    // path helpers here look for '/' alone.
    ssp_path_style_linux(store_dir);
    char parent_buf[PATH_LENGTH_MAX];
    if (ssp_get_parent_path(store_dir, parent_buf) != SSP_OK) {
        SSP_LOG("ssp_get_parent_path failed.\n");
        return SSP_ERR_PARAM;
    }
    const std::string store = with_slash(store_dir);
    const std::string parent = parent_buf;
    // Names are appended to parent without a separator, so it has to end with a slash.
    const std::string back = parent + "back";
    if (!is_dir(back) && ::mkdir(back.c_str(), 0700) != 0) {
        SSP_LOG("makdir error.\n");
        return SSP_ERR_MKDIR;
    }
    // Up to convert_store a failure returns without a rollback, since nothing in the store has
    // been changed yet.
    if (const uint32_t rc = ssp_copy_folder(store.c_str(), back.c_str())) {
        SSP_LOG("copy_folder failed ret = 0x%08x.\n", rc);
        return rc;
    }
    std::vector<std::string> probe;
    if (!list_folder(store, &probe)) {
        SSP_LOG("opendir error.\n");
        return kOsFailure;
    }
    const uint32_t rc = convert_store(store, parent);
    if (rc != SSP_OK)
        return roll_back(store, parent, rc);
    ::unlink((parent + "status.bin.bak").c_str());
    SSP_INFO("success.\n");
    return SSP_OK;
}

uint32_t ssp_check_head_version(const uint8_t *file, uint32_t length, uint32_t *version)
{
    // At least 7 bytes are needed; the version characters sit at offsets 4 and 5.
    if (!file || !version || length <= kOldVersionOffset + 2) {
        SSP_LOG("parameter invalid(total_buf < SSP_HEADER_VERSION_LEN ).\n");
        return SSP_ERR_PARAM;
    }
    const char *v = reinterpret_cast<const char *>(file + kOldVersionOffset);
    static const char *const kTexts[] = {"10", "20", "30"};
    // "20" matches at i = 1 and gives 10 * 2 = 20. For any other text than these three, *version
    // stays untouched.
    for (uint32_t i = 0; i < 3; ++i)
        if (std::memcmp(v, kTexts[i], 2) == 0) {
            *version = 10 * (i + 1);
            return SSP_OK;
        }
    return SSP_ERR_VERSION;
}

uint32_t ssp_update_file(const char *source, const char *target)
{
    if (!source || !target) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // Counts as success although nothing is written to target, so such files do not stop the
    // conversion.
    if (skipped(source))
        return SSP_OK;
    std::vector<uint8_t> file;
    if (const uint32_t rc = load_all(source, &file))
        return rc;
    uint32_t version = 0;
    if (ssp_check_head_version(file.data(), static_cast<uint32_t>(file.size()), &version)) {
        SSP_LOG("ssp_check_head_version failed ret=0X%08x.\n", SSP_ERR_LOAD_OBJ);
        wipe_vector(&file);
        return SSP_ERR_LOAD_OBJ;
    }
    // Versions 10 and 30 are recognised by the check above but refused here, which makes
    // convert_store fail and the store roll back.
    if (version != 20) {
        SSP_LOG("file %s head version %d error ret=0X%08x.\n", source, version, SSP_ERR_VERSION);
        wipe_vector(&file);
        return SSP_ERR_VERSION;
    }
    const uint32_t rc = ssp_update_v20_to_v30(target, file.data(), static_cast<uint32_t>(file.size()));
    if (rc != SSP_OK)
        SSP_LOG("ssp_update_v20_to_v30 %s failed ret=0X%08x.\n", source, rc);
    wipe_vector(&file);
    return rc;
}

uint32_t ssp_update_v20_to_v30(const char *target, const uint8_t *file, uint32_t length)
{
    if (!target || !file) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // At least one body byte must follow the header: a file of 83 bytes is refused, one of 84 is
    // accepted.
    if (length <= SSP_V20_HEAD_LEN) {
        SSP_LOG("file %s size invalid.\n", target);
        return SSP_ERR_FILE_SIZE_LEN;
    }
    uint32_t rc = SSP_ERR_OBJ_NOT_FOUND;
    // SSPF files just change their header, while the four object magics also gain a p15 head
    // between header and body. Any other magic returns SSP_ERR_OBJ_NOT_FOUND and writes nothing.
    if (std::memcmp(file, "SSPF", 4) == 0) {
        rc = update_ssp_v20_to_v30(target, file, length);
    } else if (std::memcmp(file, "OBJV", 4) == 0 || std::memcmp(file, "OBJI", 4) == 0
               || std::memcmp(file, "ODFF", 4) == 0 || std::memcmp(file, "UNKN", 4) == 0) {
        rc = update_p15_v20_to_v30(target, file, length);
    } else {
        SSP_LOG("update_ssp_file magic failed.\n");
        return rc;
    }
    if (rc != SSP_OK)
        SSP_LOG("update_ssp_file failed ret = 0x%08x.\n", rc);
    return rc;
}

uint32_t update_ssp_v20_to_v30(const char *target, const uint8_t *file, uint32_t length)
{
    if (!target || !file || length <= SSP_V20_HEAD_LEN)
        return SSP_ERR_PARAM;
    return write_converted(target, file, length, nullptr);
}

uint32_t update_p15_v20_to_v30(const char *target, const uint8_t *file, uint32_t length)
{
    if (!target || !file || length <= SSP_V20_HEAD_LEN)
        return SSP_ERR_PARAM;
    uint8_t p15[P15_HEAD_LEN];
    // Bytes 0 to 3 keep the old magic, which the new header no longer shows.
    std::memcpy(p15, file, 4);
    // An OBJV file gets the count 1. The others take the single byte at offset 82, widened to 32
    // bits, so a 3 there becomes the count 3 and no count exceeds 255.
    p15_put_u32(p15 + 4, std::memcmp(file, "OBJV", 4) == 0 ? 1 : file[kOldCount]);
    return write_converted(target, file, length, p15);
}

uint32_t update_user_status_to_v30(const char *parent_dir)
{
    if (!parent_dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // parent_dir must end with a slash, as the file names are appended directly.
    const std::string parent = parent_dir;
    std::vector<uint8_t> content;
    if (const uint32_t rc = load_all(parent + "status.bin", &content))
        return rc;
    const std::string target = parent + SSP_FILE_STATUS;
    // status.bin has no header, so its entire content becomes the body of the new file. The old
    // file is deleted only after this save has succeeded; a failed save is returned as
    // SSP_ERR_LOAD_OBJ.
    if (const uint32_t rc = update_not_ssp_to_v30(target.c_str(), content.data(),
                                                  static_cast<uint32_t>(content.size()))) {
        SSP_LOG("update_not_ssp_to_v30 failed ret=0X%08x.\n", rc);
        return SSP_ERR_LOAD_OBJ;
    }
    ::unlink((parent + "status.bin").c_str());
    return SSP_OK;
}

uint32_t update_not_ssp_to_v30(const char *target, const uint8_t *data, uint32_t length)
{
    // Suite 5, no extension: the data hash, the content and the file hash.
    const uint32_t rc = save_ssp_file(target, data, length, SSP_SUITE_SM3, nullptr, 0);
    if (rc != SSP_OK)
        SSP_LOG("ssp_set_head_file_hash failed ret = 0x%08x.\n", rc);
    return rc;
}

uint32_t ssp_update_odf_file(const char *store_dir)
{
    return ssp_create_odf(store_dir);
}

uint32_t ssp_update_auth_info_path(const char *store_dir)
{
    if (!store_dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const std::string path = with_slash(store_dir) + ssp_df_file_names[P15_DF_AODF];
    std::vector<uint8_t> file;
    if (const uint32_t rc = load_all(path, &file))
        return rc;
    const auto size = static_cast<uint32_t>(file.size());
    ssp_head head;
    // A shorter file would make size - P15_BODY_OFFSET wrap to a huge length in the hash check.
    if (size < P15_BODY_OFFSET) {
        SSP_LOG("file %s size invalid.\n", path.c_str());
        return SSP_ERR_HEAD_HASH;
    }
    ssp_head_decode(file.data(), &head);
    // Checked before any change, because the hash is computed anew below; otherwise damaged
    // content would be given a matching hash.
    if (validate_ssp_data_hash(&head, file.data() + P15_BODY_OFFSET, size - P15_BODY_OFFSET)) {
        SSP_LOG("validate_ssp_data_hash failed ret=0X%08x.\n", SSP_ERR_HEAD_HASH);
        return SSP_ERR_HEAD_HASH;
    }
    const uint32_t count = p15_get_u32(file.data() + SSP_HEAD_LEN + 4);
    // Only the records that lie within the file.
    for (uint64_t i = 0; i < count; ++i) {
        // Computed in 64 bits: count comes from the file, and a large one times 2718 would
        // overflow 32 bits. Record 2 starts 5436 bytes into the body. The loop ends at the first
        // record that does not fit completely.
        const uint64_t at = P15_BODY_OFFSET + i * kAuthRecordLen;
        if (at + kAuthRecordLen > size)
            break;
        char *name = reinterpret_cast<char *>(file.data() + at + kAuthNameOffset);
        // The name may fill the field with no terminator, so the read is bounded by the field's
        // size.
        const std::string old(name, strnlen(name, P15_PATH_MAX));
        // The search also finds the old name behind a folder part; the whole field is then
        // replaced by the bare new name. These names must agree with ssp_rename_table.
        const char *repl = old.find("auth_so_value.bin") != std::string::npos     ? "qv_0028.bin"
                           : old.find("auth_user_value.bin") != std::string::npos ? "qv_0029.bin"
                                                                                    : nullptr;
        if (!repl)
            continue;
        // Without clearing, the tail of the longer old name would remain: "auth_so_value.bin" has
        // 17 characters, "qv_0028.bin" only 11.
        std::memset(name, 0, P15_PATH_MAX);
        std::memcpy(name, repl, std::strlen(repl));
    }
    // Changed names make the old hashes wrong. Both are renewed in `head` before it is encoded
    // into the buffer.
    uint32_t rc = ssp_set_head_data_hash(file.data() + P15_BODY_OFFSET, size - P15_BODY_OFFSET, &head);
    if (rc == SSP_OK)
        rc = ssp_set_head_file_hash(file.data(), size, &head);
    if (rc != SSP_OK) {
        SSP_LOG("ssp_set_head_file_hash failed ret = 0x%08x.\n", rc);
        return rc;
    }
    ssp_head_encode(&head, file.data());
    if (save_obj_file(path.c_str(), file.data(), size) != SSP_OK) {
        SSP_LOG("save_obj_file path = %s failed ret=0X%08x.\n", path.c_str(), SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    return SSP_OK;
}

uint32_t ssp_update_set_flag(const char *store_dir, uint32_t flag)
{
    if (!store_dir) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    const std::string path = with_slash(store_dir) + SSP_FILE_UPDATE_FLAG;
    uint8_t bytes[4];
    // Four bytes, written with the counterpart of the p15_get_u32 in read_ucm_flag, which refuses
    // any other length.
    p15_put_u32(bytes, flag);
    return save_ssp_file(path.c_str(), bytes, sizeof(bytes), SSP_SUITE_SM3, nullptr, 0);
}

// The body of ssp_update_ucm_get_flag, which reports under its own name `func`.
static uint32_t read_ucm_flag(const char *func, const char *card_name, uint32_t *flag)
{
    if (!card_name || !card_name[0] || !flag) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    char dir[PATH_LENGTH_MAX] = {};
    int32_t length = sizeof(dir);
    if (const uint32_t rc = vlt_get_user_ssp_path(card_name, dir, &length)) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "vlt_get_user_ssp_path failed rv=%08x.\n", rc);
        return rc;
    }
    const std::string path = with_slash(dir) + SSP_FILE_UPDATE_FLAG;
    // A store that was never converted has no flag file; that is a normal answer of 0, not an
    // error.
    if (!exists(path)) {
        LogFile(LOG_LEVEL_INFO, "SSP", func, "file %s not exits.\n", path.c_str());
        *flag = 0;
        return SSP_OK;
    }
    uint8_t bytes[4] = {};
    uint32_t out_len = sizeof(bytes);
    if (load_ssp_file(path.c_str(), bytes, &out_len, nullptr, 0) != SSP_OK || out_len != 4) {
        LogFile(LOG_LEVEL_ERROR, "SSP", func, "load_ssp_file path = %s failed ret=0X%08x.\n", path.c_str(), SSP_ERR_SAVE_OBJ);
        return SSP_ERR_SAVE_OBJ;
    }
    *flag = p15_get_u32(bytes);
    return SSP_OK;
}

uint32_t ssp_update_ucm_get_flag(const char *card_name, uint32_t *flag)
{
    // Callers reach this through a C interface, which exceptions must not cross, and the body
    // builds strings that can throw; so it runs through guard_export.
    return guard_export(SSP_ERR_MALLOC, read_ucm_flag, __func__, card_name, flag);
}

// ---- folders -------------------------------------------------------------------------------

uint32_t ssp_copy_file(const char *source, const char *target)
{
    if (!source || !target || !exists(source)) {
        SSP_LOG("access(%s) failed.\n", source ? source : "");
        return SSP_ERR_FILE_NOT_EXIST;
    }
    FILE *in = std::fopen(source, "rb");
    if (!in) {
        SSP_LOG("fopen source file error.\n");
        return SSP_ERR_OPEN_FILE;
    }
    FILE *out = std::fopen(target, "wb");
    if (!out) {
        std::fclose(in);
        SSP_LOG("fopen destination file error.\n");
        return SSP_ERR_OPEN_FILE;
    }
    uint8_t chunk[kCopyChunk];
    bool ok = true;
    size_t n = 0;
    // A 2500-byte file passes in pieces of 1024, 1024 and 452. fread returns 0 both at the end and
    // on an error, so ferror has to tell them apart afterwards.
    while (ok && (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
        ok = std::fwrite(chunk, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // fclose stands first so that the file is closed even after an error. It also flushes buffered
    // data, so its failure means an incomplete copy.
    ok = std::fclose(out) == 0 && ok;
    sk_wipe(chunk, sizeof(chunk));
    if (!ok) {
        SSP_LOG("copy %s failed.\n", source);
        return SSP_ERR_WRITE_FILE;
    }
    return SSP_OK;
}

uint32_t ssp_copy_folder(const char *source, const char *target)
{
    if (!source || !target) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // mkdir creates one level, so the parent of target must exist. In an existing target, entries
    // that source lacks are kept.
    if (!is_dir(target) && ::mkdir(target, 0700) != 0) {
        SSP_LOG("fopen destination file error.\n");
        return SSP_ERR_MKDIR;
    }
    std::vector<std::string> names;
    if (!list_folder(source, &names)) {
        SSP_LOG("opendir error.\n");
        return SSP_ERR_OPENDIR;
    }
    for (const std::string &name : names) {
        const std::string from = with_slash(source) + name;
        const std::string to = with_slash(target) + name;
        if (is_dir(from)) {
            if (const uint32_t rc = ssp_copy_folder(from.c_str(), to.c_str())) {
                SSP_LOG("ssp_copy_folder failed ret = 0x%08x.\n", rc);
                return rc;
            }
        } else if (const uint32_t rc = ssp_copy_file(from.c_str(), to.c_str())) {
            SSP_LOG("ssp_copy_file failed ret = 0x%08x.\n", rc);
            return rc;
        }
    }
    return SSP_OK;
}

uint32_t ssp_delete_folder_file(const char *folder, bool remove_subfolders, bool remove_self)
{
    if (!folder) {
        SSP_LOG("parameter invalid.\n");
        return SSP_ERR_PARAM;
    }
    // A missing folder counts as already deleted.
    if (!exists(folder))
        return SSP_OK;
    // list_folder is no use here: it omits hidden entries, and rmdir fails on a folder that still
    // holds any.
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder);
    if (!dir) {
        SSP_LOG("opendir error.\n");
        return SSP_ERR_OPENDIR;
    }
    while (const dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        const std::string path = with_slash(folder) + name;
        if (is_dir(path)) {
            // The nested call only empties the subfolder; the rmdir below removes it. With
            // remove_subfolders false, the files inside are still deleted and just the empty
            // folders stay.
            if (const uint32_t rc = ssp_delete_folder_file(path.c_str(), remove_subfolders, false)) {
                SSP_LOG("ssp_delete_folder_file ret = 0x%08x.\n", rc);
                return rc;
            }
            if (remove_subfolders && ::rmdir(path.c_str()) != 0) {
                SSP_LOG("remove dir failed ret = 0x%08x.\n", kOsFailure);
                return kOsFailure;
            }
        } else if (::unlink(path.c_str()) != 0) {
            SSP_LOG("remove failed ret = 0x%08x.\n", kOsFailure);
            return kOsFailure;
        }
    }
    if (remove_self)
        ::rmdir(folder);
    return SSP_OK;
}

uint32_t ssp_get_parent_path(const char *path, char *out)
{
    return __get_parent_path(path, out);
}

// Replaces byte for byte, so the length stays the same; a null path is ignored.
void ssp_path_style_linux(char *path)
{
    for (; path && *path; ++path)
        if (*path == '\\')
            *path = '/';
}
