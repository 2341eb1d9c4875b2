/*
 * Drives one shared player for sounds, voice runs and videos. The public play and stop calls emit
 * request signals, whose slots run in the service's thread and either act at once or, while the
 * back end is not ready, are kept in m_waiting and replayed by onBackendLoaded(). m_source names
 * what is playing, and the slots, the guard timer and the player's reports all go by it. Ending a
 * source normally means stopping the player; its Stopped report then leads through
 * onPlayerStateChanged() to releaseSource(), which frees the service for the next request.
 */
#include "MediaPlayerService.h"

#include "media/MediaBackendLoader.h"

#include "app/AppSignals.h"
#include "util/base/SensitiveCategory.h"

#include <QAbstractVideoSurface>
#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMediaContent>
#include <QMetaType>
#include <QPointer>

namespace velmora {

namespace {
constexpr int kGuardMs = 2000;
constexpr int kVolume = 100;
} // namespace

MediaPlayerService *MediaPlayerService::instance()
{
    static MediaPlayerService *service = [] {
        auto *created = new MediaPlayerService;
        // The routine runs while the application object is being destroyed; the service itself is
        // never deleted here.
        qAddPostRoutine(&MediaPlayerService::shutdown);
        return created;
    }();
    return service;
}

// At exit no pipeline keeps playing while the application object goes away. A plug-in scan
// still running is waited for: it cannot be broken off.
void MediaPlayerService::shutdown()
{
    MediaPlayerService *service = instance();
    // Uses m_player and not player(), which would create a player during exit.
    if (service->m_player)
        service->m_player->stop();
    // quit() takes effect only after a running load() has returned to the thread's event loop. If
    // the thread was never started, wait() returns at once.
    service->m_loaderThread.quit();
    service->m_loaderThread.wait();
}

MediaPlayerService::MediaPlayerService()
{
    // Arguments of queued signals are copied through the meta type system, so their types must be
    // registered under the names used in the signals.
    const int stringVectorId = qRegisterMetaType<QVector<QString>>("QVector<QString>");
    qCDebug(sensitiveCategory) << "Meta type ID (QVector<QString>):" << stringVectorId;
    qRegisterMetaType<QVector<QUrl>>("QVector<QUrl>");
    qRegisterMetaType<QAbstractVideoSurface *>("QAbstractVideoSurface*");
    qRegisterMetaType<QMediaPlayer::State>("QMediaPlayer::State");

    m_loaderThread.setObjectName(QStringLiteral("Media Backend Loader"));
    m_playlist.setPlaybackMode(QMediaPlaylist::Sequential);
    m_guardTimer.setSingleShot(true);
    m_guardTimer.setInterval(kGuardMs);

    // These are automatic connections: a request emitted in the service's own thread is handled
    // before the emit returns, one from another thread goes through the event queue.
    connect(this, &MediaPlayerService::playAudioReq, this, &MediaPlayerService::onPlayAudioReq);
    connect(this, &MediaPlayerService::stopAudioReq, this, &MediaPlayerService::onStopAudioReq);
    connect(this, &MediaPlayerService::playVoiceReq, this, &MediaPlayerService::onPlayVoiceReq);
    connect(this, &MediaPlayerService::stopVoiceReq, this, &MediaPlayerService::onStopVoiceReq);
    connect(this, &MediaPlayerService::playVideoReq, this, &MediaPlayerService::onPlayVideoReq);
    connect(this, &MediaPlayerService::stopVideoReq, this, &MediaPlayerService::onStopVideoReq);

    connect(&m_guardTimer, &QTimer::timeout, this, &MediaPlayerService::onGuardTimerTimeout);
    connect(&m_playlist, &QMediaPlaylist::currentIndexChanged, this, [this](int index) {
        if (m_source == VOICE)
            emit voiceIndexChanged(index);
    });
}

// Loading GStreamer and its plug-ins takes a fifth of a second and some 12 MB, and on a
// fresh profile seconds of plug-in scanning: neither start-up nor the window waits for it.
void MediaPlayerService::loadBackend()
{
    // Repeated calls start no second loader: the thread counts as running during the load, and
    // afterwards the player exists.
    if (m_loaderThread.isRunning() || backendReady())
        return;
    // Has no parent, since an object with one cannot be moved to another thread; the finished
    // connection deletes it instead.
    auto *loader = new MediaBackendLoader;
    loader->moveToThread(&m_loaderThread);
    // Deferred deletes are still run in a thread that has emitted finished.
    connect(&m_loaderThread, &QThread::finished, loader, &QObject::deleteLater, Qt::DirectConnection);
    connect(loader, &MediaBackendLoader::loaded, this, &MediaPlayerService::onBackendLoaded, Qt::QueuedConnection);
    m_loaderThread.start(QThread::LowPriority);
    // Queued so that load() runs in the loader's thread; a direct call would block this one.
    QMetaObject::invokeMethod(loader, &MediaBackendLoader::load, Qt::QueuedConnection);
}

// Made once GStreamer is loaded, the player takes a few milliseconds.
void MediaPlayerService::onBackendLoaded()
{
    m_loaderThread.quit();
    // Has to come before the replay: it makes backendReady() true, without which deferred() would
    // put the waiting requests back in the queue. It also runs after a failed load, because this
    // slot does not take the flag that loaded() carries.
    player();
    emit backendReadyChanged();
    const std::vector<std::function<void()>> waiting = std::move(m_waiting);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_waiting.clear();
    for (const std::function<void()> &request : waiting)
        request();
}

bool MediaPlayerService::deferred(std::function<void()> request)
{
    if (backendReady())
        return false;
    m_waiting.push_back(std::move(request));
    loadBackend();
    return true;
}

// Before the back end is asked for, nothing plays: closing a conversation or a viewer then
// stops nothing and loads nothing. A stop after a waiting play waits behind it.
bool MediaPlayerService::deferredStop(std::function<void()> request)
{
    if (!backendReady() && m_waiting.empty())
        return true;
    return deferred(std::move(request));
}

QMediaPlayer &MediaPlayerService::player()
{
    if (m_player)
        return *m_player;
    m_player = new QMediaPlayer(this);
    m_player->setVolume(kVolume);
    connect(m_player, &QMediaPlayer::stateChanged, this, &MediaPlayerService::onPlayerStateChanged);
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            &MediaPlayerService::onPlayerError);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        qDebug() << "Media duration changed:" << duration;
        // Zero or less does not show that the source has loaded, so the guard keeps running.
        if (duration <= 0)
            return;
        qDebug() << "Stop guard timer at duration" << duration << "for source" << int(m_source);
        m_guardTimer.stop();
    });
    return *m_player;
}

