#pragma once
// The image provider "velmora.emoji": answers "image://velmora.emoji/<page>/<x>/<y>..."
// with a cell of one of the five emoji sheets (pages 0..4), or with an image drawn on
// demand: a mention chip (5), a quoted-text preview of the table's reference text (6)
// and a file card (7) for a file the user put into the input box (FileCardRegistry).
//
// Threads: created and called on the GUI thread (pixmap provider); prepareSheets() decodes
// the sheets on the global thread pool, and a request waits for its sheet. Failure: no error
// reaches QML other than a null pixmap, given for an unknown page, an id with too few
// parts, empty text, an unusable width, and an unregistered or missing file.

#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QQuickImageProvider>

namespace velmora {

class EmojiTable;

class EmojiManageProvider : public QQuickImageProvider {
public:
    // Each sheet is loaded from ":/emoji/emoji_<page>_wrapped.png" when a cell of it is
    // first asked for, unless prepareSheets() has decoded it already; a sheet that cannot
    // be loaded stays null, and so do its cells.
    explicit EmojiManageProvider(EmojiTable *table = nullptr);
    // Waits for the sheets still being decoded.
    ~EmojiManageProvider() override;

    // Starts decoding every sheet not loaded yet on the global thread pool and returns at
    // once: a decode takes up to a second on a busy machine, which a request made on the
    // GUI thread would otherwise spend there. Later calls do nothing.
    void prepareSheets();
    // Whether every sheet is decoded, by prepareSheets() or by requests.
    bool sheetsReady() const;

    // *size is always 128 x 128; a requested width or height that is not positive is 24.
    // Rich text asks without a size: a sheet cell and a mention chip are then drawn with
    // the screens' device pixel ratio (the pixmap carries it), so a scaled screen shows
    // them sharp at the same size in screen pixels.
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    QPixmap sheetCell(int page, int x, int y) const;
    QPixmap mentionPixmap(const QString &id) const;
    QPixmap quotePixmap(const QStringList &parts) const;
    QPixmap fileCardPixmap(const QString &id) const;

    EmojiTable *m_table;
    mutable QImage m_sheets[5];
    mutable bool m_sheetTried[5] = {};
    bool m_preparing = false;
    mutable QFuture<QImage> m_decoding[5];
};

} // namespace velmora
