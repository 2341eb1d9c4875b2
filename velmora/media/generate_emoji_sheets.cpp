// Build-time tool: draws the five emoji sheets "emoji_<page>_wrapped.png" from a colour
// emoji font, one 128 x 128 cell per code point of EmojiCodePoints.h in table order.
//   generate_emoji_sheets <font file> <output directory>
// The private-use national flags have no glyph of their own: each is drawn from the
// regional-indicator pair it stands for. Fails (exit 1) when the font lacks a code point
// or a cell comes out without colour, so a sheet never silently misses an emoji.

#include "EmojiCodePoints.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <cstdio>

namespace {

using namespace velmora::emoji;

// The glyphs are 136 x 128 at their native 109 px; this keeps them inside the cell.
constexpr int kGlyphPixels = 100;

struct PrivateFlag {
    char32_t codePoint;
    char region[3];
};
constexpr PrivateFlag kPrivateFlags[] = {
    {0xFE4E5, "JP"}, {0xFE4E6, "US"}, {0xFE4E7, "FR"}, {0xFE4E8, "DE"}, {0xFE4E9, "IT"},
    {0xFE4EA, "GB"}, {0xFE4EB, "ES"}, {0xFE4EC, "RU"}, {0xFE4ED, "CN"}, {0xFE4EE, "KR"}};

// The regional-indicator pair of a private-use flag, or empty text.
QString flagText(char32_t codePoint)
{
    for (const PrivateFlag &flag : kPrivateFlags) {
        if (flag.codePoint != codePoint)
            continue;
        const char32_t pair[2] = {U'\U0001F1E6' + char32_t(flag.region[0] - 'A'),
                                  U'\U0001F1E6' + char32_t(flag.region[1] - 'A')};
        return QString::fromUcs4(pair, 2);
    }
    return {};
}

bool hasColour(const QImage &cell)
{
    for (int y = 0; y < cell.height(); ++y) {
        for (int x = 0; x < cell.width(); ++x) {
            const QColor c = cell.pixelColor(x, y);
            if (c.alpha() > 0 && (c.red() != c.green() || c.green() != c.blue()))
                return true;
        }
    }
    return false;
}

bool drawSheet(int page, const QFont &font, const QRawFont &raw, const QString &outDir)
{
    const CategoryRange range = kCategories[page];
    const int rows = (range.count + kSheetColumns - 1) / kSheetColumns;
    QImage sheet(kSheetColumns * kCellSize, rows * kCellSize, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.setFont(font);
    for (int i = 0; i < range.count; ++i) {
        const char32_t codePoint = kCodePoints[range.first + i];
        QString text = flagText(codePoint);
        if (text.isEmpty()) {
            if (!raw.supportsCharacter(uint(codePoint))) {
                std::fprintf(stderr, "no glyph for U+%X\n", unsigned(codePoint));
                return false;
            }
            text = QString::fromUcs4(&codePoint, 1);
        }
        const QRect cell((i % kSheetColumns) * kCellSize, (i / kSheetColumns) * kCellSize,
                         kCellSize, kCellSize);
        painter.drawText(cell, Qt::AlignCenter, text);
        if (!hasColour(sheet.copy(cell))) {
            std::fprintf(stderr, "U+%X drew no colour\n", unsigned(codePoint));
            return false;
        }
    }
    painter.end();
    const QString path = QDir(outDir).filePath(QStringLiteral("emoji_%1_wrapped.png").arg(page));
    if (!sheet.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <font file> <output directory>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString fontFile = QString::fromLocal8Bit(argv[1]);
    const QStringList families =
        QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(fontFile));
    if (families.isEmpty()) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    QFont font(families.first());
    font.setPixelSize(kGlyphPixels);
    // Only the emoji font may draw: a fallback glyph would hide a missing emoji.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont raw = QRawFont::fromFont(font);

    const QString outDir = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    for (int page = 0; page < kCategoryCount; ++page) {
        if (!drawSheet(page, font, raw, outDir))
            return 1;
    }
    return 0;
}
