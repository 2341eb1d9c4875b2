#pragma once
// Thin wrappers over OpenSSL 3 (random bytes, SM3, HMAC-SM3) and over the token stack's
// constant-time SM4 (SM4-CTR). Threads: any; an object is used by one thread at a time.
// Failure: empty results and ok() false, as each says.

#include "Bytes.h"

#include <memory>

typedef struct evp_mac_ctx_st EVP_MAC_CTX;
struct sm4_context;

namespace mirocrypt {

constexpr size_t kSm4KeySize = 16;
constexpr size_t kIvSize = 16;
constexpr size_t kTagSize = 32;
// A symmetric key of this library: the SM4 key followed by the HMAC-SM3 key.
constexpr size_t kSymmetricKeySize = kSm4KeySize + 32;

bool randomBytes(uint8_t *out, size_t n);
// Fresh random bytes, or an empty string when the random source fails.
Bytes randomBytes(size_t n);
Bytes sm3(const uint8_t *data, size_t size);
inline Bytes sm3(const Bytes &b) { return sm3(b.data(), b.size()); }
// Constant-time comparison of two tags.
bool tagsEqual(const Bytes &a, const Bytes &b);

class HmacSm3 {
public:
    explicit HmacSm3(const uint8_t *key, size_t keySize);
    ~HmacSm3();
    HmacSm3(const HmacSm3 &) = delete;
    HmacSm3 &operator=(const HmacSm3 &) = delete;

    bool ok() const { return m_ok; }
    void update(const uint8_t *data, size_t size);
    void update(const Bytes &b) { update(b.data(), b.size()); }
    // The 32-byte tag, or empty after any failure.
    Bytes final();

private:
    EVP_MAC_CTX *m_ctx = nullptr;
    bool m_ok = false;
};

class Sm4Ctr {
public:
    Sm4Ctr(const uint8_t *key, const uint8_t *iv);
    ~Sm4Ctr();
    Sm4Ctr(const Sm4Ctr &) = delete;
    Sm4Ctr &operator=(const Sm4Ctr &) = delete;

    bool ok() const { return m_ok; }
    // out may equal in; returns false after any failure.
    bool apply(const uint8_t *in, uint8_t *out, size_t size);

private:
    sm4_context *m_ctx = nullptr;
    bool m_ok = false;
};

} // namespace mirocrypt
