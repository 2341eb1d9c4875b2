#pragma once
// The V1 end-to-end cipher of message bodies (cipher-text version 1) and attachment files
// (version 4): SM4-OFB under keys derived with SM3 from the installation's key prefix and
// mixing value, with an SM3 digest of the plaintext for integrity. Works on whole byte
// arrays; without the two configured values every operation is refused.

#include "secure/CipherSettings.h"

#include <QByteArray>
#include <QtGlobal>

namespace velmora {

class CryptoV1 {
public:
    // The fragment size the crypto worker uses for attachment files.
    static constexpr int kFragmentSize = 4 * 1024 * 1024;

    explicit CryptoV1(const CipherSettings &settings = CipherSettings::installed());

    bool isConfigured() const;

    // 00 00 00 01 || IV || SM4-OFB(padded plain) || SM3(plain); empty when refused.
    QByteArray encryptMessage(qint64 id, const QByteArray &plain) const;
    // plain is valid only when the result is true.
    bool decryptMessage(qint64 id, const QByteArray &cipher, QByteArray &plain) const;
    // 00 00 00 00 || IV || one record per fragment; key receives the new 16-byte file key.
    // Empty when refused (no configuration, a fragment size that is not a positive
    // multiple of 16, no random bytes).
    QByteArray encryptFragments(const QByteArray &plain, int fragmentSize, QByteArray &key) const;
    bool decryptFragments(const QByteArray &key, const QByteArray &data, int fragmentSize, QByteArray &plain) const;
    // The most bytes encryptFragments gives for plainSize bytes of plain text.
    static qint64 fragmentsSizeBound(qint64 plainSize, int fragmentSize);

    // Pads, derives the SM4 key from key and runs the key stream; empty on failure.
    QByteArray encrypt(const QByteArray &key, const QByteArray &plain, const QByteArray &iv) const;
    bool decrypt(const QByteArray &key, const QByteArray &cipher, const QByteArray &iv, QByteArray &plain) const;
    static QByteArray digest(const QByteArray &data);

private:
    QByteArray messageKey(qint64 id, const QByteArray &iv) const;
    bool refuseUnconfigured() const;

    QByteArray m_prefixBlock;
    QByteArray m_mixingValue;
};

} // namespace velmora
