// The compact JSON writer against what QJsonDocument writes of the same object: members put
// again replace the earlier ones, and every kind of value comes out as Qt writes it.

#include "business/message/CompactJsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The expected text. QJsonObject keeps its members sorted by key, so the comparison also fixes the
// order in which the writer puts them out.
QByteArray compactOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(CompactJsonObjectTest, AMemberPutAgainReplacesTheEarlierOne)
{
    CompactJsonObject json;
    // The members are put out of key order and with changing kinds of value. Expected is
    // {"b":false,"content":"","type":"3"}: the last value of each counts, and a null QString is
    // written as an empty string, not as null.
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
    // The string covers a non-ASCII letter, a quote, a backslash, a newline and a control
    // character without a short escape.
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

    // A writer can be put into another one and must come out as a nested object, not as a quoted
    // string.
    CompactJsonObject inner;
    inner.put("k", 1);
    CompactJsonObject outer;
    outer.put("object", nested);
    outer.put("inner", inner);
    // This is -(2^53 + 1), which a double cannot hold exactly, so a detour through double would
    // change the last digit.
    outer.put("n", QJsonValue(qint64(-9007199254740993)));
    EXPECT_EQ(outer.text(), compactOf({{"object", nested}, {"inner", QJsonObject{{"k", 1}}},
                                       {"n", qint64(-9007199254740993)}}));
}

} // namespace
} // namespace velmora::test
