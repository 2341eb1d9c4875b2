#pragma once
// A PNG of one colour, as the fakes serve pictures (portraits, logos, icons, maps). For test
// programs that link Qt GUI. Encoding happens on the calling thread; it cannot fail for a
// non-empty size, and gives empty bytes for an empty one.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace velmora::test {

inline QByteArray solidPng(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace velmora::test
