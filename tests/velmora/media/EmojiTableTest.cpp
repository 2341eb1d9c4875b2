/*
 * Pins down the emoji table: which code points each category holds, the picker cells and image
 * addresses derived from an index, and the conversion of message text to rich text and back. The
 * index is built on a thread pool, so most tests go through a helper that waits for it on the
 * shared instance. The last test makes its own table instead and holds the pool back, to see what
 * lookups answer before and during the build.
 */
#include "KeptDpi.h"
#include "QtPrinters.h"
#include "media/EmojiCodePoints.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTextDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QString ucs4(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1);
}

// Every emoji of the table, each followed by "a".
QString allEmojiText()
{
    QString text;
    // The letter between emoji lets the document round trip notice an image that changed places
    // with the text around it.
    for (char32_t codePoint : emoji::kCodePoints)
        text += ucs4(codePoint) + QLatin1Char('a');
    return text;
}

// Before the index is ready, lookups answer as if the table were empty, so a test that skipped the
// wait could fail or pass by timing alone.
EmojiTable &builtTable()
{
    EmojiTable *table = EmojiTable::instance();
    table->waitForIndex();
    return *table;
}

} // namespace

TEST(EmojiTable, CategoriesHoldTheirCountsAndBoundaries)
{
    const EmojiTable &table = builtTable();
    struct Case {
        int category;
        int count;
        std::vector<char32_t> head;
        std::vector<char32_t> tail;
    };
    const Case cases[] = {
        {1, 153, {0x263A, 0x1F60A, 0x1F600, 0x1F601, 0x1F602, 0x1F603, 0x1F604, 0x1F605, 0x1F606,
                  0x1F607, 0x1F608, 0x1F609},
         {0x1F44F, 0x1F450}},
        {2, 162, {0x1F530}, {0x303D}},
        {3, 178, {0x1F415}, {0x1F310}},
        {4, 127, {0x1F3E0}, {0xFE4EE}},
        {5, 213, {0x1F51D}, {0x1F50A}},
    };
    QSet<QString> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.category);
        // This has to be an assertion that ends the test: the tail positions and the loop below
        // are computed from the expected count.
        ASSERT_EQ(table.categorySize(c.category), c.count);
        // Pages count from 0 and categories from 1, so category 4 is page 3 in the image
        // addresses.
        EXPECT_EQ(table.categoryPage(c.category), c.category - 1);
        for (size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(table.emojiText(int(i), c.category), ucs4(c.head[i]));
        // The tail is aligned with the end of the category. For category 1, with 153 emoji and two
        // tail entries, the indexes are 151 and 152.
        for (size_t i = 0; i < c.tail.size(); ++i)
            EXPECT_EQ(table.emojiText(c.count - int(c.tail.size() - i), c.category), ucs4(c.tail[i]));
        // One past the end gives a string of length one holding U+0000, which is not the same as
        // an empty string.
        EXPECT_EQ(table.emojiText(c.count, c.category), QString(QChar(0)));
        for (int i = 0; i < c.count; ++i)
            seen.insert(table.emojiText(i, c.category));
    }
    // 153 + 162 + 178 + 127 + 213 = 833. The set drops duplicates, so reaching the full sum proves
    // that no emoji is shared, within a category or between two.
    EXPECT_EQ(seen.size(), 833) << "no code point occurs twice";
    // The private-use flags sit at 117..126 of category 4.
    for (int i = 117; i <= 126; ++i)
        EXPECT_EQ(table.emojiText(i, 4), ucs4(0xFE4E5 + char32_t(i - 117)));
}

