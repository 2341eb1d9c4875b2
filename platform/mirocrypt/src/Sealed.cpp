/*
 * Builds and opens boxes with one 48-byte key, split into an SM4 part and an HMAC part. seal()
 * appends each piece to one growing buffer and then tags all of it; open() finds the same pieces
 * by offset, from the group id length that readKeyRef() took out of the header. headerSize() must
 * therefore agree with what seal() writes before the IV.
 */
#include "Sealed.h"

#include "Primitives.h"
#include "mirocrypt/mirocrypt.h"

#include <cstring>

namespace mirocrypt {

namespace {

constexpr size_t kMagicSize = 4;

// For a 5-byte group id this is 4 + 2 + 5 + 4 = 15, so the IV starts at offset 15 and
// sealedOverhead() is 15 + 16 + 32 = 63.
size_t headerSize(size_t groupIdSize) { return kMagicSize + 2 + groupIdSize + 4; }

Bytes tagOf(const SecretBytes &key, const uint8_t *data, size_t size)
{
    // seal() and open() check for a 48-byte key first; a key under 16 bytes would wrap this
    // subtraction.
    HmacSm3 mac(key.data() + kSm4KeySize, key.size() - kSm4KeySize);
    mac.update(data, size);
    return mac.final();
}

} // namespace

size_t sealedOverhead(size_t groupIdSize) { return headerSize(groupIdSize) + kIvSize + kTagSize; }

Bytes seal(const Magic &magic, const KeyRef &ref, const SecretBytes &key, const uint8_t *plain, size_t size)
{
    if (key.size() != kSymmetricKeySize || ref.groupId.size() > 0xFFFF)
        return {};
    ByteWriter w;
    w.raw(std::string(magic, kMagicSize));
    w.field(ref.groupId);
    w.u32(ref.version);
    const Bytes iv = randomBytes(kIvSize);
    if (iv.empty())
        return {};
    w.raw(iv);
    Bytes &out = w.bytes();
    const size_t cipherAt = out.size();
    out.resize(cipherAt + size);
    Sm4Ctr ctr(key.data(), iv.data());
    if (!ctr.apply(plain, out.data() + cipherAt, size))
        return {};
    const Bytes tag = tagOf(key, out.data(), out.size());
    if (tag.empty())
        return {};
    w.raw(tag);
    return std::move(out);
}

bool readKeyRef(const Magic &magic, const uint8_t *data, size_t size, KeyRef &ref)
{
    if (size < kMagicSize || std::memcmp(data, magic, kMagicSize) != 0)
        return false;
    ByteReader r(data + kMagicSize, size - kMagicSize);
    const Bytes id = r.field();
    ref.version = r.u32();
    if (!r.ok() || r.remaining() < kIvSize + kTagSize)
        return false;
    ref.groupId.assign(id.begin(), id.end());
    return true;
}

int open(const Magic &magic, const uint8_t *data, size_t size, const SecretBytes &key, SecretBytes &plain)
{
    KeyRef ref;
    if (!readKeyRef(magic, data, size, ref))
        return MC_ERR_BAD_FORMAT;
    if (key.size() != kSymmetricKeySize)
        return MC_ERR_CRYPTO;
    const size_t ivAt = headerSize(ref.groupId.size());
    const size_t cipherAt = ivAt + kIvSize;
    // readKeyRef() made sure of room for IV and tag, so tagAt is not below cipherAt; the two are
    // equal for an empty plaintext.
    const size_t tagAt = size - kTagSize;
    const Bytes tag(data + tagAt, data + size);
    // tagsEqual() refuses empty tags, so a failed HMAC ends here too.
    if (!tagsEqual(tagOf(key, data, tagAt), tag))
        return MC_ERR_AUTHENTICATION;
    Bytes out(tagAt - cipherAt);
    Sm4Ctr ctr(key.data(), data + ivAt);
    if (!ctr.apply(data + cipherAt, out.data(), out.size())) {
        wipe(out);
        return MC_ERR_CRYPTO;
    }
    plain = SecretBytes(std::move(out));
    return MC_OK;
}

} // namespace mirocrypt
