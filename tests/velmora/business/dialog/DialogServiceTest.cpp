// The conversation list of a signed-in account on its real encrypted "dialog" and
// "message" files: what new, changed and peer-read messages do to the counts, first unread
// messages, mentions, alerts and read syncs; activation; the snapshot's order; and the list
// that a sign-out and sign-in load back. Messages are stored through the message cache and
// announced on the message bus as the engine announces them.

#include "DialogServiceFixture.h"

#include "LogCapture.h"
#include "SignalWait.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velmora::test {
namespace {

struct State {
    int unreads;
    const char *firstUnread;
    const char *lastMessage;
    qint64 touch;
};

// Keeps every thread of the global pool busy (at most 10 s) while it lives, so that work
// queued to the pool meanwhile waits for its end.
class PoolHold {
public:
    PoolHold()
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([started = m_started, released = m_released] {
                started->release();
                released->tryAcquire(1, 10000);
            });
        }
        m_held = m_started->tryAcquire(m_threads, 10000);
    }
    ~PoolHold() { m_released->release(m_threads); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;
    bool held() const { return m_held; }

private:
    const int m_threads = QThreadPool::globalInstance()->maxThreadCount();
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_released = std::make_shared<QSemaphore>();
    bool m_held = false;
};

void expectState(const std::optional<Dialog> &dialog, const State &state)
{
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->unreads, state.unreads);
    EXPECT_EQ(dialog->first_unread_message, state.firstUnread);
    EXPECT_EQ(dialog->last_message_id, state.lastMessage);
    EXPECT_EQ(dialog->touch_timestamp, state.touch);
}

TEST_F(DialogServiceTest, TypeMappingsFollowTheSignedInAccount)
{
    const struct {
        MessageType type;
        int64_t dialogId;
        int dialogType;
        MessageType back;
    } cases[] = {
        {MessageTypeP2P, kMe, DialogTypeSelf, MessageTypeP2P},
        {MessageTypeP2P, kPeer, DialogTypeP2P, MessageTypeP2P},
        {MessageTypeGroup, kGroup, DialogTypeGroup, MessageTypeGroup},
        {MessageTypeBroadcast, 7, DialogTypeBroadcast, MessageTypeBroadcast},
        {MessageTypeNotification, 7, DialogTypeNotification, MessageTypeNotification},
        {MessageTypeInvalid, 7, DialogTypeNone, MessageTypeInvalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(service->dialogTypeOfMessage(c.type, c.dialogId), c.dialogType);
        EXPECT_EQ(DialogService::messageTypeOfDialog(c.dialogType), c.back);
    }
    signOut();
    EXPECT_EQ(service->dialogTypeOfMessage(MessageTypeP2P, kMe), DialogTypeP2P);
}

TEST_F(DialogServiceTest, FirstSignInCreatesTheOwnDialogWithItsKeptTip)
{
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].type, MessageTypeP2P);
    EXPECT_EQ(tips[0].dialogId, kMe);
    EXPECT_EQ(tips[0].text, QStringLiteral(" You have logged Velmora on PC "));
    EXPECT_TRUE(tips[0].keep);
    const QVector<Dialog> list = service->dialogs();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], dialogOf(DialogTypeSelf, kMe));
}

