/*
 * Draws a flat image in one colour for each request and logs its id under a mutex, as requests and
 * reads may come from different threads.
 */
#include "FakeEmojiProvider.h"

#include <QColor>
#include <QImage>

namespace velmora::test {

FakeEmojiProvider::FakeEmojiProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage FakeEmojiProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    {
        QMutexLocker lock(&m_mutex);
        m_ids << id;
    }
    // Each side falls back by itself: 48 x 0 gives 48 x 24.
    const QSize chosen(requestedSize.width() > 0 ? requestedSize.width() : 24,
                       requestedSize.height() > 0 ? requestedSize.height() : 24);
    if (size)
        *size = chosen;
    QImage image(chosen, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xFA, 0xC8, 0x16));
    return image;
}

QStringList FakeEmojiProvider::requestedIds() const
{
    QMutexLocker lock(&m_mutex);
    return m_ids;
}

} // namespace velmora::test
