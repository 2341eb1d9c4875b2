// Voice messages of the open conversation played through the one media player (real clips,
// audio to GStreamer's fakesink): the run of unlistened messages with their end tones, the
// playing and listened flags in the rows and in the stored record, and what stops a run.

#include "DialogModelFixture.h"
#include "MediaTestClips.h"
#include "SignalWait.h"

#include "media/MediaPlayerService.h"

#include <QFile>

namespace velmora::test {
namespace {

constexpr int kMediaWaitMs = 15000;

class DialogVoiceTest : public DialogModelTest {
protected:
    void SetUp() override
    {
        DialogModelTest::SetUp();
        // A clip may take long to show its duration on a loaded machine.
        player->setGuardInterval(kMediaWaitMs);
    }

    // An incoming voice message whose file is one of the test clips; a file still on its
    // way holds only the clip's first part at its path.
    void voice(const char *id, int64_t time, bool listened, AttachmentState state = AttachmentDecrypted)
    {
        add(id, 1, time, ContentVoice, MessageTypeP2P, kPeer, MessageDecrypted, state);
        edit(id, [&](Message &m) {
            m.body.attachment.filename = "voice.ogg";
            m.body.attachment.listened = listened;
        });
        QFile clip(clipPath("voice-1.ogg"));
        ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
        const QByteArray bytes = clip.readAll();
        ASSERT_FALSE(putAttachment(id, state == AttachmentDecrypted ? bytes : bytes.left(bytes.size() / 2)).isEmpty());
    }
    bool storedListened(const char *id)
    {
        return storedJson(messages->database(), id).value("attachment").toObject().value("listened").toBool();
    }
    bool stopped()
    {
        return waitUntil(
            [&] {
                for (const QList<QVariant> &arguments : states) {
                    if (arguments.at(0).value<QMediaPlayer::State>() == QMediaPlayer::StoppedState)
                        return true;
                }
                return false;
            },
            kMediaWaitMs);
    }
    QList<int> items() const
    {
        QList<int> values;
        for (const QList<QVariant> &arguments : indexes)
            values << arguments.at(0).toInt();
        return values;
    }
    // "playing/listened" of the row's attachment.
    QString flags(int r)
    {
        const QJsonObject attachment = row(r).value("attachment").toObject();
        return QStringLiteral("%1/%2").arg(attachment.value("playing").toBool()).arg(attachment.value("listened").toBool());
    }

    MediaPlayerService *player = MediaPlayerService::instance();
    QSignalSpy states{player, &MediaPlayerService::voiceStateChanged};
    QSignalSpy indexes{player, &MediaPlayerService::voiceIndexChanged};
};

TEST_F(DialogVoiceTest, AnUnlistenedVoicePlaysWithTheNewerUnlistenedOnesEachFollowedByTheTone)
{
    voice("v5", kBase, false);
    voice("v4", kBase + 1000, true);
    voice("v3", kBase + 2000, false);
    add("t2", 1, kBase + 3000);
    voice("v1", kBase + 4000, false);
    add("t0", 1, kBase + 5000);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(5), "v5");

