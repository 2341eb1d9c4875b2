/*
 * Turns each frame the player presents into a frameAvail signal, reporting success whatever the
 * receivers do with it.
 */
#include "VideoSurface.h"

namespace velmora {

QList<QVideoFrame::PixelFormat> VideoSurface::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    return {QVideoFrame::Format_ARGB32};
}

bool VideoSurface::present(const QVideoFrame &frame)
{
    emit frameAvail(frame);
    return true;
}

} // namespace velmora
