// Algorithm adapters of the virtual card for SM4, SM3 and HMAC-SM3: thin functions that read keys
// from the card's PKCS#15 key objects, keep the contexts of a session (smvc_session.h), size the
// outputs and turn algorithm results into the module's codes. Also the PIN verify data of a role.
//
// Results are 0 for success; unless a function says otherwise, -1 for every failure (a NULL
// pointer among the arguments included). Each failure is logged under "SMVC" with the function's
// name. Every mechanism parameter comes with its length, and a short one is refused instead of
// being read past its end. Called by one thread per session at a time.
#pragma once

#include "pin_verify_data.h"
#include "pkcs15.h"
#include "smvc_session.h"

#include <cstdint>

// Cipher mode of SM4_Init that takes no IV.
constexpr uint32_t SMVC_CIPHER_MODE_SM4_ECB = 152;
constexpr uint32_t SMVC_IV_LEN = 16;

// ---- SM4 ----

// Frees the session's SM4 context, reads the 16-byte key and makes a new context; unless
// `cipher_mode` is ECB it sets the IV, which must be at least 16 bytes (its first 16 are used).
int SM4_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
             const uint8_t *iv, uint32_t iv_len, uint32_t cipher_mode);
// The modes on the session's SM4 context; `*out_len` becomes the input length. CBC and OFB
// continue their stream across calls.
int SM4_Encrypt_ECB(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
int SM4_Decrypt_ECB(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
int SM4_Encrypt_CBC(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
int SM4_Decrypt_CBC(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
int SM4_Encrypt_OFB(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
int SM4_Decrypt_OFB(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                    uint32_t *out_len);
// As SM4_Init for the MAC context; the IV (at least 16 bytes) is set only when given.
int SM4_CMAC_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                  const uint8_t *iv, uint32_t iv_len);
// The CBC-MAC of the input (a multiple of 16 bytes) into the 16-byte `result`; the MAC chains
// across calls. 7 for a NULL input or length 0, 145 without a MAC context, -1 when it fails.
int SM4_Cmac_Process(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *result);
int SM4_Cmac_Direct(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out);
// Frees the SM4 context, or the MAC context (none is fine).
void SM4_Unit(smvc_session *session);
void SM4_CMAC_Unit(smvc_session *session);

// ---- SM3 ----

// One-shot digest; `*out_len` becomes 32.
int SM3_Hash(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len);
// Drops the session's digest and starts a new one: 0, or 0x04000020 when memory runs out.
uint32_t SM3_Init_smvc(smvc_session *session);
int SM3_Process(smvc_session *session, const uint8_t *in, uint32_t len);
// Writes the 32-byte digest and drops the context.
int SM3_Process_Final(smvc_session *session, uint8_t *out, uint32_t *out_len);
int SM3_Unit(smvc_session *session);

// ---- HMAC-SM3 ----

constexpr uint32_t SMVC_HMAC_PRESET_MAX = 256;

// Reads the key (1 to 256 bytes; 0x04000036 when it cannot) and starts HMAC-SM3 with it; a
// running HMAC is finished and dropped first.
uint32_t SM3_Hmac_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key);
// The same with a key of 1 to 256 bytes given by the caller.
int SM3_Hmac_Init_Preset(smvc_session *session, const uint8_t *key, uint32_t len);
int SM3_Hmac_Update(smvc_session *session, const uint8_t *in, uint32_t len);
// Writes the 32-byte MAC and empties the context; -1 when it is empty.
int SM3_Hmac_Finish(smvc_session *session, uint8_t *out, uint32_t *out_len);
int SM3_Hmac_Unit(smvc_session *session);

// ---- PIN verify data ----

// With the stored salt of the owner (non-zero the user, 0 the SO): 0, the salt read's error, or
// -1 for a missing argument or a failed HMAC.
int SM3_Hmac_for_VD_PIN(const uint8_t *pin, uint32_t pin_len, uint32_t owner,
                        uint8_t output[SMVC_VERIFY_DATA_LEN]);
