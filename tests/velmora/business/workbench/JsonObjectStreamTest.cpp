// The reader of the workbench program's output: objects back to back, split anywhere,
// braces inside strings, text between objects, and an object that never closes.

#include "business/workbench/JsonObjectStream.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Joins the results of successive feeds in order, so a case checks what came out and not which
// chunk completed it.
QStringList feedAll(JsonObjectStream &stream, const QList<QByteArray> &chunks)
{
    QStringList objects;
    for (const QByteArray &chunk : chunks) {
        for (const QByteArray &object : stream.feed(chunk))
            objects.append(QString::fromUtf8(object));
    }
    return objects;
}

TEST(JsonObjectStreamTest, CutsObjectsWhereverTheReadsEnd)
{
    const struct {
        const char *name;
        QList<QByteArray> chunks;
        QStringList objects;
    } cases[] = {
        {"two in one read", {R"({"a":1}{"b":{"c":2}})"}, {R"({"a":1})", R"({"b":{"c":2}})"}},
        {"split inside a string", {R"({"a":"x)", R"(y"}{)", R"("b":2})"}, {R"({"a":"xy"})", R"({"b":2})"}},
        {"byte by byte", {"{", "\"", "}", "\"", "}"}, {R"({"}"})"}},
        {"braces and quotes inside strings", {R"({"a":"{\"}\\"}{"b":"}"})"}, {R"({"a":"{\"}\\"})", R"({"b":"}"})"}},
        {"text between objects dropped", {"junk {\"a\":1} \n more]{\"b\":2}x"}, {R"({"a":1})", R"({"b":2})"}},
        {"unfinished object kept", {R"({"a":{"b":1})"}, {}},
        {"utf-8 untouched", {"{\"名\":\"值}\"}"}, {QStringLiteral("{\"名\":\"值}\"}")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream per case, because the unfinished object would otherwise swallow the input
        // of the case after it.
        JsonObjectStream stream;
        EXPECT_EQ(feedAll(stream, c.chunks), c.objects);
    }
}

TEST(JsonObjectStreamTest, AnObjectBeyondTheCapIsDroppedAndReadingGoesOn)
{
    // The first feed is 22 bytes, past the cap of 16, with its string still open. The next feed
    // starts with that object's tail, which must vanish without hiding the 7-byte object behind
    // it.
    JsonObjectStream stream(16);
    EXPECT_TRUE(stream.feed(R"({"a":"0123456789abcdef)").isEmpty());
    EXPECT_EQ(feedAll(stream, {R"("} {"b":1})"}), QStringList{R"({"b":1})"});

    // Without the reset, {"b":1} would nest inside the open {"a": and nothing would come out.
    JsonObjectStream restarted;
    restarted.feed(R"({"a":)");
    restarted.reset();
    EXPECT_EQ(feedAll(restarted, {R"({"b":1})"}), QStringList{R"({"b":1})"});
}

} // namespace
} // namespace velmora
