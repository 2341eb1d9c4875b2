#pragma once
// Stands in for the image provider "velmora.emoji": every request gets a plain square of
// the requested size (24 x 24 by default), and the ids asked for are kept for the tests.
// Called on the thread the engine asks from.

#include <QMutex>
#include <QQuickImageProvider>
#include <QStringList>

namespace velmora::test {

class FakeEmojiProvider : public QQuickImageProvider {
public:
    FakeEmojiProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    QStringList requestedIds() const;

private:
    mutable QMutex m_mutex;
    QStringList m_ids;
};

} // namespace velmora::test
