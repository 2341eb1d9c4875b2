// softtoken's software SM2 on the recommended 256-bit curve, for the external ECC functions
// whose keys the caller hands in. The arithmetic is sealkit's algorithm layer; this module
// adds the nonces (drawn from getrandom, uniformly in [1, n-1]) and the raw forms:
// public key x || y, private key d, signature r || s (32 bytes each, big-endian), and
// ciphertext C1 || C2 || C3 (C1 = x || y of kG, C2 as long as the plain text, C3 32 bytes).
// Results are 0 for success and non-zero for failure.
// Threads: any, concurrently (the curve constants are made once and only read). Failure: as
// the result; decryption failures print a diagnostic line that names no byte position.
#pragma once

#include <cstdint>

namespace softtoken {

constexpr uint32_t kSm2MaxPlainText = 1024;
constexpr uint32_t kSm2CipherOverhead = 96;

// Makes the curve constants ready (once per process).
int SM2Init();
// Whether a caller's key is one of the curve: a public key a point on it (coordinates below p,
// never the point at infinity), a private key in [1, n-2]. Anyone can read what is encrypted to
// a point off the curve, and a signature by d = 0 gives its nonce away.
bool SM2PublicKeyValid(const uint8_t publicKey[64]);
bool SM2PrivateKeyValid(const uint8_t privateKey[32]);
// A buffer shorter than 64 bytes only gets the length 64.
int SM2SignHash(const uint8_t e[32], const uint8_t privateKey[32], uint8_t *signature, uint32_t *signatureLen);
// 0 when the signature over e is valid.
int SM2VerifyHash(const uint8_t e[32], const uint8_t publicKey[64], const uint8_t signature[64]);
// A NULL output only reports length + 96; a plain text over 1,024 bytes fails. A nonce that
// gives an all-zero key stream is replaced by another.
int SM2Encrypt(const uint8_t *plain, uint32_t length, const uint8_t publicKey[64], uint8_t *cipher,
               uint32_t *cipherLen);
// A NULL output only reports length - 96; a ciphertext over 1,120 bytes fails. The output is
// written only when C3 matches.
int SM2Decrypt(const uint8_t *cipher, uint32_t length, const uint8_t privateKey[32], uint8_t *plain,
               uint32_t *plainLen);
// The key stream of the SM3 key derivation over Z = x2 || y2 (64 bytes), `bits` long; a
// length that is not a whole number of bytes fails.
int SM2KDF(const uint8_t z[64], uint32_t bits, uint8_t *out);

} // namespace softtoken
