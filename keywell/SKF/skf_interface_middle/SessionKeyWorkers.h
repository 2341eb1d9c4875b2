// Session keys: SM4 and ZUC keys held as session objects of sealkit, each on a PKCS#11
// session of its own that stays open for the key's life, with a record in the session-key
// registry (made from a wrapped blob, from plain bytes, or by SKF_ECCExportSessionKey), their
// wrapping for another party, and the end of a key or digest handle (SKF_CloseHandle).
// Threads: callers hold the API lock. Failure: SKF status codes; key bytes are never logged.
// A NULL pointer argument, its handle included, is SAR_INVALIDPARAMERR before the algorithm
// or the handle is looked at.
// SKF_ECCWrapSessionKeyEx refuses a digest handle with SAR_INVALIDHANDLEERR and leaves the
// caller's blob alone; SKF_CloseHandle ends keys and digests alike.
#pragma once

#include "SkfRecords.h"
#include "sealkit_vendor.h"

namespace keywell {

// The key type of an accepted GM/T 0006 algorithm (0x401, 0x402, 0x408 SM4; 0x801 ZUC);
// false for any other identifier.
bool sessionKeyType(ULONG algId, CK_KEY_TYPE *keyType);
// Registers a new session key record that owns `session` and `key`.
SKFHandle_sym *newSessionKey(SKFHandle_od *device, SKFHandle_oa *application, SKFHandle_oc *container,
                             ULONG session, ULONG key, ULONG algId);

ULONG M_SKF_ImportSessionKey(HCONTAINER container, ULONG algId, BYTE *wrapped, ULONG wrappedLength, HANDLE *key);
ULONG M_SKF_SetSymmKey(DEVHANDLE device, BYTE *keyBytes, ULONG algId, HANDLE *key);
ULONG M_SKF_ECCWrapSessionKeyEx(HANDLE key, ECCPUBLICKEYBLOB *publicKey, ECCCIPHERBLOB *cipher);
ULONG M_SKF_CloseHandle(HANDLE handle);

} // namespace keywell
