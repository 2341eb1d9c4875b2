#include "EmojiManageProvider.h"

#include "CodePoints.h"
#include "EmojiCodePoints.h"
#include "EmojiTable.h"
#include "FileCardRegistry.h"
#include "RichText.h"
#include "TextFormat.h"
#include "app/EnvironmentService.h"
#include "util/base/PersonalPath.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

// Resources are registered by name, outside any namespace.
static void registerSheetResources()
{
    Q_INIT_RESOURCE(emoji_sheets);
}

namespace velmora {

namespace {

constexpr int kDefaultSide = 24;
constexpr int kQuoteLineHeight = 24;
constexpr int kQuoteEmojiSide = 24;
// A mention chip's text at most: room for the 32 characters a name has at the composer's
// limit, of the widest (40 ideographs at 14 pixels), and never more characters than fill it.
constexpr int kChipMaxWidth = 560;
constexpr int kChipMaxChars = 80;

// The fonts the drawn pages name; the system substitutes its own where they are missing.
QString chipFontFamily()
{
    return QString::fromUtf8("\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91");
}

QString cardFontFamily()
{
    return QString::fromUtf8("\xe5\xae\x8b\xe4\xbd\x93");
}

QFont pixelFont(const QString &family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

// Device pixels per screen pixel of the screens, for the images asked for without a size:
// rich text lays those out at the size its markup gives, or at their size in screen pixels,
// and the screen draws them that much larger.
qreal screenPixelRatio()
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

// The side in device pixels of the emoji the screens draw: the picker's 24 pixels at the
// display scale, or rich text's at the screens' device pixel ratio, the larger.
int drawnSide()
{
    const double scale = std::max(1.0, EnvironmentService::instance()->dpiScaling());
    return int(std::ceil(kDefaultSide * scale * screenPixelRatio()));
}

// The UTF-8 percent-decoded text after the last "/" of the id.
QString lastPartDecoded(const QString &id)
{
    return QUrl::fromPercentEncoding(id.mid(id.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
}

// Draws text a character at a time from left to right, wrapping to the next 24-pixel
// line, which starts again at the indent.
struct WrappingPen {
    QPainter &painter;
    QFontMetrics metrics;
    int indent;
    int maxWidth;
    int x;
    int y;

    void newLineIfBeyond(int width)
    {
        if (x + width <= maxWidth)
            return;
        x = indent;
        y += kQuoteLineHeight;
    }

    void drawChar(const QString &ch)
    {
        if (ch.isEmpty())
            return;
        const int width = metrics.horizontalAdvance(ch);
        newLineIfBeyond(width);
        painter.drawText(QRect(QPoint(x, y), QPoint(x + width - 1, y + kQuoteLineHeight - 1)),
                         Qt::AlignBottom, ch);
        x += width;
    }

    void drawEmoji(const QImage &cell)
    {
        newLineIfBeyond(kQuoteEmojiSide);
        painter.drawImage(QRect(x, y, kQuoteEmojiSide, kQuoteEmojiSide), cell);
        x += kQuoteEmojiSide;
    }
};

// Shortens a file name that is too wide by putting "..." after its first five
// characters in place of ever more characters.
QString elideName(const QString &name, const QFontMetrics &metrics, double limit)
{
    QString shown = name;
    for (int i = 0; metrics.horizontalAdvance(shown) > limit; ++i) {
        // Once all after the fifth character is gone, nothing more can be taken.
        if (i > shown.size())
            break;
        shown.replace(5, i, QStringLiteral("..."));
    }
    return shown;
}

} // namespace

EmojiManageProvider::EmojiManageProvider(EmojiTable *table)
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
    , m_table(table ? table : EmojiTable::instance())
{
    registerSheetResources();
}

void EmojiManageProvider::prepareSheets()
{
    m_cells.prepare(drawnSide());
}

bool EmojiManageProvider::sheetsReady() const
{
    return m_cells.ready();
}

qint64 EmojiManageProvider::keptBytes() const
{
    return m_cells.keptBytes();
}

QPixmap EmojiManageProvider::requestPixmap(const QString &id, QSize *size,
                                           const QSize &requestedSize)
{
    if (size)
        *size = QSize(emoji::kCellSize, emoji::kCellSize);
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : kDefaultSide,
                       requestedSize.height() > 0 ? requestedSize.height() : kDefaultSide);
    const QStringList parts = id.split(QLatin1Char('/'));
    const int page = parts.value(0).toInt();
    // Every page reads at least its page, column and row.
    if (parts.size() < 3) {
        qCDebug(sensitiveCategory) << "too short emoji image id" << id;
        return {};
    }
    if (page >= 0 && page < emoji::kCategoryCount) {
        // An image item asks for its size in device pixels already; rich text asks for none.
        const qreal ratio = requestedSize.width() > 0 && requestedSize.height() > 0 ? 1.0 : screenPixelRatio();
        const QSize drawn = target * ratio;
        QPixmap cell = QPixmap::fromImage(sheetCell(page, parts[1].toInt(), parts[2].toInt(), std::max(drawn.width(), drawn.height()))
                                              .scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        cell.setDevicePixelRatio(ratio);
        return cell;
    }
    switch (page) {
    case 5:
        return mentionPixmap(id);
    case 6:
        return quotePixmap(parts);
    case 7:
        return fileCardPixmap(id);
    default:
        qCDebug(sensitiveCategory) << "unknow pixmap transformation format";
        return {};
    }
}

// Start-up shows no sheet: each is read by prepareSheets() once the program is up, or
// else when a cell of it is first asked for.
QImage EmojiManageProvider::sheetCell(int page, int x, int y, int side) const
{
    return m_cells.cell(page, x, y, side);
}

QPixmap EmojiManageProvider::mentionPixmap(const QString &id) const
{
    QString text = mentionChipText(id);
    qCDebug(sensitiveCategory) << "mention chip" << text;
    if (text.isEmpty())
        return {};

    const double scale = EnvironmentService::instance()->dpiScaling();
    const QFont font = pixelFont(chipFontFamily(), int(14 * scale));
    const QFontMetrics metrics(font);
    // A name from outside may be of any length: the chip never grows past a line of the
    // composer, and measures only the start of such a name.
    if (text.size() > kChipMaxChars)
        text = text.left(text.at(kChipMaxChars - 1).isHighSurrogate() ? kChipMaxChars - 1 : kChipMaxChars)
               + QChar(0x2026);
    text = metrics.elidedText(text, Qt::ElideRight, int(kChipMaxWidth * scale));
    const int textWidth = metrics.boundingRect(text).width();
    const QRect chip(0, 0, int(8 * scale + textWidth), mentionChipHeight());
    // Drawn in device pixels; the composer lays the chip out by its height in screen pixels.
    const qreal ratio = screenPixelRatio();
    QImage image(QSize(qRound(chip.width() * ratio), qRound(chip.height() * ratio)), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(255, 255, 255, 0));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(chip, Qt::AlignBottom, text);
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap EmojiManageProvider::quotePixmap(const QStringList &parts) const
{
    if (parts.size() < 5) {
        qCDebug(sensitiveCategory) << "too short quote image id" << parts.join(QLatin1Char('/'));
        return {};
    }
    const bool withPrefix = parts[1].toInt() == 1;
    const QString prefix = parts[3];
    const QString reference = m_table->referenceText();
    if (reference.isEmpty() || prefix.isEmpty())
        return {};

    QString plain;
    int emojiCount = 0;
    for (int pos = 0, units = 0; pos < reference.size(); pos += units) {
        EmojiTable::Position at;
        if (m_table->locate(codePointAt(reference, pos, &units), &at))
            ++emojiCount;
        else
            plain += reference.midRef(pos, units);
    }

    const QFont font = pixelFont(chipFontFamily(), 14);
    const QFontMetrics metrics(font);
    const int maxWidth = parts[4].toInt() - 20;
    const int prefixWidth = withPrefix ? metrics.horizontalAdvance(prefix) : 0;
    const int available = maxWidth - prefixWidth;
    const int total = metrics.horizontalAdvance(plain) + kQuoteEmojiSide * emojiCount;
    // No room for a single character, or nothing to draw: no image.
    if (available <= 0)
        return {};
    const int lines = total / available + (withPrefix ? 1 : 0) + (total % available > 0 ? 1 : 0);
    if (lines == 0)
        return {};

    QImage image(QSize(maxWidth, kQuoteLineHeight * lines), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(font);
    WrappingPen pen{painter, metrics, prefixWidth, maxWidth, 0, 0};
    if (withPrefix) {
        painter.drawText(QRect(QPoint(0, 0), QPoint(prefixWidth - 1, kQuoteLineHeight - 1)),
                         Qt::AlignBottom, prefix);
        pen.x = prefixWidth;
        pen.y = kQuoteLineHeight;
    }
    for (int pos = 0, units = 0; pos < reference.size(); pos += units) {
        EmojiTable::Position at;
        if (m_table->locate(codePointAt(reference, pos, &units), &at))
            pen.drawEmoji(sheetCell(at.category - 1, at.index % emoji::kSheetColumns,
                                    at.index / emoji::kSheetColumns, kQuoteEmojiSide));
        else
            pen.drawChar(reference.mid(pos, units));
    }
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap EmojiManageProvider::fileCardPixmap(const QString &id) const
{
    const QString path = QUrl::fromPercentEncoding(id.mid(6).toUtf8());
    const QString name = lastPartDecoded(id);
    if (name.isEmpty())
        return {};
    // Only files the user put into the input box are looked at.
    if (!FileCardRegistry::instance()->contains(path)) {
        qCDebug(sensitiveCategory) << "file card for an unregistered path" << path;
        return {};
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        logWithPersonalPath(QtWarningMsg, "file :", PersonalPath(path), "not exist");
        return {};
    }

    const double scale = EnvironmentService::instance()->dpiScaling();
    QImage image(int(250 * scale), int(50 * scale), QImage::Format_ARGB32);
    image.fill(Qt::white);
    const int width = image.width();
    const int half = image.height() / 2;
    QPainter painter(&image);
    painter.setPen(QColor(224, 224, 224, 255));
    painter.drawRect(QRectF(0, 0, width - scale, image.height() - scale));

    const int iconSide = int(40 * scale);
    painter.drawPixmap(QRect(int(5 * scale), int(5 * scale), iconSide, iconSide),
                       QFileIconProvider().icon(info).pixmap(iconSide, iconSide));

    const QFont font = pixelFont(cardFontFamily(), int(14 * scale));
    const QFontMetrics metrics(font);
    const int textLeft = int(55 * scale);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(textLeft, 0), QPoint(width - 1, half - 1)), Qt::AlignBottom,
                     elideName(name, metrics, width - 55 * scale));
    painter.drawText(QRect(QPoint(textLeft, half), QPoint(width - 1, half - 1 + half)),
                     Qt::AlignTop, formatFileSize(QFile(path).size()));
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace velmora
