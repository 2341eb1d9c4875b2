/*
 * Wraps libipsec-mb's ZUC calls as functions on plain values that throw on failure. Each checks
 * its arguments, then takes one mutex for getting the shared manager, making the call and reading
 * the error. Both encryption functions end in the same helper and differ only in where the IV
 * comes from.
 */
#include "IpsecMbZuc.h"

#include <intel-ipsec-mb.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace sealkit_test {

namespace {

// The manager keeps the error of its last call, so calls are made one at a time.
std::mutex g_mutex;

IMB_MGR *manager()
{
    // A failed allocation is remembered as well, so later calls throw without trying again.
    static IMB_MGR *m = [] {
        IMB_MGR *made = alloc_mb_mgr(0);
        if (made)
            init_mb_mgr_auto(made, nullptr);
        return made;
    }();
    if (!m)
        throw std::runtime_error("libipsec-mb: no manager");
    return m;
}

// Call it with g_mutex still held, right after the call it judges, or another thread's call may
// have replaced the error.
void check(IMB_MGR *m, const char *what)
{
    const int e = imb_get_errno(m);
    if (e != 0)
        throw std::runtime_error(std::string("libipsec-mb failed: ") + what + ": "
                                 + imb_get_strerror(e));
}

void checkLength(size_t bytes)
{
    if (bytes == 0 || bytes > kIpsecMbMaxBytes)
        throw std::runtime_error("libipsec-mb: message length out of its range");
}

Bytes eea3WithIv(const Bytes &key, const uint8_t iv[16], const Bytes &data)
{
    // Comes before the cast to uint32_t below, so the length always fits.
    checkLength(data.size());
    Bytes out(data.size());
    std::lock_guard<std::mutex> lock(g_mutex);
    IMB_MGR *m = manager();
    IMB_ZUC_EEA3_1_BUFFER(m, key.data(), iv, data.data(), out.data(), uint32_t(data.size()));
    check(m, "128-EEA3");
    return out;
}

} // namespace

Bytes ipsecMbZucXor(const Bytes &key, const Bytes &iv, const Bytes &data)
{
    // The helper passes on bare pointers without their sizes, so both lengths have to be checked
    // here.
    if (key.size() != 16 || iv.size() != 16)
        throw std::runtime_error("libipsec-mb: key and IV are 16 bytes");
    return eea3WithIv(key, iv.data(), data);
}

Bytes ipsecMbEea3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                  const Bytes &data)
{
    uint8_t iv[16];
    if (key.size() != 16 || zuc_eea3_iv_gen(count, uint8_t(bearer), uint8_t(direction), iv) != 0)
        throw std::runtime_error("libipsec-mb: bad 128-EEA3 parameters");
    return eea3WithIv(key, iv, data);
}

uint32_t ipsecMbEia3(const Bytes &key, uint32_t count, uint32_t bearer, uint32_t direction,
                     const Bytes &message, size_t bits)
{
    uint8_t iv[16];
    if (key.size() != 16 || zuc_eia3_iv_gen(count, uint8_t(bearer), uint8_t(direction), iv) != 0)
        throw std::runtime_error("libipsec-mb: bad 128-EIA3 parameters");
    // A partly used last byte counts as a whole one: 193 bits need (193 + 7) / 8 = 25 bytes.
    checkLength((bits + 7) / 8);
    if (message.size() < (bits + 7) / 8)
        throw std::runtime_error("libipsec-mb: message shorter than its length");
    uint32_t tag = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    IMB_MGR *m = manager();
    IMB_ZUC_EIA3_1_BUFFER(m, key.data(), iv, message.data(), uint32_t(bits), &tag);
    check(m, "128-EIA3");
    // The tag comes as the four MAC bytes in order.
    const auto *b = reinterpret_cast<const uint8_t *>(&tag);
    // Bytes 12 34 56 78 give 0x12345678 whatever the host's byte order.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

} // namespace sealkit_test
