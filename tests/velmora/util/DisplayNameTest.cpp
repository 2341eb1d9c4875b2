// Names cut for display: whole characters kept or dropped, one line, and the same bounded
// result for any length.

#include "util/DisplayName.h"

#include <QString>

#include <gtest/gtest.h>

using velmora::DisplayName;

namespace {

QString times(const QString &piece, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

const QString kEllipsis = QStringLiteral("\u2026");

TEST(DisplayNameTest, CutsAfterWholeCharactersAndOnOneLine)
{
    const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3");                 // one flag, 4 units
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 8 units
    const QString toned = QStringLiteral("\U0001F44D\U0001F3FD");                // thumbs up, tone
    const QString keycap = QStringLiteral("1\uFE0F\u20E3");
    struct Case {
        const char *name;
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"short", QStringLiteral("孙秀 R&D"), QStringLiteral("孙秀 R&D")},
        {"empty", QString(), QString()},
        {"128 letters", times(QStringLiteral("a"), 128), times(QStringLiteral("a"), 128)},
        {"129 letters", times(QStringLiteral("a"), 129), times(QStringLiteral("a"), 128) + kEllipsis},
        {"129 ideographs", times(QStringLiteral("群"), 129), times(QStringLiteral("群"), 128) + kEllipsis},
        // 128 flags are 512 units: the units' bound and the characters' meet.
        {"flags", times(flag, 140), times(flag, 128) + kEllipsis},
        // 8 units each: the units' bound falls after 64 of them.
        {"families", times(family, 80), times(family, 64) + kEllipsis},
        // Flags after an emoji outside the basic plane, which Qt's finder pairs one letter off.
        {"flags after an emoji", QStringLiteral("\U0001FA70") + times(flag, 140),
         QStringLiteral("\U0001FA70") + times(flag, 127) + kEllipsis},
        {"128 toned", times(toned, 128), times(toned, 128)},
        {"keycaps", times(keycap, 150), times(keycap, 128) + kEllipsis},
        // A flag that would pass the units' bound goes whole.
        {"a flag across the bound", times(family, 63) + QStringLiteral("abc") + flag + flag,
         times(family, 63) + QStringLiteral("abc") + flag + kEllipsis},
        // One character of a letter and 1000 marks: cut inside it, at the units' bound.
        {"marks", QStringLiteral("a") + times(QStringLiteral("\u0301"), 1000),
         QStringLiteral("a") + times(QStringLiteral("\u0301"), 511) + kEllipsis},
        // Marks outside the basic plane: the cut stays off a surrogate pair's first half.
        {"astral marks", QStringLiteral("e") + times(QStringLiteral("\U0001D167"), 300),
         QStringLiteral("e") + times(QStringLiteral("\U0001D167"), 255) + kEllipsis},
        {"line breaks", QStringLiteral("a\nb\r\nc\u2028d\u2029e\u0085f\vg"), QStringLiteral("a b  c d e f g")},
        {"a break after the cut", times(QStringLiteral("a"), 128) + QStringLiteral("\nmore"),
         times(QStringLiteral("a"), 128) + kEllipsis},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayName::cut(c.in), c.out);
    }
}

TEST(DisplayNameTest, AnyLengthGivesTheSameBoundedLine)
{
    for (int length : {513, 300 * 1024, 1024 * 1024}) {
        SCOPED_TRACE(length);
        const QString name = times(QStringLiteral("名"), length);
        const QString shown = DisplayName::cut(name);
        EXPECT_EQ(shown, times(QStringLiteral("名"), 128) + kEllipsis);
    }
    const QString marks = QStringLiteral("x") + times(QStringLiteral("\u0489"), 1024 * 1024);
    EXPECT_EQ(DisplayName::cut(marks).size(), 513);
}

TEST(DisplayNameTest, CutTextTakesItsOwnBounds)
{
    EXPECT_EQ(DisplayName::cutText(QStringLiteral("abcdef"), 3, 100), QStringLiteral("abc") + kEllipsis);
    EXPECT_EQ(DisplayName::cutText(QStringLiteral("abcdef"), 100, 4), QStringLiteral("abcd") + kEllipsis);
    EXPECT_EQ(DisplayName::cutText(QStringLiteral("abc\ndef"), 100, 100), QStringLiteral("abc\ndef"));
}

} // namespace
