/*
 * Keeps one process-wide record with the root folder and the shared store path, and builds the
 * folder paths below it. Each export hands its body to guard_export; the body calls
 * path_store_ready to make the record on first use, then reads or changes it under the path
 * semaphore through path_lock. The semaphore is taken again in nested calls, so it has to be
 * recursive. A separate mutex covers making and freeing the record. Set the working path before
 * the first request for the shared store path, because that path is computed once and then kept.
 */
#include "vlt_path.h"

#include "export_guard.h"
#include "log_file.h"
#include "vlt_codes.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kModule[] = "SMVC";
// Working path + "ssp/" + "/": the store path of the longest working path fits with room.
constexpr size_t kStorePathCap = 512;
// Read, write and search for the owner, nothing for group and others; the process's umask can take
// bits away but not add any.
constexpr mode_t kOwnerOnly = 0700;

// Made zeroed, so a fresh record has is_set 0 and an empty ssp_path; both values carry meaning for
// the code below.
struct vlt_path_ctx {
    // 256 characters, the closing '/' included, plus the terminator.
    char working_path[VLT_WORKING_PATH_MAX + 1];
    // 0 while the default root is in use, 1 once a root has been set; it goes back to 0 only when
    // the record is freed and made again.
    uint32_t is_set;
    // Empty means not computed yet. The longest value is 256 characters of root plus "ssp/" and
    // "/", 261 in all.
    char ssp_path[kStorePathCap];
};

// Non-NULL means that the semaphore exists too: both are set and cleared together under
// g_vlt_path_init_mutex.
vlt_path_ctx *g_vlt_path_ctx = nullptr;
zarvSem *g_vlt_path_sem = nullptr;
// Guards the making and freeing of the record and its semaphore, which the semaphore cannot do for
// itself.
std::mutex g_vlt_path_init_mutex;

// stat follows symbolic links, so a link to a folder counts as a folder; a failing stat gives
// false.
bool is_directory(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folders below the working path hold key material: they are created owner-only.
bool ensure_directory(const std::string &path)
{
    if (::mkdir(path.c_str(), kOwnerOnly) == 0)
        return true;
    // EEXIST is also what mkdir reports for a plain file of that name, so the path must prove to
    // be a folder.
    return errno == EEXIST && is_directory(path);
}

// Creates the missing levels from the top down and stops at the first failure. For "/home/u/x/" it
// tries "/home", "/home/u" and "/home/u/x", then the full path, which by then exists.
bool ensure_directories(const std::string &path)
{
    // The search starts at 1 so that the leading '/' is not cut into an empty folder name.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!ensure_directory(path.substr(0, slash)))
            return false;
    }
    return ensure_directory(path);
}