void MediaPlayerService::playAudio(const QUrl &url)
{
    emit playAudioReq(url);
}

void MediaPlayerService::playVideo(const QUrl &url, QAbstractVideoSurface *surface, bool muted)
{
    emit playVideoReq(url, surface, muted);
}

void MediaPlayerService::playVoice(const QVector<QUrl> &urls)
{
    emit playVoiceReq(urls);
}

void MediaPlayerService::stopVideo()
{
    emit stopVideoReq();
}

void MediaPlayerService::stopVoice()
{
    emit stopVoiceReq();
}

// A sound never interrupts a voice or a video.
void MediaPlayerService::onPlayAudioReq(const QUrl &url)
{
    // The request kept is this same slot with a copy of its arguments. When it is replayed the
    // back end is ready, so it passes this check and plays.
    if (deferred([=] { onPlayAudioReq(url); }))
        return;
    // This also drops a sound requested while another sound is still playing.
    if (m_source != NONE) {
        qDebug() << "Playing source" << int(m_source) << "is playing, ignore audio";
        return;
    }
    // Set before play(), because the state reports that follow are attributed by this field.
    m_source = AUDIO;
    player().setMedia(url);
    // Set for each source because the player is shared: after a muted video the sound would
    // otherwise stay silent.
    player().setMuted(false);
    player().play();
}

void MediaPlayerService::onStopAudioReq()
{
    if (deferredStop([=] { onStopAudioReq(); }))
        return;
    endSourceIf(AUDIO);
}

void MediaPlayerService::onPlayVoiceReq(const QVector<QUrl> &urls)
{
    if (deferred([=] { onPlayVoiceReq(urls); }))
        return;
    // The old source has to end while m_source still names it, since both its clean-up and its
    // Stopped notification go by that field.
    endSource();
    m_source = VOICE;
    // The playlist is cleared whenever a voice run is released, so these items are not appended to
    // those of an earlier run.
    for (const QUrl &url : urls)
        m_playlist.addMedia(url);
    player().setPlaylist(&m_playlist);
    player().setMuted(false);
    player().play();
}

void MediaPlayerService::onStopVoiceReq()
{
    if (deferredStop([=] { onStopVoiceReq(); }))
        return;
    endSourceIf(VOICE);
}

