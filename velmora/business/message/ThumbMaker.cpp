/*
 * Keeps one pair of thumbnail builders for the whole process behind a mutex, and passes each image
 * or video request to the matching builder.
 */
#include "business/message/ThumbMaker.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace velmora {

namespace {

struct Builders {
    QMutex lock;
    ThumbMaker::Build image;
    ThumbMaker::Build video;
};

Builders &builders()
{
    static Builders installed;
    return installed;
}

void build(ThumbMaker::Build Builders::*which, const QString &source, const QString &target,
           const ThumbMaker::Done &done)
{
    ThumbMaker::Build builder;
    {
        QMutexLocker locker(&builders().lock);
        // Copied under the lock but called after it is released: a slow builder holds up no other
        // thread, and one that calls back into this class does not deadlock on the non-recursive
        // mutex.
        builder = builders().*which;
    }
    if (!builder) {
        qWarning() << "No thumbnail builder installed";
        // Here done runs before build() returns, so the caller must be ready for the answer before
        // it asks.
        done(false, QSize(), QSize());
        return;
    }
    builder(source, target, done);
}

} // namespace

void ThumbMaker::install(Build image, Build video)
{
    QMutexLocker locker(&builders().lock);
    builders().image = std::move(image);
    builders().video = std::move(video);
}

void ThumbMaker::buildImage(const QString &source, const QString &target, const Done &done)
{
    build(&Builders::image, source, target, done);
}

void ThumbMaker::buildVideo(const QString &source, const QString &target, const Done &done)
{
    build(&Builders::video, source, target, done);
}

} // namespace velmora
