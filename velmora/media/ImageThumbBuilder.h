#pragma once
// Thumbnails of images, built synchronously in the caller's thread (the callback has run
// when build() returns). The format comes from the file's content, never its name. A GIF
// or any image already within the size rule is copied unchanged while the file is at most
// 286,720 bytes (so a small GIF keeps its animation); everything else is decoded directly
// at the thumbnail size and saved in its own format, a GIF as a "jpg" of its first frame.
// Failures are logged as warnings and reported through the callback.

#include "ThumbBuilder.h"

namespace velmora {

class ImageThumbBuilder : public ThumbBuilder {
public:
    void build(const QString &source, const QString &target, ThumbCallback callback) override;
};

} // namespace velmora
