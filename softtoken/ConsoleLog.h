// softtoken's console log: every message goes to the process's standard output as one line,
// flushed at once so that it is not lost if the host stops. There is no file and no level.
// No line ever carries a PIN, a key or other secret input.
// Threads: any (stdio's own lock keeps lines whole). Failure: none reported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace softtoken {

void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "data[<length>]", then the bytes as two lower-case hex digits each, a blank after every
// fourth byte and a line break after every sixteenth.
void dumpData(const uint8_t *data, size_t length);

// Codes that the messages print with "%p".
inline const void *codeAsPointer(uint32_t code)
{
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(code));
}

} // namespace softtoken
