// Encryption and decryption with a session key: SM4 in ECB, CBC or OFB mode and ZUC (128-EEA3),
// run by sealkit on the key's own session, with the block padding that keywell adds and removes
// itself (padding type 1). Between update calls of a padded operation keywell holds bytes back
// in the key record's carry blocks: encryption keeps 0 to 15 bytes, decryption always keeps the
// last block for the final call, which removes the padding. One call takes at most 30,720 bytes
// (SKF_Decrypt 30,736). Answers about buffer sizes never change an operation's state.
// Threads: callers hold the API lock. Failure: SKF status codes (sealkit's through
// p11Error2SkfError); no record carries a plain text or a key. A digest handle, which shares the
// session-key registry, is no key: every call refuses it with SAR_INVALIDHANDLEERR, size
// requests included, and writes neither output nor length.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_EncryptInit(HANDLE key, const BLOCKCIPHERPARAM &param);
ULONG M_SKF_Encrypt(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength);
ULONG M_SKF_EncryptUpdate(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength);
ULONG M_SKF_EncryptFinal(HANDLE key, BYTE *out, ULONG *outLength);
ULONG M_SKF_DecryptInit(HANDLE key, const BLOCKCIPHERPARAM &param);
ULONG M_SKF_Decrypt(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength);
ULONG M_SKF_DecryptUpdate(HANDLE key, BYTE *in, ULONG inLength, BYTE *out, ULONG *outLength);
ULONG M_SKF_DecryptFinal(HANDLE key, BYTE *out, ULONG *outLength);

} // namespace keywell
