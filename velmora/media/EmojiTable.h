#pragma once
// The process-wide table of the 833 emoji the program offers (EmojiCodePoints.h): where
// each one sits on the sheets, which picker cells are hidden, the image URLs that the
// "velmora.emoji" provider serves, and the conversion of text to rich text with emoji
// images.
//
// Threads: built on the GUI thread, used from the GUI thread. Its two lookup indexes and
// the hidden cells are built once on the global thread pool and published in one step
// (an atomic pointer to a finished, immutable index); until then every lookup sees an
// empty index (no rows, no emoji recognised in text), never a partial one. No failure is
// reported: lookups outside the table give the empty values named below.

#include <QFuture>
#include <QString>

#include <atomic>
#include <string>

namespace velmora {

class EmojiTable {
public:
    struct Tagged {
        bool found = false;
        std::string utf8Text;
    };
    // Where an emoji sits: its category (1..5) and its index within the category.
    struct Position {
        int category = 0;
        int index = 0;
    };

    // Built on first use; lives until exit.
    static EmojiTable *instance();

    // Starts the index build on the global thread pool.
    EmojiTable();
    ~EmojiTable();
    EmojiTable(const EmojiTable &) = delete;
    EmojiTable &operator=(const EmojiTable &) = delete;

    // "image://velmora.emoji/<category - 1>/<index % 16>/<index / 16>"; empty for a
    // category that is not in the index. The index is not checked against the size.
    QString emojiUrl(int index, int category) const;
    // The emoji as text; one U+0000 character outside the table.
    QString emojiText(int index, int category) const;
    // The count; 0 for a category that is not in the index.
    int categorySize(int category) const;
    // category - 1, or -1 for a category that is not in the index.
    int categoryPage(int category) const;
    // index % 16 and index / 16, or -1 for a category that is not in the index.
    int sheetX(int index, int category) const;
    int sheetY(int index, int category) const;
    // The category itself when it is 1..5, else -1.
    static int categoryType(int category);
    // False exactly for the picker cells that are hidden.
    bool isVisible(int index, int category) const;

    // The text that the quoted-text image draws.
    void setReferenceText(const QString &text);
    QString referenceText() const;

    // Finds the code point among the table's emoji (once the index is built).
    bool locate(char32_t codePoint, Position *position) const;
    // The text as UTF-8 with its first emoji replaced by "<emoji='<url>/<emoji>'/>".
    Tagged tagFirstEmoji(const QString &text) const;

    // The text with every emoji replaced by an inline image of 20 (message text) or 16
    // (conversation snippet, rounded to whole pixels) pixels times the display scale.
    // Nothing is escaped: callers HTML-escape the text first.
    QString toRichText(const QString &text) const;
    QString toSnippetRichText(const QString &text) const;

    // Whether the index is published; waitForIndex blocks until it is.
    bool isIndexReady() const;
    void waitForIndex() const;

private:
    struct Index;

    static const Index *buildIndex();
    // The published index, or an empty one before the build has finished. Each public
    // call loads it once, so one call never mixes the two.
    const Index &published() const;
    QString withImages(const QString &text, double pixels) const;

    std::atomic<const Index *> m_index{nullptr};
    QFuture<void> m_build;
    QString m_referenceText;
};

} // namespace velmora
