// The working path: the one root folder below which sealkit keeps every file (the card stores,
// the configuration folders, the log). A process-wide path store made on first use holds it; it
// starts at a per-user data folder and can be given its real root exactly once.
//
// Path getters share one contract: `length` is the buffer's size in and the path's length out;
// a NULL `length` gives SMVC_ERR_NULL_POINTER; with a buffer shorter than the path
// SMVC_ERR_BUFFER_OVERFLOW; otherwise the path is copied without a terminator (hand in a zeroed
// buffer). A NULL buffer asks for the length alone. Results are module codes, 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>

// The working path always ends with '/'; with that separator it holds at most this many
// characters.
constexpr int32_t VLT_WORKING_PATH_MAX = 256;
// The longest path text vlt_set_working_path accepts (room is kept for a "./" prefix).
constexpr int32_t VLT_WORKING_PATH_ARG_MAX = 253;
// Every access to the path store waits this long for its semaphore.
constexpr int32_t VLT_PATH_SEM_WAIT_MS = 10000;

// Card names and stored file names have at most this many characters.
constexpr size_t VLT_NAME_MAX = 64;

// The device-name rule: a name becomes exactly one folder level below the store, so it is not
// NULL or empty, has at most 64 characters, holds no '/' or '\\', and does not begin with '.'
// (which also refuses "." and ".."; dot names are hidden from the listing and the store's
// clean-up).
bool user_name_valid(const char *name);
// The plain rule for a name read from a store: one folder level, holding no '/' and being
// neither "." nor "..".
bool path_component_valid(const char *name);

// Frees the path store (its record and semaphore) when no thread holds it; a later request makes
// it again. For the library's unload.
void vlt_path_release();

extern "C" {
// Sets the working path once per process. A path not starting with '/' is relative to the
// current folder ("./" is put in front); the folder must exist. The stored path gets a '/'
// appended.
uint32_t vlt_set_working_path(const char *path);
uint32_t vlt_get_app_working_path(char *buffer, int32_t *length);
// The working path as well: there is no separate assets folder.
uint32_t vlt_get_app_assets_path(char *buffer, int32_t *length);
// The shared store folder, working path + "ssp//", computed and created on first request and kept
// from then on.
uint32_t vlt_get_app_ssp_path(char *buffer, int32_t *length);
// The working path, for the log. Reports go to standard output, never to the log.
uint32_t vlt_get_log_path(char *buffer, int32_t *length);
// Working path + "ssp/" + user + "/ssp/", every folder created (owner-only) when missing.
uint32_t vlt_get_user_ssp_path(const char *user, char *buffer, int32_t *length);
// Store path + "/" + user + "//qv_cfg/". The buffer must also hold a terminator, which is
// written; the last folder is created when missing.
uint32_t vlt_get_user_cfg_path(const char *user, char *buffer, int32_t *length);
// The same folder as vlt_get_user_cfg_path.
uint32_t vlt_get_user_channel_cert_path(const char *user, char *buffer, int32_t *length);
}
