// The optional log of keywell: one rotating text file "qorvtl1log" (5 MiB per file, four
// files in all), set up once per process by SKF_ConfigLogEx. Records carry the date and
// time, the severity, the thread id, the function name and line, and the message. Severities
// are 2 error, 3 warning, 4 info, 5 debug, 6 verbose; a record is written when its severity
// is not above the configured level. While the log is off nothing is formatted: call sites
// use SKF_LOG, which tests logEnabled() before it evaluates its arguments.
// No record may carry a PIN, a key or other secret input.
// Threads: any; the file sink serialises writes. Failure: a file that cannot be created or
// written leaves the log silent; nothing is reported to the caller.
#pragma once

#include "skf.h"

#include <cstddef>

namespace keywell {

enum SkfSeverity : int {
    kSevError = 2,
    kSevWarning = 3,
    kSevInfo = 4,
    kSevDebug = 5,
    kSevVerbose = 6,
};

constexpr const char *kLogFileName = "qorvtl1log";
constexpr size_t kLogFileBytes = 0x500000;
constexpr size_t kLogFiles = 4;
constexpr size_t kLogPathMax = 255;
constexpr size_t kLogMessageMax = 2048;

// Configured and the severity is within the level.
bool logEnabled(int severity);
// Sets the log up on the first call of the process: "<directory>/qorvtl1log", or
// "qorvtl1log" in the current directory for a NULL or empty directory. A path longer than
// 255 characters, or a file that cannot be opened, leaves the log unconfigured. Always 1.
ULONG configLog(ULONG level, const char *directory);
// One record; the message is cut at 2048 bytes. Does nothing while !logEnabled(severity).
void logMessage(int severity, const char *function, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The bytes as lower-case hex, 32 per record, after the caption's own record.
void logData(const void *data, size_t length, int severity, const char *caption);

} // namespace keywell

#define SKF_LOG(severity, function, ...)                                                  \
    do {                                                                                  \
        if (keywell::logEnabled(severity))                                                \
            keywell::logMessage((severity), (function), __LINE__, __VA_ARGS__);           \
    } while (0)
