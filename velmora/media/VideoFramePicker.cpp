/*
 * Runs one pick at a time, guarded by m_busy. pickFrame gives the player a fresh surface and
 * starts the guard; onFrameAvail hands over the first usable frame and asks the player to stop;
 * the Stopped report, or the guard, leads to finishPick, which reports failure if m_callback is
 * still set, frees the surface and starts the next queued request.
 */
#include "VideoFramePicker.h"

#include "MediaPlayerService.h"
#include "VideoSurface.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>
#include <QUrl>

#include <atomic>

namespace velmora {

namespace {
// Atomic because pickers in other threads may read it while it is being set.
std::atomic<int> g_guardMs{3000};
} // namespace

void VideoFramePicker::setGuardInterval(int ms)
{
    g_guardMs = ms;
}

VideoFramePicker::VideoFramePicker()
    : m_player(MediaPlayerService::instance())
{
    // A queued connection stores copies of its arguments by type, so the type must be registered.
    qRegisterMetaType<QVideoFrame>("QVideoFrame");
    m_guardTimer.setSingleShot(true);
    connect(&m_guardTimer, &QTimer::timeout, this, &VideoFramePicker::onGuardTimerTimeout);
    connect(m_player, &MediaPlayerService::videoStateChanged, this, &VideoFramePicker::onPlayerStateChanged);
}

VideoFramePicker::~VideoFramePicker()
{
    releaseSurface();
}

void VideoFramePicker::pickFrame(const QString &videoPath, FrameCallback callback)
{
    qCDebug(sensitiveCategory) << "Pick video frame for" << videoPath;
    if (m_busy) {
        qCDebug(sensitiveCategory) << "Queue video frame pick" << videoPath;
        m_queue.append({videoPath, std::move(callback)});
        return;
    }
    m_busy = true;
    m_seenPlaying = false;
    m_callback = std::move(callback);
    m_surface = new VideoSurface;
    // Queued also when this picker lives in the player's thread: the frame is taken, and
    // the player stopped, after the player's delivery of it has returned. Stopped within
    // that delivery, the player frees its video sink while the sink is still delivering.
    connect(m_surface, &VideoSurface::frameAvail, this, &VideoFramePicker::onFrameAvail, Qt::QueuedConnection);
    // The player uses the surface in its own thread; it is deleted there, after the player
    // has handled every request sent before.
    m_surface->moveToThread(m_player->thread());
    m_guardTimer.start(g_guardMs);
    m_player->playVideo(QUrl::fromLocalFile(videoPath), m_surface, true);
}

void VideoFramePicker::onFrameAvail(const QVideoFrame &frame)
{
    qDebug() << "Video frame available";
    // m_callback is empty once a frame was handed over, and the sender test drops frames still
    // queued from an earlier pick's surface.
    if (!m_callback || sender() != m_surface) {
        qDebug() << "Video frame already picked";
        return;
    }
    if (!frame.isValid()) {
        qDebug() << "Video frame not valid";
        return;
    }
    QVideoFrame mapped(frame);
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly)) {
        qWarning() << "Fail to map video frame";
        return;
    }
    const QImage image(mapped.bits(), mapped.width(), mapped.height(), mapped.bytesPerLine(),
                       QVideoFrame::imageFormatFromPixelFormat(mapped.pixelFormat()));
    // Emptied before the call, so no second frame can reach it; m_busy stays set, so a pickFrame
    // made inside the callback is queued.
    const FrameCallback callback = std::move(m_callback);
    m_callback = nullptr;
    callback(true, image);
    mapped.unmap();
    m_player->stopVideo();
}

void VideoFramePicker::onPlayerStateChanged(QMediaPlayer::State state)
{
    if (!m_busy)
        return;
    if (state == QMediaPlayer::PlayingState) {
        m_seenPlaying = true;
        return;
    }
    if (state != QMediaPlayer::StoppedState || !m_seenPlaying)
        return;
    // Stopped before finishPick, which may start the next pick and with it this same timer.
    m_guardTimer.stop();
    finishPick();
}

void VideoFramePicker::onGuardTimerTimeout()
{
    qWarning() << "Guard timer timeout";
    // Comes before finishPick too: afterwards it would stop the next pick's video.
    m_player->stopVideo();
    finishPick();
}

void VideoFramePicker::finishPick()
{
    qDebug() << "Finish pick";
    if (m_callback) {
        const FrameCallback callback = std::move(m_callback);
        m_callback = nullptr;
        callback(false, QImage());
    }
    releaseSurface();
    // Cleared before pickFrame below, which would otherwise put the request back at the end of the
    // queue.
    m_busy = false;
    if (m_queue.isEmpty())
        return;
    FramePickRequest next = m_queue.takeFirst();
    pickFrame(next.videoPath, std::move(next.callback));
}

void VideoFramePicker::releaseSurface()
{
    if (!m_surface)
        return;
    disconnect(m_surface, nullptr, this, nullptr);
    m_surface->deleteLater();
    m_surface = nullptr;
}

} // namespace velmora
