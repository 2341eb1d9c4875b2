/*
 * Computes SM3, HMAC-SM3, SM4, PBKDF2 and X9.63 results with OpenSSL for tests to compare against.
 * Each function stands alone: it sizes an output buffer, makes its OpenSSL calls and returns the
 * bytes, sharing only check, which turns a failing return code into an exception. No state
 * survives a call, so they can run in any order.
 */
#include "OpenSslReference.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>

namespace sealkit_test {

namespace {

void check(int ok, const char *what)
{
    if (ok != 1)
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

} // namespace

Bytes opensslSm3(const Bytes &data)
{
    // EVP_MAX_MD_SIZE fits any digest OpenSSL offers; the resize below trims it to the 32 bytes
    // SM3 writes.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr), "EVP_Digest");
    out.resize(len);
    return out;
}

Bytes opensslHmacSm3(const Bytes &key, const Bytes &data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    size_t len = 0;
    // data() of an empty vector may be null, and OpenSSL's MAC init reads a null key as no key
    // given. Pointing at a byte with length 0 passes a real empty key.
    static const uint8_t empty = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SM3", nullptr, key.empty() ? &empty : key.data(),
                   key.size(), data.data(), data.size(), out.data(), out.size(), &len))
        throw std::runtime_error("OpenSSL failed: EVP_Q_mac");
    out.resize(len);
    return out;
}

Bytes opensslSm4(const char *cipher, bool encrypt, const Bytes &key, const Bytes &iv,
                 const Bytes &data)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> alg(
        EVP_CIPHER_fetch(nullptr, cipher, nullptr), EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
    if (!alg || !ctx)
        throw std::runtime_error(std::string("OpenSSL has no ") + cipher);
    check(EVP_CipherInit_ex2(ctx.get(), alg.get(), key.data(), iv.empty() ? nullptr : iv.data(),
                             encrypt ? 1 : 0, nullptr),
          "EVP_CipherInit_ex2");
    // With padding off, ECB and CBC need whole blocks: 20 bytes make EVP_CipherFinal_ex fail and
    // throw, while CTR and OFB return 20 bytes.
    check(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), "EVP_CIPHER_CTX_set_padding");
    Bytes out(data.size() + 16);
    int len = 0;
    int tail = 0;
    check(EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())),
          "EVP_CipherUpdate");
    check(EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail), "EVP_CipherFinal_ex");
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

Bytes opensslPbkdf2Sm3(const Bytes &password, const Bytes &salt, int iterations, size_t length)
{
    Bytes out(length);
    check(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password.data()),
                            static_cast<int>(password.size()), salt.data(),
                            static_cast<int>(salt.size()), iterations, EVP_sm3(),
                            static_cast<int>(length), out.data()),
          "PKCS5_PBKDF2_HMAC");
    return out;
}

Bytes opensslX963KdfSm3(const Bytes &secret, size_t length)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr),
                                                           EVP_KDF_free);
    // The comparison yields 1 or 0, which suits check's test for exactly 1.
    check(kdf != nullptr, "EVP_KDF_fetch");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                   EVP_KDF_CTX_free);
    check(ctx != nullptr, "EVP_KDF_CTX_new");
    char digest[] = "SM3";
    // OSSL_PARAM takes non-const pointers, so the secret is copied; key and digest must outlive
    // the derive call.
    Bytes key = secret;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "EVP_KDF_derive");
    return out;
}

} // namespace sealkit_test
