// Device authentication and application PINs: the random numbers that carry the challenge,
// the device authentication key object and its check, and the PIN checks with their retry
// counters, written back to the application object after every attempt. Run by the exports in
// AppExports.cpp under the API lock; no log record carries a PIN or a key.
// Threads: callers hold the API lock. Failure: SKF status codes.
#pragma once

#include "skf.h"

namespace keywell {

// Random bytes from the token; 8 of them become the device handle's pending challenge.
ULONG M_SKF_GenRandom(DEVHANDLE device, BYTE *random, ULONG length);
ULONG M_SKF_DevAuth(DEVHANDLE device, BYTE *data, ULONG length);
ULONG M_SKF_ChangeDevAuthKey(DEVHANDLE device, BYTE *key, ULONG length);
ULONG M_SKF_VerifyPIN(HAPPLICATION application, ULONG type, LPSTR pin, ULONG *retry);
ULONG M_SKF_ChangePIN(HAPPLICATION application, ULONG type, LPSTR oldPin, LPSTR newPin, ULONG *retry);
ULONG M_SKF_GetPINInfo(HAPPLICATION application, ULONG type, ULONG *maxRetry, ULONG *remainRetry, BOOL *defaultPin);
ULONG M_SKF_UnblockPIN(HAPPLICATION application, LPSTR adminPin, LPSTR newUserPin, ULONG *retry);
ULONG M_SKF_ClearSecureState(HAPPLICATION application);

} // namespace keywell
