#pragma once
// Thumbnails of videos: the first frame, picked by the builder's VideoFramePicker, brought
// to the size rule and saved as "jpg" whatever the target's suffix. build() returns at
// once; the callback runs exactly once later, in the thread of the picker (the thread that
// created this builder). Failures are logged as warnings and reported through the callback.

#include "ThumbBuilder.h"

namespace velmora {

class VideoFramePicker;

class VideoThumbBuilder : public ThumbBuilder {
public:
    VideoThumbBuilder();
    ~VideoThumbBuilder() override;
    VideoThumbBuilder(const VideoThumbBuilder &) = delete;
    VideoThumbBuilder &operator=(const VideoThumbBuilder &) = delete;

    void build(const QString &source, const QString &target, ThumbCallback callback) override;

private:
    VideoFramePicker *m_picker;
};

} // namespace velmora
