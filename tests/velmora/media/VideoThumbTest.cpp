#include "FreshProcess.h"
#include "MediaTestClips.h"
#include "ImageFormat.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "media/MediaPlayerService.h"
#include "media/ThumbBuilders.h"
#include "media/VideoFramePicker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

using namespace velmora;
using test::clipPath;

namespace {

constexpr int kMediaWaitMs = 15000;

struct Outcome {
    QString source;
    bool success = false;
    QSize sourceSize;
    QSize thumbSize;
    bool onMessageThread = false;
};

// Video thumbnails are asked for, and answered, in a thread of their own, as the message
// thread does in the program; the player stays in the GUI thread (this one). Both guards
// are widened: on a loaded machine a clip may take longer than they allow to play.
// As in the program, that thread lives as long as the thumbnail builder: the builder is
// made once per process, and its frame picker stays in the thread that first asked.
class VideoThumbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_messageThread = new QThread;
        s_messageThread->start();
        s_context = new QObject;
        s_context->moveToThread(s_messageThread);
    }

    static void TearDownTestSuite()
    {
        s_messageThread->quit();
        s_messageThread->wait();
        delete s_context;
        delete s_messageThread;
        s_context = nullptr;
        s_messageThread = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    VideoThumbTest()
    {
        MediaPlayerService::instance()->setGuardInterval(kMediaWaitMs);
        VideoFramePicker::setGuardInterval(kMediaWaitMs);
    }

    // The case's last pick ends before the next case: the player stops, the picker has
    // seen it stop, and what the picker then asked of the player is handled. The picker's
    // stop after its frame comes from the message thread: left queued, it stopped the next
    // case's clip, asked for directly from this thread in the meantime.
    ~VideoThumbTest() override
    {
        test::waitUntil([] { return MediaPlayerService::instance()->source() == MediaPlayerService::NONE; },
                        kMediaWaitMs);
        QMetaObject::invokeMethod(s_context, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static QString target(const QString &name)
    {
        return QString::fromStdString(test::TestEnvironment::current()->root()) + "/" + name;
    }

    // Requests, in order, the thumbnails of the sources from the message thread.
    void request(const QStringList &sources, Qt::ConnectionType type = Qt::QueuedConnection)
    {
        QMetaObject::invokeMethod(s_context, [this, sources] {
            for (const QString &source : sources) {
                ThumbBuilders::buildVideoThumb(source, target(QFileInfo(source).fileName() + ".thumb"),
                                               [this, source](bool ok, QSize sourceSize, QSize thumbSize) {
                    QMutexLocker lock(&mutex);
                    outcomes.append({source, ok, sourceSize, thumbSize,
                                     QThread::currentThread() == s_messageThread});
                });
            }
        }, type);
    }

    // Picks run one after the other, and each may last up to its guard: the bound allows
    // every pick still to come its guard.
    QList<Outcome> waitForOutcomes(int count)
    {
        int waiting;
        {
            QMutexLocker lock(&mutex);
            waiting = qMax(1, count - outcomes.size());
        }
        test::waitUntil([&] {
            QMutexLocker lock(&mutex);
            return outcomes.size() >= count;
        }, waiting * kMediaWaitMs + kMediaWaitMs / 2);
        QMutexLocker lock(&mutex);
        return outcomes;
    }

    static QThread *s_messageThread;
    static QObject *s_context;
    QMutex mutex;
    QList<Outcome> outcomes;
};

QThread *VideoThumbTest::s_messageThread = nullptr;
QObject *VideoThumbTest::s_context = nullptr;

// Close to the clip's colour after the trip through YUV and JPEG.
void expectColour(const QImage &image, QRgb expected)
{
    const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_NEAR(qRed(centre), qRed(expected), 24);
    EXPECT_NEAR(qGreen(centre), qGreen(expected), 24);
    EXPECT_NEAR(qBlue(centre), qBlue(expected), 24);
}

} // namespace

TEST_F(VideoThumbTest, FirstFrameBecomesAJpegWithinTheSizeRule)
{
    request({clipPath("landscape.ogv")});
    const QList<Outcome> got = waitForOutcomes(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].success);
    EXPECT_TRUE(got[0].onMessageThread);
    EXPECT_EQ(got[0].sourceSize, QSize(640, 360));
    EXPECT_EQ(got[0].thumbSize, QSize(360, 201)); // 36000 / 640 = 56; 56 * 360 / 100
    const QString thumb = target("landscape.ogv.thumb");
    EXPECT_EQ(test::imageFormatOf(thumb), "jpeg");
    const QImage image(thumb, "jpeg");
    EXPECT_EQ(image.size(), QSize(360, 201));
    expectColour(image, 0x2040e0);
}

