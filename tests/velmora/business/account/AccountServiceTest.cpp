// The account service on a real encrypted "account" database, without a server: records
// and lists handed to its thread as fetches deliver them, friend control messages on the
// message bus, the cache in front of the table, the name and reachability rules, the
// friend search on the thread pool, results of an earlier sign-in, and many threads
// asking while records are stored and the user signs out and in.
//
// Nothing here reaches a server: no token is held, so every fetch fails at once.

#include "AccountServiceTestAccess.h"
#include "DbTestSupport.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "ThreadSpy.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageSigSlots.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

constexpr int64_t kAccount = 7400;
// Sized for sanitizer builds on a loaded machine.
constexpr int kWaitMs = 20000 * kSlowdown;

proto::PBAccount record(qint64 id, const QString &nick, const QString &remark = QString(), int stateBits = 1)
{
    proto::PBAccount account;
    account.set_id(id);
    account.set_number(QStringLiteral("1%1").arg(id).toStdString());
    account.set_nick_name(nick.toStdString());
    account.set_remark_name(remark.toStdString());
    account.set_real_name("Legal Name");
    account.set_portrait_id(id * 10);
    account.set_hqportrait_id(id * 10 + 1);
    account.set_state_bits(stateBits);
    account.set_send_status(1);
    account.set_active_status(1);
    return account;
}

proto::FriendContext control(proto::FriendContext::FriendControlType type, qint64 id, const QString &nick = {})
{
    proto::FriendContext context;
    context.set_control_type(type);
    context.mutable_contact()->set_account_id(id);
    context.mutable_contact()->set_nick_name(nick.toStdString());
    context.mutable_contact()->set_active_status(1);
    return context;
}

QList<qint64> idsOf(const QList<VmFriendInfo> &infos)
{
    QList<qint64> ids;
    for (const VmFriendInfo &info : infos)
        ids << info.id;
    return ids;
}

class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DatabaseService::instance();
        service = AccountService::instance();
        emit AppSignals::instance()->accountLogin(kAccount);
        settle();
    }

    // Signed out as the program signs out: the service drops the sign-in's cache before
    // the test's database goes. What the service announced to this thread is handled first,
    // under this sign-in: left queued, the portrait service would look the accounts up in
    // the next test and fetch them there.
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents();
        emit AppSignals::instance()->appLogout();
        settle();
    }

    // Returns once the service thread has handled everything queued to it before.
    void settle()
    {
        QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    }

    // Hands a fetched record to the service thread as a fetch of this sign-in does.
    void deliver(const proto::PBAccount &account, AccountType type = StoreOnly)
    {
        emit service->DBUpdated(account, type, SignInGeneration::current());
        settle();
    }

    void deliverFriends(const QList<qint64> &ids)
    {
        proto::FriendListSignal list;
        for (qint64 id : ids) {
            proto::FriendSignal *signal = list.add_friends();
            signal->set_id(id);
            signal->set_nick_name(QStringLiteral("friend %1").arg(id).toStdString());
            signal->set_send_status(1);
            signal->set_account_status(1);
        }
        emit service->fetchFriends(list, SignInGeneration::current());
        settle();
    }

    void signOutAndIn()
    {
        emit AppSignals::instance()->appLogout();
        emit AppSignals::instance()->accountLogin(kAccount);
        settle();
    }

    AccountService *service = nullptr;
    AccountDb behindTheCache; // writes on the test thread's own connection
};

