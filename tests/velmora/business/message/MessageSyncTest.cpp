// Read positions agreed with the user's other device, on a signed-in account's real
// message database: what goes out to the phone (the serialised payloads on the bus), what
// is stored with which synced flag, what comes back as the phone's positions, and the
// waits of flushReadSync. The peer timer is fired by hand.

#include "MessageTestSupport.h"

#include "ManualTimers.h"

#include "app/AppSignals.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"
#include "business/message/MessageSync.h"

#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

namespace velmora::test {
namespace {

using Entry = MessageSigSlots::ReadSyncEntry;
using Announced = std::tuple<int64_t, int64_t, int>;

QByteArray payload(const std::vector<ReadPosition> &positions, uint32_t type = 0)
{
    return readPositionPayload(positions, type);
}

class MessageSyncTest : public MessageDbTest {
protected:
    void SetUp() override
    {
        MessageDbTest::SetUp();
        sync = std::make_unique<MessageSync>(db);
        sync->login();
    }

    void readHere(MessageType type, int64_t dialog, int64_t readTs, bool pending = false)
    {
        emit priv::MessageSignals::instance()->sendReadSync(Entry{readTs, dialog, type}, pending);
    }
    void phoneOnline(bool online) { emit AppSignals::instance()->peerOnlineStatus(online); }
    void fromPhone(const QByteArray &data) { emit AppSignals::instance()->messageSync(data); }
    // What went out to the phone since the last call.
    std::vector<QByteArray> sent()
    {
        std::vector<QByteArray> payloads;
        for (const QList<QVariant> &args : qAsConst(published))
            payloads.push_back(args.at(0).toByteArray());
        published.clear();
        return payloads;
    }
    QStringList rows() { return readPositionRows(db); }
    // Each announcement as (read time, dialog, message type), sorted.
    std::vector<std::vector<Announced>> announced()
    {
        std::vector<std::vector<Announced>> all;
        for (const QList<QVariant> &args : qAsConst(peerPositions)) {
            std::vector<Announced> batch;
            for (const Entry &entry : args.at(0).value<QVector<Entry>>())
                batch.emplace_back(entry.readTimestamp, entry.dialogId, int(entry.type));
            std::sort(batch.begin(), batch.end());
            all.push_back(batch);
        }
        peerPositions.clear();
        return all;
    }

    ManualTimers timers;
    std::unique_ptr<MessageSync> sync;
    QSignalSpy published{MessageSigSlots::instance(), &MessageSigSlots::readSyncReady};
    QSignalSpy peerPositions{MessageSigSlots::instance(), &MessageSigSlots::peerReadSyncReady};
};


TEST_F(MessageSyncTest, LocalPositionsGoOutOnlyWhenNewerAndAreKeyedBySessionType)
{
    phoneOnline(true);
    readHere(MessageTypeP2P, 7, 1000);
    readHere(MessageTypeP2P, 7, 1000);   // equal: ignored
    readHere(MessageTypeP2P, 7, 999);    // older: ignored
    readHere(MessageTypeP2P, 7, 1001);
    readHere(MessageTypeGroup, 7, 500);  // same id, another session type
    readHere(MessageTypeNotification, 9, 10);
    EXPECT_EQ(sent(), (std::vector<QByteArray>{payload({{2, 7, 1000}}), payload({{2, 7, 1001}}),
                                               payload({{1, 7, 500}}), payload({{10, 9, 10}})}));
    // Nothing is acknowledged yet, so everything waits to be confirmed.
    EXPECT_EQ(rows(), QStringList({"1/7/500/0", "2/7/1001/0", "10/9/10/0"}));

    // Stored positions survive a sign-out and bound what counts as newer.
    sync->logout();
    sync->login();
    phoneOnline(true);
    sent();
    readHere(MessageTypeP2P, 7, 1001);
    readHere(MessageTypeGroup, 7, 501);
    EXPECT_EQ(sent(), std::vector<QByteArray>{payload({{1, 7, 501}})});
}

TEST_F(MessageSyncTest, APendingEntryWaitsAndGivesWayToTheNextOneOfItsConversation)
{
    phoneOnline(true);
    readHere(MessageTypeP2P, 7, 100);
    sent();
    readHere(MessageTypeP2P, 7, 300, true);
    readHere(MessageTypeP2P, 7, 200, true);  // older than the first, newer than the stored one
    EXPECT_TRUE(sent().empty());
    readHere(MessageTypeGroup, 8, 50, true);  // another conversation flushes the waiting one first
    EXPECT_EQ(sent(), std::vector<QByteArray>{payload({{2, 7, 200}})});
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(false));
    EXPECT_EQ(sent(), std::vector<QByteArray>{payload({{1, 8, 50}})});

    // Quit flushes the waiting entry, then nothing more is written.
    readHere(MessageTypeP2P, 7, 400, true);
    sync->quit();
    EXPECT_EQ(sent(), std::vector<QByteArray>{payload({{2, 7, 400}})});
    readHere(MessageTypeP2P, 7, 500);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows(), QStringList({"1/8/50/0", "2/7/400/0"}));
}

