// The slot layer's cryptographic steps: init, single-part, update and final for encryption,
// decryption, digests, signatures and verification, run on the session's operation buffer
// (32 KiB) with the pending input of multi-part block operations (at most 15 bytes, 1 KiB room).
//
// Output convention: the result of a step stays in the session's buffer until it is copied.
// A NULL output only reports its length and keeps it (the next call copies it without computing
// again); a shorter output gives 0x150 with the length and keeps it; otherwise it is copied and
// the buffer wiped. A mechanism parameter shorter than the mode reads gives 0x71 before the card
// sees it. Results are CK_RV; card codes are mapped (slot_map_rv). Threads as p11x_slot.h.
#pragma once

#include "p11x_slot.h"

CK_RV slot_EncryptInit(uint32_t session, const CK_MECHANISM *mechanism, int32_t key);
CK_RV slot_Encrypt(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                   CK_ULONG *out_len);
CK_RV slot_EncryptUpdate(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                         CK_ULONG *out_len);
CK_RV slot_EncryptFinal(uint32_t session, uint8_t *out, CK_ULONG *out_len);
CK_RV slot_DecryptInit(uint32_t session, const CK_MECHANISM *mechanism, int32_t key);
CK_RV slot_Decrypt(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                   CK_ULONG *out_len);
CK_RV slot_DecryptUpdate(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                         CK_ULONG *out_len);
CK_RV slot_DecryptFinal(uint32_t session, uint8_t *out, CK_ULONG *out_len);

// SM3 takes no key (the fixed reference 1025); the MAC, HMAC and pretreatment take `key`.
CK_RV slot_DigestInit(uint32_t session, const CK_MECHANISM *mechanism, int32_t key);
CK_RV slot_Digest(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                  CK_ULONG *out_len);
CK_RV slot_DigestUpdate(uint32_t session, const uint8_t *in, CK_ULONG len);
CK_RV slot_DigestFinal(uint32_t session, uint8_t *out, CK_ULONG *out_len);

CK_RV slot_SignInit(uint32_t session, const CK_MECHANISM *mechanism, int32_t key);
CK_RV slot_Sign(uint32_t session, const uint8_t *in, CK_ULONG len, uint8_t *out,
                CK_ULONG *out_len);
CK_RV slot_SignUpdate(uint32_t session, const uint8_t *in, CK_ULONG len);
CK_RV slot_SignFinal(uint32_t session, uint8_t *out, CK_ULONG *out_len);

CK_RV slot_VerifyInit(uint32_t session, const CK_MECHANISM *mechanism, int32_t key);
CK_RV slot_Verify(uint32_t session, const uint8_t *in, CK_ULONG len, const uint8_t *signature,
                  CK_ULONG signature_len);
CK_RV slot_VerifyUpdate(uint32_t session, const uint8_t *in, CK_ULONG len);
CK_RV slot_VerifyFinal(uint32_t session, const uint8_t *signature, CK_ULONG signature_len);

// Ends whatever operation the session runs: the card's contexts, mode, direction, key,
// mechanism, buffer and pending input.
void slot_CleanOperation(p11_session *session);
