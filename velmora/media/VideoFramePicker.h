#pragma once
// Picks the first frame of a video: plays it silently through MediaPlayerService into an
// off-screen ARGB32 VideoSurface and hands the first valid frame to a FrameCallback. One
// pick runs at a time; later requests wait in a first-in, first-out queue.
//
// Threads: the picker lives in the thread that created it (the message thread in the
// program); pickFrame and every callback run there. The player is driven in its own (GUI)
// thread through the service's request signals; its frames and state reports arrive here
// queued, frames also when the picker lives in the player's thread (the player is never
// stopped inside its own delivery of a frame). A frame is mapped, handed over and unmapped
// within one call: the image given to the callback is valid only during the call.
//
// Failure: every request ends in exactly one callback. It fails (false, null image) when
// the player stops before a usable frame, or when 3 s pass without one; the guard ends
// the pick by itself, since a player that fails before it ever plays reports no Stopped
// state. A Stopped report that arrives before the running pick has been seen playing
// belongs to an earlier pick and changes nothing.

#include <QImage>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVideoFrame>

#include <functional>

namespace velmora {

class MediaPlayerService;
class VideoSurface;

using FrameCallback = std::function<void(bool success, const QImage &frame)>;

struct FramePickRequest {
    QString videoPath;
    FrameCallback callback;
};

class VideoFramePicker : public QObject {
    Q_OBJECT
public:
    VideoFramePicker();
    ~VideoFramePicker() override;

    void pickFrame(const QString &videoPath, FrameCallback callback);

    // The guard's wait for picks started from now on, in every picker (3000 ms unless
    // changed); for tests on a loaded machine.
    static void setGuardInterval(int ms);

public slots:
    void onFrameAvail(const QVideoFrame &frame);
    void onPlayerStateChanged(QMediaPlayer::State state);
    void onGuardTimerTimeout();

private:
    void finishPick();
    void releaseSurface();

    MediaPlayerService *m_player;
    VideoSurface *m_surface = nullptr;
    bool m_busy = false;
    FrameCallback m_callback;
    QTimer m_guardTimer{this};
    QList<FramePickRequest> m_queue;
    // The player has reported Playing since the running pick asked it to play.
    bool m_seenPlaying = false;
};

} // namespace velmora
