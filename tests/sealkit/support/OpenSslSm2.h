// OpenSSL 3's SM2 as an independent peer for the module's SM2: keys, signatures over whole
// messages with a chosen user ID, and encryption. Results are converted to the module's
// byte forms: public keys x || y (64 bytes), signatures r || s (64 bytes, OpenSSL speaks DER),
// ciphertexts C1 || C3 || C2 (OpenSSL speaks a DER sequence of x, y, C3, C2). Every call throws
// when OpenSSL itself fails; a signature that does not verify is a result, not a failure.
#pragma once

#include "Hex.h"

#include <string>

namespace sealkit_test {

struct Sm2Keys {
    Bytes privateKey;  // 32 bytes
    Bytes publicKey;   // 64 bytes
};

// The standard's default user ID. OpenSSL 3.0 itself hashes an empty ID when none is set, so the
// signing functions pass this one explicitly; an empty `id` keeps OpenSSL's own default.
extern const char kSm2DefaultId[];

Sm2Keys opensslSm2Generate();
Bytes opensslSm2Sign(const Sm2Keys &keys, const Bytes &message,
                     const std::string &id = kSm2DefaultId);
bool opensslSm2Verify(const Bytes &publicKey, const Bytes &message, const Bytes &signature,
                      const std::string &id = kSm2DefaultId);
Bytes opensslSm2Encrypt(const Bytes &publicKey, const Bytes &plaintext);
// Empty when OpenSSL refuses the ciphertext.
Bytes opensslSm2Decrypt(const Sm2Keys &keys, const Bytes &ciphertext);
// Z of the default ID for `publicKey` (x || y) followed by `message`: what the SM3 digest of an
// SM2 signature covers, built from OpenSSL's curve parameters and SM3.
Bytes sm2ZAndMessage(const Bytes &publicKey, const Bytes &message);
// The same for the user ID `id` (at most 8191 bytes, which ENTL's 16 bits can state).
Bytes sm2ZAndMessage(const Bytes &publicKey, const Bytes &message, const Bytes &id);
// p, a, b, Gx, Gy and n of OpenSSL's SM2 curve, 32 bytes each.
Bytes opensslSm2CurveParams();
// scalar * point on the SM2 curve (point x || y; the generator when `point` is empty), x || y.
Bytes opensslSm2Multiply(const Bytes &point, const Bytes &scalar);
// The same for another of OpenSSL's 256-bit prime curves, by NID (NID_secp256k1, ...).
Bytes opensslCurveParams(int nid);
Bytes opensslMultiply(int nid, const Bytes &point, const Bytes &scalar);

// Conversions between the module's forms and DER, exposed for tests of the conversions.
Bytes sm2SignatureToDer(const Bytes &rs);
Bytes sm2SignatureFromDer(const Bytes &der);
Bytes sm2CiphertextToDer(const Bytes &c1c3c2);
Bytes sm2CiphertextFromDer(const Bytes &der);

} // namespace sealkit_test
