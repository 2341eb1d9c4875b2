/*
 * Runs one SM4 operation through libgcrypt: open a handle for the mode, set the key, then the IV
 * or counter, transform the data, close. The first error after opening skips the later steps but
 * not the close, so the handle is freed either way.
 */
#include "GcryptSm4.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

namespace sealkit_test {

namespace {

bool initialised()
{
    // The static is initialised once even when threads arrive together. libgcrypt wants the
    // version check before its other calls.
    static const bool ok = [] {
        if (!gcry_check_version(nullptr))
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ok;
}

int modeOf(GcryptMode mode)
{
    switch (mode) {
    case GcryptMode::Ecb: return GCRY_CIPHER_MODE_ECB;
    case GcryptMode::Cbc: return GCRY_CIPHER_MODE_CBC;
    case GcryptMode::Ofb: return GCRY_CIPHER_MODE_OFB;
    case GcryptMode::Ctr: return GCRY_CIPHER_MODE_CTR;
    }
    return 0;
}

} // namespace

Bytes gcryptSm4(GcryptMode mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data)
{
    gcry_cipher_hd_t h = nullptr;
    if (!initialised() || gcry_cipher_open(&h, GCRY_CIPHER_SM4, modeOf(mode), 0) != 0) {
        ADD_FAILURE() << "libgcrypt has no SM4";
        return {};
    }
    Bytes out(data.size());
    gcry_error_t err = gcry_cipher_setkey(h, key.data(), key.size());
    // CTR takes its start value through its own call, and for ECB the iv is ignored.
    if (!err && mode == GcryptMode::Ctr)
        err = gcry_cipher_setctr(h, iv.data(), iv.size());
    else if (!err && mode != GcryptMode::Ecb)
        err = gcry_cipher_setiv(h, iv.data(), iv.size());
    // Empty data skips the cipher call and gives an empty result without a test failure.
    if (!err && !data.empty())
        err = encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size())
                      : gcry_cipher_decrypt(h, out.data(), out.size(), data.data(), data.size());
    gcry_cipher_close(h);
    if (err) {
        ADD_FAILURE() << "libgcrypt SM4: " << gcry_strerror(err);
        return {};
    }
    return out;
}

} // namespace sealkit_test
