#pragma once
// The shared secrets of the installation's own ciphers: the V1 key prefix and mixing
// value, and the account-id key. They come with the installation in "cipherinfo.ini"
// beside the executable, one key=value line each; none is compiled in. A missing or
// malformed value is reported by name (never by value) and leaves that cipher unusable.

#include <QByteArray>
#include <QString>

namespace velmora {

class CipherSettings {
public:
    // Nothing configured.
    CipherSettings() = default;
    // The values as they stand in the file: the prefix as 10 ASCII characters, the mixing
    // value as 32 hex digits, the account-id key as text.
    CipherSettings(const QByteArray &v1KeyPrefix, const QByteArray &v1MixingValueHex, const QByteArray &accountIdKey);

    // Reads "v1_key_prefix", "v1_mixing_value" and "account_id_key" from an INI-style
    // file; values are taken byte for byte after the "=".
    static CipherSettings fromFile(const QString &path);
    // The installation's settings, read once per process from installedPath().
    static const CipherSettings &installed();
    static QString installedPath();

    bool hasV1() const { return !m_prefixBlock.isEmpty() && !m_mixingValue.isEmpty(); }
    // The prefix as a 16-byte block (10 characters and 6 zero bytes), or empty.
    QByteArray v1KeyPrefixBlock() const { return m_prefixBlock; }
    // 16 bytes, or empty.
    QByteArray v1MixingValue() const { return m_mixingValue; }
    // The configured text as it stands; checked by accountIdCipherKey().
    QByteArray accountIdKey() const { return m_accountIdKey; }

private:
    QByteArray m_prefixBlock;
    QByteArray m_mixingValue;
    QByteArray m_accountIdKey;
};

} // namespace velmora
