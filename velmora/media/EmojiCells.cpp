#include "EmojiCells.h"

#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <algorithm>

namespace velmora {

namespace {

// The sheet with cells of side pixels. Qt's PNG reader scales row by row as it decodes
// when asked for a smaller size, so only the small sheet is ever allocated; the cells'
// edges fall on whole pixels (a sheet is 16 cells wide and whole cells high).
QImage readSheet(int page, int side)
{
    QImageReader reader(QStringLiteral(":/emoji/emoji_%1_wrapped.png").arg(page));
    const QSize whole = reader.size();
    if (side < emoji::kCellSize && whole.isValid())
        reader.setScaledSize(QSize(whole.width() / emoji::kCellSize * side, whole.height() / emoji::kCellSize * side));
    return reader.read();
}

} // namespace

EmojiCells::~EmojiCells()
{
    for (Page &page : m_pages)
        page.reading.waitForFinished();
}

void EmojiCells::prepare(int side)
{
    if (m_preparing)
        return;
    m_preparing = true;
    side = std::clamp(side, 1, emoji::kCellSize);
    for (int page = 0; page < emoji::kCategoryCount; ++page) {
        Page &p = m_pages[page];
        if (p.side > 0)
            continue;
        p.readingSide = side;
        p.reading = QtConcurrent::run(QThreadPool::globalInstance(), readSheet, page, side);
    }
}

bool EmojiCells::ready() const
{
    return std::all_of(std::begin(m_pages), std::end(m_pages), [](const Page &p) {
        return p.readingSide > 0 ? p.reading.isFinished() : p.side > 0;
    });
}

EmojiCells::Page &EmojiCells::pageFor(int page, int side)
{
    Page &p = m_pages[page];
    if (p.readingSide > 0) {
        p.cells = p.reading.result();
        p.side = p.readingSide;
        p.reading = {};
        p.readingSide = 0;
    }
    if (p.side < side) {
        p.cells = readSheet(page, side);
        p.side = side;
    }
    return p;
}

QImage EmojiCells::cell(int page, int x, int y, int side)
{
    const Page &p = pageFor(page, std::clamp(side, 1, emoji::kCellSize));
    if (p.cells.isNull())
        return {};
    return p.cells.copy(p.side * x, p.side * y, p.side, p.side);
}

qint64 EmojiCells::keptBytes() const
{
    qint64 bytes = 0;
    for (const Page &p : m_pages) {
        const bool read = p.readingSide > 0 && p.reading.isFinished();
        bytes += read ? p.reading.result().sizeInBytes() : p.cells.sizeInBytes();
    }
    return bytes;
}

} // namespace velmora