TEST_F(DialogServiceTest, NewMessagesCountMentionAlertAndPlaceTheirDialogs)
{
    QSignalSpy added(service, &DialogService::dialogAdded);
    QSignalSpy updated(service, &DialogService::dialogUpdated);
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    QSignalSpy readSyncs(priv::MessageSignals::instance(), &priv::MessageSignals::invokeSendReadSync);
    deliver({add("p1", 1, MessageTypeP2P, kPeer, 1000), add("p2", 1, MessageTypeP2P, kPeer, 1100),
             add("g1", 1, MessageTypeGroup, kGroup, 1200, "hi " + mentionOf(kMe, "me")),
             add("g2", 1, MessageTypeGroup, kGroup, 1300, "hi " + mentionOf(kPeer, "peer")),
             add("g3", 0, MessageTypeGroup, kGroup, 1400, "@all"),
             add("s1", 1, MessageTypeP2P, kMe, 900, "@all"), add("read", 1, MessageTypeP2P, kPeer, 800, "x", false),
             add("x1", 1, MessageTypeInvalid, kPeer, 1500, "@all")});

    // New dialogs are added (and stored) before they are counted; each changed dialog is
    // announced once, in the order of its first message.
    EXPECT_EQ(keysOf(added), (QList<QPair<qint32, qint64>>{{1, kPeer}, {2, kGroup}}));
    EXPECT_EQ(keysOf(updated), (QList<QPair<qint32, qint64>>{{1, kPeer}, {2, kGroup}, {0, kMe}}));
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_EQ(readSyncs.count(), 0);

    // The read message "read" came last: it places the dialog but counts nothing.
    expectState(find(DialogTypeP2P, kPeer), {2, "p1", "read", 800});
    // The own send counts nothing and places its dialog.
    expectState(find(DialogTypeGroup, kGroup), {2, "g1", "g3", 1400});
    EXPECT_EQ(unreads(DialogTypeSelf, kMe), 1);
    EXPECT_EQ(firstUnread(DialogTypeSelf, kMe), "s1");

    // Stored as counted; mentions of the user only, for the own dialog too.
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeP2P, kPeer)), 2);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGroup)), 2);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeSelf, kMe)), 1);
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeP2P, kPeer)));
    EXPECT_TRUE(service->hasUnreadAt(dialogOf(DialogTypeSelf, kMe)));
    EXPECT_EQ(mentionIds(DialogTypeGroup, kGroup), QStringList{"g1"});
    // Fetching consumes them.
    EXPECT_EQ(mentionIds(DialogTypeGroup, kGroup), QStringList());
    EXPECT_EQ(mentionIds(DialogTypeSelf, kMe), QStringList{"s1"});
    EXPECT_FALSE(find(DialogTypeNone, kPeer));
}

TEST_F(DialogServiceTest, SilentDialogsRaiseNoAlert)
{
    storeSilentDialog(DialogTypeP2P, kQuietPeer);
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    deliver({add("q1", 1, MessageTypeP2P, kQuietPeer, 1000)});
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_EQ(unreads(DialogTypeP2P, kQuietPeer), 1);

    deliver({add("q2", 1, MessageTypeP2P, kQuietPeer, 1100), add("p1", 1, MessageTypeP2P, kPeer, 1200),
             add("p2", 1, MessageTypeP2P, kPeer, 1300)});
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_EQ(unreads(DialogTypeP2P, kQuietPeer), 2);
    EXPECT_EQ(firstUnread(DialogTypeP2P, kQuietPeer), "q1");
}

TEST_F(DialogServiceTest, MessagesOfTheActiveDialogCountNothingAndAskOneReadSync)
{
    service->activateDialog(dialogOf(DialogTypeP2P, kPeer), false);
    QSignalSpy alerts(AppSignals::instance(), &AppSignals::messageArrived);
    QSignalSpy readSyncs(priv::MessageSignals::instance(), &priv::MessageSignals::invokeSendReadSync);
    deliver({add("a1", 1, MessageTypeP2P, kPeer, 1000), add("a2", 1, MessageTypeP2P, kPeer, 1100),
             add("o1", 1, MessageTypeP2P, 48999, 1200)});
    EXPECT_EQ(unreads(DialogTypeP2P, kPeer), 0);
    EXPECT_EQ(firstUnread(DialogTypeP2P, kPeer), "");
    EXPECT_EQ(unreads(DialogTypeP2P, 48999), 1);
    EXPECT_EQ(alerts.count(), 1);
    ASSERT_EQ(readSyncs.count(), 1);
    EXPECT_EQ(readSyncs.at(0).at(0).value<MessageType>(), MessageTypeP2P);
    EXPECT_EQ(readSyncs.at(0).at(1).value<int64_t>(), kPeer);
    EXPECT_TRUE(readSyncs.at(0).at(2).toBool());
}

