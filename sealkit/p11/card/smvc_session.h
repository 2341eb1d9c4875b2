// The virtual card's part of a PKCS#11 session: the algorithm contexts of the operation running
// on it, which the adapters (smvc_adapter.h, smvc_sm2.h, smvc_zuc.h) create, use and free, and
// what the card's operations need of the PKCS#11 layer: who is logged in, the SO PIN the session
// logged in with, the token's flags, where a PIN lock is marked, the running operation (cipher
// mode, direction, mechanism, key index), the session's operation buffer and the slot's object
// table. The PKCS#11 layer's session record embeds one, zero-filled when the session opens
// (every context empty), and keeps those fields up to date. One thread at a time works on a
// session; nothing here locks.
#pragma once

#include "sm3.h"
#include "sm4.h"
#include "zuc.h"

#include <cstdint>

constexpr uint32_t SMVC_MAC_RESULT_LEN = 1024;
constexpr uint32_t SMVC_SM2_INPUT_LEN = 32;
constexpr uint32_t SMVC_SESSION_PIN_MAX = 32;
// The operation buffer the PKCS#11 layer gives every session.
constexpr uint32_t SMVC_BUFFER_LEN = 0x8000;
// login_user of a session nobody logged in to (the roles of the access rules: 0 SO, 1 user).
constexpr uint32_t SMVC_NOBODY = 0xFFFFFFFF;

struct smvc_object_table;

// The mechanism of the running operation, as the caller gave it.
struct smvc_mechanism {
    unsigned long type;
    const void *param;
    unsigned long param_len;
};

struct smvc_session {
    sm4_context *sm4;                          // the SM4 modes and the coordinate modes
    sm4_context *mac;                          // the SM4 CBC-MAC
    uint8_t mac_result[SMVC_MAC_RESULT_LEN];   // where the MAC steps leave their result
    sm3_context *sm3;                          // an SM3 digest
    sm3_hmac_context hmac;                     // HMAC-SM3; empty while hmac.inner is NULL
    sm3_context *sm2_pret;                     // SM2 pretreatment: SM3 over Z || message
    zuc_state *zuc;                            // 128-EEA3
    uint8_t sm2_input[SMVC_SM2_INPUT_LEN];     // the digest a multi-part SM2 step collects
    uint32_t sm2_input_len;
    uint32_t login_user;                       // 1 the user, 0 the SO, SMVC_NOBODY
    uint8_t so_pin[SMVC_SESSION_PIN_MAX];      // the SO PIN of the SO login
    uint32_t so_pin_len;
    unsigned long *token_flags;                // the token's CK_FLAGS; NULL: none to mark
    uint8_t cipher_mode;                       // of the running operation (smvc_crypt.h)
    uint8_t direction;                         // 1 sign, 2 verify, 3 encrypt, 4 decrypt, 5 digest
    smvc_mechanism mechanism;
    int32_t key_index;                         // the operation's key object; -1 none
    uint8_t *buffer;                           // SMVC_BUFFER_LEN bytes, or NULL
    uint32_t result_len;                       // of the result held in the buffer
    smvc_object_table *objects;                // the slot's object table
};
