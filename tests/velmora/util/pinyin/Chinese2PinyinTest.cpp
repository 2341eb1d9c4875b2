/*
 * Checks the conversion of Chinese text to initials and full pinyin through the shared
 * chinese2Pinyin instance. A character with several readings multiplies the results, and convert()
 * joins the combinations with "|" in both outputs. The tests fix the order of those combinations,
 * the cap on their number, the bound on the text read and the results when several threads convert
 * at once. A table covers short texts, and longer ones are compared with strings built by rule.
 */
#include "util/pinyin/chinese2Pinyin.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

using velmora::chinese2Pinyin;

namespace {

struct ConvertCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits,
    // as GoogleTest requires.
    const char *name;
    // The u8 literals of the table fit const char* only up to C++17; in C++20 they have type
    // char8_t and would not compile here.
    const char *text; // UTF-8
    const char *initials;
    const char *pinyin;
};

// 行 has three readings and 长 two, so 行长 gives six entries: the first three run through 行 with
// "chang", the next three with "zhang". Equal initials such as "hc|hc" are not merged, so entry k
// of the initials belongs to entry k of the pinyin. Characters without a reading pass through
// unchanged, including one that takes two UTF-16 units.
const ConvertCase convertCases[] = {
    {"TwoCharacters", u8"张三", "zs", "zhangsan"},
    {"LatinPartKeepsCase", u8"Tom王", "Tomw", "Tomwang"},
    {"ThreeReadings", u8"单", "c|d|s", "chan|dan|shan"},
    {"FirstCharacterChangesFastest", u8"重重", "cc|zc|cz|zz", "chongchong|zhongchong|chongzhong|zhongzhong"},
    {"ThreeTimesTwoReadings", u8"行长", "hc|hc|xc|hz|hz|xz", "hangchang|hengchang|xingchang|hangzhang|hengzhang|xingzhang"},
    {"SingleReadingsAroundPolyphone", u8"王单三", "wcs|wds|wss", "wangchansan|wangdansan|wangshansan"},
    {"DigitsSpacesPunctuation", u8"A 1-b.", "A 1-b.", "A 1-b."},
    {"RangeCharacterNoRowLists", u8"兙", u8"兙", u8"兙"},
    {"CjkOutsideRange", u8"㐀王", u8"㐀w", u8"㐀wang"},
    {"FullWidthPunctuation", u8"王，三", u8"w，s", u8"wang，san"},
    {"CharacterOutsideBmpSurvives", u8"王𠀀单", u8"w𠀀c|w𠀀d|w𠀀s", u8"wang𠀀chan|wang𠀀dan|wang𠀀shan"},
};

// Without this, GoogleTest would print the struct as raw bytes, which here are just pointer
// values.
void PrintTo(const ConvertCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConvertTable : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTable, GivesInitialsAndFullPinyin)
{
    const ConvertCase &c = GetParam();
    // Both outputs start with old text, so a conversion that appended instead of replacing would
    // fail.
    QString initials = QStringLiteral("stale");
    QString pinyin = QStringLiteral("stale");
    EXPECT_TRUE(chinese2Pinyin::instance()->convert(QString::fromUtf8(c.text), initials, pinyin));
    EXPECT_EQ(initials.toStdString(), c.initials);
    EXPECT_EQ(pinyin.toStdString(), c.pinyin);
}

INSTANTIATE_TEST_SUITE_P(Chinese2Pinyin, ConvertTable, testing::ValuesIn(convertCases),
                         [](const testing::TestParamInfo<ConvertCase> &info) { return std::string(info.param.name); });

// Returning false does not mean the outputs are left alone: they are cleared, so a caller that
// ignores the result does not see text from an earlier conversion.
TEST(Chinese2Pinyin, EmptyTextReturnsFalseAndClearsOutputs)
{
    QString initials = QStringLiteral("stale");
    QString pinyin = QStringLiteral("stale");
    EXPECT_FALSE(chinese2Pinyin::instance()->convert(QString(), initials, pinyin));
    EXPECT_TRUE(initials.isEmpty());
    EXPECT_TRUE(pinyin.isEmpty());
}

