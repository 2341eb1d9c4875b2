/*
 * Filters, formats and writes log records. configLog opens the file sink and then publishes logger
 * and level by setting g_configured; logMessage and logData ask logEnabled first and end in
 * writeRecord. Exceptions from opening or writing the file are caught here, so they do not reach
 * the worker that logs.
 */
#include "SkfLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace keywell {

namespace {

// The release store in configLog pairs with the acquire load in logEnabled: a thread that reads
// true here also sees the finished g_logger and g_level, so readers need no lock.
std::atomic<bool> g_configured{false};
std::atomic<int> g_level{0};
// Set once before g_configured; never replaced.
std::shared_ptr<spdlog::logger> g_logger;

const char *severityName(int severity)
{
    static const char *const names[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERB"};
    return severity >= 0 && severity <= 6 ? names[severity] : "NONE";
}

std::shared_ptr<spdlog::logger> openLogger(const std::string &path)
{
    try {
        // spdlog counts the rotated files apart from the current one, so 4 files in all means
        // passing 3.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kLogFileBytes, kLogFiles - 1);
        auto logger = std::make_shared<spdlog::logger>("keywell", std::move(sink));
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        // The logger itself lets everything through because logEnabled has filtered already; each
        // record is flushed as it is written.
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        return logger;
    } catch (const std::exception &) {
        return nullptr;
    }
}

void writeRecord(int severity, const char *function, int line, const char *message)
{
    try {
        g_logger->info("{:<5} [{}] [{}@{}] {}", severityName(severity), static_cast<long>(::syscall(SYS_gettid)),
                       function ? function : "", line, message);
    } catch (const std::exception &) {
        // A log that cannot be written stays silent.
    }
}

} // namespace

bool logEnabled(int severity)
{
    return g_configured.load(std::memory_order_acquire) && severity <= g_level.load(std::memory_order_relaxed);
}

ULONG configLog(ULONG level, const char *directory)
{
    static std::mutex configuring;
    std::lock_guard<std::mutex> guard(configuring);
    // Only a successful set-up ends here. After a failed one the flag is still false, so a later
    // call may try again with another directory.
    if (g_configured.load())
        return 1;
    std::string path = kLogFileName;
    if (directory && *directory)
        path = std::string(directory) + "/" + kLogFileName;
    // The limit covers the file name too: with "/" and its 10 characters, a directory may have up
    // to 244.
    if (path.size() > kLogPathMax)
        return 1;
    g_logger = openLogger(path);
    if (!g_logger)
        return 1;
    // The level goes in before the flag, otherwise a thread could pass logEnabled with the old
    // level. Level 3 lets errors and warnings through.
    g_level.store(static_cast<int>(level));
    g_configured.store(true, std::memory_order_release);
    return 1;
}

void logMessage(int severity, const char *function, int line, const char *format, ...)
{
    if (!logEnabled(severity))
        return;
    char message[kLogMessageMax];
    va_list args;
    va_start(args, format);
    // The 2048 bytes include the terminating zero, so at most 2047 characters of text survive.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    writeRecord(severity, function, line, message);
}

void logData(const void *data, size_t length, int severity, const char *caption)
{
    if (!logEnabled(severity) || !data || length == 0)
        return;
    if (caption)
        logMessage(severity, "logData", __LINE__, "%s", caption);
    static const char digits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    // One record takes 32 bytes, which is 64 digits plus the zero that ends hex[65]. For 40 bytes
    // this writes records of 32 and 8 bytes.
    for (size_t start = 0; start < length; start += 32) {
        char hex[65];
        size_t out = 0;
        for (size_t i = start; i < length && i < start + 32; ++i) {
            hex[out++] = digits[bytes[i] >> 4];
            hex[out++] = digits[bytes[i] & 0x0f];
        }
        hex[out] = '\0';
        logMessage(severity, "logData", __LINE__, "%s", hex);
    }
}

} // namespace keywell
