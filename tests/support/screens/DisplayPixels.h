#pragma once
// The display as a person sees it, and the login picture's mark in it. displayImage() reads
// the whole X screen of the application's display (not a window's own rendering), so it
// shows windows that are shown but not drawn yet as they stand. GUI thread only; a null
// image when nothing could be read.

#include <QImage>
#include <QRect>

namespace velmora::test {

QImage displayImage();

// The pixels (every other one each way) outside `outside` that are in the login picture's
// orange: strongly saturated, bright, hue 15 to 40 degrees. The picture gives tens of
// thousands; the main window's small orange marks a few dozen.
int loginOrangeOutside(const QImage &image, const QRect &outside = QRect());

} // namespace velmora::test
