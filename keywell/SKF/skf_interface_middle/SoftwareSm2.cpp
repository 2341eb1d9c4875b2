/*
 * Wraps the curve library as calls that answer true or false and share one curve context, made on
 * first use. If that context cannot be made, each of them returns false.
 */
#include "SoftwareSm2.h"

#include "sm2.h"
#include "sys_random.h"

#include <memory>

namespace keywell {

namespace {

// Released when the library is unloaded: a host may load and unload it many times.
const ecc_context *curve()
{
    static const std::unique_ptr<ecc_context, int (*)(ecc_context *)> context(ECC_Init(nullptr), ECC_Release);
    return context.get();
}

} // namespace

bool softwareSm2Sign(const BYTE e[32], const BYTE d[32], BYTE signature[64])
{
    return curve()
           && ECDSA_SignWithDrawnNonce(curve(), e, d, signature, rbg_gen_sys_random) == ECC_OK;
}

bool softwareSm2PairMatches(const BYTE d[32], const BYTE xy[64])
{
    // The signed value is arbitrary, since only the match of the two keys is tested.
    static const BYTE probe[32] = {0x01, 0x02, 0x03, 0x04};
    BYTE signature[64];
    return softwareSm2Sign(probe, d, signature) && ECDSA_Verification(curve(), probe, xy, signature) == ECC_OK;
}

bool softwareSm2Decrypt(const std::vector<BYTE> &c1c3c2, const BYTE d[32], std::vector<BYTE> *plain)
{
    if (!curve() || c1c3c2.size() <= ECC_CIPHER_OVERHEAD)
        return false;
    // C2 is as long as the plain text, so 97 bytes in give 1 byte out.
    std::vector<BYTE> out(c1c3c2.size() - ECC_CIPHER_OVERHEAD);
    if (ECES_Decryption(curve(), c1c3c2.data(), static_cast<uint32_t>(c1c3c2.size()), d, out.data()) != ECC_OK)
        return false;
    plain->swap(out);
    return true;
}

} // namespace keywell