void MediaPlayerService::onPlayVideoReq(const QUrl &url, QAbstractVideoSurface *surface, bool muted)
{
    // A surface that went away meanwhile gets no video.
    if (deferred([=, kept = QPointer<QAbstractVideoSurface>(surface)] {
            if (kept)
                onPlayVideoReq(url, kept, muted);
        }))
        return;
    // As for a voice run, the old source ends before m_source changes.
    endSource();
    m_source = VIDEO;
    player().setMedia(url);
    player().setMuted(muted);
    player().setVideoOutput(surface);
    player().play();
}

void MediaPlayerService::onStopVideoReq()
{
    if (deferredStop([=] { onStopVideoReq(); }))
        return;
    endSourceIf(VIDEO);
}

void MediaPlayerService::onPlayerStateChanged(QMediaPlayer::State state)
{
    // Copied first, because releaseSource() resets m_source and the notifications below still need
    // to know whose state changed.
    const PlayerSource source = m_source;
    qDebug() << "Player state changed to" << state << "for" << int(source);
    // Started at each change to Playing, so a source that resumes gets a fresh wait.
    if (state == QMediaPlayer::PlayingState)
        m_guardTimer.start();
    if (state == QMediaPlayer::StoppedState) {
        releaseSource();
        m_endedSource = source;
        QMetaObject::invokeMethod(this, [this] { m_endedSource = NONE; }, Qt::QueuedConnection);
    }
    // Listeners are told after the clean-up, so one that starts something new on Stopped finds the
    // service free.
    if (source == VOICE)
        emit voiceStateChanged(state);
    else if (source == VIDEO)
        emit videoStateChanged(state);
}

// For a voice that fails, Stopped may arrive first: m_source is then NONE and m_endedSource is
// VOICE. The error that follows is still taken for a voice and shows the notice, and endSource()
// finds nothing left to end.
void MediaPlayerService::onPlayerError(QMediaPlayer::Error error)
{
    // An error reported right after the Stopped state it caused belongs to the ended source.
    const PlayerSource source = m_source != NONE ? m_source : m_endedSource;
    // Cleared at once, so a second error is not blamed on the same ended source.
    m_endedSource = NONE;
    qWarning() << "Media player error for source" << int(source) << ":" << error;
    if (source == VOICE)
        showPlayFailNotice(player().errorString());
    endSource();
}

void MediaPlayerService::onGuardTimerTimeout()
{
    // A source that is paused, stopped or has a known duration is left alone.
    if (player().state() != QMediaPlayer::PlayingState || player().duration() != 0)
        return;
    qWarning() << "Fail to play media for source" << int(m_source);
    if (m_source == VOICE)
        showPlayFailNotice(QString());
    endSource();
}

void MediaPlayerService::endSource()
{
    if (m_source == NONE)
        return;
    // Stopping an already stopped player brings no state change, and so no clean-up; hence the
    // direct release.
    if (player().state() != QMediaPlayer::StoppedState)
        player().stop();
    else
        releaseSource();
}

void MediaPlayerService::endSourceIf(PlayerSource source)
{
    // A late stop leaves another kind of source alone: stopVoice() during a video does nothing.
    if (m_source == source)
        endSource();
}

void MediaPlayerService::releaseSource()
{
    m_guardTimer.stop();
    if (m_source == VOICE)
        m_playlist.clear();
    if (m_source == VIDEO) {
        player().setMedia(QMediaContent());
        // Detaches the caller's surface, so the player does not hold on to it after the video. The
        // cast selects one of several pointer overloads, among which a bare nullptr would be
        // ambiguous.
        player().setVideoOutput(static_cast<QAbstractVideoSurface *>(nullptr));
    }
    // Reset last, because the branches above depend on it.
    m_source = NONE;
}

// The player's own error text names what it found missing (a plugin, a decoder) when it
// knows; the user then sees it.
void MediaPlayerService::showPlayFailNotice(const QString &detail)
{
    // The guard passes an empty detail, which selects the text without parentheses; a player error
    // passes its error string.
    const QString text = detail.isEmpty()
        ? tr("Fail to play voice, please check the audio device or install the missing GStreamer plugin")
        : tr("Fail to play voice (%1), please check the audio device or install the missing GStreamer plugin")
              .arg(detail);
    emit AppSignals::instance()->prompt(tr("Notice"), text, false);
}

} // namespace velmora
