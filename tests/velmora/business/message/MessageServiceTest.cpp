// The message service across sign-ins of two accounts in one process, each with its own
// encrypted message database; its quit; the plain queries and deletions on the caller's
// thread. Its timers are fired by hand.

#include "FreshProcess.h"
#include "MessageRows.h"
#include "StoreWriteFault.h"

#include "app/AppSignals.h"
#include "app/UserDirectories.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"

#include "ManualTimers.h"
#include "ProgramReset.h"
#include "TestEnvironment.h"
#include "SignalWait.h"
#include "ThreadHold.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

constexpr int64_t kFirst = 31001;
constexpr int64_t kSecond = 31002;
constexpr int64_t kPeer = 555;

using State = MessageService::EngineState;

class MessageServiceTest : public ::testing::Test {
protected:
    // Every case signs in; the reset signs out after it, so the next case starts signed out
    // with none of this case's records.
    void SetUp() override
    {
        service = MessageService::instance();
        ProgramReset::install();
        ProgramReset::drainAtReset(service);
    }

    // Returns once the message thread handled everything queued to it before the call.
    void drain() { QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection); }
    void signIn(int64_t account)
    {
        emit AppSignals::instance()->accountLogin(account);
        drain();
    }
    void appLogin(int64_t account)
    {
        emit AppSignals::instance()->appLogin(account);
        drain();
    }
    void signOut()
    {
        emit AppSignals::instance()->appLogout();
        drain();
    }
    std::vector<QString> page(int count, const QString &before = QString())
    {
        return service->messagePage(MessageTypeP2P, kPeer, count, before);
    }

    ManualTimers timers;
    MessageService *service = nullptr;
};

std::vector<QString> ids(std::initializer_list<const char *> names)
{
    std::vector<QString> list;
    for (const char *name : names)
        list.push_back(QString::fromLatin1(name));
    return list;
}

TEST_F(MessageServiceTest, TwoAccountsSignInAndOutInOneProcess)
{
    ManualTimer *silence = timers.find("message silence");
    ASSERT_NE(silence, nullptr);
    EXPECT_EQ(service->engineState(), State::SignedOut);

    signIn(kFirst);
    EXPECT_EQ(service->account(), kFirst);
    EXPECT_EQ(service->engineState(), State::Idle);
    EXPECT_TRUE(service->database().tableExists("message"));
    EXPECT_TRUE(service->database().tableExists("virtual_group"));
    EXPECT_FALSE(silence->isActive());
    addRow(service->cache(), {"first-1", 1, MessageTypeP2P, kPeer, ContentText, MessageDecrypted});
    service->database().virtualGroupTable().store({kPeer, "vg-of-first", 6});

    // Sending and pulling start only when the quiet after the sign-in's end is over.
    appLogin(kFirst);
    EXPECT_TRUE(silence->isActive());
    EXPECT_EQ(silence->interval(), 5000);
    EXPECT_EQ(service->engineState(), State::Idle);
    EXPECT_TRUE(silence->fire());
    EXPECT_EQ(service->engineState(), State::Running);

    appLogin(kFirst);
    signOut();
    EXPECT_FALSE(silence->isActive());
    EXPECT_EQ(service->account(), -1);
    EXPECT_EQ(service->engineState(), State::SignedOut);
    EXPECT_EQ(service->cache().liveCount(), 0);

    signIn(kSecond);
    EXPECT_EQ(service->account(), kSecond);
    EXPECT_EQ(service->engineState(), State::Idle);
    EXPECT_FALSE(silence->isActive());
    EXPECT_TRUE(service->database().tableExists("message"));
    EXPECT_EQ(service->cache().liveCount() + service->cache().retiredCount(), 0);
    EXPECT_TRUE(page(10).empty());
    EXPECT_EQ(service->database().virtualGroupTable().select(kPeer).accountId, -1);

    appLogin(kSecond);
    EXPECT_TRUE(silence->fire());
    EXPECT_EQ(service->engineState(), State::Running);

    // The first account's data stayed in its own file.
    signOut();
    signIn(kFirst);
    EXPECT_EQ(page(10), ids({"first-1"}));
    EXPECT_EQ(service->database().virtualGroupTable().select(kPeer).virtualGroupId, "vg-of-first");
    // Nor does it show in the second account's file, made at its first sign-in.
    signOut();
    signIn(kSecond);
    EXPECT_EQ(service->database().virtualGroupTable().select(kPeer).accountId, -1);
}

