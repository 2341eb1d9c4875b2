// The card's cryptographic dispatch: every sign, verify, encrypt, decrypt and digest of the
// PKCS#11 layer reaches the card as compute_crypt_init (start an operation on a session),
// compute_crypt (one step of it) and compute_crypt_unit (free what the session holds). The step
// picks the algorithm adapter by the session's cipher mode, direction and the step kind.
//
// Steps run only while the user is logged in (card status 515, else 27). A failing step runs the
// conditional self-test: when it passes the step's error is returned and the status kept; when it
// fails the card goes to status 775 and every later operation is refused with 27. Results are 0 or
// module codes (listed per mode in smvc_crypt.cpp); failures are logged under "SMVC". Called under
// the PKCS#11 module lock in shared mode; one thread at a time per session.
#pragma once

#include "pkcs15.h"
#include "smvc_session.h"

#include <cstdint>

// Cipher modes.
constexpr uint8_t SC_CIPHER_MODE_SM2 = 145;
constexpr uint8_t SC_CIPHER_MODE_SM3 = 146;
constexpr uint8_t SC_CIPHER_MODE_SM4_OFB = 147;
constexpr uint8_t SC_CIPHER_MODE_SM4_OFB_2 = 148;
constexpr uint8_t SC_CIPHER_MODE_ZUC = 149;
constexpr uint8_t SC_CIPHER_MODE_ZUC_HASH = 150;
constexpr uint8_t SC_CIPHER_MODE_SM4_CBC = 151;
constexpr uint8_t SC_CIPHER_MODE_SM4_ECB = 152;
constexpr uint8_t SC_CIPHER_MODE_SM3_HMAC_PRESET = 153;
constexpr uint8_t SC_CIPHER_MODE_SM3_HMAC = 154;
constexpr uint8_t SC_CIPHER_MODE_SM4_CMAC = 155;
constexpr uint8_t SC_CIPHER_MODE_SM2_PRET = 156;
constexpr uint8_t SC_CIPHER_MODE_FPE_LONGITUDE = 160;
constexpr uint8_t SC_CIPHER_MODE_FPE_LATITUDE = 161;
constexpr uint8_t SC_CIPHER_MODE_FPE_ELEVATION = 162;

// Directions.
constexpr uint8_t SMVC_DIR_SIGN = 1;
constexpr uint8_t SMVC_DIR_VERIFY = 2;
constexpr uint8_t SMVC_DIR_ENCRYPT = 3;
constexpr uint8_t SMVC_DIR_DECRYPT = 4;
constexpr uint8_t SMVC_DIR_DIGEST = 5;

// Step kinds.
constexpr uint32_t SMVC_STEP_UPDATE = 2;
constexpr uint32_t SMVC_STEP_FINAL = 3;   // also the only step of a single-part cipher or HMAC
constexpr uint32_t SMVC_STEP_ONESHOT = 4; // digest, sign and verify only

// A byte string given by the caller (a key, an IV, a parameter).
struct smvc_bytes {
    const uint8_t *data;
    uint32_t len;
};

// One step. `param` is the operation's mechanism parameter (the coordinate modes' tweak).
// Verification takes the signature in `out` with its length in `*out_len`; every other step
// writes its result to `out` and its length to `*out_len` (in: the room, read by the MAC steps).
struct smvc_step {
    smvc_bytes param;
    const uint8_t *in;
    uint32_t in_len;
    uint8_t *out;
    uint32_t *out_len;
};

// Whether the SM2 pretreatment parameter (CK_SM2_PRET_PARAMS, `param_len` bytes) names a user ID
// that ENTL, the ID's length in bits as 16 bits, can state: at most 8191 bytes, whatever the
// pointer. A missing or short parameter fits (it means the default ID). A longer ID is refused,
// never cut or replaced by the default ID.
bool smvc_pret_id_fits(const void *param, unsigned long param_len);

// Starts an operation: `hmac_key` is used in mode 153, `iv` by the SM4 modes, the MAC, ZUC and the
// coordinate modes; mode 156 takes the signer's ID from the session's mechanism parameter
// (CK_SM2_PRET_PARAMS). 0x400000f for another mode; the start failure code of the mode; the SM2
// pretreatment's own code when it cannot start (0x40000ab for an ID too long to state). Modes
// that use no key (146, 150, 153) accept a NULL key object.
uint32_t smvc_compute_crypt_init(smvc_session *session, sc_pkcs15_object *key, uint32_t mode,
                                 uint32_t direction, smvc_bytes hmac_key, smvc_bytes iv);
// 0x400000d without the use right on the key (digests need none), 0x400000f for a direction or
// step kind the mode does not have, 0x900000a when the status cannot be set. A signature that
// does not verify gives 0x4000017 (SMVC_ERR_SM2_VERIFY); other verification failures 0x4000018
// (one-shot) or 0x400001a (final).
uint32_t smvc_compute_crypt(smvc_session *session, sc_pkcs15_object *key, const smvc_step *step,
                            uint32_t kind);
uint32_t smvc_compute_crypt_unit(smvc_session *session);

// The encryption and decryption steps themselves, without the status and use-right checks: for
// the card's own key operations (wrapping, derivation), which check before they start.
uint32_t encryptData(smvc_session *session, sc_pkcs15_object *key, const smvc_step &step,
                     uint32_t kind);
uint32_t decryptData(smvc_session *session, sc_pkcs15_object *key, const smvc_step &step,
                     uint32_t kind);