TEST(EmojiTable, HidesExactlyTheElevenPickerCells)
{
    const EmojiTable &table = builtTable();
    QStringList hidden;
    for (int c = 1; c <= 5; ++c) {
        for (int i = 0; i < table.categorySize(c); ++i) {
            // A cell is written as category/column/row with 16 columns. Index 117 of category 4
            // becomes 4/5/7, since 117 = 7 x 16 + 5.
            if (!table.isVisible(i, c))
                hidden << QStringLiteral("%1/%2/%3").arg(c).arg(i % 16).arg(i / 16);
        }
    }
    EXPECT_EQ(hidden, QStringList({"2/11/4", "2/14/4", "4/5/7", "4/6/7", "4/7/7", "4/8/7", "4/9/7",
                                   "4/10/7", "4/11/7", "4/12/7", "4/14/7"}));
    EXPECT_EQ(table.emojiText(4 * 16 + 11, 2), ucs4(0x1F38C));
    EXPECT_EQ(table.emojiText(4 * 16 + 14, 2), ucs4(0x1F38E));
    // Index 125 is column 13 of row 7, the one gap in the hidden run of columns 5 to 14. It is
    // checked by itself because a plain range test would hide it too.
    EXPECT_EQ(table.emojiText(125, 4), ucs4(0xFE4ED));
    EXPECT_TRUE(table.isVisible(125, 4));
}

TEST(EmojiTable, CategoriesOutsideOneToFiveAreEmpty)
{
    const EmojiTable &table = builtTable();
    for (int category : {0, 6, -1}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(table.categorySize(category), 0);
        EXPECT_EQ(table.emojiUrl(0, category), QString());
        EXPECT_EQ(table.emojiText(0, category), QString(QChar(0)));
        EXPECT_EQ(EmojiTable::categoryType(category), -1);
        EXPECT_EQ(table.categoryPage(category), -1);
        EXPECT_EQ(table.sheetX(0, category), -1);
        EXPECT_EQ(table.sheetY(0, category), -1);
        // Visible is the answer for whatever is not a listed hidden cell, so true here does not
        // mean that an emoji exists. Callers need the category's size for that.
        EXPECT_TRUE(table.isVisible(0, category));
    }
    // A negative index is outside the list too, not a read before it.
    EXPECT_EQ(table.emojiText(-1, 2), QString(QChar(0)));
}

TEST(EmojiTable, UrlsNameThePageColumnAndRow)
{
    const EmojiTable &table = builtTable();
    EXPECT_EQ(table.emojiUrl(2, 1), "image://velmora.emoji/0/2/0");
    EXPECT_EQ(table.emojiUrl(117, 4), "image://velmora.emoji/3/5/7");
    // 212 = 13 x 16 + 4, so column 4 of row 13, the last emoji of category 5.
    EXPECT_EQ(table.emojiUrl(212, 5), "image://velmora.emoji/4/4/13");
    // The index is not checked against the category's size.
    EXPECT_EQ(table.emojiUrl(500, 1), "image://velmora.emoji/0/4/31");
}

TEST(EmojiTable, TagsOnlyTheFirstEmoji)
{
    const EmojiTable &table = builtTable();
    const QString grin = ucs4(0x1F600);
    // The second grin must stay plain text, and the tag holds both the image address and the emoji
    // itself.
    const EmojiTable::Tagged tagged = table.tagFirstEmoji("x" + grin + "y" + grin);
    EXPECT_TRUE(tagged.found);
    EXPECT_EQ(QString::fromStdString(tagged.utf8Text),
              "x<emoji='image://velmora.emoji/0/2/0/" + grin + "'/>y" + grin);

    // The sloth is an emoji the table does not hold, so nothing is found. The accented letter
    // checks that text outside ASCII survives the conversion to UTF-8.
    const QString plain = QStringLiteral("no emoji \u00e9 ") + ucs4(0x1F9A5);
    const EmojiTable::Tagged none = table.tagFirstEmoji(plain);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(QString::fromStdString(none.utf8Text), plain);
}

