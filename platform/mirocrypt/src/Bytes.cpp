/*
 * Implements secret wiping and the bounds-checked big-endian reads, which all go through take() so
 * that one failed read makes the later ones fail too.
 */
#include "Bytes.h"

#include <openssl/crypto.h>

namespace mirocrypt {

void wipe(Bytes &b)
{
    // OPENSSL_cleanse is used because a plain memset before the memory is released may be
    // optimised away.
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

void wipe(std::string &s)
{
    if (!s.empty())
        OPENSSL_cleanse(&s[0], s.size());
    s.clear();
}

bool ByteReader::take(size_t n)
{
    // Comparing with the bytes left avoids computing m_pos + n, which could wrap for a huge n.
    if (!m_ok || n > m_size - m_pos) {
        m_ok = false;
        return false;
    }
    m_pos += n;
    return true;
}

uint32_t ByteReader::u16()
{
    const size_t at = m_pos;
    if (!take(2))
        return 0;
    return uint32_t(m_data[at]) << 8 | m_data[at + 1];
}

uint32_t ByteReader::u32()
{
    const size_t at = m_pos;
    if (!take(4))
        return 0;
    return uint32_t(m_data[at]) << 24 | uint32_t(m_data[at + 1]) << 16 | uint32_t(m_data[at + 2]) << 8
           | m_data[at + 3];
}

Bytes ByteReader::raw(size_t n)
{
    const size_t at = m_pos;
    if (!take(n))
        return {};
    return Bytes(m_data + at, m_data + at + n);
}

} // namespace mirocrypt
