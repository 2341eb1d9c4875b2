#pragma once
// The cells of the five emoji sheets, kept at the side they are drawn at rather than the
// sheets' own 128 pixels: the screens draw emoji at 24 pixels (times the screens' scale),
// and five whole sheets would hold some 55 MiB for the life of the program. Each sheet is
// read from its resource scaled down as it is decoded, so the whole sheet is never held
// either; a page is read again, larger, only when a cell is asked for larger than it holds.
//
// Threads: owned and called on one thread (the image provider's, the GUI thread);
// prepare() reads the pages on the global thread pool, and a cell asked for meanwhile waits
// for its page. Failure: a sheet that cannot be read gives null cells.

#include "EmojiCodePoints.h"

#include <QFuture>
#include <QImage>

namespace velmora {

class EmojiCells {
public:
    EmojiCells() = default;
    // Waits for the pages still being read.
    ~EmojiCells();
    EmojiCells(const EmojiCells &) = delete;
    EmojiCells &operator=(const EmojiCells &) = delete;

    // Starts reading every page not read yet, with cells of side pixels, on the global
    // thread pool, and returns at once. Later calls do nothing.
    void prepare(int side);
    // Whether every page is read, by prepare() or by cell().
    bool ready() const;

    // The cell at column x, row y of the page (0..4), at least side pixels square (up to
    // the sheet's 128) and as large as its page holds; null for an unreadable sheet.
    QImage cell(int page, int x, int y, int side);
    // The bytes the pages read hold now.
    qint64 keptBytes() const;

private:
    struct Page {
        QImage cells;
        int side = 0; // the side of the cells held, or tried when the sheet was unreadable
        QFuture<QImage> reading;
        int readingSide = 0;
    };
    // Takes over a page prepare() read; then reads it on this thread if it holds smaller cells.
    Page &pageFor(int page, int side);

    Page m_pages[emoji::kCategoryCount];
    bool m_preparing = false;
};

} // namespace velmora
