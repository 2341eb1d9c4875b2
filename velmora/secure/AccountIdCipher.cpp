/*
 * Turns an account id into URL-safe text: its decimal digits are encrypted with triple DES in ECB
 * mode, then Base64-encoded twice. No random input is used, so the same id and key give the same
 * text. A failure in the key or cipher step is an empty array, which encodeAccountId passes on as
 * an empty string.
 */
#include "secure/AccountIdCipher.h"

#include <QDebug>

#include <openssl/evp.h>

#include <memory>

namespace velmora {

namespace {

constexpr int kKeySize = 24;
constexpr int kDesBlock = 8;

} // namespace

QByteArray accountIdCipherKey(const CipherSettings &settings)
{
    const QByteArray key = settings.accountIdKey();
    if (key.size() < kKeySize) {
        qWarning() << "Invalid key";
        return {};
    }
    return key.left(kKeySize);
}

QByteArray tripleDesEncrypt(const QByteArray &key, const QByteArray &plain)
{
    if (key.size() != kKeySize)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Padding adds 1 to 8 bytes, so one spare block is enough: 10 digits become 16 bytes in an
    // 18-byte buffer, which is truncated below.
    QByteArray out(plain.size() + kDesBlock, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int updated = 0;
    int finished = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nullptr)
               != 1
        || EVP_EncryptUpdate(ctx.get(), o, &updated, reinterpret_cast<const unsigned char *>(plain.constData()),
                             plain.size())
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + updated, &finished) != 1)
        return {};
    out.truncate(updated + finished);
    return out;
}

QString encodeAccountId(qint64 id, const CipherSettings &settings)
{
    const QByteArray key = accountIdCipherKey(settings);
    if (key.isEmpty())
        return {};
    const QByteArray cipher = tripleDesEncrypt(key, QByteArray::number(id));
    if (cipher.isEmpty())
        return {};
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals;
    // The second pass encodes the first one's text, its "=" signs included: 16 cipher bytes give
    // 24 characters, then 32.
    return QString::fromLatin1(cipher.toBase64(urlSafe).toBase64(urlSafe));
}

} // namespace velmora
