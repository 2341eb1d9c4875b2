/*
 * Turns the installation's key=value file into checked cipher values. installed() asks fromFile()
 * to parse the file once, and the constructor then checks and converts the two V1 values. A V1
 * value that fails its check stays empty, which hasV1() reads as not configured.
 */
#include "secure/CipherSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHash>

#include <cctype>

namespace velmora {

namespace {

constexpr int kPrefixLength = 10;
constexpr int kBlockSize = 16;

bool isPrintableAscii(const QByteArray &text)
{
    // Bytes from 0x80 up fail on every platform: as signed char they are negative, as unsigned
    // char they exceed 0x7E.
    for (char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

CipherSettings::CipherSettings(const QByteArray &v1KeyPrefix, const QByteArray &v1MixingValueHex,
                               const QByteArray &accountIdKey)
    : m_accountIdKey(accountIdKey)
{
    if (v1KeyPrefix.size() == kPrefixLength && isPrintableAscii(v1KeyPrefix))
        m_prefixBlock = v1KeyPrefix + QByteArray(kBlockSize - kPrefixLength, '\0');
    else
        qWarning() << "Cipher setting v1_key_prefix is missing or malformed";
    // The digits are checked first because fromHex() skips characters that are not hex and would
    // quietly give a shorter value.
    if (v1MixingValueHex.size() == 2 * kBlockSize && isHex(v1MixingValueHex))
        m_mixingValue = QByteArray::fromHex(v1MixingValueHex);
    else
        qWarning() << "Cipher setting v1_mixing_value is missing or malformed";
}

CipherSettings CipherSettings::fromFile(const QString &path)
{
    QHash<QByteArray, QByteArray> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (QByteArray line : file.readAll().split('\n')) {
            // After a split at '\n' a CRLF file leaves '\r' on the line, which would make the
            // value one byte too long.
            if (line.endsWith('\r'))
                line.chop(1);
            const int eq = line.indexOf('=');
            // Only the name is trimmed, so a space after "=" belongs to the value. A repeated name
            // keeps its last value.
            if (eq > 0 && !line.startsWith(';') && !line.startsWith('#'))
                values.insert(line.left(eq).trimmed(), line.mid(eq + 1));
        }
    } else {
        qWarning() << "Cipher settings file cannot be read:" << path;
    }
    return CipherSettings(values.value("v1_key_prefix"), values.value("v1_mixing_value"),
                          values.value("account_id_key"));
}

const CipherSettings &CipherSettings::installed()
{
    // The first call fixes the settings for the process, so it must come after QCoreApplication
    // exists: applicationDirPath() needs it.
    static const CipherSettings settings = fromFile(installedPath());
    return settings;
}

QString CipherSettings::installedPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cipherinfo.ini");
}

} // namespace velmora
