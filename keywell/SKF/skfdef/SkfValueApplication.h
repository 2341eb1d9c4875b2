// The PIN and rights record of an SKF application and its stored form, the CKA_VALUE of
// the application's data object: for the administrator and then the user, the initial PIN
// and the current PIN (each a little-endian u32 length and the bytes, no terminator), the
// maximum and remaining retry counts; then the create-file rights. Nine words (36 bytes)
// plus the PINs; bytes after the rights word are ignored. Any thread; no state.
#pragma once

#include "skf.h"

#include <vector>

namespace keywell {

struct SkfPin {
    BYTE *data = nullptr; // NULL: only the length is read or written
    ULONG length = 0;
};

struct SkfPinBlock {
    SkfPin initial;
    SkfPin current;
    ULONG maxRetry = 0;
    ULONG remainRetry = 0;
};

struct SKFValueApplication {
    SkfPinBlock admin;
    SkfPinBlock user;
    ULONG createFileRights = 0;
};

// Appends the stored form; SAR_INVALIDPARAMERR for a NULL record, else SAR_OK.
ULONG SerializationSKFValueApplication(const SKFValueApplication *record, std::vector<BYTE> *out);
// Reads the stored form: the lengths, counters and rights always, each PIN only when its
// pointer is set (to a buffer of the stored length). SAR_INVALIDPARAMERR without a value,
// a length or a record; SAR_INDATALENERR when the value ends before a field it needs.
ULONG DerializationSKFValueApplication(const BYTE *value, ULONG length, SKFValueApplication *record);

// A parsed record that owns its PINs, as the application records keep it.
struct SkfApplicationValue {
    SkfApplicationValue() = default;
    SkfApplicationValue(const SkfApplicationValue &) = delete;
    SkfApplicationValue &operator=(const SkfApplicationValue &) = delete;

    std::vector<BYTE> adminInitial, adminCurrent, userInitial, userCurrent;
    SKFValueApplication fields; // its PIN pointers point into the vectors above

    // Parses a stored value in the two steps of the reader (lengths, then PINs).
    ULONG load(const BYTE *value, ULONG length);
    // Replaces the bytes of one of the four PINs above.
    void assignPin(std::vector<BYTE> *pin, const BYTE *bytes, size_t length);
    // Points the record's PINs at the vectors, with their lengths.
    void pointIntoStorage();
};

} // namespace keywell
