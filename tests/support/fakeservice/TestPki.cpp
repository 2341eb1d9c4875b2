/*
 * Makes, stores and reloads a small test PKI with OpenSSL: a self-signed CA and a server
 * certificate signed by it. The constructor sets the three file paths, tries load() when the
 * caller wants to keep existing files, and otherwise, or when that fails, runs build(), which
 * replaces the whole set. The CA's private key lives only inside build() and is not written out,
 * so a kept set can be served again but not extended. Helpers report failure by null or false, and
 * build() turns that into m_error.
 */
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The pointer is null when generation fails; build() checks for that.
KeyPtr makeKey()
{
    return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// The context gives OpenSSL the issuer and subject certificates, which values such as "hash" and
// "keyid:always" are worked out from. X509_add_ext stores a copy, so the extension is freed here
// either way.
bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// Random serials keep a rebuilt certificate from repeating the issuer and serial pair of an
// earlier one, as the CA's name is the same each time.
bool setRandomSerial(X509 *cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f; // keep the serial positive
    BIGNUM *bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool set = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return set;
}

// A certificate for key, named commonName, signed by issuerKey under issuer's name (or
// self-signed when issuer is null).
CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    CertPtr cert(X509_new(), &X509_free);
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get()))
        return CertPtr(nullptr, &X509_free);
    // Valid from an hour ago, so a client whose clock runs slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600); // the demo keeps its PKI
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Velmora Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // When self-signed, the certificate is its own signer. Its subject must be complete by now,
    // because the issuer name is copied from it.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    bool ok = true;
    if (issuer) {
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyAgreement")
            && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth")
            && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        // The "hash" identifier is computed from the public key, which is why the key is set
        // before the extensions.
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE")
            && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
            && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    }
    // Copies the key identifier out of the issuer, so it relies on the CA having been given one
    // above.
    if (ok && issuer)
        ok = addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last since the signature covers all the fields and extensions. X509_sign
    // returns the signature's size, so zero or less is failure.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return CertPtr(nullptr, &X509_free);
    return cert;
}

// Owner-only from the start: the server key must never be readable by others.
bool writeFile(const std::string &path, const std::function<int(FILE *)> &write)
{
    // The mode given to open applies only to a file it creates; fchmod also tightens one left over
    // with wider permissions, before anything is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // From here the stream owns the descriptor, and fclose closes both.
    FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return false;
    }
    const bool ok = write(f) == 1;
    // Buffered data may reach the disk only at fclose, so its result counts too. It stands first
    // so that the file is closed even when write failed.
    return std::fclose(f) == 0 && ok;
}

std::string certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and must be copied before BIO_free.
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

} // namespace

TestPki::TestPki(const std::string &dir) : TestPki(dir, Existing::Replace) {}

TestPki::TestPki(const std::string &dir, Existing existing)
    : m_caCertPath(dir + "/ca.pem")
    , m_serverCertPath(dir + "/server.pem")
    , m_serverKeyPath(dir + "/server.key")
{
    m_ok = (existing == Existing::Keep && load()) || build();
}

// Returns false without setting m_error, since the constructor then goes on to build(). A missing
// or unreadable file simply gives a null pointer.
bool TestPki::load()
{
    const auto readCert = [](const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        CertPtr cert(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr, &X509_free);
        if (f)
            std::fclose(f);
        return cert;
    };
    const CertPtr caCert = readCert(m_caCertPath);
    const CertPtr serverCert = readCert(m_serverCertPath);
    FILE *f = std::fopen(m_serverKeyPath.c_str(), "rb");
    const KeyPtr serverKey(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (f)
        std::fclose(f);
    // The key must belong to the server certificate, so a mixed pair of files is rejected.
    if (!caCert || !serverCert || !serverKey || X509_check_private_key(serverCert.get(), serverKey.get()) != 1)
        return false;
    // A certificate that runs out within a day is made anew with the rest.
    time_t tomorrow = std::time(nullptr) + 24 * 3600;
    // X509_cmp_time gives 0 on error, so an unreadable date counts as expired. With 20 hours left
    // the set is rebuilt, with 30 it is kept.
    if (X509_cmp_time(X509_get0_notAfter(serverCert.get()), &tomorrow) <= 0
        || X509_cmp_time(X509_get0_notAfter(caCert.get()), &tomorrow) <= 0)
        return false;
    m_caCertPem = certPem(caCert.get());
    return true;
}

bool TestPki::build()
{
    KeyPtr caKey = makeKey();
    KeyPtr serverKey = makeKey();
    if (!caKey || !serverKey) {
        m_error = "key generation failed";
        return false;
    }
    // The CA signs itself with its own key. The server certificate depends on it, so it is not
    // attempted when this one fails.
    CertPtr caCert = makeCert(caKey.get(), "Velmora Test CA", nullptr, caKey.get());
    CertPtr serverCert = caCert ? makeCert(serverKey.get(), "localhost", caCert.get(), caKey.get())
                                : CertPtr(nullptr, &X509_free);
    if (!caCert || !serverCert) {
        m_error = "certificate creation failed";
        return false;
    }
    // Stops at the first file that fails, which can leave the folder with only part of the new
    // set.
    const bool written =
        writeFile(m_caCertPath, [&](FILE *f) { return PEM_write_X509(f, caCert.get()); })
        && writeFile(m_serverCertPath, [&](FILE *f) { return PEM_write_X509(f, serverCert.get()); })
        && writeFile(m_serverKeyPath, [&](FILE *f) {
               // No cipher is given, so the key is stored unencrypted and can be loaded without a
               // passphrase.
               return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
           });
    if (!written) {
        m_error = "cannot write PEM files";
        return false;
    }
    m_caCertPem = certPem(caCert.get());
    return true;
}

} // namespace velmora::test
