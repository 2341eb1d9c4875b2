// The card's key operations that make key objects out of others or move key values encrypted:
// four derivations (SM2 key agreement, PBKDF2, SM4-ECB encryption of data, the SM3 key
// derivation function), wrapping and unwrapping (with the two envelope forms of SM2 key pairs),
// and the key exchange with the trusted peer (the exchange public key, session keys encrypted to
// the peer, session keys made by XOR).
//
// A new key is created through smvc_create_object from the caller's template with CKA_VALUE
// appended, at the given object index, with the session's access set. Keys a step needs only
// for itself (a wrapping key given as a value) are temporary objects, deleted on every path.
// Results are 0, module codes or PKCS#11 values as listed; status 515 (user logged in) is
// required where listed (27 otherwise). Failures are logged under "SMVC". Called under the
// PKCS#11 module lock.
#pragma once

#include "pkcs15_object.h"
#include "smvc_crypt.h"
#include "smvc_session.h"

#include <cstdint>

constexpr uint32_t SMVC_CKR_GENERAL_ERROR = 5;
constexpr uint32_t SMVC_CKR_FUNCTION_FAILED = 6;
constexpr uint32_t SMVC_CKR_DATA_INVALID = 32;
constexpr uint32_t SMVC_CKR_DEVICE_MEMORY = 49;
constexpr uint32_t SMVC_CKR_MECHANISM_INVALID = 112;
constexpr uint32_t SMVC_CKR_TEMPLATE_INCONSISTENT = 209;
constexpr uint32_t SMVC_CKR_BUFFER_TOO_SMALL = 336;
constexpr uint32_t SMVC_WRAP_VALUE_MAX = 1024;
constexpr uint32_t SMVC_SESSION_KEY_SLOTS = 16;
constexpr uint32_t SMVC_EXCHANGE_CIPHER_LEN = 128;
constexpr uint32_t SMVC_AGREEMENT_KEY_MAX = 16;
// The cipher mode the PKCS#11 layer sets for a PBKDF2 derivation.
constexpr uint8_t SMVC_CIPHER_MODE_PBKDF2 = 3;
constexpr char SMVC_EXCHANGE_LABEL[] = "CKA_ISEXCHANGEKEY";
constexpr char SMVC_TRUSTED_PEER_ID[] = "tt_hbk_cloud";

struct smvc_agreement_params {
    uint32_t role;                     // non-zero: this side initiates
    sc_pkcs15_object *own_public;
    sc_pkcs15_object *own_temp_public;
    sc_pkcs15_object *own_private;
    sc_pkcs15_object *own_temp_private;
    sc_pkcs15_object *peer_public;
    sc_pkcs15_object *peer_temp_public;
    smvc_bytes own_id;                 // empty: the default ID
    smvc_bytes peer_id;
};

struct smvc_pbkdf2_params {
    smvc_bytes salt;
    uint32_t iterations;
    smvc_bytes password;
};

struct smvc_unwrap_params {
    smvc_bytes key_value;   // the unwrapping key's value, used without a key object
    smvc_bytes wrapped;
    smvc_bytes iv;
};

// 0x400001f / 0x400001e when a public / private key cannot be read; 49 when the agreement fails;
// 0x4000007 for a key longer than 16 bytes.
uint32_t smvc_derive_key_sm2_agreement(smvc_session *session, const smvc_agreement_params *params,
                                       const p15_attribute *tmpl, unsigned long count,
                                       uint32_t key_len, uint32_t index);
// 0x4000083 for a key length other than 16, 112 unless the session's cipher mode is 3, 49 when
// the derivation refuses its arguments.
uint32_t smvc_derive_key_rfc2898_pbkd2(smvc_session *session, const smvc_pbkdf2_params *params,
                                       const p15_attribute *tmpl, unsigned long count,
                                       uint32_t key_len, uint32_t index);
// The new key is the SM4-ECB encryption of the 16 data bytes; 112 unless the cipher mode is 152.
uint32_t smvc_derive_key_sm4key_bysm4ecb(smvc_session *session, sc_pkcs15_object *key,
                                         const uint8_t data[16], const p15_attribute *tmpl,
                                         unsigned long count, uint32_t index);
// The SM3 key derivation function over the base key's 16-byte value; 7 for a length outside
// 16 to 256.
uint32_t smvc_derive_key_sm3_hmac_key(smvc_session *session, sc_pkcs15_object *key,
                                      uint32_t derived_len, const p15_attribute *tmpl,
                                      unsigned long count, uint32_t index);

// By the session's cipher mode: 145 SM2 (n + 96 bytes), 151 or 152 SM4 with the value padded to
// the next multiple of 16 (a full block when already one); 112 otherwise. A NULL `out` only
// reports the length; a shorter `*out_len` gives 0x150 and the length. 0x4000007 for a key value
// outside 1 to 1024 bytes; 0x300005c / 0x300005d when the temporary public / secret key cannot
// be made.
uint32_t smvc_wrap_key(smvc_session *session, sc_pkcs15_object *wrapping_key,
                       smvc_bytes wrapping_value, sc_pkcs15_object *key, smvc_bytes iv,
                       uint8_t *out, uint32_t *out_len);
// 145 makes a private key, 151 and 152 a secret key whose padding is removed (0x4000007 for a
// last byte of 0 or beyond the data); 112 for another mode.
uint32_t smvc_unwrap_key(smvc_session *session, sc_pkcs15_object *unwrapping_key,
                         const smvc_unwrap_params *params, const p15_attribute *tmpl,
                         unsigned long count, uint32_t index);
// An enveloped SM2 key pair by the session's mechanism: 0x80000040 a 224-byte block (SM2
// ciphertext of the SM4 key, public key, encrypted private value), 0x80000041 a
// CK_SM2_ENVELOPE_PARAMS; 112 for another mechanism, 0x4000007 when the padding byte is not 16
// or a length is wrong, 209 for a template holding CKA_VALUE.
uint32_t smvc_unwrap_sm2key(smvc_session *session, const void *wrapped, uint32_t wrapped_len,
                            sc_pkcs15_object *unwrapping_key, const p15_attribute *tmpl,
                            unsigned long count, uint32_t index);

// The 64-byte value of the first SM2 public key labelled "CKA_ISEXCHANGEKEY" that the session may
// read (`*out_len` in: the room, out: 64). 48 when SM2 public keys were met but none matched, 6
// when none was readable.
uint32_t smvc_get_exchange_pubkey(smvc_session *session, uint8_t *out, uint32_t *out_len);
// The 32-byte session key at `key_index` (0 to 15, else 7) encrypted with SM2 under the trusted
// peer's public key: 128 bytes. 5 without a trusted peer key, 48 for a key of another length.
uint32_t smvc_get_exchange_sesskey(smvc_session *session, uint32_t key_index,
                                   uint8_t out[SMVC_EXCHANGE_CIPHER_LEN]);
// K = local XOR remote (32 bytes each, else 0x400000e) becomes a new key; bytes 16 to 31 of K go
// to `out` (`*out_len` 16).
uint32_t smvc_derive_sess_key(smvc_session *session, sc_pkcs15_object *local,
                              sc_pkcs15_object *remote, const p15_attribute *tmpl,
                              unsigned long count, uint32_t index, uint8_t out[16],
                              uint32_t *out_len, const uint16_t access[P15_ACCESS_VALUES]);
