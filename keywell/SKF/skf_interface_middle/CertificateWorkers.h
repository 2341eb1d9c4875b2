// The two certificates of a container (signing and encryption), kept as token data objects
// with a cached copy in the certificate registry, and the decryption of an SM2 ciphertext with
// one of the container's own private keys (SKF_ECCPrvKeyDecryptEx).
// Threads: callers hold the API lock. Failure: SKF status codes; storage errors are
// SAR_OBJERR; a decrypted text is never logged.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_ImportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG length);
ULONG M_SKF_ExportCertificate(HCONTAINER container, BOOL sign, BYTE *cert, ULONG *length);
ULONG M_SKF_ECCPrvKeyDecryptEx(HCONTAINER container, ULONG sign, ECCCIPHERBLOB *cipher, BYTE *plain, ULONG *length);

} // namespace keywell
