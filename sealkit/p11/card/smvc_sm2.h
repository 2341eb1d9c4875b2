// SM2 adapters of the virtual card: encryption, decryption, signature and verification with keys
// from the card's PKCS#15 objects, the pretreatment digest e = SM3(Z || M), key agreement and key
// pair generation. Every random value k and every private key drawn here comes from the module's
// random bit generator (rbg_gen_rand).
//
// Results are 0 or the code given at each function; failures are logged under "SMVC" with the
// function's name. SM2 steps refuse data that would not fit their 32,768-byte work area
// (0x04000007): more than 32,672 bytes to encrypt, more than 32,768 to decrypt. Called by one
// thread per session at a time.
#pragma once

#include "pkcs15.h"
#include "smvc_session.h"

#include <cstdint>

// The default user ID of SM2 (16 bytes), which the key agreement puts in for an empty one.
extern const uint8_t SMVC_SM2_DEFAULT_ID[16];

// Nothing to prepare or free: 0, or 0x04000001 for a NULL session.
uint32_t SM2_Init(smvc_session *session);
uint32_t SM2_Unit(smvc_session *session);

// Output C1 || C3 || C2, `len` + 96 bytes. 0x0400001F when Q cannot be read, the random
// generator's code when k cannot be drawn, 0x04000010 without a curve, 0x04000040 when the
// encryption fails.
uint32_t SM2_Encrypt_Smvc(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len);
// Output `len` - 96 bytes. The key read's code, 0x04000010, or 0x04000041.
uint32_t SM2_Decrypt_Smvc(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *out_len);

// Signs the 32-byte pretreated digest e: output r || s, 64 bytes. 33 for another length, 48 when
// D cannot be read, 0x0400003B when k cannot be drawn, 0x0400003D when the signature fails.
uint32_t SM2_Sign_Direct(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                         const uint8_t *e, uint32_t len, uint8_t *out, uint32_t *out_len);
// Collects e in parts (33 when more than 32 bytes would result); the final step needs exactly 32
// and empties the collection whatever its result.
uint32_t SM2_Sign_Update(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                         const uint8_t *in, uint32_t len);
uint32_t SM2_Sign_Final(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                        uint8_t *out, uint32_t *out_len);
// e of 32 bytes and a 64-byte signature (33 otherwise); 0x0400001F when Q cannot be read,
// 0x04000017 when the signature does not verify.
uint32_t SM2_Verify_Direct(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                           const uint8_t *e, uint32_t len, const uint8_t *signature,
                           uint32_t signature_len);
uint32_t SM2_Verify_Update(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                           const uint8_t *in, uint32_t len);
uint32_t SM2_Verify_Final(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                          const uint8_t *signature, uint32_t signature_len);

// Pretreatment. Init starts SM3 over Z of the user ID and the public key object: 0x04000001 for
// a NULL argument or an empty ID, 0x04000020 without memory, 0x0400001F when Q cannot be read,
// 0x040000AB when Z fails, 0x04000023 when it cannot be absorbed. Process absorbs the message
// (0x04000023; 0x04000001 without a context); Process_Final writes the 32-byte e and drops the
// context (0x04000021; 0x04000001); SM2_Pret does both (0x04000023).
uint32_t SM2_Pret_Init(smvc_session *session, sc_pkcs15_card *card, sc_pkcs15_object *key,
                       const uint8_t *id, uint32_t id_len);
uint32_t SM2_Pret_Process(smvc_session *session, const uint8_t *in, uint32_t len);
uint32_t SM2_Pret_Process_Final(smvc_session *session, uint8_t *out, uint32_t *out_len);
uint32_t SM2_Pret(smvc_session *session, const uint8_t *in, uint32_t len, uint8_t *out,
                  uint32_t *out_len);
uint32_t SM2_Pret_Unit(smvc_session *session);

// The shared key of the key agreement, `key_len` bytes. `role` non-zero: this side initiates.
// An ID that is NULL or empty stands for the default ID. 0x04000001 for a NULL key or output,
// 0x040000AB when a Z fails, 0x040000AF when the agreement fails.
uint32_t Sm2_Secret_Agreement(uint32_t role, const uint8_t *own_id, uint32_t own_id_len,
                              const uint8_t own_public[64], const uint8_t own_private[32],
                              const uint8_t own_temp_public[64],
                              const uint8_t own_temp_private[32], const uint8_t *peer_id,
                              uint32_t peer_id_len, const uint8_t peer_public[64],
                              const uint8_t peer_temp_public[64], uint8_t *out,
                              uint32_t key_len);

// A key pair drawn from the module's random generator: 0, 0x04000010 without a curve,
// 0x04000012 when generation fails.
uint32_t __SM2_Generate_Keypair(uint8_t public_key[64], uint8_t private_key[32]);
