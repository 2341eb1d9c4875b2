/*
 * Appends formatted records to a log file that is opened on first use. LogFile runs start_log,
 * builds the record in buffers on its own stack, then takes the semaphore in g_log and hands the
 * record to write_record, which also rotates the file when it has grown too large. Starting and
 * closing are serialised by g_log_start_mutex, writing by the semaphore. Failures inside the log
 * go to log_msg_print, which never calls back into LogFile, so reporting one cannot recurse.
 */
#include "log_file.h"

#include "export_guard.h"
#include "vlt_codes.h"
#include "vlt_path.h"
#include "zarv_sem.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int32_t kLogSemWaitMs = 10000;
// The working path has at most 256 characters; the log's name and its backup name are added.
constexpr size_t kLogFolderCap = 300;
// Room for "/LogMsg.txt" and the terminator: a folder of 299 characters gives a path of 310, and
// ".bak" makes that 314, so neither snprintf in open_log cuts the name.
constexpr size_t kLogPathCap = kLogFolderCap + 16;
constexpr size_t kLogBackupCap = kLogPathCap + 8;

struct LogState {
    char path[kLogPathCap];
    char backup[kLogBackupCap];
    FILE *file;
    zarvSem *sem;
    uint32_t start_error;
};

LogState g_log;
// Set with release order after g_log is filled in, so a thread that reads true with acquire order
// also sees the finished start_error, semaphore and file.
std::atomic<bool> g_log_started{false};
std::mutex g_log_start_mutex;

// Created owner-only: the log names the devices and folders of the token.
FILE *open_log_file(const char *path)
{
    // O_APPEND sends each write to the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the process executes. The mode applies only when the file is created; an
    // existing file keeps its own.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // is still ours to close.
    FILE *file = fdopen(fd, "a+");
    if (!file)
        ::close(fd);
    return file;
}

uint32_t open_log(uint32_t path_rc, const char *folder)
{
    if (path_rc != VLT_OK) {
        log_msg_print("vlt_get_log_path failed 0x%08x\n", path_rc);
        log_msg_print("__get_vlt_log_cfg failed 0x%08x\n", path_rc);
        log_msg_print("__LogFileStart failed. logFilePath:%s \r\n", "");
        return SMVC_ERR_SINGLETON;
    }
    std::snprintf(g_log.path, sizeof(g_log.path), "%s/LogMsg.txt", folder);
    std::snprintf(g_log.backup, sizeof(g_log.backup), "%s.bak", g_log.path);
    if (zarvSemMCreate(&g_log.sem, 0) != 0) {
        log_msg_print("zarvSemMCreate failed.\r\n");
        log_msg_print("__LogFileStart failed. logFilePath:%s \r\n", g_log.path);
        return SMVC_ERR_SINGLETON;
    }
    g_log.file = open_log_file(g_log.path);
    if (!g_log.file) {
        log_msg_print("fopen %s falied.\r\n", g_log.path);
        log_msg_print("__LogFileStart failed. logFilePath:%s \r\n", g_log.path);
        // Undoes the semaphore creation, so after a failed start both handles are null and
        // log_file_close has nothing to release.
        zarvSemDestroy(g_log.sem);
        g_log.sem = nullptr;
        return SMVC_ERR_SINGLETON;
    }
    return VLT_OK;
}

// Runs once per process; a failed start is not retried.
uint32_t start_log()
{
    if (g_log_started.load(std::memory_order_acquire))
        return g_log.start_error;
    // The folder is read before the start lock is taken: a thread holding the path semaphore may
    // log, so the path semaphore must never be awaited under the start lock.
    char folder[kLogFolderCap] = {};
    // One byte less than the buffer is offered, so the last byte of the zero-filled array remains
    // as terminator.
    int32_t length = static_cast<int32_t>(sizeof(folder) - 1);
    const uint32_t path_rc = vlt_get_log_path(folder, &length);

    std::lock_guard<std::mutex> guard(g_log_start_mutex);
    // Checked again under the lock, because another thread may have finished the start while this
    // one was reading the folder.
    if (!g_log_started.load(std::memory_order_relaxed)) {
        g_log.start_error = open_log(path_rc, folder);
        g_log_started.store(true, std::memory_order_release);
    }
    return g_log.start_error;
}

// Keeps a single backup: the previous one is removed before the current file takes its name. If
// the rename fails, the same file is reopened for appending and the next record tries again. If
// the reopening fails, write_record returns -1 until log_file_close allows a new start.
void rotate_log()
{
    std::fclose(g_log.file);
    std::remove(g_log.backup);
    std::rename(g_log.path, g_log.backup);
    g_log.file = open_log_file(g_log.path);
    if (!g_log.file)
        log_msg_print("open log file failed2, errno = %d.\n", errno);
}

