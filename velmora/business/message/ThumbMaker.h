#pragma once
// How the sender builds the thumbnails of the pictures and videos it sends. The builders
// belong to the desktop media library, above the engine, so start-up installs them
// (ServiceWiring installs ThumbBuilders). Without them a thumbnail fails at once and the
// message goes on as a generic file.
//
// Threads: install before the first message is sent; building follows the installed
// builder's contract (the media builders answer on the calling thread, the video one
// later, on the message thread).

#include <QSize>
#include <QString>

#include <functional>

namespace velmora {

class ThumbMaker {
public:
    // (success, source size, thumbnail size).
    using Done = std::function<void(bool ok, QSize sourceSize, QSize thumbSize)>;
    using Build = std::function<void(const QString &source, const QString &target, Done done)>;

    static void install(Build image, Build video);
    static void buildImage(const QString &source, const QString &target, const Done &done);
    static void buildVideo(const QString &source, const QString &target, const Done &done);
};

} // namespace velmora
