#pragma once
// The entry points of thumbnail building, with one builder of each kind for the whole
// program, each created on its first request and deleted at exit.
//
// buildImageThumb runs in the caller's thread and has called the callback when it
// returns. buildVideoThumb returns at once; its callback runs later in the thread that
// made the first video request (the message thread in the program), which must run an
// event loop and outlive every video request; call it only from that thread.

#include "ThumbBuilder.h"

namespace velmora {

class ThumbBuilders {
public:
    static void buildImageThumb(const QString &source, const QString &target, ThumbCallback callback);
    static void buildVideoThumb(const QString &source, const QString &target, ThumbCallback callback);
};

} // namespace velmora
