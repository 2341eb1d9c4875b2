#pragma once
// An off-screen video output that accepts ARGB32 frames only and hands every presented
// frame on through frameAvail. The player calls present() in its own thread (the GUI
// thread); receivers in other threads get the shared frame through a queued signal.

#include <QAbstractVideoSurface>
#include <QVideoFrame>

namespace velmora {

class VideoSurface : public QAbstractVideoSurface {
    Q_OBJECT
public:
    using QAbstractVideoSurface::QAbstractVideoSurface;

    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    bool present(const QVideoFrame &frame) override;

signals:
    void frameAvail(const QVideoFrame &frame);
};

} // namespace velmora
