#pragma once
// The one media player of the program. It plays one source at a time: a short sound (the
// new-message sound), a voice message or a run of voice messages through a playlist, or a
// video into a caller's video surface (how video thumbnails get their first frame).
//
// Threads: lives in the GUI thread (main creates it there at start; the first instance()
// call creates it in the calling thread). GStreamer is loaded by the service's loader thread
// (MediaBackendLoader), started by loadBackend() once a person is signed in, or by the
// first request to play; the player is made here when that is done. Requests that come
// earlier wait, in order, without blocking this thread; a stop while no play waits has
// nothing to stop and loads nothing. Callers in any thread talk to it only through the
// request signals (or the convenience calls that emit them), so requests from other threads
// are queued and handled in order of arrival, and the player is only ever driven here.
// Notifications are emitted in the GUI thread. The loader thread is joined at exit.
//
// Failure: a source that is Playing without a duration 2 s after it began, or any player
// error, stops playback and returns the service to NONE. Only a failed voice tells the
// user (an AppSignals prompt "Notice"); sound and video failures are logged. Listeners
// learn of every end of a voice run or a video through the Stopped state.

#include <QMediaPlayer>
#include <QMediaPlaylist>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>
#include <vector>

class QAbstractVideoSurface;

namespace velmora {

class MediaPlayerService : public QObject {
    Q_OBJECT
public:
    enum PlayerSource { NONE = 0, AUDIO = 1, VOICE = 2, VIDEO = 3 };
    Q_ENUM(PlayerSource)

    static MediaPlayerService *instance();

    void playAudio(const QUrl &url);
    void playVideo(const QUrl &url, QAbstractVideoSurface *surface, bool muted);
    void playVoice(const QVector<QUrl> &urls);
    void stopVideo();
    void stopVoice();

    // Starts loading GStreamer in the loader thread, once; GUI thread. Requests handled
    // before it is done are kept and handled afterwards.
    void loadBackend();
    // The back end is loaded and the player made; GUI thread.
    bool backendReady() const { return m_player != nullptr; }
    // GStreamer is being loaded (loadBackend() or a request started it); GUI thread.
    bool backendLoading() const { return m_loaderThread.isRunning(); }

    // The source being played; read in the GUI thread only.
    PlayerSource source() const { return m_source; }
    // The guard's wait (2000 ms unless changed), for tests on a loaded machine; GUI thread.
    void setGuardInterval(int ms) { m_guardTimer.setInterval(ms); }

signals:
    // The back end is loaded and the player made; the requests kept meanwhile are handled.
    void backendReadyChanged();
    void playAudioReq(const QUrl &url);
    void stopAudioReq();
    void playVoiceReq(const QVector<QUrl> &urls);
    void stopVoiceReq();
    void playVideoReq(const QUrl &url, QAbstractVideoSurface *surface, bool muted);
    void stopVideoReq();

    void voiceStateChanged(QMediaPlayer::State state);
    void videoStateChanged(QMediaPlayer::State state);
    // The playing item of a voice run; -1 once the run has passed its last item.
    void voiceIndexChanged(int index);

private slots:
    void onPlayAudioReq(const QUrl &url);
    void onStopAudioReq();
    void onPlayVoiceReq(const QVector<QUrl> &urls);
    void onStopVoiceReq();
    void onPlayVideoReq(const QUrl &url, QAbstractVideoSurface *surface, bool muted);
    void onStopVideoReq();
    void onPlayerStateChanged(QMediaPlayer::State state);
    void onPlayerError(QMediaPlayer::Error error);
    void onGuardTimerTimeout();
    void onBackendLoaded();

private:
    MediaPlayerService();

    // Ends the current source: stops the player, whose Stopped report cleans up, or
    // cleans up at once when the player is already stopped.
    void endSource();
    void endSourceIf(PlayerSource source);
    // The clean-up of an ended source: the guard, the playlist or the video output.
    void releaseSource();
    void showPlayFailNotice(const QString &detail);
    // Before the back end is ready: keeps the request for later, starts the loading and
    // says true; afterwards false, and the caller handles the request.
    bool deferred(std::function<void()> request);
    // deferred() for a stop: true without keeping it or loading anything while no request
    // waits for the back end.
    bool deferredStop(std::function<void()> request);
    static void shutdown();
    // The player, made on first use with its settings and connections.
    QMediaPlayer &player();

    QMediaPlayer *m_player = nullptr;
    QThread m_loaderThread;
    std::vector<std::function<void()>> m_waiting;
    QMediaPlaylist m_playlist{this};
    PlayerSource m_source = NONE;
    QTimer m_guardTimer{this};
    // The source that the latest Stopped report ended, until control returns to the event
    // loop: the player reports some errors right after the Stopped state they caused.
    PlayerSource m_endedSource = NONE;
};

} // namespace velmora