TEST_F(VideoThumbTest, TwoRequestsFinishInRequestOrder)
{
    request({clipPath("portrait.mp4"), clipPath("landscape.ogv")});
    const QList<Outcome> got = waitForOutcomes(2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].source, clipPath("portrait.mp4"));
    EXPECT_TRUE(got[0].success);
    EXPECT_EQ(got[0].sourceSize, QSize(400, 800));
    EXPECT_EQ(got[0].thumbSize, QSize(180, 360)); // 36000 / 800 = 45; 45 * 400 / 100
    EXPECT_EQ(got[1].source, clipPath("landscape.ogv"));
    EXPECT_TRUE(got[1].success);
    expectColour(QImage(target("portrait.mp4.thumb"), "jpeg"), 0xe04020);
}

TEST_F(VideoThumbTest, FilesWithoutAFrameFailAndTheNextPickRuns)
{
    const QString broken = test::brokenClip();
    request({clipPath("voice-1.ogg"), broken, clipPath("landscape.ogv")});
    const QList<Outcome> got = waitForOutcomes(3);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].source, clipPath("voice-1.ogg"));
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].sourceSize, QSize(-1, -1));
    EXPECT_EQ(got[1].source, broken);
    EXPECT_FALSE(got[1].success);
    EXPECT_EQ(got[2].source, clipPath("landscape.ogv"));
    EXPECT_TRUE(got[2].success);
    // Each request is answered once: the next answer is that of the next request.
    request({clipPath("portrait.mp4")});
    const QList<Outcome> more = waitForOutcomes(4);
    ASSERT_EQ(more.size(), 4);
    EXPECT_EQ(more[3].source, clipPath("portrait.mp4"));
}

// A Stopped report that reaches the picker before its running pick has been seen playing
// (the late report of an earlier pick) must not end the running pick.
TEST_F(VideoThumbTest, EarlierStoppedReportDoesNotEndTheRunningPick)
{
    request({clipPath("landscape.ogv")}, Qt::BlockingQueuedConnection);
    // The play request is queued for this thread; the report overtakes it.
    emit MediaPlayerService::instance()->videoStateChanged(QMediaPlayer::StoppedState);
    const QList<Outcome> got = waitForOutcomes(1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].success);
}

// A picker made in the player's own thread (where a process first asks for a video
// thumbnail when nothing made the player before) gets its frames from the video output
// while the player is still delivering them. The picker stops the player only after that
// delivery: stopping within it frees the player's video sink under its own delivery, which
// then reports a freed wait condition or crashes. The second pick, queued behind the
// first, starts when the first has stopped.
TEST_F(VideoThumbTest, PickerInThePlayersThreadStopsItOnlyAfterTheFrame)
{
    test::LogCapture log;
    VideoFramePicker picker;
    QList<QImage> frames;
    for (const char *name : {"landscape.ogv", "portrait.mp4"}) {
        picker.pickFrame(clipPath(name), [&frames](bool ok, const QImage &frame) {
            frames << (ok ? frame.copy() : QImage());
        });
    }
    ASSERT_TRUE(test::waitUntil([&] { return frames.size() == 2; }, 2 * kMediaWaitMs));
    ASSERT_TRUE(test::waitUntil(
        [] { return MediaPlayerService::instance()->source() == MediaPlayerService::NONE; }, kMediaWaitMs));
    EXPECT_EQ(frames[0].size(), QSize(640, 360));
    expectColour(frames[0], 0x2040e0);
    EXPECT_EQ(frames[1].size(), QSize(400, 800));
    expectColour(frames[1], 0xe04020);
    EXPECT_FALSE(log.contains("QWaitCondition")) << log.lines().join('\n').toStdString();
}

// Without Qt's media service plugin the player fails before it ever plays, and reports
// no Stopped state: the guard ends each pick.
TEST(VideoThumbWithoutBackendTest, GuardEndsEachPickInTurn)
{
    // The player is made once per process: only a process that empties the plugin paths
    // before its first use meets it without a backend.
    if (!test::inFreshProcess())
        return test::expectPassInFreshProcess();
    QCoreApplication::setLibraryPaths({});
    MediaPlayerService::instance();
    QThread messageThread;
    messageThread.start();
    QObject context;
    context.moveToThread(&messageThread);
    QMutex mutex;
    QStringList answered;
    QMetaObject::invokeMethod(&context, [&] {
        for (const char *name : {"landscape.ogv", "portrait.mp4"}) {
            ThumbBuilders::buildVideoThumb(clipPath(name), clipPath(name) + ".thumb",
                                           [&, name](bool ok, QSize, QSize) {
                QMutexLocker lock(&mutex);
                answered << QString(name) + (ok ? " ok" : " failed");
            });
        }
    });
    test::waitUntil([&] {
        QMutexLocker lock(&mutex);
        return answered.size() >= 2;
    }, kMediaWaitMs);
    messageThread.quit();
    messageThread.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answered, QStringList({"landscape.ogv failed", "portrait.mp4 failed"}));
}
