/*
 * Decodes an image file, paints it through an elliptical clip onto a transparent canvas of at most
 * 100 by 100 pixels and saves the result as PNG.
 */
#include "RoundAvatar.h"

#include <QDebug>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

namespace {

constexpr int kAvatarSide = 100;

} // namespace

bool roundAvatar(const QString &inPath, const QString &outPath)
{
    qDebug() << "Processing avatar";
    QImageReader reader(inPath);
    // The image is fully decoded before anything is written, so inPath and outPath may name the
    // same file.
    const QImage input = reader.read();
    if (input.isNull()) {
        qWarning() << "Fail to read avatar" << inPath;
        return false;
    }

    // A 300x150 image is stretched to 100x100, while an 80x60 one keeps its size.
    const bool large = input.width() > kAvatarSide || input.height() > kAvatarSide;
    const QSize size = large ? QSize(kAvatarSide, kAvatarSide) : input.size();
    QImage output(size, QImage::Format_ARGB32_Premultiplied);
    if (output.isNull()) {
        qWarning() << "Fail to create out pixmap";
        return false;
    }
    // A new QImage has uninitialized pixels, and the clip keeps the corners from being painted
    // later.
    output.fill(Qt::transparent);

    {
        QPainter painter(&output);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath ellipse;
        ellipse.addEllipse(output.rect());
        painter.setClipPath(ellipse);
        painter.drawImage(output.rect(), input);
    }
    // The format is named because outPath may have no suffix to derive it from; PNG also keeps the
    // transparency.
    return output.save(outPath, "png");
}

} // namespace velmora