// n characters of 重 (chong, zhong): combination k reads position i as zhong when bit i
// of k is set, the first position changing fastest.
QString expectedChongZhong(int n, int combinations)
{
    QStringList parts;
    for (int k = 0; k < combinations; ++k) {
        QString part;
        // Bit 0 belongs to the first character. For n = 2, k from 0 to 3 gives chongchong,
        // zhongchong, chongzhong, zhongzhong, the same order as the FirstCharacterChangesFastest
        // row.
        for (int i = 0; i < n; ++i)
            part += (k >> i) & 1 ? QStringLiteral("zhong") : QStringLiteral("chong");
        parts << part;
    }
    return parts.join(QLatin1Char('|'));
}

TEST(Chinese2Pinyin, AllCombinationsUpToTheCap)
{
    // 2^8 is 256. If the cap changes, compilation stops here, since the literal counts below would
    // no longer describe the boundary.
    static_assert(chinese2Pinyin::maxCombinations == 256, "eight two-reading characters reach the cap exactly");
    QString initials, pinyin;
    chinese2Pinyin::instance()->convert(QString(8, QChar(0x91CD)), initials, pinyin);
    EXPECT_EQ(pinyin, expectedChongZhong(8, 256));
    EXPECT_EQ(initials.split(QLatin1Char('|')).size(), 256);
    // The last combination, k = 255, has all eight bits set and so reads zhong throughout.
    EXPECT_TRUE(pinyin.endsWith(QStringLiteral("|") + QStringLiteral("zhong").repeated(8)));
}

// Nine characters would give 512 combinations. Keeping k from 0 to 255 never sets bit 8, so the
// ninth character stays at chong in what is returned.
TEST(Chinese2Pinyin, CapKeepsTheFirstCombinationsInOrder)
{
    QString initials, pinyin;
    chinese2Pinyin::instance()->convert(QString(9, QChar(0x91CD)), initials, pinyin);
    EXPECT_EQ(pinyin, expectedChongZhong(9, chinese2Pinyin::maxCombinations));
    const QStringList initialParts = initials.split(QLatin1Char('|'));
    ASSERT_EQ(initialParts.size(), chinese2Pinyin::maxCombinations);
    EXPECT_EQ(initialParts.first(), QStringLiteral("ccccccccc"));
}

TEST(Chinese2Pinyin, LongPolyphoneNameStaysBounded)
{
    // Uncapped this would be 3^40 combinations.
    const QString text = QString::fromUtf8(u8"和").repeated(40);
    // The readings are taken from the lookup rather than written here; the test only needs at
    // least two, as even 2^40 is far past the cap.
    QStringList readings, unused;
    chinese2Pinyin::instance()->pinyinReadings(QString::fromUtf8(u8"和"), unused, readings);
    ASSERT_GE(readings.size(), 2);

    QString initials, pinyin;
    chinese2Pinyin::instance()->convert(text, initials, pinyin);
    const QStringList parts = pinyin.split(QLatin1Char('|'));
    EXPECT_EQ(parts.size(), chinese2Pinyin::maxCombinations);
    // Combination 0 takes the first reading at each position.
    EXPECT_EQ(parts.first(), readings.first().repeated(40));
}

