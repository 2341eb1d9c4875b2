/*
 * Undoes the layers of an enciphered path id from the outside in: two Base64url decodings, one
 * 3DES decryption, then the parse of the decimal text. A failure at a decoding step ends the call
 * with false.
 */
#include "FakeIdCipher.h"

#include "FakeRouteText.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace velmora::test {

namespace {

std::string tripleDesDecrypt(const std::string &key, const std::string &cipher)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // One spare 8-byte block, since EVP_DecryptUpdate may write up to a block more than it is
    // given.
    std::string plain(cipher.size() + 8, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    int updated = 0;
    int finished = 0;
    // The key length is tested first because OpenSSL reads 24 bytes from the pointer without
    // knowing the string's size.
    if (key.size() != 24 || !ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                              nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &updated, reinterpret_cast<const unsigned char *>(cipher.data()),
                             static_cast<int>(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + updated, &finished) != 1)
        return {};
    // EVP_DecryptFinal_ex has checked and removed the padding, so the two counts add up to the
    // text's own length.
    plain.resize(static_cast<size_t>(updated + finished));
    return plain;
}

} // namespace

bool decipherPathId(const std::string &key, const std::string &text, int64_t *id)
{
    // Without the abort flag Qt skips invalid characters, and a malformed path part could still
    // decode to something.
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto outer = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), urlSafe);
    if (!outer)
        return false;
    const auto inner = QByteArray::fromBase64Encoding(outer.decoded, urlSafe);
    if (!inner)
        return false;
    return parseNumber(tripleDesDecrypt(key, inner.decoded.toStdString()), id);
}

} // namespace velmora::test
