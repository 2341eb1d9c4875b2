// OpenSSL 3's own CTR-DRBG (EVP_RAND "CTR-DRBG" with "SM4-CTR" and the derivation function),
// seeded with chosen entropy and nonce through a TEST-RAND parent, as an independent reference
// for the module's DRBG. OpenSSL serves at most 65,536 bytes per request. Throws when OpenSSL
// fails.
#pragma once

#include "Hex.h"

#include <cstddef>

struct evp_rand_ctx_st;

namespace sealkit_test {

class OpenSslCtrDrbg {
public:
    OpenSslCtrDrbg(const Bytes &entropy, const Bytes &nonce, const Bytes &personalization);
    ~OpenSslCtrDrbg();
    OpenSslCtrDrbg(const OpenSslCtrDrbg &) = delete;
    OpenSslCtrDrbg &operator=(const OpenSslCtrDrbg &) = delete;

    void generate(uint8_t *out, size_t len, const Bytes &additional);
    Bytes generate(size_t len, const Bytes &additional);

private:
    evp_rand_ctx_st *m_parent = nullptr;
    evp_rand_ctx_st *m_drbg = nullptr;
};

} // namespace sealkit_test
