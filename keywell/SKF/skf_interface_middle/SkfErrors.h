// Translation of PKCS#11 return values into SKF status codes. Any thread; no state.
#pragma once

#include "skf.h"

namespace keywell {

// CKR_* value to SAR_* status; a value without its own row (vendor codes and SKF statuses
// included) gives SAR_FAIL. A non-zero input is logged at severity 5.
ULONG p11Error2SkfError(ULONG p11Error);

// The status of a session that could not be opened (`failure`: openDevSession's value): sealkit's
// refusal while it holds another token's card keeps its translation, anything else is SAR_FAIL.
ULONG sessionOpenFailure(ULONG failure);

} // namespace keywell
