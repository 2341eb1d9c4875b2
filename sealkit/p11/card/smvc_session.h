// The virtual card's part of a PKCS#11 session: the algorithm contexts of the operation running
// on it, which the adapters (smvc_adapter.h, smvc_sm2.h, smvc_zuc.h) create, use and free. The
// PKCS#11 layer's session record embeds one, zero-filled when the session opens (every context
// empty). One thread at a time works on a session; nothing here locks.
#pragma once

#include "sm3.h"
#include "sm4.h"
#include "zuc.h"

#include <cstdint>

constexpr uint32_t SMVC_MAC_RESULT_LEN = 1024;
constexpr uint32_t SMVC_SM2_INPUT_LEN = 32;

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
};
