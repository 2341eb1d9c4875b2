/*
 * Builds and parses signed group-key blobs, and encodes and decodes the small protobuf request
 * that asks for one. build() and parse() must agree on the byte layout, because the signature
 * covers the exact bytes in front of it. parse() checks structure but not the signature; it
 * returns signedPart and signature for the caller to verify.
 */
#include "GroupKeyBlob.h"

#include "Sm2Key.h"

#include <cstring>

namespace mirocrypt {

namespace {

constexpr char kBlobMagic[] = "MCG1";

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02.
void putVarint(Bytes &out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

bool getVarint(const uint8_t *&p, const uint8_t *end, uint64_t &v)
{
    v = 0;
    // Stops after ten bytes or at the end of input; a value still unfinished by then is an error.
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

} // namespace

Bytes GroupKeyBlob::build(const Sm2Key &serviceKey, const KeyRef &ref, const SecretBytes &groupKey,
                          const Sm2Key &memberKey)
{
    // field() writes a 16-bit length, so a longer id would get a truncated one.
    if (ref.groupId.size() > 0xFFFF)
        return {};
    const Bytes wrapped = memberKey.encrypt(groupKey.get());
    if (wrapped.empty())
        return {};
    ByteWriter w;
    w.raw(std::string(kBlobMagic, 4));
    w.field(ref.groupId);
    w.u32(ref.version);
    w.field(wrapped);
    // Signs what has been written so far, so this must come before the signature field is
    // appended.
    const Bytes signature = serviceKey.sign(w.bytes());
    if (signature.empty())
        return {};
    w.field(signature);
    return std::move(w.bytes());
}

bool GroupKeyBlob::parse(const uint8_t *data, size_t size, GroupKeyBlob &blob)
{
    if (size < 4 || std::memcmp(data, kBlobMagic, 4) != 0)
        return false;
    ByteReader r(data + 4, size - 4);
    const Bytes id = r.field();
    blob.ref.version = r.u32();
    blob.wrappedKey = r.field();
    // With a 5-byte id and a 100-byte wrapped key the reader stands at 2 + 5 + 4 + 2 + 100 = 113,
    // and the 4 magic bytes make 117 signed bytes.
    const size_t signedSize = 4 + r.position();
    blob.signature = r.field();
    // One check is enough for the reads above because a reader failure sticks. Bytes after the
    // signature are refused as well.
    if (!r.ok() || r.remaining() != 0)
        return false;
    blob.ref.groupId.assign(id.begin(), id.end());
    blob.signedPart.assign(data, data + signedSize);
    return true;
}

Bytes encodeGroupKeyRequest(const KeyRef &ref)
{
    Bytes out;
    out.push_back(0x0A); // field 1, length-delimited
    putVarint(out, ref.groupId.size());
    out.insert(out.end(), ref.groupId.begin(), ref.groupId.end());
    out.push_back(0x10); // field 2, varint
    putVarint(out, ref.version);
    return out;
}

bool decodeGroupKeyRequest(const uint8_t *data, size_t size, KeyRef &ref)
{
    const uint8_t *p = data;
    const uint8_t *end = data + size;
    bool haveId = false;
    bool haveVersion = false;
    while (p < end) {
        uint64_t tag = 0;
        uint64_t value = 0;
        // Both accepted fields have a varint after the tag: the length for the id, the number
        // itself for the version. They may come in either order, a repeated field overwrites the
        // earlier one, and an unknown tag fails the request.
        if (!getVarint(p, end, tag) || !getVarint(p, end, value))
            return false;
        if (tag == 0x0A) {
            if (value > uint64_t(end - p))
                return false;
            ref.groupId.assign(reinterpret_cast<const char *>(p), size_t(value));
            p += value;
            haveId = true;
        } else if (tag == 0x10 && value <= 0x7FFFFFFF) {
            ref.version = uint32_t(value);
            haveVersion = true;
        } else {
            return false;
        }
    }
    return haveId && haveVersion;
}

} // namespace mirocrypt
