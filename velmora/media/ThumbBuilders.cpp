#include "ThumbBuilders.h"

#include "ImageThumbBuilder.h"
#include "VideoThumbBuilder.h"

namespace velmora {

// Function-local statics: made once on first use, also when two threads ask at once.
void ThumbBuilders::buildImageThumb(const QString &source, const QString &target, ThumbCallback callback)
{
    static ImageThumbBuilder builder;
    builder.build(source, target, std::move(callback));
}

void ThumbBuilders::buildVideoThumb(const QString &source, const QString &target, ThumbCallback callback)
{
    static VideoThumbBuilder builder;
    builder.build(source, target, std::move(callback));
}

} // namespace velmora