TEST_F(AccountServiceTest, BriefIsCachedForRowsAndForMissingRowsUntilTheNextStore)
{
    EXPECT_EQ(service->brief(0), AccountBrief());

    deliver(record(5, QStringLiteral("Five"), QStringLiteral("R5")));
    const AccountBrief five = service->brief(5);
    EXPECT_EQ(five.nickName, QStringLiteral("Five"));
    EXPECT_EQ(five.remarkName, QStringLiteral("R5"));
    EXPECT_EQ(five.number, QStringLiteral("15"));
    EXPECT_EQ(five.portraitId, 50);
    EXPECT_EQ(five.hqPortraitId, 51);
    EXPECT_TRUE(five.active);
    EXPECT_EQ(service->nickName(5), QStringLiteral("Five"));
    EXPECT_EQ(service->remarkName(5), QStringLiteral("R5"));
    EXPECT_EQ(service->number(5), QStringLiteral("15"));
    EXPECT_EQ(service->portraitId(5), 50);
    EXPECT_EQ(service->hqPortraitId(5), 51);

    // The cache answers until the service stores a newer record.
    behindTheCache.storeAccount(record(5, QStringLiteral("Changed behind")));
    EXPECT_EQ(service->nickName(5), QStringLiteral("Five"));
    deliver(record(5, QStringLiteral("Five again")));
    EXPECT_EQ(service->nickName(5), QStringLiteral("Five again"));

    // An account without a row is known to have none until the service stores a record:
    // a row written behind its back shows only after the next store, of any account.
    EXPECT_EQ(service->brief(6), AccountBrief());
    behindTheCache.storeAccount(record(6, QStringLiteral("Six")));
    EXPECT_EQ(service->nickName(6), QString());
    deliver(record(66, QStringLiteral("Sixty-six")));
    EXPECT_EQ(service->nickName(6), QStringLiteral("Six"));

    // A sign-out empties the cache; the table stays.
    behindTheCache.storeAccount(record(5, QStringLiteral("Stored while cached")));
    signOutAndIn();
    EXPECT_EQ(service->nickName(5), QStringLiteral("Stored while cached"));
}

// A lookup fetches an account without a row once per sign-in: after the fetch failed,
// lookups neither fetch nor log again until news of the account or the next sign-in.
TEST_F(AccountServiceTest, AFailedFetchIsNotRepeatedByLaterLookups)
{
    const qint64 unknown = 61;
    LogCapture log;
    int base = 0;
    const auto failures = [&] {
        return log.messages().filter(QStringLiteral("Fail to fetch account info")).size() - base;
    };
    // The sign-in's own fetch fails over HTTP, before or after the capture began: the sign-in
    // handed it to the HTTP layer, which has delivered its failure once its threads handled
    // what was queued to them.
    drainHttpThreads();
    base = failures();
    const auto lookUpAndCountFailures = [&](int expected) {
        EXPECT_EQ(service->brief(unknown), AccountBrief());
        EXPECT_TRUE(waitUntil([&] { return failures() >= expected; }, kWaitMs));
        settle(); // the failure is recorded on the service thread
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(service->brief(unknown), AccountBrief());
            EXPECT_EQ(service->displayName(unknown), QString());
        }
        settle();
        drainHttpThreads(); // a fetch the lookups started has failed by now
        EXPECT_EQ(failures(), expected);
    };
    lookUpAndCountFailures(1);
    // News of the account: a friend control about it.
    emit MessageSigSlots::instance()->friendControl(control(proto::FriendContext::FRIEND_DELETED, unknown));
    settle();
    lookUpAndCountFailures(2);
    // The next sign-in; its fetch of the user's own record fails too.
    signOutAndIn();
    ASSERT_TRUE(waitUntil([&] { return failures() >= 3; }, kWaitMs));
    lookUpAndCountFailures(4);
}

TEST_F(AccountServiceTest, EachDeliveredRecordIsStoredAndAnnouncedByWhyItCame)
{
    QList<int64_t> tips;
    int joinedBeforeTip = -1;
    ThreadSpy joined(service, &AccountService::joinFriend);
    service->setFriendTipSaver([&](int64_t peer) {
        tips << peer;
        joinedBeforeTip = joined.count();
    });
    const struct {
        AccountType type;
        void (AccountService::*signal)(int64_t);
    } cases[] = {
        {JoinFriend, &AccountService::joinFriend},         {DeleteFriend, &AccountService::deleteFriend},
        {UpdateFriend, &AccountService::updateFriend},     {LoadAccount, &AccountService::accountRefreshed},
        {RefreshAccount, &AccountService::accountRefreshed}, {UnregisterUser, &AccountService::unregisterUser},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        const qint64 id = 100 + c.type;
        ThreadSpy announced(service, c.signal);
        deliver(record(id, QStringLiteral("Delivered %1").arg(id)), c.type);
        ASSERT_EQ(announced.count(), 1);
        EXPECT_EQ(announced.at(0).at(0).value<int64_t>(), id);
        EXPECT_EQ(service->nickName(id), QStringLiteral("Delivered %1").arg(id));
    }
    EXPECT_EQ(tips, QList<int64_t>{100 + JoinFriend});
    EXPECT_EQ(joinedBeforeTip, 0);
    service->setFriendTipSaver(nullptr);
}

