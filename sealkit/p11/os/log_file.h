// The module's log "LogMsg.txt" in the working path: one record per call, written whole under the
// log semaphore, flushed at once, and moved aside to "LogMsg.txt.bak" past 3 MB. Every layer of
// sealkit reports through LogFile; the log's own troubles go to standard output.
// Never pass a PIN, a key or any other secret to LogFile.
#pragma once

#include <cstddef>

// Levels; the low 8 bits choose the letter of the record ("v", "D", "I", "W", "E", else "U").
constexpr int LOG_LEVEL_VERBOSE = 1;
constexpr int LOG_LEVEL_DEBUG = 2;
constexpr int LOG_LEVEL_INFO = 3;
constexpr int LOG_LEVEL_WARN = 4;
constexpr int LOG_LEVEL_ERROR = 5;

// The file is moved aside once its size passes this many bytes.
constexpr long LOG_ROTATE_SIZE = 0x300000;
// A formatted message longer than this is cut.
constexpr size_t LOG_MESSAGE_MAX = 4095;
constexpr size_t LOG_TIME_TEXT_SIZE = 24;

extern "C" {
// Appends "Tid:0x<thread> <time> <letter> <module>: <func> <message>"; messages carry their own
// line end. 0 when written, also when the record was dropped after a 10 s wait for the log
// semaphore; -1 for a NULL text argument or a closed log; the start failure code when the log
// cannot be started.
int LogFile(int level, const char *module, const char *func, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// There is no level threshold to read: always -1.
int LogGet(void);
// Writes "YYYY-MM-DD hh:mm:ss.mmm" (local time) into `buffer`, which holds at least
// LOG_TIME_TEXT_SIZE bytes. 0, or -1 for NULL or when the clock cannot be read.
int LogGetCurrentTime(char *buffer);
const char *GetLevelString(int level);
// The hook callers apply to a value before logging it; it leaves the text unchanged.
void AddDesensitization(char *text);
}

// Closes the log file and frees its semaphore unless a record is being written; the next record
// opens the log again. For the library's unload.
void log_file_close();

// Prints " E log_msg: " and the formatted text to standard output: the reporting channel of the
// log itself and of the path store that the log depends on.
void log_msg_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