TEST_F(DialogServiceTest, ActivationCarriesTheUnreadStateThenClearsIt)
{
    deliver({add("u1", 1, MessageTypeP2P, kPeer, 1000), add("u2", 1, MessageTypeP2P, kPeer, 1100),
             add("u3", 1, MessageTypeP2P, kPeer, 1200)});
    QSignalSpy activated(service, &DialogService::dialogActivated);
    QSignalSpy deactivated(service, &DialogService::dialogDeactivated);
    QSignalSpy readSyncs(priv::MessageSignals::instance(), &priv::MessageSignals::invokeSendReadSync);

    service->activateDialog(dialogOf(DialogTypeP2P, kPeer), false);
    ASSERT_EQ(activated.count(), 1);
    const Dialog shown = activated.at(0).at(0).value<Dialog>();
    EXPECT_EQ(shown.unreads, 3);
    EXPECT_EQ(shown.first_unread_message, "u1");
    EXPECT_EQ(shown.touch_timestamp, 1200);
    ASSERT_EQ(readSyncs.count(), 1);
    EXPECT_EQ(readSyncs.at(0).at(1).value<int64_t>(), kPeer);
    EXPECT_FALSE(readSyncs.at(0).at(2).toBool());
    EXPECT_EQ(unreads(DialogTypeP2P, kPeer), 0);
    EXPECT_EQ(firstUnread(DialogTypeP2P, kPeer), "");
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeP2P, kPeer)), 0);
    EXPECT_EQ(deactivated.count(), 0);

    // Another dialog, new and promoted: the first is deactivated, no read sync is due.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    service->activateDialog(dialogOf(DialogTypeP2P, kQuietPeer), true);
    EXPECT_EQ(deactivated.count(), 1);
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(readSyncs.count(), 1);
    ASSERT_TRUE(find(DialogTypeP2P, kQuietPeer));
    EXPECT_GE(find(DialogTypeP2P, kQuietPeer)->touch_timestamp, before);

    // The cleared state is what a later sign-in loads.
    signOut();
    signIn();
    EXPECT_EQ(unreads(DialogTypeP2P, kPeer), 0);
    EXPECT_EQ(firstUnread(DialogTypeP2P, kPeer), "");
    EXPECT_GE(find(DialogTypeP2P, kQuietPeer)->touch_timestamp, before);
}

TEST_F(DialogServiceTest, RecallLowersTheCountNeverBelowZeroAndTakesItsMention)
{
    deliver({add("r1", 1, MessageTypeGroup, kGroup, 1000, mentionOf(kMe, "me")),
             add("r3", 1, MessageTypeGroup, kGroup, 1050, "x", false), add("r2", 1, MessageTypeGroup, kGroup, 1100)});
    ASSERT_EQ(unreads(DialogTypeGroup, kGroup), 2);
    QSignalSpy updated(service, &DialogService::dialogUpdated);

    recall("r1");
    EXPECT_EQ(unreads(DialogTypeGroup, kGroup), 1);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGroup)), 1);
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeGroup, kGroup)));
    EXPECT_EQ(updated.count(), 1);

    recall("r3");  // read already; not the last message either
    EXPECT_EQ(unreads(DialogTypeGroup, kGroup), 1);
    EXPECT_EQ(updated.count(), 1);

    // Opening the dialog clears the count while the messages stay unread in the cache.
    service->activateDialog(dialogOf(DialogTypeGroup, kGroup), false);
    recall("r2");
    EXPECT_EQ(unreads(DialogTypeGroup, kGroup), 0);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGroup)), 0);
}

TEST_F(DialogServiceTest, TheLastMessageChangingMovesItsDialog)
{
    deliver({add("t1", 0, MessageTypeP2P, kPeer, 1000)});
    QSignalSpy updated(service, &DialogService::dialogUpdated);
    messages->cache().change(QStringLiteral("t1"), [](Message &m) { m.serverReplyTimestamp = 5000; });
    emit MessageSigSlots::instance()->messageUpdated({QStringLiteral("t1"), QStringLiteral("unknown")});
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(find(DialogTypeP2P, kPeer)->touch_timestamp, 5000);
}

TEST_F(DialogServiceTest, PeerReadPositionSetsCountsAndTakesMentionsUpToIt)
{
    deliver({add("m1", 1, MessageTypeGroup, kGroup, 1000, mentionOf(kMe, "me")),
             add("m2", 1, MessageTypeGroup, kGroup, 2000, "@all"), add("m3", 1, MessageTypeGroup, kGroup, 3000),
             add("s1", 1, MessageTypeP2P, kMe, 1000, "@all"), add("s2", 1, MessageTypeP2P, kMe, 2000),
             add("p1", 1, MessageTypeP2P, kPeer, 1000)});
    QSignalSpy updated(service, &DialogService::dialogUpdated);

    // Up to m2 (its exact time): m3 stays unread and first; m1's and m2's mentions go.
    peerRead(MessageTypeGroup, kGroup, 2000);
    EXPECT_EQ(unreads(DialogTypeGroup, kGroup), 1);
    EXPECT_EQ(firstUnread(DialogTypeGroup, kGroup), "m3");
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGroup)), 1);
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeGroup, kGroup)));

    // The own dialog, read past every message.
    peerRead(MessageTypeP2P, kMe, 2500);
    EXPECT_EQ(unreads(DialogTypeSelf, kMe), 0);
    EXPECT_EQ(firstUnread(DialogTypeSelf, kMe), "");
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeSelf, kMe)));
    EXPECT_EQ(updated.count(), 2);

    // A dialog the list lacks, and one with nothing unread: nothing changes.
    peerRead(MessageTypeP2P, 48999, 5000);
    peerRead(MessageTypeP2P, kMe, 5000);
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(unreads(DialogTypeP2P, kPeer), 1);
}