TEST_F(AccountServiceTest, FriendControlsAddBlockAndDeleteAFriend)
{
    deliver(record(8, QStringLiteral("Eight"), QString(), 0));
    EXPECT_FALSE(service->isFriend(8));
    EXPECT_EQ(service->nickName(8), QStringLiteral("Eight"));
    ThreadSpy joined(service, &AccountService::joinFriend);
    ThreadSpy deleted(service, &AccountService::deleteFriend);
    MessageSigSlots *bus = MessageSigSlots::instance();

    emit bus->friendControl(control(proto::FriendContext::FRIEND_ADDED, 8, QStringLiteral("New eight")));
    ASSERT_TRUE(waitForSignal(joined, 1, kWaitMs));
    EXPECT_EQ(joined.at(0).at(0).value<int64_t>(), 8);
    EXPECT_TRUE(service->isFriend(8));
    EXPECT_EQ(service->nickName(8), QStringLiteral("New eight"));
    EXPECT_TRUE(service->canSendTo(8));
    CheckConnection check(kAccount, QStringLiteral("account"));
    EXPECT_EQ(check.scalar(QStringLiteral("SELECT real_name FROM account_info WHERE id=8")).toString(),
              QStringLiteral("Legal Name"));

    emit bus->friendControl(control(proto::FriendContext::FRIEND_SEND_BLOCKED, 8));
    settle();
    EXPECT_FALSE(service->canSendTo(8));

    EXPECT_EQ(idsOf(service->friends()), QList<qint64>{8});
    emit bus->friendControl(control(proto::FriendContext::FRIEND_DELETED, 8));
    ASSERT_TRUE(waitForSignal(deleted, 1, kWaitMs));
    EXPECT_EQ(deleted.at(0).at(0).value<int64_t>(), 8);
    EXPECT_TRUE(service->friends().isEmpty());
    EXPECT_EQ(service->friendCount(), 0);
    EXPECT_EQ(service->nickName(8), QStringLiteral("New eight"));

    LogCapture log;
    emit bus->friendControl(control(proto::FriendContext::FRIEND_CONTROL_4, 8));
    settle();
    EXPECT_TRUE(log.contains(QStringLiteral("ignore friend sync")));
    EXPECT_EQ(joined.count() + deleted.count(), 2);
}

TEST_F(AccountServiceTest, StaffNamesAndActivityComeFromTheAddressBook)
{
    AccountServiceTestAccess::setStaff({{1, {QString(), true}}, {2, {QStringLiteral("Staff Two"), false}}});
    proto::PBAccount blocked = record(1, QStringLiteral("Nick one"), QStringLiteral("Remark one"));
    blocked.set_send_status(0);
    proto::PBAccount inactive = record(4, QStringLiteral("Nick four"));
    inactive.set_active_status(2);
    proto::PBAccount unreachable = record(4, QStringLiteral("Nick four"));
    for (const proto::PBAccount &account :
         {blocked, record(2, QStringLiteral("Nick two")), record(3, QStringLiteral("Nick three"), QStringLiteral("R3")),
          inactive})
        deliver(account);

    const struct {
        qint64 id;
        const char *displayName;
        bool active;
        bool reachable;
    } cases[] = {
        {1, "", true, true},            // staff: its staff name, even empty; staff is always reachable
        {2, "Staff Two", false, true},  // staff activity is the address book's
        {3, "R3", true, true},          // the remark name first
        {4, "Nick four", false, true},  // else the nick name; activity from the row
        {9, "", false, true},           // no row: reachable
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(service->displayName(c.id), QLatin1String(c.displayName));
        EXPECT_EQ(service->isActive(c.id), c.active);
        EXPECT_EQ(service->canSendTo(c.id), c.reachable);
    }
    unreachable.set_send_status(0);
    deliver(unreachable);
    EXPECT_FALSE(service->canSendTo(4));
}

TEST_F(AccountServiceTest, SearchRunsOnThePoolAndClosesItsConnection)
{
    deliverFriends({21, 22, 31});
    struct Result {
        QString keyword;
        QList<qint64> ids;
        bool onPool = false;
        bool connectionOpen = true;
        std::atomic<bool> done{false};
    };
    // Shared with the pool task, which may outlive a failed wait.
    const auto result = std::make_shared<Result>();
    QThread *testThread = QThread::currentThread();
    service->searchFriends(QStringLiteral("friend 2"), [result, testThread](const QString &keyword,
                                                                          const QList<VmFriendInfo> &found) {
        result->keyword = keyword;
        result->ids = idsOf(found);
        result->onPool = QThread::currentThread() != testThread;
        result->connectionOpen =
            QSqlDatabase::contains(DatabaseService::instance()->connectionName(QStringLiteral("account")));
        result->done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return result->done.load(); }, kWaitMs));
    EXPECT_EQ(result->keyword, QStringLiteral("friend 2"));
    EXPECT_EQ(result->ids, (QList<qint64>{21, 22}));
    EXPECT_TRUE(result->onPool);
    EXPECT_FALSE(result->connectionOpen);
}