TEST(EmojiTable, RichTextImageSizeFollowsTheDisplayScale)
{
    const EmojiTable &table = builtTable();
    const QString grin = ucs4(0x1F600);
    // Both width and height use %1, so a single arg() call fills the two of them.
    const QString image = "<img style='vertical-align:bottom' src='image://velmora.emoji/0/2/0/"
                          + grin + "' width='%1' height='%1' />";
    struct Case {
        double dpi;
        QString message;
        QString snippet;
    };
    // Sizes grow from 20 in a message and 16 in a snippet by dpi / 96: 144 gives 30 and 24.
    // Message sizes keep their fraction, as 20 x 110 / 96 = 22.9167 shows.
    const Case cases[] = {
        {96, "20", "16"}, {144, "30", "24"}, {120, "25", "20"},
        // Between the steps the snippet's size is whole pixels (16 x 110 / 96 = 18.33,
        // 16 x 100 / 96 = 16.67): the list's styled text takes no other.
        {110, "22.9167", "18"}, {100, "20.8333", "17"}};
    test::KeptDpi dpi;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        dpi.set(c.dpi);
        EXPECT_EQ(table.toRichText("a" + grin), "a" + image.arg(c.message));
        EXPECT_EQ(table.toSnippetRichText("a" + grin), "a" + image.arg(c.snippet));
    }
}

TEST(EmojiTable, RichTextConvertsHiddenEmojiAndKeepsOthers)
{
    const EmojiTable &table = builtTable();
    // This is index 117 of category 4, hidden in the picker. Hiding concerns the picker only: a
    // message that contains the emoji still shows its image.
    EXPECT_TRUE(table.toRichText(ucs4(0xFE4E5)).contains("src='image://velmora.emoji/3/5/7/"));
    // Outside the table: a sloth, a letter, an unpaired surrogate.
    const QString others = ucs4(0x1F9A5) + "b<" + QChar(0xD83D);
    // The "<" comes back unescaped, so text that must not act as markup has to be escaped before
    // this call.
    EXPECT_EQ(table.toRichText(others), others);
}

TEST(EmojiTable, EveryEmojiRoundTripsThroughADocument)
{
    const EmojiTable &table = builtTable();
    const QString text = allEmojiText();
    const QString rich = table.toRichText(text);
    EXPECT_EQ(rich.count(QStringLiteral("<img ")), 833);
    QTextDocument document;
    document.setHtml(rich);
    // The text can come back only because each image's address ends with the emoji it stands for.
    EXPECT_EQ(documentToPlainText(&document), text);
}

TEST(EmojiTable, LookupsRacingTheBuildSeeNothingOrEverything)
{
    // Hold the pool's only thread so the build cannot start before the first checks.
    QThreadPool *pool = QThreadPool::globalInstance();
    // With one thread, the task below blocks whatever is queued after it, including the index
    // build.
    pool->setMaxThreadCount(1);
    QSemaphore hold;
    QSemaphore started;
    pool->start([&] {
        started.release();
        hold.acquire();
    });
    // Wait until the task really occupies the thread before making the table whose build it must
    // hold up.
    started.acquire();

    // A new table, because the shared instance may have been built by an earlier test.
    EmojiTable table;
    const QString text = allEmojiText();
    // Lookups do not wait for the index. Without it a category has size 0, an address is empty and
    // text passes through unchanged.
    EXPECT_FALSE(table.isIndexReady());
    EXPECT_EQ(table.categorySize(1), 0);
    EXPECT_EQ(table.emojiUrl(0, 1), QString());
    EXPECT_EQ(table.toRichText(text), text);
    EXPECT_FALSE(table.tagFirstEmoji(text).found);

    hold.release();
    // Each call sees the index as it was when the call began: empty or whole.
    while (!table.isIndexReady()) {
        // The build may finish between this call and the next, so the image count and the size are
        // each checked alone and never against each other.
        const int images = table.toRichText(text).count(QStringLiteral("<img "));
        ASSERT_TRUE(images == 0 || images == 833) << images;
        const int size = table.categorySize(5);
        ASSERT_TRUE(size == 0 || size == 213) << size;
    }
    // Once the index reports ready, lookups must see all of it, even if the loop above never ran.
    EXPECT_EQ(table.toRichText(text).count(QStringLiteral("<img ")), 833);
    EXPECT_EQ(table.categorySize(4), 127);
    EXPECT_FALSE(table.isVisible(117, 4));
}