// Takes HOME when it is an absolute path, otherwise the home folder of the user's passwd record;
// an empty string tells the caller that neither gave one.
std::string home_directory()
{
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user has no record, with found left NULL. pw_dir points
    // into the local buffer, so it is returned as a string of its own.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// Host programs live in shared, root-owned folders here, so the default root is the user's own
// data folder for sealkit rather than the program's folder.
std::string default_working_path()
{
    std::string base;
    const char *data_home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (data_home && data_home[0] == '/') {
        base = data_home;
    } else {
        const std::string home = home_directory();
        if (home.empty())
            return "./";
        base = home + "/.local/share";
    }
    const std::string path = base + "/sealkit/";
    // The record's field holds 256 characters and a terminator; a longer default gives way to the
    // current folder, so the copy in _vlt_path_singleton_init fits.
    if (path.size() > static_cast<size_t>(VLT_WORKING_PATH_MAX))
        return "./";
    // The path is returned whether or not the folders could be made; a missing parent shows up
    // later as a failed make_folder.
    ensure_directories(path);
    return path;
}

// Makes the semaphore, then the record, and publishes both at the end, so a failure on the way
// leaves the globals NULL and the next request tries again.
uint32_t _vlt_path_singleton_init()
{
    std::lock_guard<std::mutex> guard(g_vlt_path_init_mutex);
    if (g_vlt_path_ctx)
        return VLT_OK;
    // Worked out first: it allocates, and a failure must leave nothing half made.
    const std::string root = default_working_path();
    zarvSem *sem = nullptr;
    if (zarvSemMCreate(&sem, 0) != 0) {
        log_msg_print("zarvSemMCreate for g_vlt_path_sem failed.\n");
        return SMVC_ERR_SINGLETON;
    }
    auto *ctx = static_cast<vlt_path_ctx *>(zarvCalloc(1, sizeof(vlt_path_ctx)));
    if (!ctx) {
        // Not published yet, so nothing else would free it.
        zarvSemDestroy(sem);
        log_msg_print("malloc for g_vlt_path_ctx failed.\n");
        return SMVC_ERR_SINGLETON;
    }
    std::memcpy(ctx->working_path, root.c_str(), root.size() + 1);
    g_vlt_path_sem = sem;
    g_vlt_path_ctx = ctx;
    return VLT_OK;
}

// The bodies behind the exports call this first. It reports through log_msg_print because the log
// path getter uses it too, and that getter must not report to the log.
uint32_t path_store_ready()
{
    const uint32_t rc = _vlt_path_singleton_init();
    if (rc != VLT_OK)
        log_msg_print("_vlt_path_singleton_init failed. ret=0x%08x\n", rc);
    return rc;
}

// Holds the path semaphore for one scope, so that an exception thrown while it is held (a failed
// allocation) still gives it back.
class path_lock {
public:
    // The wait is limited to 10000 ms and can fail, so test held() before touching the record.
    // Nested locks on one thread are fine, as the semaphore is recursive.
    path_lock() : held_(zarvSemTake(g_vlt_path_sem, VLT_PATH_SEM_WAIT_MS) == 0) {}
    ~path_lock()
    {
        if (held_)
            zarvSemGive(g_vlt_path_sem);
    }
    // A copy would give the semaphore back a second time.
    path_lock(const path_lock &) = delete;
    path_lock &operator=(const path_lock &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

using Report = void (*)(const char *func, const char *text);

// The text goes through "%s", so a percent sign in it is not read as a format.
void report_to_log(const char *func, const char *text)
{
    LogFile(LOG_LEVEL_ERROR, kModule, func, "%s", text);
}

// Takes the function name just to fit the Report type; the text goes out without it.
void report_to_stdout(const char * /*func*/, const char *text)
{
    log_msg_print("%s", text);
}

// The getter contract: the length is always reported; the characters are copied, without a
// terminator, only into a buffer that holds them.
uint32_t copy_path(const char *path, char *buffer, int32_t *length)
{
    const auto path_length = static_cast<int32_t>(std::strlen(path));
    // A NULL buffer counts as fitting, so a length query succeeds. A 10-character path needs
    // *length of 10; with 9 the result is SMVC_ERR_BUFFER_OVERFLOW and *length becomes 10.
    const bool fits = !buffer || *length >= path_length;
    if (buffer && fits)
        std::memcpy(buffer, path, static_cast<size_t>(path_length));
    *length = path_length;
    return fits ? VLT_OK : SMVC_ERR_BUFFER_OVERFLOW;
}

// The one body behind the working, assets and log path getters, which differ in their texts and in
// where the reports go.
uint32_t get_working_path(const char *func, char *buffer, int32_t *length, const char *null_text,
                          const char *small_text, Report report)
{
    if (const uint32_t rc = path_store_ready())
        return rc;
    if (!length) {
        report(func, null_text);
        return SMVC_ERR_NULL_POINTER;
    }
    uint32_t rc = SMVC_ERR_MUTEX;
    {
        const path_lock lock;
        if (!lock.held()) {
            report(func, "zarvSemTake for g_vlt_path_sem failed.\n");
            return SMVC_ERR_MUTEX;
        }
        rc = copy_path(g_vlt_path_ctx->working_path, buffer, length);
    }
    // Reported after the lock's scope has ended, so the semaphore is free while the report is
    // written.
    if (rc != VLT_OK)
        report(func, small_text);
    return rc;
}

// Makes one level, so the parent must exist; a failure is logged under the caller's name.
uint32_t make_folder(const char *func, const std::string &path)
{
    if (ensure_directory(path))
        return VLT_OK;
    LogFile(LOG_LEVEL_ERROR, kModule, func, "mkdir for %s failed. \n", path.c_str());
    return SMVC_ERR_MKDIR;
}

// Working path + "ssp/" + user + "/" (+ "ssp/" for a named user), each folder created.
uint32_t _generate_ssp_path(std::string &out, const char *user)
{
    LogFile(LOG_LEVEL_INFO, kModule, __func__, "begin. \n");
    // Built in a local, so `out` changes on success alone.
    std::string path;
    uint32_t rc = VLT_OK;
    {
        // Held while the root is read and the folders are made. kept_ssp_path arrives here with
        // the semaphore already taken by app_ssp_path.
        const path_lock lock;
        if (!lock.held()) {
            LogFile(LOG_LEVEL_ERROR, kModule, __func__,
                    "zarvSemTake for g_vlt_path_sem failed.\n");
            return SMVC_ERR_MUTEX;
        }
        path = std::string(g_vlt_path_ctx->working_path) + "ssp/";
        rc = make_folder(__func__, path);
        if (rc == VLT_OK) {
            // With root "/r/" and user "u1" the folders are "/r/ssp/", "/r/ssp/u1/" and
            // "/r/ssp/u1/ssp/". An empty user gives "/r/ssp//", which names the folder just made,
            // so make_folder accepts it.
            path += std::string(user) + "/";
            rc = make_folder(__func__, path);
        }
        if (rc == VLT_OK && user[0] != '\0') {
            path += "ssp/";
            rc = make_folder(__func__, path);
        }
    }
    if (rc != VLT_OK)
        return rc;
    out = path;
    LogFile(LOG_LEVEL_INFO, kModule, __func__, "success. \n");
    return VLT_OK;
}

// Stores a root that set_working_path has already found to be a folder. The caller holds the
// semaphore as well, which makes this a nested take.
uint32_t _vlt_set_working_path(const std::string &path)
{
    const path_lock lock;
    if (!lock.held()) {
        LogFile(LOG_LEVEL_ERROR, kModule, __func__, "zarvSemTake for g_vlt_path_sem failed.\n");
        return SMVC_ERR_MUTEX;
    }
    uint32_t rc = VLT_OK;
    // At most 255 characters pass: with the '/' added below that makes 256, and the last byte of
    // the field stays the terminator.
    if (path.size() >= static_cast<size_t>(VLT_WORKING_PATH_MAX)) {
        LogFile(LOG_LEVEL_ERROR, kModule, __func__, "working_path is invalid. \n");
        rc = SMVC_ERR_NULL_POINTER;
    } else if (g_vlt_path_ctx->is_set) {
        LogFile(LOG_LEVEL_ERROR, kModule, __func__, "the working path has been set.\n");
        rc = P11_ERR_PATH_ALREADY_SET;
    } else {
        // Clears the whole old root first; otherwise the tail of a longer default would follow the
        // new '/'.
        std::memset(g_vlt_path_ctx->working_path, 0, sizeof(g_vlt_path_ctx->working_path));
        std::memcpy(g_vlt_path_ctx->working_path, path.c_str(), path.size());
        g_vlt_path_ctx->working_path[path.size()] = '/';
        g_vlt_path_ctx->is_set = 1;
    }
    return rc;
}

// The body behind both configuration folder getters. Unlike copy_path it writes a terminator and
// therefore asks for one byte more than the length it reports.
uint32_t user_cfg_path(const char *func, const char *user, char *buffer, int32_t *length)
{
    if (const uint32_t rc = path_store_ready())
        return rc;
    if (!user || !length) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_name or user_cfg_path_len is NULL. \n");
        return SMVC_ERR_NULL_POINTER;
    }
    if (!user_name_valid(user)) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_name is invalid. \n");
        return SMVC_ERR_BAD_ARGUMENTS;
    }
    char store[kStorePathCap] = {};
    // One byte is held back: the getter copies no terminator, so the last zero of the buffer has
    // to end the string.
    int32_t store_length = static_cast<int32_t>(sizeof(store) - 1);
    if (const uint32_t rc = vlt_get_app_ssp_path(store, &store_length)) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "vlt_get_app_ssp_path failed 0x%08x\n", rc);
        return rc;
    }
    // Store "/r/ssp//" and user "u1" give "/r/ssp///u1//qv_cfg/", 20 characters; POSIX treats a
    // run of slashes inside a path as one. The buffer then needs 21 bytes.
    const std::string path = std::string(store) + "/" + user + "/" + "/qv_cfg/";
    const auto needed = static_cast<int32_t>(path.size());
    // A length query ends here, before the last folder is made. The length leaves the terminator
    // out, so add one when sizing the buffer.
    if (!buffer) {
        *length = needed;
        return VLT_OK;
    }
    if (*length < needed + 1) {
        *length = needed;
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_ssp_path_len is too small.\n");
        return SMVC_ERR_BUFFER_OVERFLOW;
    }
    // Makes "qv_cfg" alone: the user's own folder must be there already, as vlt_get_user_ssp_path
    // creates it, or this gives SMVC_ERR_MKDIR.
    if (const uint32_t rc = make_folder(func, path))
        return rc;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    *length = needed;
    return VLT_OK;
}

