#pragma once
// An SM2 key pair or public key over OpenSSL's EVP_PKEY: signing with SM3 and the
// default distinguishing id, and SM2 public-key encryption (DER cipher texts).

#include "Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace mirocrypt {

constexpr size_t kSm2PublicKeySize = 65;   // 04 || X || Y
constexpr size_t kSm2PrivateKeySize = 32;
constexpr size_t kSm2MaxSignatureSize = 72; // DER of two 32-byte integers

class Sm2Key {
public:
    Sm2Key() = default;
    ~Sm2Key();
    Sm2Key(Sm2Key &&other) noexcept;
    Sm2Key &operator=(Sm2Key &&other) noexcept;
    Sm2Key(const Sm2Key &) = delete;
    Sm2Key &operator=(const Sm2Key &) = delete;

    static Sm2Key generate();
    static Sm2Key fromPublic(const Bytes &publicKey);
    // A key pair from its private scalar and public point; fails unless they match.
    static Sm2Key fromPair(const Bytes &privateKey, const Bytes &publicKey);
    static Sm2Key fromPem(const std::string &pem);

    bool valid() const { return m_key != nullptr; }
    bool hasPrivate() const { return m_private; }
    Bytes publicKey() const;
    SecretBytes privateKey() const;
    // Unencrypted PKCS#8 PEM of the private key.
    std::string toPem() const;

    Bytes sign(const Bytes &data) const;
    bool verify(const Bytes &data, const Bytes &signature) const;
    Bytes encrypt(const Bytes &plain) const;
    bool decrypt(const Bytes &cipher, SecretBytes &plain) const;

private:
    explicit Sm2Key(EVP_PKEY *key, bool hasPrivate) : m_key(key), m_private(hasPrivate) {}
    static Sm2Key fromData(const Bytes *privateKey, const Bytes &publicKey);

    EVP_PKEY *m_key = nullptr;
    bool m_private = false;
};

} // namespace mirocrypt
