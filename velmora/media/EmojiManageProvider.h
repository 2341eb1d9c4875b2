#pragma once
// The image provider "velmora.emoji": answers "image://velmora.emoji/<page>/<x>/<y>..."
// with a cell of one of the five emoji sheets (pages 0..4), or with an image drawn on
// demand: a mention chip (5: "@" and the name as written, its text elided at a bounded
// width; RichText.h gives the id's form), a quoted-text preview of the table's reference
// text (6) and a file card (7) for a file the user put into the input box (FileCardRegistry).
//
// Threads: created and called on the GUI thread (pixmap provider); prepareSheets() reads
// the sheets' cells on the global thread pool, and a request waits for its sheet. Failure: no error
// reaches QML other than a null pixmap, given for an unknown page, an id with too few
// parts, empty text, an unusable width, and an unregistered or missing file.

#include "EmojiCells.h"

#include <QImage>
#include <QPixmap>
#include <QQuickImageProvider>

namespace velmora {

class EmojiTable;

class EmojiManageProvider : public QQuickImageProvider {
public:
    // Each sheet is read from ":/emoji/emoji_<page>_wrapped.png" when a cell of it is
    // first asked for, unless prepareSheets() has read it already, and only its cells are
    // kept, at the largest size asked for (EmojiCells); a sheet that cannot be loaded gives
    // null cells.
    explicit EmojiManageProvider(EmojiTable *table = nullptr);

    // Starts reading every sheet not read yet on the global thread pool, its cells at the
    // side the screens draw emoji (24 pixels at the screens' scale), and returns at once: a
    // sheet takes up to a second on a busy machine, which a request made on the GUI thread
    // would otherwise spend there. Later calls do nothing.
    void prepareSheets();
    // Whether every sheet is read, by prepareSheets() or by requests.
    bool sheetsReady() const;
    // The bytes the sheets' cells hold now.
    qint64 keptBytes() const;

    // *size is always 128 x 128; a requested width or height that is not positive is 24.
    // Rich text asks without a size: a sheet cell and a mention chip are then drawn with
    // the screens' device pixel ratio (the pixmap carries it), so a scaled screen shows
    // them sharp at the same size in screen pixels.
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    // The cell at least side pixels square, as large as its sheet holds it.
    QImage sheetCell(int page, int x, int y, int side) const;
    QPixmap mentionPixmap(const QString &id) const;
    QPixmap quotePixmap(const QStringList &parts) const;
    QPixmap fileCardPixmap(const QString &id) const;

    EmojiTable *m_table;
    mutable EmojiCells m_cells;
};

} // namespace velmora