uint32_t set_working_path(const char *func, const char *path)
{
    if (const uint32_t rc = path_store_ready())
        return rc;
    // strnlen stops after 254 characters. The longest accepted text, 253, becomes 255 with "./" in
    // front, just what _vlt_set_working_path still takes.
    if (!path || strnlen(path, VLT_WORKING_PATH_ARG_MAX + 1) > VLT_WORKING_PATH_ARG_MAX) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "working_path is invalid. \n");
        return SMVC_ERR_NULL_POINTER;
    }
    const std::string full = path[0] == '/' ? std::string(path) : "./" + std::string(path);
    // Checked before the semaphore is taken, so a slow file system does not hold up other threads.
    if (!is_directory(full)) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "%s not exist.\n", path);
        return SMVC_ERR_BAD_ARGUMENTS;
    }
    const path_lock lock;
    if (!lock.held()) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "zarvSemTake for g_vlt_path_sem failed.\n");
        return SMVC_ERR_MUTEX;
    }
    return _vlt_set_working_path(full);
}

// The store path, computed and kept on first request; called with the path semaphore held.
uint32_t kept_ssp_path(const char *func)
{
    // A filled path is reused as it is, without looking at the folders again.
    if (g_vlt_path_ctx->ssp_path[0] != '\0')
        return VLT_OK;
    std::string store;
    // The empty user name asks for the shared store rather than a user's.
    uint32_t rc = _generate_ssp_path(store, "");
    if (rc == VLT_OK && store.size() >= sizeof(g_vlt_path_ctx->ssp_path))
        rc = SMVC_ERR_BUFFER_OVERFLOW;
    // After a failure ssp_path stays empty, so the next request computes it again.
    if (rc == VLT_OK)
        std::memcpy(g_vlt_path_ctx->ssp_path, store.c_str(), store.size() + 1);
    else
        LogFile(LOG_LEVEL_ERROR, kModule, func, "_generate_ssp_path failed 0x%08x\n", rc);
    return rc;
}