    // Rows as each item starts: the voices' flags, and how many rows changed meanwhile.
    QStringList seen;
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QObject::connect(player, &MediaPlayerService::voiceIndexChanged, model.get(), [&](int item) {
        seen << QStringLiteral("%1: %2 %3 %4 (%5)").arg(item).arg(flags(5), flags(3), flags(1)).arg(changed.count());
        changed.clear();
    });
    model->playMessage(5);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(items(), QList<int>({0, 1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(seen, QStringList({
                        "0: 1/1 0/0 0/0 (2)",  // row 5 playing and listened
                        "1: 0/1 0/0 0/0 (1)",  // the tone: row 5 stopped, nothing else
                        "2: 0/1 1/1 0/0 (2)",
                        "3: 0/1 0/1 0/0 (1)",
                        "4: 0/1 0/1 1/1 (2)",
                        "5: 0/1 0/1 0/1 (1)",
                        "-1: 0/1 0/1 0/1 (0)",
                    }));
    EXPECT_EQ(flags(4), "0/1");
    // The listened flags are stored; the playing ones are not.
    for (const char *id : {"v5", "v3", "v1"})
        EXPECT_TRUE(storedListened(id)) << id;

    // Listened now: the oldest plays alone, with its tone.
    indexes.clear();
    states.clear();
    model->playMessage(5);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(items(), QList<int>({0, 1, -1}));
}

// Notes still downloading, downloaded but not decrypted, or decrypting have partial bytes
// at their paths: a run leaves them out and they stay unheard; clicked, one plays nothing.
TEST_F(DialogVoiceTest, NotesOnTheirWayAreLeftOutOfTheRunAndStayUnheard)
{
    voice("v4", kBase, false);
    voice("v3", kBase + 1000, false, AttachmentDownloading);
    voice("v2", kBase + 2000, false, AttachmentDownloaded);
    voice("v1", kBase + 3000, false, AttachmentDecrypting);
    voice("v0", kBase + 4000, false);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(4), "v4");
    // Where voice() wrote the note's bytes.
    const auto written = [&](const char *id) {
        return QUrl::fromLocalFile(messages->cache().copy(id)->body.attachment.filePath(kMe)).toString();
    };
    QSignalSpy requests(player, &MediaPlayerService::playVoiceReq);

    model->playMessage(4);
    ASSERT_TRUE(stopped());
    ASSERT_EQ(requests.count(), 1);
    QStringList series;
    for (const QUrl &url : requests.at(0).at(0).value<QVector<QUrl>>())
        series << url.toString();
    const QString tone = "qrc:/audio-end.ogg";
    EXPECT_EQ(series, QStringList({written("v4"), tone, written("v0"), tone}));
    EXPECT_EQ(items(), QList<int>({0, 1, 2, 3, -1}));
    for (const char *id : {"v4", "v0"})
        EXPECT_TRUE(storedListened(id)) << id;
    for (const char *id : {"v3", "v2", "v1"})
        EXPECT_FALSE(storedListened(id)) << id;
    EXPECT_EQ(flags(2), "0/0");

    // Clicked itself, a note on its way plays nothing and stays unheard.
    requests.clear();
    model->playMessage(3);
    EXPECT_TRUE(log.contains("Voice message \"v3\" is not whole yet to play"));
    EXPECT_EQ(requests.count(), 0);
    EXPECT_FALSE(storedListened("v3"));
}

TEST_F(DialogVoiceTest, RecallingThePlayingVoiceOrPlayingATextStopsTheRun)
{
    voice("v1", kBase, false);
    add("t0", 1, kBase + 1000);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(1), "v1");
    const struct {
        const char *name;
        std::function<void()> interrupt;
    } cases[] = {
        {"recall",
         [&] {
             edit("v1", [](Message &m) { m.isRecall = true; });
             emit MessageSigSlots::instance()->messageUpdated({"v1"});
         }},
        {"text", [&] { model->playMessage(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        edit("v1", [](Message &m) { m.isRecall = false; });
        indexes.clear();
        states.clear();
        log.clear();
        // Interrupted as the voice starts playing, long before it could end by itself.
        const QMetaObject::Connection interrupt = QObject::connect(
            player, &MediaPlayerService::voiceStateChanged, model.get(), [&](QMediaPlayer::State state) {
                if (state == QMediaPlayer::PlayingState)
                    c.interrupt();
            });
        model->playMessage(1);
        ASSERT_TRUE(stopped());
        QObject::disconnect(interrupt);
        EXPECT_FALSE(items().contains(1));
        EXPECT_TRUE(log.contains("Stop player at index 0"));
        EXPECT_EQ(flags(1), "0/1");
    }
    EXPECT_TRUE(log.contains("Not a voice message at index 0"));
}

} // namespace
} // namespace velmora::test