// The application's quit ends the service for the rest of the process.
// An account switch that the message thread has not yet caught up with: a tip asked for
// at the second account's sign-in, while the first account's sign-out still waits there,
// belongs to the second account and is stored in its conversation.
TEST_F(MessageServiceTest, ATipAskedForBeforeTheThreadSignedOutTheAccountBeforeIsTheNextAccounts)
{
    signIn(kFirst);
    {
        ThreadHold hold(service, kWaitBoundMs);
        ASSERT_TRUE(hold.held());
        emit AppSignals::instance()->appLogout();
        emit AppSignals::instance()->accountLogin(kSecond);
        service->composer().saveLocalTip(MessageTypeP2P, kPeer, QStringLiteral("signed in here"), false);
    }
    ASSERT_TRUE(waitUntil([&] {
        drain();
        return page(10).size() == 1;
    }));
    EXPECT_EQ(service->account(), kSecond);
    const std::optional<Message> tip = service->cache().copy(page(10).front());
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->body.content, QByteArray("signed in here"));
}

TEST_F(MessageServiceTest, QuitReleasesEveryWaiterOfThePushClient)
{
    if (!inFreshProcess())
        return expectPassInFreshProcess();
    MessageSigSlots *bus = MessageSigSlots::instance();
    EXPECT_FALSE(bus->waitServiceQuit(20));
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(bus->waitServiceQuit(60000));
    EXPECT_TRUE(bus->waitServiceQuit(0));
    EXPECT_EQ(timers.find("message silence"), nullptr);
    EXPECT_EQ(timers.find("notifier ready"), nullptr);
    EXPECT_EQ(timers.find("notifier update"), nullptr);
}

TEST_F(MessageServiceTest, PagesGoNewestFirstWithAndWithoutAnOlderBound)
{
    signIn(kFirst);
    for (const char *id : {"m1", "m2", "m3", "m4", "m5"})
        addRow(service->cache(), {id, 1, MessageTypeP2P, kPeer, ContentText, MessageDecrypted});
    addRow(service->cache(), {"group", 1, MessageTypeGroup, kPeer, ContentText, MessageDecrypted});
    addRow(service->cache(), {"other", 1, MessageTypeP2P, kPeer + 1, ContentText, MessageDecrypted});

    EXPECT_EQ(page(2), ids({"m5", "m4"}));
    EXPECT_EQ(page(2, "m4"), ids({"m3", "m2"}));
    EXPECT_EQ(page(2, "m2"), ids({"m1"}));
    EXPECT_TRUE(page(2, "m1").empty());
    EXPECT_EQ(page(10), ids({"m5", "m4", "m3", "m2", "m1"}));
    EXPECT_EQ(service->lastMessageId(MessageTypeP2P, kPeer), "m5");
    EXPECT_EQ(service->lastMessageId(MessageTypeP2P, kPeer + 2), "");
}

TEST_F(MessageServiceTest, MediaOfOneConversationOldestFirst)
{
    signIn(kFirst);
    const std::vector<RowSpec> rows = {
        {"image", 1, MessageTypeP2P, kPeer, ContentImage, MessageDecrypted},
        {"text", 1, MessageTypeP2P, kPeer, ContentText, MessageDecrypted},
        {"video", 0, MessageTypeP2P, kPeer, ContentVideo, MessageSent},
        {"group image", 1, MessageTypeGroup, kPeer, ContentImage, MessageDecrypted},
    };
    for (const RowSpec &row : rows)
        addRow(service->cache(), row);
    EXPECT_EQ(service->mediaMessages(kPeer, MessageTypeP2P), ids({"image", "video"}));
    EXPECT_EQ(service->mediaMessages(kPeer, MessageTypeGroup), ids({"group image"}));
}

