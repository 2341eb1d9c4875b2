// The ZUC confidentiality adapters of a card session: 128-EEA3 with the 16-byte value of a
// secret key object, and COUNT, BEARER and DIRECTION taken from the operation's IV. The state
// hangs on the session (smvc_session.h) from ZUC_Init to ZUC_Unit; every ZUC_Encrypt or
// ZUC_Decrypt of the operation continues one keystream. Failures are logged under "SMVC".
#pragma once

#include "pkcs15.h"
#include "smvc_session.h"

#include <cstdint>

// The IV: bytes 0..3 COUNT (big-endian), byte 4 BEARER in its top 5 bits and DIRECTION in bit 2;
// further bits and bytes are ignored.
constexpr uint32_t SMVC_ZUC_IV_LEN = 5;

// 0; 0x04000001 for a NULL argument or an IV shorter than 5 bytes; -1 when the key cannot be read
// or the state cannot be made. A state already on the session is replaced.
uint32_t ZUC_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                  const uint8_t *iv, uint32_t iv_len);
// The same transformation both ways; `*out_len` becomes `len`. 0x04000007 for more than 32,768
// bytes (the work area); 0x04000001 for a NULL argument or no state; when the keystream step
// fails, 0x04000001 (encryption) or -1 (decryption).
uint32_t ZUC_Encrypt(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                     uint32_t *out_len);
uint32_t ZUC_Decrypt(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                     uint32_t *out_len);
// Frees the session's state (none is fine): 0, or 0x04000001 for a NULL session.
uint32_t ZUC_Unit(smvc_session *session);
