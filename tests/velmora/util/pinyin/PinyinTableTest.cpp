/*
 * Checks the pinyin table on its own, then the lookup against it. The first test covers the row
 * format: unique lower-case syllables, grouped by initial, with no character twice in a row. The
 * second works out each character's readings by a plain scan of the rows and compares them with
 * what pinyinReadings gives.
 */
#include "util/pinyin/PinyinTable.h"
#include "util/pinyin/chinese2Pinyin.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

using velmora::chinese2Pinyin;
using velmora::pinyinTable;
using velmora::pinyinTableSize;

namespace {

constexpr ushort firstCode = 0x4E00;
constexpr ushort lastCode = 0x9FA5;

TEST(PinyinTable, RowsAreWellFormed)
{
    QSet<QString> syllables;
    // A default QChar is U+0000, so the first row passes the order check below.
    QChar previousInitial;
    for (int row = 0; row < pinyinTableSize; ++row) {
        const velmora::PinyinEntry &entry = pinyinTable[row];
        SCOPED_TRACE(entry.syllable.toStdString());
        EXPECT_EQ(entry.initial, entry.syllable.left(1));
        EXPECT_FALSE(syllables.contains(entry.syllable));
        syllables.insert(entry.syllable);
        for (const QChar c : entry.syllable)
            EXPECT_TRUE(c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        // Grouped by initial, groups in alphabetical order.
        EXPECT_GE(entry.initial.at(0), previousInitial);
        previousInitial = entry.initial.at(0);

        // Fresh for each row: a character with several readings may recur in other rows, but not
        // twice in one.
        QSet<QChar> seen;
        for (const QChar c : entry.characters) {
            EXPECT_TRUE(c.unicode() >= firstCode && c.unicode() <= lastCode) << std::hex << c.unicode();
            EXPECT_FALSE(seen.contains(c)) << std::hex << c.unicode();
            seen.insert(c);
        }
    }
}

// The readings of every character must be what searching all rows in table order gives.
TEST(PinyinTable, ReadingsMatchARowScanForTheWholeRange)
{
    int polyphones = 0;
    for (uint code = firstCode; code <= lastCode; ++code) {
        const QChar c(static_cast<ushort>(code));
        QStringList expected;
        for (int row = 0; row < pinyinTableSize; ++row) {
            if (pinyinTable[row].characters.contains(c))
                expected << pinyinTable[row].syllable;
        }
        // A character found in no row is expected back as its own single reading.
        if (expected.isEmpty())
            expected << QString(c);
        // Adds 1 for a character found in two or more rows, otherwise 0.
        polyphones += expected.size() > 1;

        QStringList initials, syllables;
        ASSERT_EQ(chinese2Pinyin::instance()->pinyinReadings(QString(c), initials, syllables), 0);
        ASSERT_EQ(syllables, expected) << std::hex << code;
        ASSERT_EQ(initials.size(), syllables.size());
    }
    EXPECT_GT(polyphones, 300);
}

} // namespace
