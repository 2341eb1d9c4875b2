// PKCS#7 padding over 16-byte blocks for the SKF cipher functions. Any thread; no state.
#pragma once

#include "skf.h"

namespace keywell {

// Writes p = 16 - (length mod 16) bytes of value p after the data when buffer is not NULL
// (the caller provides the room) and returns length + p; a NULL buffer asks for that length.
ULONG addBlockPadding(BYTE *buffer, ULONG length);
// False for a NULL buffer, a zero length or an invalid padding (outLength untouched);
// otherwise outLength = length - p.
bool removeBlockPadding(const BYTE *buffer, ULONG length, ULONG *outLength);

} // namespace keywell
