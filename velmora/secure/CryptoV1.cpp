/*
 * Encrypts and decrypts whole messages and attachment files in the V1 layout. Both pairs of
 * operations go through encrypt() and decrypt(), which add or strip the padding around
 * keystream(). Messages take their key from messageKey(), computed from the id and IV, while
 * attachments use one random file key for all records. Reading checks the header, then the
 * padding, then the digest, and the caller's output is assigned only when all of them pass. The
 * message and fragment operations check the configuration first; encrypt() and decrypt() do not.
 */
#include "secure/CryptoV1.h"

#include "secure/V1Primitives.h"

#include <QDebug>
#include <QtEndian>

namespace velmora {

namespace {

constexpr int kHeaderSize = 4;
constexpr int kIvOffset = 4;
constexpr int kDataOffset = kIvOffset + kV1BlockSize;

QByteArray bigEndian32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The first four bytes as a big-endian number; inputs shorter than that read as -1 so
// that they fail the version check like any wrong version.
qint64 readHeader(const QByteArray &data)
{
    if (data.size() < kHeaderSize)
        return -1;
    // The quint32 widens to qint64 without wrapping, so a header of FF FF FF FF reads as
    // 4294967295 and cannot be mistaken for the -1 above.
    return qFromBigEndian<quint32>(data.constData());
}

QByteArray pad(const QByteArray &plain)
{
    // Adds 1 to 16 bytes, each holding the count: 5 bytes of text get 11 bytes of 0x0B, and 16
    // bytes get a whole block of 0x10. Because something is always added, decrypt() can take the
    // count from the last byte.
    const int p = kV1BlockSize - plain.size() % kV1BlockSize;
    return plain + QByteArray(p, char(p));
}

// A full record holds fragment size + 16 cipher bytes only when the fragment size is a
// whole number of blocks; any other size would give files the reader cannot split, and
// a size below one block would never advance through the plaintext.
bool validFragmentSize(int fragmentSize)
{
    if (fragmentSize > 0 && fragmentSize % kV1BlockSize == 0)
        return true;
    qWarning() << "Invalid fragment size" << fragmentSize;
    return false;
}

// An empty result means failure; callers ask for 16 bytes, so success is never empty.
QByteArray freshRandom(int count)
{
    QByteArray out(count, '\0');
    if (!randomBytes(out.data(), count)) {
        qWarning() << "Random source failure";
        return {};
    }
    return out;
}

// Runs the key stream over in with an output buffer of in.size() + 16 bytes.
int keystream(const QByteArray &sm4Key, const QByteArray &iv, const QByteArray &in, QByteArray &out)
{
    out = QByteArray(in.size() + kV1BlockSize, '\0');
    // outLen goes in as the buffer's capacity and comes back as the number of bytes written. On a
    // nonzero code the buffer is cut to nothing, so no partial output leaves this function.
    int outLen = out.size();
    const int code = sm4Keystream(reinterpret_cast<const unsigned char *>(sm4Key.constData()), sm4Key.size(),
                                  reinterpret_cast<const unsigned char *>(iv.constData()), iv.size(),
                                  reinterpret_cast<const unsigned char *>(in.constData()), in.size(),
                                  reinterpret_cast<unsigned char *>(out.data()), &outLen);
    out.truncate(code == 0 ? outLen : 0);
    return code;
}

} // namespace

CryptoV1::CryptoV1(const CipherSettings &settings)
    : m_prefixBlock(settings.v1KeyPrefixBlock()), m_mixingValue(settings.v1MixingValue())
{
}

bool CryptoV1::isConfigured() const { return !m_prefixBlock.isEmpty() && !m_mixingValue.isEmpty(); }

bool CryptoV1::refuseUnconfigured() const
{
    if (isConfigured())
        return false;
    qWarning() << "V1 cipher is not configured";
    return true;
}

QByteArray CryptoV1::digest(const QByteArray &data) { return sm3Digest(data); }

// The id is written in a fixed 8 bytes, big-endian, so 258 becomes 00 00 00 00 00 00 01 02. Sender
// and reader must hash id, IV and mixing value in this same order, since the key is never stored
// in the message.
QByteArray CryptoV1::messageKey(qint64 id, const QByteArray &iv) const
{
    QByteArray idBytes(8, '\0');
    qToBigEndian(quint64(id), idBytes.data());
    return sm3Digest(idBytes + iv + m_mixingValue);
}

QByteArray CryptoV1::encrypt(const QByteArray &key, const QByteArray &plain, const QByteArray &iv) const
{
    QByteArray out;
    const int code = keystream(deriveV1Key(m_prefixBlock, key), iv, pad(plain), out);
    if (code != 0) {
        qWarning() << "V1 encryption failure:" << code;
        return {};
    }
    return out;
}

bool CryptoV1::decrypt(const QByteArray &key, const QByteArray &cipher, const QByteArray &iv, QByteArray &plain) const
{
    QByteArray out;
    const int code = keystream(deriveV1Key(m_prefixBlock, key), iv, cipher, out);
    if (code != 0) {
        qWarning() << "V1 decryption failure:" << code;
        return false;
    }
    const int m = out.size();
    // pad() always gives at least one whole block, so any other length is not V1 output. The test
    // also keeps the index m - 1 below in range.
    if (m == 0 || m % kV1BlockSize != 0) {
        qWarning() << "Wrong encrypted data length" << m;
        return false;
    }
    // Read as unsigned, a last byte of 0xF0 is 240 and is refused; as a signed char it would be
    // -16 and slip under the limit.
    const int p = static_cast<unsigned char>(out.at(m - 1));
    if (p > kV1BlockSize) {
        qWarning() << "Wrong padding length" << p;
        return false;
    }
    out.chop(p);
    plain = out;
    return true;
}

QByteArray CryptoV1::encryptMessage(qint64 id, const QByteArray &plain) const
{
    if (refuseUnconfigured())
        return {};
    const QByteArray iv = freshRandom(kV1BlockSize);
    if (iv.isEmpty())
        return {};
    const QByteArray cipher = encrypt(messageKey(id, iv), plain, iv);
    // Padding makes real cipher text at least 16 bytes long, even for an empty message, so empty
    // can only mean failure.
    if (cipher.isEmpty())
        return {};
    return bigEndian32(1) + iv + cipher + digest(plain);
}

bool CryptoV1::decryptMessage(qint64 id, const QByteArray &cipher, QByteArray &plain) const
{
    if (refuseUnconfigured())
        return false;
    const qint64 version = readHeader(cipher);
    if (version != 1) {
        qWarning() << "Wrong cipher text version" << version;
        return false;
    }
    const QByteArray iv = cipher.mid(kIvOffset, kV1BlockSize);
    // A 5-byte text gives 4 + 16 + 16 + 32 = 68 bytes, and the body is 68 - 20 - 32 = 16. For
    // input that is too short the length is held at 0, because mid() takes -1 as "up to the end".
    const QByteArray body = cipher.mid(kDataOffset, qMax(0, cipher.size() - kDataOffset - kSm3DigestSize));
    const QByteArray mac = cipher.right(kSm3DigestSize);
    QByteArray out;
    if (!decrypt(messageKey(id, iv), body, iv, out)) {
        qWarning() << "Fail to decrypt";
        return false;
    }
    // The digest covers the text without padding, so it can be compared only after decrypt() has
    // stripped it.
    if (digest(out) != mac) {
        qWarning() << "MAC doesn't match";
        return false;
    }
    plain = out;
    return true;
}

QByteArray CryptoV1::encryptFragments(const QByteArray &plain, int fragmentSize, QByteArray &key) const
{
    if (refuseUnconfigured())
        return {};
    if (!validFragmentSize(fragmentSize))
        return {};
    const QByteArray fileKey = freshRandom(kV1BlockSize);
    const QByteArray iv = freshRandom(kV1BlockSize);
    if (fileKey.isEmpty() || iv.isEmpty())
        return {};
    QByteArray out = bigEndian32(0) + iv;
    int offset = 0;
    // The body runs once even for an empty file, which gives one record of padding and digest: 20
    // + 16 + 32 = 68 bytes in all. decryptFragments() also expects at least one record.
    do {
        const QByteArray fragment = plain.mid(offset, fragmentSize);
        const QByteArray cipher = encrypt(fileKey, fragment, iv);
        if (cipher.isEmpty())
            return {};
        out += cipher;
        out += digest(fragment);
        offset += fragment.size();
    } while (offset < plain.size());
    // Assigned last, so a failed call leaves the caller's key as it was.
    key = fileKey;
    return out;
}

// For 100 bytes in fragments of 64 there are 2 records and the bound is 20 + 100 + 2 * 48 = 216;
// the real size is 20 + 112 + 80 = 212. fragmentSize must be positive, as it is a divisor and is
// not checked here.
qint64 CryptoV1::fragmentsSizeBound(qint64 plainSize, int fragmentSize)
{
    // Each fragment is padded by up to a block and followed by its SM3 digest.
    const qint64 fragments = qMax<qint64>(1, (plainSize + fragmentSize - 1) / fragmentSize);
    return kDataOffset + plainSize + fragments * (kV1BlockSize + kSm3DigestSize);
}

bool CryptoV1::decryptFragments(const QByteArray &key, const QByteArray &data, int fragmentSize,
                                QByteArray &plain) const
{
    if (refuseUnconfigured())
        return false;
    if (!validFragmentSize(fragmentSize))
        return false;
    const qint64 header = readHeader(data);
    // Messages carry 1 in this place, so the output of encryptMessage() is refused before any
    // decryption.
    if (header != 0) {
        qWarning() << "Wrong cipher text version" << header;
        return false;
    }
    const QByteArray iv = data.mid(kIvOffset, kV1BlockSize);
    const qint64 fullRecord = qint64(fragmentSize) + kV1BlockSize;
    qint64 position = kDataOffset;
    QByteArray result;
    // Records have no length field, so the split follows from what remains. With fragments of 64,
    // a full record is 80 + 32 = 112 bytes. Of 192 remaining bytes the first 112 are a full
    // record; the last 80 are not more than 112, so they form the final record of 48 + 32. The
    // writer's fragment size must therefore be used again here.
    forever {
        const qint64 remaining = qMax<qint64>(0, data.size() - position);
        const qint64 cipherSize =
            remaining > fullRecord + kSm3DigestSize ? fullRecord : qMax<qint64>(0, remaining - kSm3DigestSize);
        const QByteArray cipher = data.mid(int(position), int(cipherSize));
        const QByteArray mac = data.mid(int(position + cipherSize), kSm3DigestSize);
        position += cipherSize + kSm3DigestSize;
        QByteArray fragment;
        if (!decrypt(key, cipher, iv, fragment)) {
            qWarning() << "Fail to decrypt fragment";
            return false;
        }
        if (digest(fragment) != mac) {
            qWarning() << "MAC doesn't match";
            return false;
        }
        result += fragment;
        if (position >= data.size())
            break;
    }
    plain = result;
    return true;
}

} // namespace velmora
