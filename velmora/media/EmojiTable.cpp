/*
 * Maps emoji to their cells on the image sheets and back, and rewrites text so that its emoji
 * become images. The constructor hands buildIndex() to the thread pool, and the finished index is
 * stored in one atomic pointer. Lookups that depend on the index read it through published(), so a
 * call made too early gets the same answer as one for unknown input. The picker queries go from
 * category and index to a cell; text conversion goes the other way, from a code point to a
 * position and then to an image URL.
 */
#include "EmojiTable.h"

#include "CodePoints.h"
#include "EmojiCodePoints.h"
#include "app/EnvironmentService.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <cmath>
#include <map>

namespace velmora {

namespace {

const QString kUrlPrefix = QStringLiteral("image://velmora.emoji/");

// Picker cells left out of the picker, as "<category>/<x>/<y>": two celebration emoji and
// every national flag but China's.
const char *const kHiddenCells[] = {"2/11/4", "2/14/4", "4/5/7",  "4/6/7",  "4/7/7", "4/8/7",
                                    "4/9/7",  "4/10/7", "4/11/7", "4/12/7", "4/14/7"};

constexpr double kMessageEmojiPixels = 20.0;
constexpr double kSnippetEmojiPixels = 16.0;

// The provider URL of a cell: the sheet page, then the column and row.
QString cellUrl(int category, int index)
{
    return kUrlPrefix
        + QStringLiteral("%1/%2/%3")
              .arg(category - 1)
              .arg(index % emoji::kSheetColumns)
              .arg(index / emoji::kSheetColumns);
}

// Unlike cellUrl(), this keeps the category counted from 1, to match kHiddenCells: category 2 with
// index 75 gives "2/11/4", a hidden cell.
QString cellKey(int category, int index)
{
    return QStringLiteral("%1/%2/%3")
        .arg(category)
        .arg(index % emoji::kSheetColumns)
        .arg(index / emoji::kSheetColumns);
}

} // namespace

struct EmojiTable::Index {
    struct Category {
        // Points into emoji::kCodePoints, so the list is neither copied nor owned here.
        const char32_t *first;
        int count;
    };
    std::map<int, Category> categories;
    // The ordering matters: withImages() takes the first key as the least code point.
    std::map<int, Position> codePoints;
    QSet<QString> hiddenCells;
};

EmojiTable *EmojiTable::instance()
{
    static EmojiTable table;
    return &table;
}

EmojiTable::EmojiTable()
{
    // The job writes to this object, so the destructor has to wait for it.
    m_build = QtConcurrent::run(QThreadPool::globalInstance(), [this] {
        // The release store pairs with the acquire loads, so a thread that sees the pointer also
        // sees the index behind it completely filled.
        m_index.store(buildIndex(), std::memory_order_release);
    });
}

EmojiTable::~EmojiTable()
{
    // The wait comes first: a build still running would otherwise store its index into a destroyed
    // object, and nobody would delete it.
    m_build.waitForFinished();
    delete m_index.load(std::memory_order_acquire);
}

const EmojiTable::Index *EmojiTable::buildIndex()
{
    auto *index = new Index;
    for (int c = 1; c <= emoji::kCategoryCount; ++c) {
        // Categories count from 1, the array from 0.
        const emoji::CategoryRange range = emoji::kCategories[c - 1];
        index->categories[c] = {emoji::kCodePoints + range.first, range.count};
    }
    for (const auto &[category, entry] : index->categories) {
        // A code point listed twice would keep its last position, since the later assignment
        // overwrites the earlier one.
        for (int i = 0; i < entry.count; ++i)
            index->codePoints[int(entry.first[i])] = {category, i};
    }
    for (const char *key : kHiddenCells)
        index->hiddenCells.insert(QString::fromLatin1(key));
    return index;
}

const EmojiTable::Index &EmojiTable::published() const
{
    static const Index empty;
    const Index *index = m_index.load(std::memory_order_acquire);
    return index ? *index : empty;
}

bool EmojiTable::isIndexReady() const
{
    return m_index.load(std::memory_order_acquire) != nullptr;
}

void EmojiTable::waitForIndex() const
{
    // Waits on a copy because waitForFinished() is not const; both copies share the state of the
    // same job.
    QFuture<void> build = m_build;
    build.waitForFinished();
}

QString EmojiTable::emojiUrl(int index, int category) const
{
    return published().categories.count(category) ? cellUrl(category, index) : QString();
}

QString EmojiTable::emojiText(int index, int category) const
{
    const Index &table = published();
    const auto it = table.categories.find(category);
    // A negative index would read before the list: it is out of range like a large one.
    if (it == table.categories.end() || index < 0 || index >= it->second.count)
        return QString(QChar(0));
    // A code point above U+FFFF becomes a surrogate pair, so the returned text can be two QChars
    // long.
    const char32_t codePoint = it->second.first[index];
    return QString::fromUcs4(&codePoint, 1);
}

int EmojiTable::categorySize(int category) const
{
    const Index &table = published();
    const auto it = table.categories.find(category);
    return it == table.categories.end() ? 0 : it->second.count;
}

int EmojiTable::categoryPage(int category) const
{
    return published().categories.count(category) ? category - 1 : -1;
}

int EmojiTable::sheetX(int index, int category) const
{
    return published().categories.count(category) ? index % emoji::kSheetColumns : -1;
}

int EmojiTable::sheetY(int index, int category) const
{
    return published().categories.count(category) ? index / emoji::kSheetColumns : -1;
}

int EmojiTable::categoryType(int category)
{
    // Checked against the constant, not the index, so the answer does not depend on whether the
    // build has finished.
    return category >= 1 && category <= emoji::kCategoryCount ? category : -1;
}

bool EmojiTable::isVisible(int index, int category) const
{
    // The set is empty until the index is published, so before that even the hidden cells count as
    // visible.
    return !published().hiddenCells.contains(cellKey(category, index));
}

void EmojiTable::setReferenceText(const QString &text)
{
    m_referenceText = text;
}

QString EmojiTable::referenceText() const
{
    return m_referenceText;
}

bool EmojiTable::locate(char32_t codePoint, Position *position) const
{
    const Index &table = published();
    // A miss leaves *position untouched.
    const auto it = table.codePoints.find(int(codePoint));
    if (it == table.codePoints.end())
        return false;
    *position = it->second;
    return true;
}

EmojiTable::Tagged EmojiTable::tagFirstEmoji(const QString &text) const
{
    Tagged tagged;
    QString out;
    // The 48 extra units make room for the tag around one emoji; the string still grows if that is
    // too little.
    out.reserve(text.size() + 48);
    for (int pos = 0, units = 0; pos < text.size(); pos += units) {
        const char32_t codePoint = codePointAt(text, pos, &units);
        Position at;
        // Once an emoji is found the lookup is skipped, and later ones are copied as plain text.
        if (!tagged.found && locate(codePoint, &at)) {
            tagged.found = true;
            out += QStringLiteral("<emoji='%1/%2'/>")
                       .arg(cellUrl(at.category, at.index), text.mid(pos, units));
            continue;
        }
        out += text.midRef(pos, units);
    }
    tagged.utf8Text = out.toStdString();
    return tagged;
}

QString EmojiTable::withImages(const QString &text, double pixels) const
{
    const Index &table = published();
    // This also keeps begin() below from being dereferenced on an empty map.
    if (table.codePoints.empty())
        return text;
    // No emoji lies below the table's first code point: the runs of such characters (most
    // of a text) are copied as they are.
    const int least = table.codePoints.begin()->first;
    // A surrogate is not plain, whatever its value: half a pair says nothing about the code point
    // that the pair encodes.
    const auto plainAt = [&](int pos) { return text.at(pos).unicode() < least && !text.at(pos).isSurrogate(); };
    int firstOther = 0;
    while (firstOther < text.size() && plainAt(firstOther))
        ++firstOther;
    if (firstOther == text.size())
        return text;
    // Written only for a text that may hold an emoji: most hold none.
    const QString size = QString::number(pixels);
    QString out;
    out.reserve(text.size());
    // A pass takes either a whole plain run or one code point, and units tells the step how far to
    // move: a run of 5 characters advances pos by 5.
    for (int pos = 0, units = 0; pos < text.size(); pos += units) {
        int plain = pos;
        while (plain < text.size() && plainAt(plain))
            ++plain;
        if (plain > pos) {
            out += text.midRef(pos, plain - pos);
            units = plain - pos;
            continue;
        }
        const char32_t codePoint = codePointAt(text, pos, &units);
        const auto it = table.codePoints.find(int(codePoint));
        if (it == table.codePoints.end()) {
            out += text.midRef(pos, units);
            continue;
        }
        const Position at = it->second;
        // The size fills both places marked %3, so the image stays square.
        out += QStringLiteral("<img style='vertical-align:bottom' src='%1/%2' width='%3' "
                              "height='%3' />")
                   .arg(cellUrl(at.category, at.index), text.mid(pos, units), size);
    }
    return out;
}

QString EmojiTable::toRichText(const QString &text) const
{
    // The size is not rounded here: a scale of 1.25 gives 25, and one of 100/96 gives 20.8333.
    return withImages(text, kMessageEmojiPixels * EnvironmentService::instance()->dpiScaling());
}

QString EmojiTable::toSnippetRichText(const QString &text) const
{
    // The list draws its snippets as styled text, which reads an image's size as a whole
    // number only: "16.6667" (16 pixels at 100 dpi) would leave the image at its full
    // size, taller than the line, pushing the text down and over the row below.
    return withImages(text, std::round(kSnippetEmojiPixels * EnvironmentService::instance()->dpiScaling()));
}

} // namespace velmora
