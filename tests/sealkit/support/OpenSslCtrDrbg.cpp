/*
 * Gives tests a repeatable SM4 CTR-DRBG stream built from OpenSSL's own parts. The constructor
 * first loads entropy and nonce into a TEST-RAND context, then instantiates a CTR-DRBG that draws
 * its seed from that parent. Both generate calls advance the one m_drbg state, so the order and
 * sizes of requests shape the output.
 */
#include "OpenSslCtrDrbg.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>
#include <string>

namespace sealkit_test {

namespace {

constexpr unsigned int kStrength = 128;

EVP_RAND_CTX *newContext(const char *name, EVP_RAND_CTX *parent)
{
    EVP_RAND *rand = EVP_RAND_fetch(nullptr, name, nullptr);
    if (!rand)
        throw std::runtime_error(std::string("OpenSSL has no ") + name);
    EVP_RAND_CTX *ctx = EVP_RAND_CTX_new(rand, parent);
    // The context holds its own reference to the algorithm, so the fetched one is dropped here on
    // success and failure alike.
    EVP_RAND_free(rand);
    if (!ctx)
        throw std::runtime_error(std::string("OpenSSL cannot make ") + name);
    return ctx;
}

void check(int ok, const char *what)
{
    if (ok != 1)
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

// The OSSL_PARAM only points at the bytes, so value must stay alive until the call that reads the
// list returns.
OSSL_PARAM octets(const char *key, const Bytes &value)
{
    return OSSL_PARAM_construct_octet_string(key, const_cast<uint8_t *>(value.data()),
                                             value.size());
}

} // namespace

OpenSslCtrDrbg::OpenSslCtrDrbg(const Bytes &entropy, const Bytes &nonce,
                               const Bytes &personalization)
{
    // The parent must offer at least the strength the child asks for; 256 covers kStrength's 128.
    unsigned int strength = 256;
    m_parent = newContext("TEST-RAND", nullptr);
    const OSSL_PARAM seed[] = {
        OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
        octets(OSSL_RAND_PARAM_TEST_ENTROPY, entropy),
        octets(OSSL_RAND_PARAM_TEST_NONCE, nonce),
        OSSL_PARAM_construct_end(),
    };
    check(EVP_RAND_instantiate(m_parent, strength, 0, nullptr, 0, seed), "TEST-RAND instantiate");

    m_drbg = newContext("CTR-DRBG", m_parent);
    int use_df = 1;
    // Zero turns off reseeding by request count, which would otherwise draw on the parent in
    // mid-stream.
    unsigned int no_reseed = 0;
    const OSSL_PARAM setup[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, const_cast<char *>("SM4-CTR"), 0),
        OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df),
        OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &no_reseed),
        OSSL_PARAM_construct_end(),
    };
    // A NULL personalization makes OpenSSL use a default string of its own; an empty one must
    // stay empty.
    static const uint8_t kEmpty = 0;
    check(EVP_RAND_instantiate(m_drbg, kStrength, 0,
                               personalization.empty() ? &kEmpty : personalization.data(),
                               personalization.size(), setup),
          "CTR-DRBG instantiate");
}

OpenSslCtrDrbg::~OpenSslCtrDrbg()
{
    // The child goes first because it was created on top of the parent.
    EVP_RAND_CTX_free(m_drbg);
    EVP_RAND_CTX_free(m_parent);
}

void OpenSslCtrDrbg::generate(uint8_t *out, size_t len, const Bytes &additional)
{
    check(EVP_RAND_generate(m_drbg, out, len, kStrength, 0, additional.data(), additional.size()),
          "CTR-DRBG generate");
}

Bytes OpenSslCtrDrbg::generate(size_t len, const Bytes &additional)
{
    Bytes out(len);
    generate(out.data(), len, additional);
    return out;
}

} // namespace sealkit_test
