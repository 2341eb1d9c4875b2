/*
 * Writes text lines and hex dumps to standard output, holding the stream lock for a whole message.
 */
#include "ConsoleLog.h"

#include <cstdarg>
#include <cstdio>

namespace softtoken {

void logLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Holds the lock over both the text and its newline, so another thread cannot print between
    // them.
    flockfile(stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    funlockfile(stdout);
    va_end(args);
    std::fflush(stdout);
}

void dumpData(const uint8_t *data, size_t length)
{
    flockfile(stdout);
    std::printf("data[%d]\n", static_cast<int>(length));
    for (size_t i = 0; i < length; ++i) {
        std::printf("%02x", data[i]);
        if (i % 16 == 15)
            std::fputc('\n', stdout);
        else if (i % 4 == 3)
            std::fputc(' ', stdout);
    }
    // Ends a partial row: 20 bytes need this break, while 32 already ended with one.
    if (length % 16)
        std::fputc('\n', stdout);
    funlockfile(stdout);
    std::fflush(stdout);
}

} // namespace softtoken