TEST_F(AccountServiceTest, ResultsOfAnEarlierSignInAreDropped)
{
    deliverFriends({41});
    const uint64_t earlier = SignInGeneration::current();
    signOutAndIn();
    ThreadSpy listed(service, &AccountService::friendListUpdated);
    ThreadSpy refreshed(service, &AccountService::accountRefreshed);

    proto::FriendListSignal staleList;
    staleList.add_friends()->set_id(42);
    emit service->fetchFriends(staleList, earlier);
    emit service->DBUpdated(record(43, QStringLiteral("Stale")), LoadAccount, earlier);
    deliver(record(44, QStringLiteral("Current")), LoadAccount);

    EXPECT_EQ(listed.count(), 0);
    ASSERT_EQ(refreshed.count(), 1);
    EXPECT_EQ(refreshed.at(0).at(0).value<int64_t>(), 44);
    EXPECT_EQ(idsOf(service->friends()), (QList<qint64>{41, 44}));
    EXPECT_FALSE(behindTheCache.brief(43).first);

    // And nothing is stored while nobody is signed in.
    emit AppSignals::instance()->appLogout();
    settle();
    emit service->DBUpdated(record(45, QStringLiteral("Signed out")), LoadAccount, SignInGeneration::current());
    settle();
    emit AppSignals::instance()->accountLogin(kAccount);
    settle();
    EXPECT_FALSE(behindTheCache.brief(45).first);
}

// Readers on several threads ask while the service thread stores new versions of the same
// records and the user signs out and in: every answer is a whole brief of one version
// (or the empty brief while signed out), and no brief read before a store stays cached
// after it.
TEST_F(AccountServiceTest, ConcurrentReadersSeeWholeBriefsWhileRecordsChange)
{
    constexpr int kIds = 8;
    constexpr int kVersions = 30;
    const auto versioned = [](qint64 id, int version) {
        proto::PBAccount account = record(id, QStringLiteral("n%1-%2").arg(id).arg(version),
                                          QStringLiteral("r%1-%2").arg(id).arg(version));
        account.set_number(QStringLiteral("%1-%2").arg(id).arg(version).toStdString());
        account.set_portrait_id(version);
        account.set_hqportrait_id(version + 1000);
        return account;
    };
    for (qint64 id = 1; id <= kIds; ++id)
        deliver(versioned(id, 0));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                for (qint64 id = 1; id <= kIds; ++id) {
                    const AccountBrief brief = service->brief(id);
                    ++answers;
                    if (brief == AccountBrief())
                        continue;
                    const int version = int(brief.portraitId);
                    const AccountBrief whole{QStringLiteral("n%1-%2").arg(id).arg(version),
                                             QStringLiteral("r%1-%2").arg(id).arg(version), version, version + 1000,
                                             QStringLiteral("%1-%2").arg(id).arg(version), true};
                    if (brief != whole)
                        ++torn;
                    if (t % 2 == 0) {
                        service->displayName(id);
                        service->isFriend(id);
                        service->canSendTo(id);
                    } else {
                        service->friends();
                    }
                }
            }
            DatabaseService::instance()->closeDatabase(QStringLiteral("account"));
        });
    }
    // Rounds of new versions; every few, the user signs out and in, so the readers miss
    // the cache and fill it from the table while the next versions are being stored. Once
    // a round has settled, every reader must get that round's version.
    int outdated = 0;
    for (int version = 1; version <= kVersions; ++version) {
        for (qint64 id = 1; id <= kIds; ++id)
            emit service->DBUpdated(versioned(id, version), StoreOnly, SignInGeneration::current());
        settle();
        for (qint64 id = 1; id <= kIds; ++id)
            outdated += service->portraitId(id) == version ? 0 : 1;
        // Records still queued at a sign-out would belong to the sign-in before it.
        if (version % 5 == 0)
            signOutAndIn();
    }
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(outdated, 0);
}

} // namespace
} // namespace velmora::test
