#include "Primitives.h"

#include "sm4.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>

namespace mirocrypt {

namespace {

// Fetched once: a name passed at each use is looked up again in the provider tables, which
// cost more than hashing or ciphering a short message. Fetched algorithms are immutable and
// shared by every thread; they live as long as the process.
const EVP_MD *sm3Digest()
{
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    return md;
}

// A context with HMAC and SM3 set; each use copies it and keys the copy.
const EVP_MAC_CTX *hmacSm3Template()
{
    static EVP_MAC_CTX *const base = [] {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        char digest[] = "SM3";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (ctx && EVP_MAC_CTX_set_params(ctx, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return base;
}

} // namespace

bool randomBytes(uint8_t *out, size_t n)
{
    return n <= size_t(INT_MAX) && RAND_bytes(out, int(n)) == 1;
}

Bytes randomBytes(size_t n)
{
    Bytes b(n);
    if (!randomBytes(b.data(), n))
        return {};
    return b;
}

Bytes sm3(const uint8_t *data, size_t size)
{
    Bytes out(32);
    unsigned int len = 0;
    const EVP_MD *md = sm3Digest();
    if (!md || EVP_Digest(data, size, out.data(), &len, md, nullptr) != 1 || len != 32)
        return {};
    return out;
}

bool tagsEqual(const Bytes &a, const Bytes &b)
{
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

HmacSm3::HmacSm3(const uint8_t *key, size_t keySize)
{
    const EVP_MAC_CTX *base = hmacSm3Template();
    m_ctx = base ? EVP_MAC_CTX_dup(base) : nullptr;
    m_ok = m_ctx && EVP_MAC_init(m_ctx, key, keySize, nullptr) == 1;
}

HmacSm3::~HmacSm3() { EVP_MAC_CTX_free(m_ctx); }

void HmacSm3::update(const uint8_t *data, size_t size)
{
    if (m_ok && size > 0)
        m_ok = EVP_MAC_update(m_ctx, data, size) == 1;
}

Bytes HmacSm3::final()
{
    Bytes tag(kTagSize);
    size_t len = 0;
    if (!m_ok || EVP_MAC_final(m_ctx, tag.data(), &len, tag.size()) != 1 || len != kTagSize)
        return {};
    m_ok = false;
    return tag;
}

// The token stack's SM4, whose memory accesses do not follow the key or the data; its counter
// mode is OpenSSL's (the 128-bit counter block incremented big-endian), byte for byte.
Sm4Ctr::Sm4Ctr(const uint8_t *key, const uint8_t *iv)
{
    m_ctx = key && iv ? sm4_init(key) : nullptr;
    if (m_ctx)
        sm4_ctr_set_iv(m_ctx, iv);
    m_ok = m_ctx != nullptr;
}

Sm4Ctr::~Sm4Ctr() { sm4_free(m_ctx); }

bool Sm4Ctr::apply(const uint8_t *in, uint8_t *out, size_t size)
{
    if (m_ok && size > 0)
        sm4_ctr_crypt(m_ctx, in, size, out);
    return m_ok;
}

} // namespace mirocrypt
