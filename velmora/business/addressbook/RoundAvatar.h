#pragma once
// The round avatar: an image file rewritten as a PNG whose pixels outside the ellipse that
// fills it are transparent, scaled to 100 x 100 when either side is larger. Works on
// QImage only, so any thread may call it; failure is reported by false and a warning.

#include <QString>

namespace velmora {

// Reads inPath (afresh, never from a cache) and writes the round avatar to outPath, which
// may be the same file. False when the input cannot be read or the output not written.
bool roundAvatar(const QString &inPath, const QString &outPath);

} // namespace velmora
