#pragma once
// Byte strings and the big-endian reader and writer of the library's binary formats.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace mirocrypt {

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(const char *data, size_t size)
{
    const auto *p = reinterpret_cast<const uint8_t *>(data);
    return size == 0 ? Bytes() : Bytes(p, p + size);
}

inline Bytes toBytes(const std::string &s) { return toBytes(s.data(), s.size()); }

// Overwrites secret bytes before the memory goes back to the allocator.
void wipe(Bytes &b);
void wipe(std::string &s);

// A secret byte string that wipes itself.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes b) : m_bytes(std::move(b)) {}
    SecretBytes(const SecretBytes &) = default;
    SecretBytes &operator=(const SecretBytes &) = default;
    ~SecretBytes() { wipe(m_bytes); }

    const Bytes &get() const { return m_bytes; }
    Bytes &get() { return m_bytes; }
    size_t size() const { return m_bytes.size(); }
    const uint8_t *data() const { return m_bytes.data(); }

private:
    Bytes m_bytes;
};

class ByteWriter {
public:
    void u16(uint32_t v) { put({uint8_t(v >> 8), uint8_t(v)}); }
    void u32(uint32_t v) { put({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
    void raw(const Bytes &b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void raw(const std::string &s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
    // A 16-bit length followed by the bytes; callers keep fields below 64 KiB.
    void field(const Bytes &b) { u16(uint32_t(b.size())); raw(b); }
    void field(const std::string &s) { u16(uint32_t(s.size())); raw(s); }
    Bytes &bytes() { return m_out; }

private:
    void put(std::initializer_list<uint8_t> b) { m_out.insert(m_out.end(), b); }
    Bytes m_out;
};

// Reads fields in order; any read past the end makes ok() false for good.
class ByteReader {
public:
    ByteReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    explicit ByteReader(const Bytes &b) : ByteReader(b.data(), b.size()) {}

    uint32_t u16();
    uint32_t u32();
    Bytes raw(size_t n);
    Bytes field() { return raw(u16()); }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_ok ? m_size - m_pos : 0; }
    bool ok() const { return m_ok; }

private:
    bool take(size_t n);

    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace mirocrypt