TEST_F(DialogServiceTest, SnapshotPutsTheOwnDialogFirstThenTheNewest)
{
    deliver({add("a", 1, MessageTypeP2P, kPeer, 3000), add("b", 1, MessageTypeGroup, kGroup, 1000),
             add("c", 1, MessageTypeGroup, kGoneGroup, 5000), add("d", 1, MessageTypeP2P, kQuietPeer, 2000)});
    QList<QPair<qint32, qint64>> order;
    for (const Dialog &dialog : service->dialogs())
        order.append({dialog.type, dialog.id});
    // kGoneGroup is not an active group of the user.
    EXPECT_EQ(order, (QList<QPair<qint32, qint64>>{{0, kMe}, {1, kPeer}, {1, kQuietPeer}, {2, kGroup}}));
}

TEST_F(DialogServiceTest, SignOutAndInLoadsTheListBack)
{
    deliver({add("p1", 1, MessageTypeP2P, kPeer, 1000), add("p2", 1, MessageTypeP2P, kPeer, 1100),
             add("g1", 1, MessageTypeGroup, kGroup, 3000, mentionOf(kMe, "me")),
             add("b1", 1, MessageTypeBroadcast, 77, 4000), add("s1", 0, MessageTypeP2P, kMe, 500)});
    const QVector<Dialog> before = service->dialogs();
    ASSERT_EQ(before.size(), 4);

    signOut();
    EXPECT_TRUE(service->dialogs().isEmpty());
    EXPECT_EQ(service->account(), -1);
    QSignalSpy added(service, &DialogService::dialogAdded);
    signIn();

    // No second tip; the broadcast row stays stored but is not loaded.
    EXPECT_EQ(tips.size(), 1u);
    EXPECT_EQ(added.count(), 3);
    const QVector<Dialog> after = service->dialogs();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], dialogOf(DialogTypeSelf, kMe));
    EXPECT_EQ(after[0].touch_timestamp, 500) << "the own dialog keeps the time of its newest message";
    EXPECT_EQ(after[0].last_message_id, "s1");
    EXPECT_EQ(after[1], dialogOf(DialogTypeGroup, kGroup));
    EXPECT_EQ(after[2], dialogOf(DialogTypeP2P, kPeer));
    expectState(after[2], {2, "p1", "p2", 1100});
    EXPECT_EQ(after[1].unreads, 1);
    EXPECT_EQ(mentionIds(DialogTypeGroup, kGroup), QStringList{"g1"});
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeBroadcast, 77)), 1);

    // A new broadcast message brings its dialog back in memory; its stored row stays.
    deliver({add("b2", 1, MessageTypeBroadcast, 77, 5000)});
    EXPECT_EQ(unreads(DialogTypeBroadcast, 77), 1);
}

// As the program signs in: this thread's stores are still being opened and keyed for it on
// pool threads when the service hears of the sign-in. It returns at once, keys nothing on
// this thread, and loads the list once they are ready.
TEST_F(DialogServiceTest, ASignInWhoseStoresAreStillBeingKeyedLoadsTheListOnceTheyAreReady)
{
    service->logout();
    DatabaseService *databases = DatabaseService::instance();
    databases->closeDatabase(QStringLiteral("dialog"));
    databases->closeDatabase(QStringLiteral("message"));
    LogCapture log;
    {
        PoolHold hold;
        ASSERT_TRUE(hold.held());
        databases->prepareConnections({QStringLiteral("dialog"), QStringLiteral("message")});
        service->login(kMe);
        EXPECT_TRUE(service->dialogs().isEmpty());
        EXPECT_EQ(service->account(), -1);
    }
    ASSERT_TRUE(waitUntil([&] { return service->dialogs().size() == 1; }, 30000));
    EXPECT_EQ(service->dialogs()[0], dialogOf(DialogTypeSelf, kMe));
    EXPECT_EQ(service->account(), kMe);
    for (const LogCapture::Entry &entry : log.entries()) {
        EXPECT_FALSE(entry.message.startsWith(QStringLiteral("DB connection")) && entry.threadId == QThread::currentThreadId())
            << entry.message.toStdString();
    }
}

} // namespace
} // namespace velmora::test
