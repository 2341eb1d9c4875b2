#include "ThumbnailSize.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr int kLongestSide = 360;
constexpr int kShortestSide = 20;

// The shorter side for a longer side brought down to 360; the first division truncates
// before the multiplication, as the sizes already stored with messages were computed.
int scaledShortSide(int longSide, int shortSide)
{
    const int scaled = (kLongestSide * 100 / longSide) * shortSide / 100;
    return scaled < kShortestSide ? std::min(shortSide, kShortestSide) : scaled;
}

} // namespace

QSize thumbnailSize(const QSize &source)
{
    const int w = source.width();
    const int h = source.height();
    if (w >= h && w > kLongestSide)
        return QSize(kLongestSide, scaledShortSide(w, h));
    if (h > w && h > kLongestSide)
        return QSize(scaledShortSide(h, w), kLongestSide);
    return source;
}

} // namespace velmora
