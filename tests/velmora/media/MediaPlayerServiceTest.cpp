#include "FileBytes.h"
#include "FreshProcess.h"
#include "MediaTestClips.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "app/AppSignals.h"
#include "media/MediaPlayerService.h"
#include "media/VideoSurface.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>

#include <memory>

#include <gtest/gtest.h>

using namespace velmora;
using test::clipUrl;

namespace {

constexpr int kMediaWaitMs = 15000;

// The guard is widened here: on a loaded machine a clip may take longer than 2 s to show its
// duration, which the service rightly takes for a failure.
class MediaPlayerServiceTest : public ::testing::Test {
protected:
    MediaPlayerServiceTest() { service->setGuardInterval(kMediaWaitMs); }

    // The cases below start with the back end loaded, as the program has it once its first
    // window is shown.
    void SetUp() override
    {
        service->loadBackend();
        ASSERT_TRUE(test::waitUntil([this] { return service->backendReady(); }, kMediaWaitMs));
    }

    static int count(const QSignalSpy &spy, QMediaPlayer::State state)
    {
        int n = 0;
        for (const QList<QVariant> &args : spy)
            n += args.at(0).value<QMediaPlayer::State>() == state;
        return n;
    }

    static QList<int> ints(const QSignalSpy &spy)
    {
        QList<int> values;
        for (const QList<QVariant> &args : spy)
            values << args.at(0).toInt();
        return values;
    }

    bool waitForStopped(const QSignalSpy &spy)
    {
        return test::waitUntil([&] { return count(spy, QMediaPlayer::StoppedState) > 0; }, kMediaWaitMs);
    }

    // A run that ends normally: every report of what was played before it has arrived.
    void playGoodRunToTheEnd()
    {
        QSignalSpy states(service, &MediaPlayerService::voiceStateChanged);
        service->playVoice({clipUrl("voice-1.ogg")});
        ASSERT_TRUE(waitForStopped(states));
    }

    const QVector<QUrl> run{clipUrl("voice-1.ogg"), clipUrl("voice-2.ogg"), clipUrl("voice-3.wav")};
    MediaPlayerService *service = MediaPlayerService::instance();
    QSignalSpy voiceStates{service, &MediaPlayerService::voiceStateChanged};
    QSignalSpy videoStates{service, &MediaPlayerService::videoStateChanged};
    QSignalSpy indexes{service, &MediaPlayerService::voiceIndexChanged};
    QSignalSpy prompts{AppSignals::instance(), &AppSignals::prompt};
};

} // namespace

TEST_F(MediaPlayerServiceTest, VoiceRunPlaysEachItemThenStopsOnce)
{
    service->playVoice(run);
    EXPECT_EQ(service->source(), MediaPlayerService::VOICE);
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(ints(indexes), QList<int>({0, 1, 2, -1}));
    EXPECT_EQ(count(voiceStates, QMediaPlayer::PlayingState), 1);
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 1);
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    EXPECT_EQ(prompts.count(), 0);
    EXPECT_EQ(videoStates.count(), 0);
}

TEST_F(MediaPlayerServiceTest, SoundDuringAVoiceIsIgnored)
{
    service->playVoice(run);
    service->playAudio(clipUrl("voice-3.wav"));
    EXPECT_EQ(service->source(), MediaPlayerService::VOICE);
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(ints(indexes), QList<int>({0, 1, 2, -1}));
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 1);
}

TEST_F(MediaPlayerServiceTest, VoiceDuringASoundReplacesIt)
{
    service->playAudio(clipUrl("voice-3.wav"));
    EXPECT_EQ(service->source(), MediaPlayerService::AUDIO);
    service->playVoice(run);
    EXPECT_EQ(service->source(), MediaPlayerService::VOICE);
    ASSERT_TRUE(waitForStopped(voiceStates));
    // The sound's end is not a voice report.
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 1);
    EXPECT_EQ(ints(indexes), QList<int>({0, 1, 2, -1}));
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
}

TEST_F(MediaPlayerServiceTest, VideoStopsAVoiceRunFirst)
{
    VideoSurface surface;
    service->playVoice(run);
    service->playVideo(clipUrl("landscape.ogv"), &surface, true);
    // The run's end is reported before the video starts; the run did not reach its end.
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 1);
    EXPECT_EQ(ints(indexes), QList<int>({0}));
    EXPECT_EQ(service->source(), MediaPlayerService::VIDEO);
    ASSERT_TRUE(waitForStopped(videoStates));
    EXPECT_EQ(count(videoStates, QMediaPlayer::PlayingState), 1);
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
}

TEST_F(MediaPlayerServiceTest, StopRequestForAnotherSourceChangesNothing)
{
    service->playVoice(run);
    service->stopVideo();
    emit service->stopAudioReq();
    EXPECT_EQ(service->source(), MediaPlayerService::VOICE);
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(ints(indexes), QList<int>({0, 1, 2, -1}));
}

TEST_F(MediaPlayerServiceTest, StopVoiceEndsTheRun)
{
    service->playVoice(run);
    service->stopVoice();
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 1);
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    playGoodRunToTheEnd();
    EXPECT_EQ(count(voiceStates, QMediaPlayer::StoppedState), 2);
}

TEST_F(MediaPlayerServiceTest, RequestsFromAnotherThreadAreQueued)
{
    QThread thread;
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(&context, [this] { service->playVoice(run); }, Qt::BlockingQueuedConnection);
    // Not handled yet: the request waits for the GUI thread.
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(ints(indexes), QList<int>({0, 1, 2, -1}));
    thread.quit();
    thread.wait();
}

