/*
 * Turns an integer into header bytes, and text into file names that are hashed when too long.
 */
#include "Encoding.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace velmora {

QByteArray toBigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QString toBase64Utf8(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QString fileNameFromText(const QString &text)
{
    const QString name = toBase64Utf8(text);
    // Padded Base64 grows in steps of four: 189 UTF-8 bytes give 252 characters and fit, 190 give
    // 256 and take the digest.
    if (name.size() <= kMaxFileNameLength)
        return name;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QLatin1Char('~') + QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace velmora