TEST_F(MessageServiceTest, DeletingOrClearingEndsInOnePull)
{
    signIn(kFirst);
    struct Case {
        const char *name;
        std::function<void(MessageService &, int64_t dialog, const QString &prefix)> act;
        std::vector<const char *> left;
    };
    const std::vector<Case> cases = {
        {"remove", [](MessageService &s, int64_t, const QString &p) { s.removeMessage(p + "c2"); },
         {"c3", "c1", "kept"}},
        {"clear", [](MessageService &s, int64_t d, const QString &) { s.clearMessages(MessageTypeP2P, d); },
         {"kept"}},
        {"clear but the last",
         [](MessageService &s, int64_t d, const QString &) { s.clearMessagesKeepLast(MessageTypeP2P, d); },
         {"c3", "kept"}},
        {"remove what is not there", [](MessageService &s, int64_t, const QString &p) { s.removeMessage(p + "none"); },
         {"c3", "c2", "c1", "kept"}},
    };
    int64_t dialog = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++dialog;
        const QString prefix = QString::number(dialog) + "-";
        for (const char *name : {"kept", "c1", "c2", "c3"}) {
            const QByteArray id = (prefix + name).toLatin1();
            addRow(service->cache(), {id.constData(), 1, MessageTypeP2P, dialog,
                                      name == std::string("kept") ? ContentKeptTip : ContentText, MessageDecrypted});
        }
        QSignalSpy pulls(priv::MessageSignals::instance(), &priv::MessageSignals::pullMessage);
        c.act(*service, dialog, prefix);
        EXPECT_EQ(pulls.count(), 1);
        std::vector<QString> left;
        for (const char *name : c.left)
            left.push_back(prefix + name);
        EXPECT_EQ(service->messagePage(MessageTypeP2P, dialog, 10, QString()), left);
    }
}

// A read mark the store refused (the disk full under it) is not lost: the write retry keeps
// trying and writes it once the store takes writes again; a mark still waiting at a sign-out
// is written at the account's next sign-in, another account's sign-in between or not.
TEST_F(MessageServiceTest, ReadMarksTheStoreRefusedAreWrittenOnceItTakesWritesAgain)
{
    ManualTimer *writeRetry = timers.find("message write retry");
    ASSERT_NE(writeRetry, nullptr);
    signIn(kFirst);
    const int64_t later = kPeer + 1;
    for (const char *id : {"r1", "r2"})
        addRow(service->cache(), {id, 1, MessageTypeP2P, kPeer, ContentText, MessageDecrypted, AttachmentNone, true});
    addRow(service->cache(), {"r3", 1, MessageTypeP2P, later, ContentText, MessageDecrypted, AttachmentNone, true});
    const auto unread = [&](int64_t dialog) { return service->cache().unreadCountAfter(MessageTypeP2P, dialog, -1); };
    const auto markRead = [&](int64_t dialog) {
        emit priv::MessageSignals::instance()->markMessagesAsRead(MessageTypeP2P, dialog);
        drain();
    };
    ASSERT_EQ(unread(kPeer), 2);
    StoreWriteFault fault(databaseDir(QString::number(kFirst)) + QStringLiteral("/message.db"), kFirst);

    ASSERT_TRUE(fault.arm(StoreWriteFault::Updates));
    markRead(kPeer);
    EXPECT_EQ(unread(kPeer), 2);
    ASSERT_TRUE(writeRetry->fire());
    EXPECT_EQ(unread(kPeer), 2);
    ASSERT_TRUE(fault.lift());
    ASSERT_TRUE(writeRetry->fire());
    EXPECT_EQ(unread(kPeer), 0);
    EXPECT_FALSE(writeRetry->isActive());

    ASSERT_TRUE(fault.arm(StoreWriteFault::Updates));
    markRead(later);
    EXPECT_EQ(unread(later), 1);
    signOut();
    ASSERT_TRUE(fault.lift());
    signIn(kSecond);
    signOut();
    signIn(kFirst);
    EXPECT_EQ(unread(later), 0);
}

} // namespace
} // namespace velmora::test