// Called with the log semaphore held.
int write_record(const char *head, const char *message)
{
    if (!g_log.file)
        return -1;
    std::fputs(head, g_log.file);
    std::fputs(message, g_log.file);
    // A stream that failed to flush is replaced, so the next record does not start on one with a
    // pending error.
    if (std::fflush(g_log.file) != 0) {
        std::fclose(g_log.file);
        g_log.file = open_log_file(g_log.path);
        if (!g_log.file) {
            log_msg_print("open log file failed, errno = %d.\n", errno);
            return -1;
        }
    }
    // The position after an appended write is the file size. The record that passes the limit
    // stays in the old file, and a file of exactly 3,145,728 bytes is not yet moved.
    if (std::ftell(g_log.file) > LOG_ROTATE_SIZE)
        rotate_log();
    return 0;
}

} // namespace

void log_file_close()
{
    std::lock_guard<std::mutex> guard(g_log_start_mutex);
    // Held elsewhere: a record is being written and the log stays open.
    if (g_log.sem && zarvSemTake(g_log.sem, ZARV_NO_WAIT) != 0)
        return;
    if (g_log.file)
        std::fclose(g_log.file);
    g_log.file = nullptr;
    // Destroyed while this thread still holds it, so there is no matching give.
    if (g_log.sem)
        zarvSemDestroy(g_log.sem);
    g_log.sem = nullptr;
    // Makes the next LogFile run the whole start again, even if the earlier start had failed.
    g_log_started.store(false, std::memory_order_release);
}

void log_msg_print(const char *format, ...)
{
    std::printf(" %s %s: ", "E", "log_msg");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

extern "C" {

int LogFile(int level, const char *module, const char *func, const char *format, ...)
{
    if (!module || !func || !format)
        return -1;
    // Locking the start mutex can throw; the guard turns that into SMVC_ERR_MALLOC. The started
    // flag is then still false, so the next call tries again.
    if (const uint32_t rc = guard_export(SMVC_ERR_MALLOC, start_log)) {
        log_msg_print("__vlt_log_singleton_init failed. ret=0x%08x\n", rc);
        return static_cast<int>(rc);
    }

    char message[LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    // The time is taken before the wait for the semaphore, so neighbouring records of different
    // threads may be slightly out of time order.
    char stamp[LOG_TIME_TEXT_SIZE];
    if (LogGetCurrentTime(stamp) != 0)
        std::snprintf(stamp, sizeof(stamp), "no time");
    char head[LOG_MESSAGE_MAX + 1];
    std::snprintf(head, sizeof(head), "Tid:0x%lx %s %s %s: %s ",
                  static_cast<unsigned long>(gettid()), stamp, GetLevelString(level), module, func);

    if (zarvSemTake(g_log.sem, kLogSemWaitMs) != 0) {
        log_msg_print("%s:zarvSemTake failed!\n", "__LogFile");
        return 0;
    }
    const int rc = write_record(head, message);
    zarvSemGive(g_log.sem);
    return rc;
}

int LogGet(void)
{
    return -1;
}

int LogGetCurrentTime(char *buffer)
{
    if (!buffer)
        return -1;
    timespec now{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
        return -1;
    // A year of more than four digits does not fit the stamp; such a clock is not usable.
    char seconds[LOG_TIME_TEXT_SIZE];
    // Four-digit years give 19 characters, as in "2024-05-06 07:08:09"; the dot, three digits and
    // the terminator fill the 24 bytes exactly.
    if (local.tm_year + 1900L > 9999 || local.tm_year + 1900L < 0
        || std::strftime(seconds, sizeof(seconds), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return -1;
    // Truncates, not rounds: 987,654,321 ns gives 987.
    const unsigned millis = static_cast<unsigned>(now.tv_nsec / 1000000) % 1000u;
    std::snprintf(buffer, LOG_TIME_TEXT_SIZE, "%.19s.%03u", seconds, millis);
    return 0;
}

const char *GetLevelString(int level)
{
    // Higher bits are ignored, so 0x105 still gives "E".
    switch (level & 0xff) {
    case LOG_LEVEL_VERBOSE:
        return "v";
    case LOG_LEVEL_DEBUG:
        return "D";
    case LOG_LEVEL_INFO:
        return "I";
    case LOG_LEVEL_WARN:
        return "W";
    case LOG_LEVEL_ERROR:
        return "E";
    default:
        return "U";
    }
}

void AddDesensitization(char * /*text*/)
{
}

} // extern "C"
