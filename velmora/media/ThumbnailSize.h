#pragma once
// The one size rule of every thumbnail: the longer side is brought down to 360 pixels at
// most, the other side in proportion with truncating integer arithmetic and kept at 20
// pixels or the source's own side, whichever is smaller. Used by both thumbnail builders
// and by whoever checks a received thumbnail. A plain function, callable from any thread.

#include <QSize>

namespace velmora {

QSize thumbnailSize(const QSize &source);

} // namespace velmora
