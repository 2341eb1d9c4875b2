#include "SoftwareSm2.h"

#include "sm2.h"
#include "wipe.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace keywell {

namespace {

// A fair draw lands in [1, n-1] with probability about 1 - 2^-32; this many misses in a row
// means the random source is broken.
constexpr int kMaxDraws = 64;

const ecc_context *curve()
{
    static const ecc_context *context = ECC_Init(nullptr);
    return context;
}

bool fillRandom(BYTE *out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0 && errno != EINTR)
            return false;
        if (got > 0)
            done += static_cast<size_t>(got);
    }
    return true;
}

bool drawNonce(BYTE k[32])
{
    const BYTE *order = ECC_SM2_PARAMS + ECC_PARAMS_SIZE - ECC_SCALAR_SIZE;
    static const BYTE zero[32] = {};
    for (int draw = 0; draw < kMaxDraws; ++draw) {
        if (!fillRandom(k, 32))
            return false;
        if (std::memcmp(k, zero, 32) != 0 && std::memcmp(k, order, 32) < 0)
            return true;
    }
    return false;
}

struct WipedNonce {
    BYTE bytes[32];
    ~WipedNonce() { sk_wipe(bytes, sizeof(bytes)); }
};

} // namespace

bool softwareSm2Sign(const BYTE e[32], const BYTE d[32], BYTE signature[64])
{
    if (!curve())
        return false;
    for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
        WipedNonce k;
        if (!drawNonce(k.bytes))
            return false;
        const int rc = ECDSA_Signature(curve(), e, d, signature, k.bytes);
        if (rc == ECC_OK)
            return true;
        if (rc != -2) // -2: this k gives no signature, draw again
            return false;
    }
    return false;
}

bool softwareSm2PairMatches(const BYTE d[32], const BYTE xy[64])
{
    static const BYTE probe[32] = {0x01, 0x02, 0x03, 0x04};
    BYTE signature[64];
    return softwareSm2Sign(probe, d, signature) && ECDSA_Verification(curve(), probe, xy, signature) == ECC_OK;
}

bool softwareSm2Decrypt(const std::vector<BYTE> &c1c3c2, const BYTE d[32], std::vector<BYTE> *plain)
{
    if (!curve() || c1c3c2.size() <= ECC_CIPHER_OVERHEAD)
        return false;
    std::vector<BYTE> out(c1c3c2.size() - ECC_CIPHER_OVERHEAD);
    if (ECES_Decryption(curve(), c1c3c2.data(), static_cast<uint32_t>(c1c3c2.size()), d, out.data()) != ECC_OK)
        return false;
    plain->swap(out);
    return true;
}

} // namespace keywell
