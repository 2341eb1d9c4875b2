// The account-id cipher against triple DES of the openssl command line, its text lengths
// and its refusal without a usable key.

#include "LogCapture.h"
#include "OpensslCli.h"
#include "secure/AccountIdCipher.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

// Example key of the installation settings, for tests only.
const QByteArray kKey = "Qw9pZr2Lk5Vn8Xb1Jt6Hc3Ys";

CipherSettings withKey(const QByteArray &key) { return CipherSettings(QByteArray(), QByteArray(), key); }

// Builds the expected text without the code under test: triple DES in ECB over the decimal digits,
// then URL-safe Base64 twice. For id 7 one digit pads to 8 cipher bytes, which become 12
// characters and then 16.
QString reference(qint64 id)
{
    // The "=" of the first Base64 round is input to the second, so dropping it would change the
    // whole result's tail.
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals;
    const QByteArray cipher = test::opensslDesEde3Ecb(kKey, QByteArray::number(id));
    return QString::fromLatin1(cipher.toBase64(urlSafe).toBase64(urlSafe));
}

TEST(AccountIdCipher, MatchesTripleDesOfTheOpensslTool)
{
    const CipherSettings settings = withKey(kKey);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would show. The lowest qint64 is the longest decimal form, 20 characters with its sign.
    for (qint64 id : {qint64(0), qint64(7), qint64(12345678), qint64(-1), qint64(9007199254740993LL),
                      std::numeric_limits<qint64>::min()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(encodeAccountId(id, settings), reference(id));
    }
    EXPECT_EQ(tripleDesEncrypt(kKey, "12345"), test::opensslDesEde3Ecb(kKey, "12345"));
}

TEST(AccountIdCipher, LengthsFollowTheDecimalForm)
{
    const CipherSettings settings = withKey(kKey);
    struct Case {
        qint64 id;
        int cipherSize;
        int textSize;
        bool endsWithEquals;
    };
    // Padding is added even to full blocks: 7 digits fill 8 bytes, but 8 digits take 16. With 24
    // cipher bytes the first Base64 round gives 32 characters, and 32 is not a multiple of 3, so
    // the second ends in "=".
    for (const Case c : {Case{1234567, 8, 16, false}, Case{12345678, 16, 32, false},
                         Case{123456789012345, 16, 32, false}, Case{1234567890123456, 24, 44, true},
                         Case{std::numeric_limits<qint64>::min(), 24, 44, true}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(tripleDesEncrypt(kKey, QByteArray::number(c.id)).size(), c.cipherSize);
        const QString text = encodeAccountId(c.id, settings);
        EXPECT_EQ(text.size(), c.textSize);
        EXPECT_EQ(text.endsWith('='), c.endsWithEquals);
        EXPECT_FALSE(text.contains('+') || text.contains('/'));
    }
}

TEST(AccountIdCipher, OnlyTheFirst24KeyBytesCount)
{
    EXPECT_EQ(accountIdCipherKey(withKey(kKey + "extra")), kKey);
    EXPECT_EQ(encodeAccountId(99, withKey(kKey + "extra")), encodeAccountId(99, withKey(kKey)));
}

TEST(AccountIdCipher, ShortOrMissingKeyGivesNoTextAndNeverLogsTheKey)
{
    test::LogCapture log;
    EXPECT_TRUE(accountIdCipherKey(withKey(kKey.left(23))).isEmpty());
    EXPECT_TRUE(encodeAccountId(5, withKey(kKey.left(23))).isEmpty());
    EXPECT_TRUE(encodeAccountId(5, CipherSettings()).isEmpty());
    EXPECT_TRUE(tripleDesEncrypt(kKey.left(23), "5").isEmpty());
    EXPECT_TRUE(log.has(QtWarningMsg, "Invalid key"));
    // Looks for the key's first 8 characters, so a log line with a shortened key fails too.
    EXPECT_FALSE(log.anyContains(QString::fromLatin1(kKey.left(8))));
}

TEST(AccountIdCipher, InstalledSettingsWithoutAFileGiveNoText)
{
    // The test program's directory holds no cipherinfo.ini.
    EXPECT_TRUE(encodeAccountId(5).isEmpty());
}

} // namespace
} // namespace velmora
