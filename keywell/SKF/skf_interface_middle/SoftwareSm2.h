// SM2 signing and decryption in software, for the external functions whose private key the
// caller hands in (and for the check of an imported key pair before it replaces the old one): sealkit neither creates a private key object from a value nor unwraps a
// signing key, and a caller's private key has no business becoming a token object anyway. The
// arithmetic is sealkit's algorithm layer (linked into this library, its symbols hidden); the
// nonce k is drawn from getrandom, uniformly in [1, n-1], and wiped after use.
// Threads: any (the curve constants are made once and only read). Failure: false; no secret
// is logged.
#pragma once

#include "skf.h"

#include <vector>

namespace keywell {

// r || s over the 32-byte e with the private key d.
bool softwareSm2Sign(const BYTE e[32], const BYTE d[32], BYTE signature[64]);
// Whether the public key xy (64 bytes) belongs to d: a signature made with d verifies under xy.
bool softwareSm2PairMatches(const BYTE d[32], const BYTE xy[64]);
// The plain text of a C1 || C3 || C2 ciphertext (at least 97 bytes); false when C1 is not a
// curve point or C3 does not match (the output is then left alone).
bool softwareSm2Decrypt(const std::vector<BYTE> &c1c3c2, const BYTE d[32], std::vector<BYTE> *plain);

} // namespace keywell