uint32_t app_ssp_path(const char *func, char *buffer, int32_t *length)
{
    if (const uint32_t rc = path_store_ready())
        return rc;
    if (!length) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "app_ssp_path_len is NULL. \n");
        return SMVC_ERR_NULL_POINTER;
    }
    LogFile(LOG_LEVEL_INFO, kModule, func, "begin. \n");
    uint32_t rc = VLT_OK;
    {
        // One lock covers computing and copying, so the path cannot change between the two.
        const path_lock lock;
        if (!lock.held()) {
            LogFile(LOG_LEVEL_ERROR, kModule, func, "zarvSemTake for g_vlt_path_sem failed.\n");
            return SMVC_ERR_MUTEX;
        }
        rc = kept_ssp_path(func);
        if (rc == VLT_OK) {
            rc = copy_path(g_vlt_path_ctx->ssp_path, buffer, length);
            if (rc != VLT_OK)
                LogFile(LOG_LEVEL_ERROR, kModule, func, "app_ssp_path_len is too small.\n");
        }
    }
    if (rc == VLT_OK)
        LogFile(LOG_LEVEL_INFO, kModule, func, "success. \n");
    return rc;
}

// Worked out anew on each call. The folders are created before the buffer is looked at, so a
// length query makes them as well.
uint32_t user_ssp_path(const char *func, const char *user, char *buffer, int32_t *length)
{
    if (const uint32_t rc = path_store_ready())
        return rc;
    if (!user || !length) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_name or user_ssp_path_len is NULL. \n");
        return SMVC_ERR_NULL_POINTER;
    }
    // Also keeps out the empty name, which _generate_ssp_path would take for the shared store.
    if (!user_name_valid(user)) {
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_name is invalid. \n");
        return SMVC_ERR_BAD_ARGUMENTS;
    }
    std::string path;
    if (const uint32_t rc = _generate_ssp_path(path, user))
        return rc;
    const uint32_t rc = copy_path(path.c_str(), buffer, length);
    if (rc != VLT_OK)
        LogFile(LOG_LEVEL_ERROR, kModule, func, "user_ssp_path_len is too small.\n");
    return rc;
}

} // namespace

