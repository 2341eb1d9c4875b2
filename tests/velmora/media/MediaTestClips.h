#pragma once
// The clips made at build time for the media tests, and a file no player can open.

#include <QString>
#include <QUrl>

namespace velmora::test {

// A clip of the build's clip folder: landscape.ogv (640 x 360, colour 0x2040e0),
// portrait.mp4 (400 x 800, colour 0xe04020), long.ogv (320 x 180, 10 s), moving.webm
// (320 x 240, 10 s, a moving ball), green.webm (320 x 180, 10 s, colour 0x20a040),
// voice-1.ogg, voice-2.ogg, voice-3.wav.
QString clipPath(const char *name);
QUrl clipUrl(const char *name);

// A file of random bytes named like a video, in the test's private folder.
QString brokenClip();

// GStreamer's plugin registry made with the clips, in the build tree. Each test process
// copies it into its private tree before its first test and names the copy in GST_REGISTRY.
QString builtGstRegistry();

} // namespace velmora::test
