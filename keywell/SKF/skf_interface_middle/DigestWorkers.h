// SM3 digests in software (sealkit's algorithm layer, linked into this library with its
// symbols hidden; no PKCS#11 call and no login). With a public key and a user identifier the
// context first absorbs the SM2 Z value, so that the digest is the e an SM2 signature signs.
// A digest handle is a session key record with algorithm 1 in the same registry; its final
// step wipes the context, after which only SKF_CloseHandle is of use. SKF_DigestInit keeps the
// device handle it is given unchecked (a disconnected one, or one keywell never gave out, is
// accepted); nothing follows it later, and the session-key functions refuse digest handles.
// Threads: callers hold the API lock. Failure: SAR_INVALIDPARAMERR, SAR_INVALIDHANDLEERR or
// SAR_BUFFER_TOO_SMALL; the computation itself cannot fail. SKF_Digest, SKF_DigestUpdate and
// SKF_DigestFinal take only a handle of SKF_DigestInit whose digest is not written yet: any other
// handle (a session key, a written digest, a device, application or container handle) gives
// SAR_INVALIDHANDLEERR, and the output and its length stay as they were. Refused calls and
// size answers leave a running digest running.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_DigestInit(DEVHANDLE device, ULONG algId, ECCPUBLICKEYBLOB *key, BYTE *id, ULONG idLength, HANDLE *hash);
ULONG M_SKF_Digest(HANDLE hash, BYTE *data, ULONG length, BYTE *digest, ULONG *digestLength);
ULONG M_SKF_DigestUpdate(HANDLE hash, BYTE *data, ULONG length);
ULONG M_SKF_DigestFinal(HANDLE hash, BYTE *digest, ULONG *digestLength);

} // namespace keywell
