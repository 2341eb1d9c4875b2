/*
 * Wraps one owned EVP_PKEY and a flag that tells whether it holds the private part. Keys enter by
 * generation, from raw bytes through fromData(), or from PEM, and a failure on any of these ways
 * gives an empty object for which valid() is false. Operations that need the private part test the
 * flag, the others test the pointer, so calls on an empty or public-only key fail with an empty
 * result or false instead of reaching OpenSSL with a null key.
 */
#include "Sm2Key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <memory>

namespace mirocrypt {

namespace {

// One overload for each OpenSSL type lets Owned pick the matching free function. BN_clear_free()
// wipes the number before releasing it, as it may be a private scalar.
struct Deleter {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM *p) const { BN_clear_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, Deleter>;

} // namespace

Sm2Key::~Sm2Key() { EVP_PKEY_free(m_key); }

Sm2Key::Sm2Key(Sm2Key &&other) noexcept : m_key(other.m_key), m_private(other.m_private)
{
    other.m_key = nullptr;
    other.m_private = false;
}

Sm2Key &Sm2Key::operator=(Sm2Key &&other) noexcept
{
    // Without this test a self-assignment would free the key and then keep the dangling pointer.
    if (this != &other) {
        EVP_PKEY_free(m_key);
        m_key = other.m_key;
        m_private = other.m_private;
        other.m_key = nullptr;
        other.m_private = false;
    }
    return *this;
}

Sm2Key Sm2Key::generate()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    return Sm2Key(key, key != nullptr);
}

// A null privateKey asks for a public-only key. The point must be in uncompressed form: the byte
// 0x04 and then 64 bytes of coordinates.
Sm2Key Sm2Key::fromData(const Bytes *privateKey, const Bytes &publicKey)
{
    if (publicKey.size() != kSm2PublicKeySize || publicKey[0] != 0x04)
        return {};
    if (privateKey && privateKey->size() != kSm2PrivateKeySize)
        return {};
    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    Owned<BIGNUM> priv(privateKey ? BN_bin2bn(privateKey->data(), int(privateKey->size()), nullptr) : nullptr);
    if (!bld || (privateKey && !priv)
        || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size())
        || (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())))
        return {};
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    const int selection = privateKey ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return {};
    // result owns key from here on, so each later return frees it or hands it over; key itself is
    // only borrowed below.
    Sm2Key result(key, privateKey != nullptr);
    // The point must lie on the curve, and a private key must match it.
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // These checks may also return a negative error code, so anything but 1 counts as a refusal,
    // as does a context that could not be made.
    const int ok = !check ? 0 : privateKey ? EVP_PKEY_pairwise_check(check.get()) : EVP_PKEY_public_check(check.get());
    return ok == 1 ? std::move(result) : Sm2Key();
}

Sm2Key Sm2Key::fromPublic(const Bytes &publicKey) { return fromData(nullptr, publicKey); }

Sm2Key Sm2Key::fromPair(const Bytes &privateKey, const Bytes &publicKey)
{
    return fromData(&privateKey, publicKey);
}

Sm2Key Sm2Key::fromPem(const std::string &pem)
{
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // The PEM reader accepts other key types, such as RSA, so the type is checked before the key
    // is taken over.
    if (key && !EVP_PKEY_is_a(key, "SM2")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return Sm2Key(key, key != nullptr);
}

Bytes Sm2Key::publicKey() const
{
    Bytes out(kSm2PublicKeySize);
    size_t len = 0;
    if (!m_key || EVP_PKEY_get_octet_string_param(m_key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) != 1
        || len != kSm2PublicKeySize)
        return {};
    return out;
}

SecretBytes Sm2Key::privateKey() const
{
    // With raw null, OpenSSL allocates the number and the caller must free it, which bn does.
    BIGNUM *raw = nullptr;
    if (!m_private || EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        return {};
    Owned<BIGNUM> bn(raw);
    Bytes out(kSm2PrivateKeySize);
    // A scalar with leading zero bytes is shorter than 32 bytes as a number; padding on the left
    // keeps the output at exactly 32.
    if (BN_bn2binpad(bn.get(), out.data(), int(out.size())) != int(kSm2PrivateKeySize))
        return {};
    return SecretBytes(std::move(out));
}

std::string Sm2Key::toPem() const
{
    // A secure-memory BIO clears its buffer when freed, so the unencrypted PEM does not linger
    // there; the returned string is the caller's to wipe.
    Owned<BIO> bio(BIO_new(BIO_s_secmem()));
    if (!m_private || !bio || PEM_write_bio_PrivateKey(bio.get(), m_key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, so the text is copied before bio is freed.
    std::string pem(data, size_t(len));
    return pem;
}

Bytes Sm2Key::sign(const Bytes &data) const
{
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    // len goes in as the capacity and comes back as the real size. The maximum is 2 + 2 * (2 + 33)
    // = 72, where a 33rd byte is the zero that DER puts before an integer whose top bit is set.
    size_t len = kSm2MaxSignatureSize;
    Bytes sig(len);
    if (!m_private || !md || EVP_DigestSignInit_ex(md.get(), nullptr, "SM3", nullptr, nullptr, m_key, nullptr) != 1
        || EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()) != 1)
        return {};
    sig.resize(len);
    return sig;
}

bool Sm2Key::verify(const Bytes &data, const Bytes &signature) const
{
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    // EVP_DigestVerify() gives 0 for a mismatch and may give a negative value for other errors;
    // only 1 is a valid signature.
    return m_key && md && !signature.empty()
           && EVP_DigestVerifyInit_ex(md.get(), nullptr, "SM3", nullptr, nullptr, m_key, nullptr) == 1
           && EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

// The first EVP_PKEY_encrypt() call, without a buffer, gives an upper bound for the size; the
// second sets len to the bytes really written, and out is cut to that.
Bytes Sm2Key::encrypt(const Bytes &plain) const
{
    Owned<EVP_PKEY_CTX> ctx(m_key ? EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr) : nullptr);
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1)
        return {};
    Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()) != 1)
        return {};
    out.resize(len);
    return out;
}

// Sizes its buffer in two calls as encrypt() does. plain is assigned only on success, and a buffer
// that a failed decryption may have partly filled is wiped.
bool Sm2Key::decrypt(const Bytes &cipher, SecretBytes &plain) const
{
    Owned<EVP_PKEY_CTX> ctx(m_private ? EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr) : nullptr);
    size_t len = 0;
    if (!ctx || cipher.empty() || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) != 1)
        return false;
    Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cipher.data(), cipher.size()) != 1) {
        wipe(out);
        return false;
    }
    out.resize(len);
    plain = SecretBytes(std::move(out));
    return true;
}

} // namespace mirocrypt