TEST_F(MessageSyncTest, PositionsCountAsSyncedOnlyOnceTheBrokerAcknowledgedThem)
{
    // Offline: stored unsynced, nothing goes out.
    readHere(MessageTypeP2P, 7, 100);
    readHere(MessageTypeGroup, 8, 200);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows(), QStringList({"1/8/200/0", "2/7/100/0"}));

    // Online: both go out, still unsynced until the push client reports them delivered.
    phoneOnline(true);
    EXPECT_EQ(sent(), (std::vector<QByteArray>{payload({{2, 7, 100}}), payload({{1, 8, 200}})}));
    EXPECT_EQ(rows(), QStringList({"1/8/200/0", "2/7/100/0"}));
    sync->onSyncPublished(payload({{1, 8, 200}}), true);
    sync->onSyncPublished(payload({{2, 7, 100}}), false);
    EXPECT_EQ(rows(), QStringList({"1/8/200/1", "2/7/100/0"}));

    // The next online report sends again what was not delivered, and only that.
    phoneOnline(true);
    EXPECT_EQ(sent(), std::vector<QByteArray>{payload({{2, 7, 100}})});

    // A delivery report of an older payload leaves a newer position unsynced.
    readHere(MessageTypeP2P, 7, 150);
    sent();
    sync->onSyncPublished(payload({{2, 7, 100}}), true);
    EXPECT_EQ(rows(), QStringList({"1/8/200/1", "2/7/150/0"}));
    sync->onSyncPublished(payload({{2, 7, 150}}), true);
    phoneOnline(true);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rows(), QStringList({"1/8/200/1", "2/7/150/1"}));
}

TEST_F(MessageSyncTest, ThePhonesPositionsAreAnnouncedTogetherAfterTheLast)
{
    ManualTimer *timer = timers.find("peer read sync");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 2000);
    readHere(MessageTypeP2P, 7, 500);

    // Two details of one conversation keep the newer; unknown session types are kept as such.
    fromPhone(payload({{2, 8, 100}, {2, 8, 300}, {2, 8, 200}}));
    fromPhone(payload({{1, 9, 40}, {7, 11, 60}, {2, 7, 500}}));  // 2/7 is not newer than the local read
    EXPECT_EQ(timer->starts(), 2);
    EXPECT_TRUE(announced().empty());
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(rows(), QStringList({"1/9/40/1", "2/7/500/0", "2/8/300/1", "7/11/60/1"}));
    auto batches = announced();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], (std::vector<Announced>{{40, 9, 2}, {60, 11, 0}, {300, 8, 1}}));

    // A local read that overtakes a waiting phone position keeps it from being announced.
    fromPhone(payload({{2, 8, 400}, {1, 9, 50}}));
    readHere(MessageTypeP2P, 8, 450);
    ASSERT_TRUE(timer->fire());
    batches = announced();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], std::vector<Announced>({{50, 9, 2}}));

    // Unreadable data, other sync types and anything after sign-out are dropped.
    fromPhone(QByteArray("\xff\xff", 2));
    fromPhone(payload({{2, 8, 900}}, 1));
    sync->logout();
    fromPhone(payload({{2, 8, 900}}));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(rows(), QStringList({"1/9/50/1", "2/7/500/0", "2/8/450/0", "7/11/60/1"}));
}

TEST_F(MessageSyncTest, AWaitedFlushIsCompletedOnEveryPath)
{
    phoneOnline(true);
    // The waiting entry turns out older than the phone's position: ignored, still completed.
    readHere(MessageTypeP2P, 7, 800, true);
    fromPhone(payload({{2, 7, 900}}));
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(true, 1000));
    EXPECT_TRUE(sent().empty());
    // Nothing waiting.
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(true, 1000));
    // Signed out.
    sync->logout();
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(true, 1000));
}

TEST_F(MessageSyncTest, IncomingMessagesUpToThePositionWereReadOnTheOtherDevice)
{
    fromPhone(payload({{2, 7, 1000}}));
    struct Case {
        qint32 direction;
        MessageType type;
        int64_t dialog;
        int64_t time;
        bool read;
    };
    const Case cases[] = {
        {1, MessageTypeP2P, 7, 999, true},
        {1, MessageTypeP2P, 7, 1000, true},
        {1, MessageTypeP2P, 7, 1001, false},
        {1, MessageTypeGroup, 7, 10, false},  // another conversation with the same id
        {1, MessageTypeP2P, 8, 10, false},
        {0, MessageTypeP2P, 7, 10, false},    // outgoing messages have no unread flag
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        Message *message = cache.create(c.direction, c.type);
        message->dialogId = c.dialog;
        message->recvTimestamp = c.time;
        message->serverReplyTimestamp = c.time;
        EXPECT_EQ(sync->readOnOtherDevice(*message), c.read);
    }
}

} // namespace
} // namespace velmora::test