TEST_F(MediaPlayerServiceTest, UnplayableVoiceGivesOneNotice)
{
    service->playVoice({QUrl::fromLocalFile(test::brokenClip())});
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    playGoodRunToTheEnd();
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.at(0).at(0).toString(), "Notice");
    EXPECT_TRUE(prompts.at(0).at(1).toString().contains("GStreamer")) << qPrintable(prompts.at(0).at(1).toString());
    EXPECT_FALSE(prompts.at(0).at(2).toBool());
}

TEST_F(MediaPlayerServiceTest, MissingFileGivesOneNotice)
{
    service->playVoice({clipUrl("voice-1.ogg"), QUrl::fromLocalFile("/nonexistent/voice.ogg")});
    ASSERT_TRUE(waitForStopped(voiceStates));
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    playGoodRunToTheEnd();
    EXPECT_EQ(prompts.count(), 1);
}

// Without Qt's media service plugin the player fails while still stopped.
TEST(MediaPlayerServiceWithoutBackendTest, VoiceGivesOneNoticeNamingTheProblem)
{
    // The player is made once per process: only a process that empties the plugin paths
    // before its first use meets it without a backend.
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    QCoreApplication::setLibraryPaths({});
    MediaPlayerService *service = MediaPlayerService::instance();
    QSignalSpy prompts(AppSignals::instance(), &AppSignals::prompt);
    QSignalSpy voiceStates(service, &MediaPlayerService::voiceStateChanged);
    service->playVoice({clipUrl("voice-1.ogg")});
    ASSERT_TRUE(test::waitForSignal(prompts, 1, kMediaWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_TRUE(prompts.at(0).at(1).toString().contains("valid service")) << qPrintable(prompts.at(0).at(1).toString());
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    EXPECT_EQ(voiceStates.count(), 0);
}

// GStreamer writes its plugin registry back as it starts when it finds it out of date: a test
// process's first player writes it into that process's own tree, never into the build tree.
TEST(MediaPlayerServiceFirstUseTest, TheFirstPlayerWritesNoRegistryIntoTheBuildTree)
{
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    const QString built = test::builtGstRegistry();
    const QByteArray before = test::readAll(built);
    const qint64 modified = QFileInfo(built).lastModified().toMSecsSinceEpoch();
    ASSERT_FALSE(before.isEmpty()) << built.toStdString();
    MediaPlayerService *service = MediaPlayerService::instance();
    service->loadBackend();
    ASSERT_TRUE(test::waitUntil([service] { return service->backendReady(); }, kMediaWaitMs));

    EXPECT_EQ(QFileInfo(built).lastModified().toMSecsSinceEpoch(), modified);
    EXPECT_TRUE(test::readAll(built) == before) << "the build tree's registry was rewritten";
    const QString used = QFile::decodeName(qgetenv("GST_REGISTRY"));
    EXPECT_TRUE(used.startsWith(QString::fromStdString(test::TestEnvironment::current()->root()) + '/'))
        << used.toStdString();
    EXPECT_TRUE(QFileInfo::exists(used)) << used.toStdString();
}

// The first requests come before GStreamer is loaded (a fresh profile: its plug-ins not yet
// scanned). They return at once, without the player, and are handled in order once it is
// made: the voice replaces the sound, and a video whose surface went away meanwhile is
// dropped.
TEST(MediaPlayerServiceFirstUseTest, RequestsWaitForTheBackendInOrder)
{
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    MediaPlayerService *service = MediaPlayerService::instance();
    service->setGuardInterval(kMediaWaitMs);
    QSignalSpy voiceStates(service, &MediaPlayerService::voiceStateChanged);
    QSignalSpy videoStates(service, &MediaPlayerService::videoStateChanged);
    QSignalSpy indexes(service, &MediaPlayerService::voiceIndexChanged);
    auto surface = std::make_unique<VideoSurface>();
    service->playVideo(clipUrl("landscape.ogv"), surface.get(), true);
    surface.reset();
    service->playAudio(clipUrl("voice-3.wav"));
    service->playVoice({clipUrl("voice-1.ogg"), clipUrl("voice-2.ogg")});
    EXPECT_FALSE(service->backendReady());
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
    ASSERT_TRUE(test::waitUntil([&] { return voiceStates.count() > 0 && voiceStates.last().at(0).value<QMediaPlayer::State>()
                                                                             == QMediaPlayer::StoppedState; },
                                2 * kMediaWaitMs));
    EXPECT_TRUE(service->backendReady());
    QList<int> seen;
    for (const QList<QVariant> &args : indexes)
        seen << args.at(0).toInt();
    EXPECT_EQ(seen, QList<int>({0, 1, -1}));
    EXPECT_EQ(videoStates.count(), 0);
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
}

// Closing a conversation or a viewer stops its voice or video. Before anything was asked to
// play there is nothing to stop, and GStreamer (seconds of plug-in scanning on a fresh
// profile) is not loaded for it; a stop that follows a waiting play still ends that play.
TEST(MediaPlayerServiceFirstUseTest, StopsBeforeAnyPlayLoadNothing)
{
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    MediaPlayerService *service = MediaPlayerService::instance();
    service->setGuardInterval(kMediaWaitMs);
    service->stopVoice();
    service->stopVideo();
    emit service->stopAudioReq();
    EXPECT_FALSE(service->backendLoading());
    EXPECT_FALSE(service->backendReady());

    QSignalSpy voiceStates(service, &MediaPlayerService::voiceStateChanged);
    service->playVoice({clipUrl("voice-1.ogg")});
    service->stopVoice();
    EXPECT_TRUE(service->backendLoading());
    ASSERT_TRUE(test::waitUntil([&] { return service->backendReady(); }, 2 * kMediaWaitMs));
    EXPECT_EQ(service->source(), MediaPlayerService::NONE);
}