// Holding the init mutex keeps path_store_ready from making a new record meanwhile. The semaphore
// is destroyed while this thread holds it, as zarvSemDestroy asks.
void vlt_path_release()
{
    std::lock_guard<std::mutex> guard(g_vlt_path_init_mutex);
    // Held elsewhere: the store is still in use and is kept.
    if (g_vlt_path_sem && zarvSemTake(g_vlt_path_sem, ZARV_NO_WAIT) != 0)
        return;
    if (g_vlt_path_sem)
        zarvSemDestroy(g_vlt_path_sem);
    g_vlt_path_sem = nullptr;
    zarvFree(g_vlt_path_ctx);
    // The next request makes a fresh record, with the default root and is_set back at 0.
    g_vlt_path_ctx = nullptr;
}

// The name must not be NULL; an empty one passes, so callers that mind must check for it, as
// user_name_valid does.
bool path_component_valid(const char *name)
{
    return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0
           && std::strcmp(name, "..") != 0;
}

// The tests run left to right and stop at the first failure, so the NULL test protects those after
// it. A name of 64 characters passes, one of 65 does not.
bool user_name_valid(const char *name)
{
    return name && name[0] != '\0' && name[0] != '.'
           && strnlen(name, VLT_NAME_MAX + 1) <= VLT_NAME_MAX
           && std::strchr(name, '\\') == nullptr && path_component_valid(name);
}

// Every export runs its body through guard_export (a failed allocation gives SMVC_ERR_MALLOC).
extern "C" {

// __func__ is taken here, in the export, so the shared bodies log the name the caller used.
uint32_t vlt_set_working_path(const char *path)
{
    return guard_export(SMVC_ERR_MALLOC, set_working_path, __func__, path);
}

uint32_t vlt_get_app_working_path(char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, get_working_path, __func__, buffer, length,
                        "working_path_len is NULL. \n", "assets_path_len is too small.\n",
                        report_to_log);
}

uint32_t vlt_get_app_assets_path(char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, get_working_path, __func__, buffer, length,
                        " log_path_len is NULL. \n", "assets_path_len is too small.\n",
                        report_to_log);
}

uint32_t vlt_get_log_path(char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, get_working_path, __func__, buffer, length,
                        " log_path_len is NULL. \n", "log_path_len is too small.\n",
                        report_to_stdout);
}

uint32_t vlt_get_app_ssp_path(char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, app_ssp_path, __func__, buffer, length);
}

uint32_t vlt_get_user_ssp_path(const char *user, char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, user_ssp_path, __func__, user, buffer, length);
}

uint32_t vlt_get_user_cfg_path(const char *user, char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, user_cfg_path, __func__, user, buffer, length);
}

// Shares its body with vlt_get_user_cfg_path; just the function name in the log entries differs.
uint32_t vlt_get_user_channel_cert_path(const char *user, char *buffer, int32_t *length)
{
    return guard_export(SMVC_ERR_MALLOC, user_cfg_path, __func__, user, buffer, length);
}

} // extern "C"
