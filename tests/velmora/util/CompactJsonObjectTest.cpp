// The compact JSON writer against what QJsonDocument writes of the same object: members put
// again replace the earlier ones, and every kind of value comes out as Qt writes it.

#include "util/CompactJsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora::test {
namespace {

// QJsonObject keeps its keys unique and sorted, so the reference text lists members by key,
// whatever order they were given in.
QByteArray compactOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(CompactJsonObjectTest, AMemberPutAgainReplacesTheEarlierOne)
{
    // Each key is put twice, and two of them change from one type to another. The expected text is
    // {"b":false,"content":"","type":"3"}: a null QString comes out as an empty string, not as
    // null.
    CompactJsonObject json;
    json.put("type", 100);
    json.put("b", true);
    json.put("content", QStringLiteral("first"));
    json.put("type", QStringLiteral("3"));
    json.put("content", QString());
    json.put("b", false);
    EXPECT_EQ(json.text(), compactOf({{"type", "3"}, {"b", false}, {"content", ""}}));
}

TEST(CompactJsonObjectTest, EveryKindOfValueIsWrittenAsQJsonDocumentWritesIt)
{
    // The keys are given out of order and the string mixes a non-ASCII letter, a quote, a
    // backslash, a newline and a control character, so sorting and escaping are also checked one
    // level down.
    const QJsonObject nested{{"z", 1}, {"a", QStringLiteral("\u00e9\"\\\n\u0006")}, {"d", 0.1}};
    const QJsonArray array{1, QStringLiteral("x"), QJsonValue(), 2.5, false};
    const QJsonValue values[] = {QJsonValue(7),      QJsonValue(-2.5),   QJsonValue(1e300),
                                 QJsonValue(qint64(1) << 53), QJsonValue(), QJsonValue(true),
                                 QJsonValue(array),  QJsonValue(nested), QJsonValue(QStringLiteral("<b>"))};
    for (const QJsonValue &value : values) {
        CompactJsonObject json;
        json.put("v", value);
        EXPECT_EQ(json.text(), compactOf({{"v", value}})) << compactOf({{"v", value}}).constData();
    }

    // A writer put into another must appear as a nested object, not as quoted text. The last check
    // of this test reads inner again, so embedding it must leave it intact.
    CompactJsonObject inner;
    inner.put("k", 1);
    CompactJsonObject outer;
    outer.put("object", nested);
    outer.put("inner", inner);
    // This is -(2^53 + 1), which a double cannot hold exactly. Both sides go through QJsonValue,
    // so the writer must give the same digits as Qt for it.
    outer.put("n", QJsonValue(qint64(-9007199254740993)));
    EXPECT_EQ(outer.text(), compactOf({{"object", nested}, {"inner", QJsonObject{{"k", 1}}},
                                       {"n", qint64(-9007199254740993)}}));
    EXPECT_EQ(outer.toString(), QString::fromUtf8(outer.text()));
    EXPECT_EQ(inner.toString(), QStringLiteral("{\"k\":1}"));
}

TEST(CompactJsonObjectTest, TextsAreWrittenAsQJsonDocumentWritesThem)
{
    // The texts mix plain runs with characters that need an escape, and with ones that take two to
    // four bytes in UTF-8. U+1F600 is a surrogate pair in the QString, so its halves must be
    // joined into one character.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain ASCII text, long enough to be one run of characters written as they are"),
        QStringLiteral("quote \" backslash \\ slash / tab \t line\nfeed \r \b \f"),
        QString::fromUtf16(u"controls \u0001\u001f\u007f and <b>&amp;"),
        QString::fromUtf16(u"\u00e9t\u00e9 \u4f60\u597d \U0001F600 \u2028\u2029"),
        QString::fromUtf16(u"end in a wide character \u00e9"),
    };
    for (const QString &text : texts) {
        CompactJsonObject json;
        json.put("t", text);
        EXPECT_EQ(json.text(), compactOf({{"t", text}})) << text.toStdString();
        // The same text as characters, ASCII or not.
        EXPECT_EQ(json.toString(), QString::fromUtf8(compactOf({{"t", text}}))) << text.toStdString();
    }
}

TEST(CompactJsonObjectTest, NumbersDecimalAndLatin1TextsAreWrittenAsQJsonDocumentWritesThem)
{
    const qint32 integers[] = {0, 7, -1, -10, 1000000, std::numeric_limits<qint32>::min(),
                               std::numeric_limits<qint32>::max()};
    for (const qint32 integer : integers) {
        CompactJsonObject json;
        json.put("i", integer);
        // The cast wraps modulo 65536, so the unsigned member gets its own range of values: -1
        // becomes 65535 and 1000000 becomes 16960.
        json.put("u", quint16(integer));
        EXPECT_EQ(json.text(), compactOf({{"i", integer}, {"u", quint16(integer)}}));
    }
    // These are written as quoted digits, so -1 gives {"n":"-1"}. The smallest qint64 is included
    // because its magnitude does not fit in a positive qint64.
    const qint64 numbers[] = {0, -1, 1700000000000, std::numeric_limits<qint64>::min(),
                              std::numeric_limits<qint64>::max()};
    for (const qint64 number : numbers) {
        CompactJsonObject json;
        json.putDecimalText("n", number);
        EXPECT_EQ(json.text(), compactOf({{"n", QString::number(number)}}));
    }
    // Each byte stands for one character: 0xE9 is é and becomes two bytes in the UTF-8 output.
    // Quotes, backslashes and newlines still need their escapes.
    const QByteArray latin1[] = {QByteArray(), QByteArray("aGVsbG8=+/"), QByteArray("a\"b\\c\n"),
                                 QByteArray("caf\xe9")};
    for (const QByteArray &bytes : latin1) {
        CompactJsonObject json;
        json.putLatin1Text("b", bytes);
        EXPECT_EQ(json.text(), compactOf({{"b", QString::fromLatin1(bytes)}})) << bytes.toStdString();
    }
}

// The order of a sequence of keys is kept for the next object with the same keys: objects
// with the same keys in other orders, fewer keys or a key put again each get their own.
TEST(CompactJsonObjectTest, EachSequenceOfKeysGetsItsOwnOrder)
{
    static const char *const keys[] = {"zeta", "alpha", "mid", "beta"};
    // Two sequences come back after others have run, so an order kept earlier must still fit. In
    // {0, 1, 0, 3} zeta is put twice, giving {"alpha":2,"beta":4,"zeta":3}.
    const std::vector<std::vector<int>> sequences = {
        {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 2, 3}, {1, 2}, {0, 1, 0, 3}, {2, 2, 2}, {}, {3, 2, 1, 0},
    };
    for (const auto &sequence : sequences) {
        CompactJsonObject json;
        QJsonObject expected;
        int value = 0;
        for (const int k : sequence) {
            // The value grows with every put, so a repeated key shows which put won: {2, 2, 2}
            // must end as {"mid":3}.
            json.put(keys[k], ++value);
            expected[QLatin1String(keys[k])] = value;
        }
        // Asked twice on purpose: producing the text must not change what the next call returns.
        EXPECT_EQ(json.text(), compactOf(expected));
        EXPECT_EQ(json.text(), compactOf(expected));
    }
}

} // namespace
} // namespace velmora::test
