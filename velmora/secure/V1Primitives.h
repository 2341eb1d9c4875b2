#pragma once
// The building blocks of the V1 cipher: SM3 and its GM/T 0003 key derivation, SM4 in
// OFB mode, the V1 key derivation and the random source. OpenSSL provides SM3 and the random
// source; SM4 is the token stack's, which follows neither the key nor the data (see sm4.h).

#include <QByteArray>

namespace velmora {

constexpr int kV1BlockSize = 16;
constexpr int kSm3DigestSize = 32;

// Fills buffer from the cryptographically secure random source; false if it fails.
bool randomBytes(char *buffer, int count);

QByteArray sm3Digest(const QByteArray &data);

// GM/T 0003 key derivation with SM3 and a 32-bit big-endian counter from 1.
QByteArray sm3Kdf(const QByteArray &input, int outputLength);

// SM4 key of a V1 key: the first 16 bytes of sm3Kdf(prefix block || key[0..16]). Empty
// when the key has fewer than 16 bytes or the prefix block is not 16 bytes.
QByteArray deriveV1Key(const QByteArray &prefixBlock, const QByteArray &key);

// SM4-OFB key stream applied to in (the same call encrypts and decrypts).
// 0: done, *outLen = inLen (also for empty input, with *outLen = 0);
// -1: key missing or not 16 bytes (or the provider failed); -2: out missing or *outLen below inLen (*outLen is
// then set to inLen). An IV shorter than 16 bytes is taken as zero-padded.
int sm4Keystream(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen, const unsigned char *in,
                 int inLen, unsigned char *out, int *outLen);

} // namespace velmora
