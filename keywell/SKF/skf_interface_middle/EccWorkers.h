// The SM2 functions of a container and of a device: generation and envelope import of a
// container's key pairs, signing with its signing key, verification, export of its public keys,
// a new session key sent under a caller's public key, and the external functions that work
// with the caller's key material (encryption through the token; signing and decryption in
// software, see SoftwareSm2.h). Run by the exports under the API lock; each opens its own
// PKCS#11 session and closes it on every path (except the one a new session key keeps), and
// destroys the temporary and half-made key objects it made.
// A NULL pointer argument that the call needs, its handle included, is refused with
// SAR_INVALIDPARAMERR before any other check; only then is the handle looked up.
// A caller's public key that is no point of the curve, or private key outside [1, n-2], is
// refused as an argument (SAR_INVALIDPARAMERR).
// Threads: callers hold the API lock. Failure: SKF status codes; no record carries a private
// key, a plain text or a decrypted byte.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_GenECCKeyPair(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *blob);
ULONG M_SKF_ImportECCKeyPair(HCONTAINER container, ENVELOPEDKEYBLOB *envelope);
ULONG M_SKF_ECCSignData(HCONTAINER container, BYTE *data, ULONG length, ECCSIGNATUREBLOB *signature);
ULONG M_SKF_ECCVerify(DEVHANDLE device, ECCPUBLICKEYBLOB *key, BYTE *data, ULONG length,
                      ECCSIGNATUREBLOB *signature);
ULONG M_SKF_ECCExportSessionKey(HCONTAINER container, ULONG algId, ECCPUBLICKEYBLOB *key, ECCCIPHERBLOB *cipher,
                                HANDLE *sessionKey);
ULONG M_SKF_ExtECCEncrypt(DEVHANDLE device, ECCPUBLICKEYBLOB *key, BYTE *plain, ULONG length,
                          ECCCIPHERBLOB *cipher);
ULONG M_SKF_ExtECCDecrypt(DEVHANDLE device, ECCPRIVATEKEYBLOB *key, ECCCIPHERBLOB *cipher, BYTE *plain,
                          ULONG *length);
ULONG M_SKF_ExtECCSign(DEVHANDLE device, ECCPRIVATEKEYBLOB *key, BYTE *data, ULONG length,
                       ECCSIGNATUREBLOB *signature);
ULONG M_SKF_ExportPublicKey(HCONTAINER container, BOOL sign, BYTE *blob, ULONG *length);

} // namespace keywell