// Only the first 512 UTF-16 units of a text are converted, and a surrogate pair at the
// bound is left out whole; texts within the bound convert in full.
TEST(Chinese2Pinyin, ReadsABoundedPrefixOfALongText)
{
    const QString wang = QString::fromUtf8(u8"王");
    const QString chang = QString::fromUtf8(u8"长");
    // One character but two UTF-16 units, which is what the two pair rows turn on.
    const QString outsideBmp = QString::fromUtf8(u8"𠀀");
    // In PairAcrossTheBound the pair would take units 511 and 512 counted from zero; only its
    // first half fits, so the result ends after 511 letters. In the polyphonic rows the last kept
    // combination is k = 255, whose eight set bits turn the first eight characters to "z" and
    // leave the rest, 300 - 8 = 292 or 512 - 8 = 504, at "c".
    const struct {
        const char *label;
        QString text;
        int combinations;
        QString firstInitials;
        QString lastInitials;
    } cases[] = {
        {"ExactlyAtTheBound", wang.repeated(512), 1, QStringLiteral("w").repeated(512), {}},
        {"PastTheBound", wang.repeated(100000), 1, QStringLiteral("w").repeated(512), {}},
        {"PairAcrossTheBound", wang.repeated(511) + outsideBmp + wang, 1, QStringLiteral("w").repeated(511), {}},
        {"PairEndingAtTheBound", wang.repeated(510) + outsideBmp + wang, 1,
         QStringLiteral("w").repeated(510) + outsideBmp, {}},
        {"LongPolyphonicName", chang.repeated(300), 256, QStringLiteral("c").repeated(300),
         QStringLiteral("z").repeated(8) + QStringLiteral("c").repeated(292)},
        {"HugePolyphonicName", chang.repeated(1 << 20), 256, QStringLiteral("c").repeated(512),
         QStringLiteral("z").repeated(8) + QStringLiteral("c").repeated(504)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QString initials, pinyin;
        ASSERT_TRUE(chinese2Pinyin::instance()->convert(c.text, initials, pinyin));
        // The split returns at least one element even when there is no separator, so first() and
        // last() stay valid when the count is wrong.
        const QStringList parts = initials.split(QLatin1Char('|'));
        EXPECT_EQ(parts.size(), c.combinations);
        EXPECT_EQ(pinyin.count(QLatin1Char('|')), c.combinations - 1);
        // Compared as sizes and then as texts, so that a failure does not print them.
        EXPECT_EQ(parts.first().size(), c.firstInitials.size());
        EXPECT_TRUE(parts.first() == c.firstInitials);
        // Rows with a single combination leave lastInitials empty, so it is compared only when
        // there are several.
        if (c.combinations > 1) {
            EXPECT_TRUE(parts.last() == c.lastInitials);
        }
    }
}

// The return value is 0 on success. The lists are replaced, not extended, and "h" appears twice so
// that both lists keep the same indexes.
TEST(Chinese2Pinyin, ReadingsInTableOrder)
{
    QStringList initials{QStringLiteral("stale")}, syllables{QStringLiteral("stale")};
    EXPECT_EQ(chinese2Pinyin::instance()->pinyinReadings(QString::fromUtf8(u8"行"), initials, syllables), 0);
    EXPECT_EQ(initials, (QStringList{"h", "h", "x"}));
    EXPECT_EQ(syllables, (QStringList{"hang", "heng", "xing"}));
}

TEST(Chinese2Pinyin, ReadingsOfCharacterWithoutReadingIsItself)
{
    QStringList initials, syllables;
    EXPECT_EQ(chinese2Pinyin::instance()->pinyinReadings(QStringLiteral("Q"), initials, syllables), 0);
    EXPECT_EQ(initials, QStringList{"Q"});
    EXPECT_EQ(syllables, QStringList{"Q"});
}

// Here a refusal returns -1 and leaves both lists as they were, unlike convert(), which clears its
// outputs for empty text.
TEST(Chinese2Pinyin, ReadingsRefuseMoreThanOneCharacter)
{
    QStringList initials{QStringLiteral("keep")}, syllables{QStringLiteral("keep")};
    EXPECT_EQ(chinese2Pinyin::instance()->pinyinReadings(QString::fromUtf8(u8"张三"), initials, syllables), -1);
    EXPECT_EQ(initials, QStringList{"keep"});
    EXPECT_EQ(syllables, QStringList{"keep"});
}

TEST(Chinese2Pinyin, ConcurrentFirstUseGivesSameResults)
{
    // The first conversion builds the shared lookup; every thread races for it here.
    const QString text = QString::fromUtf8(u8"行长Tom王单");
    // Sized before the threads start, because growing the vector later would invalidate the
    // references they hold. Each thread writes only its own element, so no lock is needed.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (QString &result : results) {
        threads.emplace_back([&text, &result] {
            QString initials;
            chinese2Pinyin::instance()->convert(text, initials, result);
        });
    }
    // The results may be read only after these joins; a thread still running could be writing its
    // element.
    for (std::thread &t : threads)
        t.join();

    QString initials, expected;
    chinese2Pinyin::instance()->convert(text, initials, expected);
    // Three readings of 行, two of 长 and three of 单 make 18 combinations, hence 17 separators.
    EXPECT_EQ(expected.count(QLatin1Char('|')), 6 * 3 - 1);
    for (const QString &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
