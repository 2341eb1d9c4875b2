// Reading the installation's cipher settings file.

#include "LogCapture.h"
#include "secure/CipherSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The file is flushed and closed when QFile goes out of scope, before the caller reads it. The
// caller must keep the directory object alive, because its destructor deletes the file. EXPECT is
// used since ASSERT cannot stand in a function that returns a value.
QString writeSettings(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("cipherinfo.ini");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

TEST(CipherSettings, ReadsValuesByteForByte)
{
    QTemporaryDir dir;
    // Characters that INI readers like to interpret (",", ";", "=", quotes) stay as they are.
    const QString path = writeSettings(dir, "[Cipher]\r\n"
                                            "; installation secrets\r\n"
                                            "v1_key_prefix=kor-blaxen\r\n"
                                            "v1_mixing_value=5c17e9a2b40d836f71c5e08a9d2b4f63\n"
                                            "account_id_key=Qw9p,r2Lk5=n8\"b1Jt6Hc3Y;\n");
    // The content mixes CRLF and LF endings, so a carriage return left on a value would break the
    // comparisons below. The account key also holds a "=", which must not end the value.
    const CipherSettings settings = CipherSettings::fromFile(path);
    EXPECT_TRUE(settings.hasV1());
    // The 10 prefix characters are filled with 6 zero bytes to one 16-byte block.
    EXPECT_EQ(settings.v1KeyPrefixBlock(), QByteArray("kor-blaxen") + QByteArray(6, '\0'));
    EXPECT_EQ(settings.v1MixingValue().toHex(), "5c17e9a2b40d836f71c5e08a9d2b4f63");
    EXPECT_EQ(settings.accountIdKey(), "Qw9p,r2Lk5=n8\"b1Jt6Hc3Y;");
}

TEST(CipherSettings, MalformedOrMissingValuesAreNamedNotShown)
{
    struct Case {
        const char *name;
        QByteArray content;
        bool prefixOk;
        bool mixingOk;
    };
    // Each bad value breaks one rule. The non-ASCII prefix is still 10 bytes long, so its length
    // cannot be what refuses it. The short mixing value has 30 hex digits, 15 bytes, and the last
    // one has the full 32 characters but ends in "gg".
    for (const Case &c : {
             Case{"empty file", "", false, false},
             Case{"prefix too long", "v1_key_prefix=kor-blaxen1\nv1_mixing_value=5c17e9a2b40d836f71c5e08a9d2b4f63\n",
                  false, true},
             Case{"prefix not ASCII", "v1_key_prefix=kor-blax\xc3\xa9\n", false, false},
             Case{"mixing value short", "v1_key_prefix=kor-blaxen\nv1_mixing_value=5c17e9a2b40d836f71c5e08a9d2b4f\n",
                  true, false},
             Case{"mixing value not hex", "v1_key_prefix=kor-blaxen\nv1_mixing_value=5c17e9a2b40d836f71c5e08a9d2b4fgg\n",
                  true, false},
         }) {
        SCOPED_TRACE(c.name);
        // A fresh directory and log for each case keep a warning of an earlier case from
        // satisfying a later one.
        QTemporaryDir dir;
        test::LogCapture log;
        const CipherSettings settings = CipherSettings::fromFile(writeSettings(dir, c.content));
        EXPECT_EQ(!settings.v1KeyPrefixBlock().isEmpty(), c.prefixOk);
        EXPECT_EQ(!settings.v1MixingValue().isEmpty(), c.mixingOk);
        EXPECT_FALSE(settings.hasV1());
        // Compared with the negated flag, this checks both ways: a refused value must be named,
        // and an accepted one must not be.
        EXPECT_EQ(log.has(QtWarningMsg, "Cipher setting v1_key_prefix is missing or malformed"), !c.prefixOk);
        EXPECT_EQ(log.has(QtWarningMsg, "Cipher setting v1_mixing_value is missing or malformed"), !c.mixingOk);
        // Both fragments are the shared beginnings of the values in the table, so they catch a
        // value logged whole or cut short.
        EXPECT_FALSE(log.anyContains("kor-blax"));
        EXPECT_FALSE(log.anyContains("5c17"));
    }
}

TEST(CipherSettings, MissingFileConfiguresNothing)
{
    test::LogCapture log;
    const CipherSettings settings = CipherSettings::fromFile("/no/such/cipherinfo.ini");
    EXPECT_FALSE(settings.hasV1());
    EXPECT_TRUE(settings.accountIdKey().isEmpty());
    EXPECT_TRUE(log.anyContains("Cipher settings file cannot be read"));
    EXPECT_TRUE(CipherSettings::installedPath().endsWith("/cipherinfo.ini"));
}

} // namespace
} // namespace velmora
