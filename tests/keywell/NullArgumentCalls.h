// Every SKF function of keywell called with NULL in each of its pointer arguments in turn, its
// handles included, the other arguments valid: the answer is SAR_INVALIDPARAMERR, given before
// any handle is looked up and before any other argument is weighed. The table runs beside the
// target's live handles and beside handles the library never gave out (an unreadable page, so
// that a call reading through one faults), and some functions run once more beside an
// algorithm, PIN type or sign flag that is refused on its own.
// Where a function's own rule weighs a pointer later, or softtoken answers by itself, the row
// says so: the PINs of SKF_VerifyPIN, SKF_ChangePIN and SKF_UnblockPIN come after the
// application handle and the retry counter; SKF_SetLabel refuses every call on a device handle,
// whatever its label; softtoken's SKF_ExtECCSign and SKF_ExtECCVerify do not use the device
// handle, and its SKF_GetDevState refuses a name other than the connected device's; its own
// health checks SKF_DevExistCheckEx and SKF_AppCheckEx take NULL names, so only their message
// buffer is NULL in its rows.
// A NULL PIN given to SKF_UnblockPIN logs the application out, as every unblock past the
// handle check does.
// Threads: the test's. Failure: gtest expectations naming the function, the NULL argument and
// the handles beside it.
#pragma once

#include "HostileCalls.h"

namespace keywell_test {

// `target` as HostileCalls.h describes it; softwareExtEcc marks softtoken's own answers.
void expectNullArgumentsRefusedFirst(const HostileTarget &target);

} // namespace keywell_test
