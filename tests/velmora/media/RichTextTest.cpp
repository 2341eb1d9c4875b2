/*
 * Checks the way from message text to the document a screen shows, and back to the same text.
 * Mentions and emoji become images whose names carry the original text, and reading the document
 * takes it out of those names again. The tests build documents by hand with a cursor or run the
 * whole conversion through a helper, then compare the text and count the images.
 */
#include "QtPrinters.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// U+1F600 is index 2 of category 1, hence the 0/2/0 in the image names below.
const QString kGrin = QString::fromUcs4(U"\U0001F600", 1);

// A mention in a message is "@", the name, U+0006, the id in brackets and U+0005. The control
// characters mark where the name and the token end, so a name may itself contain spaces, brackets
// or quotes.
QString token(const QString &name, int id)
{
    return "@" + name + QChar(6) + "(" + QString::number(id) + ")" + QChar(5);
}

QString emojiImageName(const QString &emojiText)
{
    return "image://velmora.emoji/0/2/0/" + emojiText;
}

// The document the screens would show for the message text.
QString roundTrip(const QString &text, QTextDocument *document)
{
    // Without the index, emoji would stay plain characters: the text would still round trip, but
    // the image counts would be wrong.
    EmojiTable::instance()->waitForIndex();
    // The order matters. Escaping comes first, so that markup typed by a user stays text; done
    // later, it would also escape the image tags that the other two steps add.
    document->setHtml(EmojiTable::instance()->toRichText(mentionsToRichText(text.toHtmlEscaped())));
    return documentToPlainText(document);
}

int imageCount(const QTextDocument &document)
{
    int images = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // Each image takes one character in the document, and neighbours with the same format
            // share a fragment. The fragment's length is therefore the number of images, where
            // counting fragments would give 1 for three equal emoji.
            if (it.fragment().charFormat().isImageFormat())
                images += it.fragment().length();
        }
    }
    return images;
}

} // namespace

TEST(DocumentToPlainText, GivesTextEmojiAndParagraphsWithoutTrailingNewline)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText("text ");
    QTextImageFormat emoji;
    emoji.setName(emojiImageName(kGrin));
    cursor.insertImage(emoji);
    cursor.insertBlock();
    cursor.insertText("second");
    // Positions: "text " is 0 to 4, the image 5, the paragraph break 6, "second" 7 to 12. The
    // image is one position although its text is two UTF-16 units.
    EXPECT_EQ(documentToPlainText(&document), "text " + kGrin + "\nsecond");
    // A range inside the first paragraph, one across the paragraphs, one to the end.
    EXPECT_EQ(documentToPlainText(&document, 1, 3), "ex");
    // The end is exclusive: 1 to 9 takes positions 1 to 8 and so stops after "se".
    EXPECT_EQ(documentToPlainText(&document, 1, 9), "ext " + kGrin + "\nse");
    EXPECT_EQ(documentToPlainText(&document, 5), kGrin + "\nsecond");
}

TEST(DocumentToPlainText, EmptyOrMissingDocumentGivesEmptyText)
{
    QTextDocument document;
    EXPECT_EQ(documentToPlainText(&document), QString());
    EXPECT_EQ(documentToPlainText(nullptr), QString());
}

TEST(DocumentToPlainText, AdjacentIdenticalEmojiAllComeBack)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextImageFormat emoji;
    emoji.setName(emojiImageName(kGrin));
    for (int i = 0; i < 3; ++i)
        cursor.insertImage(emoji);
    EXPECT_EQ(documentToPlainText(&document), kGrin + kGrin + kGrin);
    // The three images share one fragment, so the range has to cut inside it and give back one
    // emoji, not three.
    EXPECT_EQ(documentToPlainText(&document, 1, 2), kGrin);
}

TEST(DocumentToPlainText, FileCardsContributeNothing)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText("see ");
    QTextImageFormat card;
    card.setName("image://velmora.emoji/7/0/0//tmp/report.pdf");
    cursor.insertImage(card);
    cursor.insertText(" here");
    // The card's address ends in a file path, which must not leak into the text. The two spaces
    // are those on either side of the card.
    EXPECT_EQ(documentToPlainText(&document), "see  here");
}

TEST(MentionsToRichText, MakesOneChipPerTokenOccurrence)
{
    const QString bob = token("Bob", 42);
    // The whole token, id and control characters included, is percent-encoded in the address, so
    // it can be restored exactly: %40 is "@", %06 and %05 are the two marks, %28 and %29 the
    // brackets.
    EXPECT_EQ(mentionsToRichText("hi " + bob),
              "hi <img style='vertical-align:bottom' src='image://velmora.emoji/5/1/0/%40Bob%06%2842%29%05'"
              " height='20' />");

    QTextDocument document;
    const QString text = bob + " and " + bob + " and " + token("Ann", 7) + kGrin;
    EXPECT_EQ(roundTrip(text, &document), text);
    // Three chips and one emoji. The repeated mention of Bob gets a chip for each occurrence.
    EXPECT_EQ(imageCount(document), 4);
    // Without the id part it is no token.
    EXPECT_EQ(mentionsToRichText("@all members"), "@all members");
}

TEST(MentionsToRichText, NamesWithQuotesAndMarkupRoundTripWithoutAddingMarkup)
{
    struct Case {
        const char *label;
        QString name;
    };
    // Each name holds characters that mean something in HTML, in an attribute or in an address.
    // One decoding too many would turn "%41" into "A" or "&amp;" into "&", and the round trip
    // would differ.
    const Case cases[] = {
        {"apostrophe and angle", "O'Brien <b>x</b>"},
        {"attribute break-out", "x' onerror='alert(1)' a='"},
        {"ampersand and quotes", "A&B \"C\""},
        {"slash", "dev/ops"},
        {"percent escape", "%41 100%"},
        {"character reference", "R&amp;D &lt;b&gt;"},
        {"address parts", "a#b?c=1"},
        {"emoji", QStringLiteral("Ann ") + kGrin},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString text = "hi " + token(c.name, 9) + " bye";
        QTextDocument document;
        EXPECT_EQ(roundTrip(text, &document), text);
        // One image also for the name with an emoji: it stays part of the chip and gets no image
        // of its own.
        EXPECT_EQ(imageCount(document), 1);
        // One paragraph whose only formatting is the chip: no bold, no second image.
        EXPECT_EQ(document.blockCount(), 1);
        for (auto it = document.begin().begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().font().bold());
        // What the chip shows, from the name the document keeps.
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && format.toImageFormat().name().contains("/5/1/0/")) {
                EXPECT_EQ(mentionChipText(format.toImageFormat().name().mid(22)), "@" + c.name + " ");
            }
        }
    }
}
