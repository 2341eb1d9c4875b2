// The account service against the fake IM service over TLS and a real broker: this
// process signed in as account 1's PC through the test bed's peer, the account's phone
// publishing friend syncs on the broker, and the friend-list and account-status routes
// answering, failing or garbled.

#include "BrokerPublisher.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LocalPeer.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "ThreadSpy.h"

#include "app/UserInfoSettings.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/sync.pb.h"
#include "login/VmLogin.h"
#include "network/SyncPacket.h"
#include "secure/AccountIdCipher.h"
#include "secure/CipherSettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace velmora::test {
namespace {

// Bounds the waits that hang on the network, the broker or the service's thread. Waits for the
// login controller's nick name alone use the default limit of waitUntil().
constexpr int kWaitMs = 15000 * kSlowdown;

// Reads the first argument of one emission, counted from 0: index 1 is the second signal. The
// emission must already be there, so callers first wait for the spy to reach that count.
int64_t signalledId(const QSignalSpy &spy, int index = 0)
{
    return spy.at(index).at(0).value<int64_t>();
}

// Keeps the order of the list, so comparing the result with a literal list checks the order of the
// friends as well as their number.
QList<qint64> idsOf(const QList<VmFriendInfo> &infos)
{
    QList<qint64> ids;
    for (const VmFriendInfo &info : infos)
        ids << info.id;
    return ids;
}

// Builds a record as the status route serves it; id 31000 gets the number "+8613931000". In these
// tests the state bits 1 go with a friend, 0 with an account that is no friend, and 0x20 with a
// cancelled one.
proto::PBAccount serverRecord(qint64 id, const std::string &nick, int stateBits)
{
    proto::PBAccount account;
    account.set_id(id);
    account.set_number("+86139" + std::to_string(id));
    account.set_nick_name(nick);
    account.set_state_bits(stateBits);
    account.set_send_status(1);
    account.set_active_status(1);
    return account;
}

// Each test begins signed in as account 1, with the friend list and the user's own record already
// fetched and announced. Spies made inside a test therefore do not count those first signals.
class AccountServiceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The status paths carry encoded account ids. statusRequests() encodes with the installed
        // settings, so its counts mean something only while the test key is the installed one.
        ASSERT_EQ(CipherSettings::installed().accountIdKey(), QByteArray(FakeImService::kTestAccountIdKey));
        ASSERT_TRUE(service.start()) << service.error();
        // The service has to be started first, since the peer is built from its address,
        // certificate path and broker port.
        peer = std::make_unique<LocalPeer>(
            Peer::Server{QString::fromStdString(service.baseUrl()), QString::fromStdString(service.caPath()),
                         service.mqttPort()});
        ASSERT_TRUE(peer->ok());
        DatabaseService::instance();
        accounts = AccountService::instance();
        // Linked before the sign-in, so that the refresh of the user's own record during it
        // already reaches the login controller.
        VmLogin::instance()->followNickNameOf(accounts);
        // Both spies exist before signIn(), because the signals come from another thread and could
        // otherwise fire before anyone counts them.
        ThreadSpy listed(accounts, &AccountService::friendListUpdated);
        ThreadSpy refreshed(accounts, &AccountService::accountRefreshed);
        ASSERT_EQ(peer->signIn(me()).value("event"), "signedIn");
        ASSERT_TRUE(waitForSignal(listed, 1, kWaitMs));
        ASSERT_TRUE(waitUntil([&] { return refreshed.count() >= 1; }, kWaitMs));
        EXPECT_EQ(signalledId(refreshed), me().id);
        // The spies count in the service's thread; the login controller takes the name in
        // this one, on a later turn of its event loop.
        ASSERT_TRUE(waitUntil([&] { return VmLogin::instance()->nickName() == QString::fromStdString(me().nickName); }));
    }

    // The login controller outlives the test; the nick name it remembers goes with the
    // test's userinfo.ini, as in a process that starts without one.
    void TearDown() override
    {
        VmLogin::instance()->updateNickName(QString());
        EXPECT_TRUE(waitUntil([] { return VmLogin::instance()->nickName().isEmpty(); }));
    }

    const FakeAccount &me() const { return service.account(1); }
    qint64 idOf(int n) const { return service.account(n).id; }

    // Requests of the account-status route for the account.
    size_t statusRequests(qint64 id)
    {
        const std::string path =
            "/accounts/" + encodeAccountId(id, CipherSettings::installed()).toStdString() + "/status";
        return service.http().requestCount("GET", path);
    }

    // Requests of the account-status route for any account.
    size_t allStatusRequests()
    {
        size_t count = 0;
        // With a start position of 0, rfind() can match only at the beginning, which makes this a
        // prefix test: "/accounts/x/status" counts 1, "/v1/friend/get/all/v2" counts 0.
        for (const FakeRequest &request : service.http().requests())
            count += request.path.rfind("/accounts/", 0) == 0 ? 1 : 0;
        return count;
    }

    // Asks for the friend list again: true when the expected signal ("updated" or
    // "failed") came and the other did not.
    bool refreshFriendList(const char *expectedSignal)
    {
        // Both outcomes are watched from before the request, so an early answer is not lost and
        // the wrong one is noticed.
        ThreadSpy listed(accounts, &AccountService::friendListUpdated);
        ThreadSpy failed(accounts, &AccountService::friendListErr);
        accounts->requestFriendList();
        // Any word other than "updated" is taken as "failed".
        const bool updated = QByteArray(expectedSignal) == "updated";
        return waitForSignal(updated ? listed : failed, 1, kWaitMs) && (updated ? failed : listed).isEmpty();
    }

    // Members are destroyed in reverse order, so the peer goes while the service it talks to still
    // exists. The account service is a shared instance and is not owned here.
    FakeImService service;
    std::unique_ptr<LocalPeer> peer;
    AccountService *accounts = nullptr;
};

TEST_F(AccountServiceServerTest, SignInStoresTheFriendsAndTheUserAndLaterListsReplaceThem)
{
    const QList<qint64> everyone{idOf(2), idOf(3), idOf(4)};
    EXPECT_EQ(idsOf(accounts->friends()), everyone);
    EXPECT_EQ(accounts->friendCount(), 3);
    EXPECT_TRUE(accounts->canSendTo(idOf(2)));
    EXPECT_TRUE(accounts->isActive(idOf(2)));
    EXPECT_EQ(accounts->nickName(me().id), QString::fromStdString(me().nickName));
    EXPECT_TRUE(waitUntil([&] { return VmLogin::instance()->nickName() == QString::fromStdString(me().nickName); }));
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoNickname).toString(), QString::fromStdString(me().nickName));

    // This changes the server's side only. The stored friends follow with the next list, and an
    // empty list has to clear them rather than be merged with them.
    for (qint64 other : everyone)
        service.accounts().setFriends(me().id, other, false);
    ASSERT_TRUE(refreshFriendList("updated"));
    EXPECT_TRUE(accounts->friends().isEmpty());

    service.accounts().setFriends(me().id, idOf(3), true);
    ASSERT_TRUE(refreshFriendList("updated"));
    EXPECT_EQ(idsOf(accounts->friends()), QList<qint64>{idOf(3)});

    LogCapture log;
    // A length of five bytes with two behind it: no friend list can be read from it.
    service.http().on("GET", "/v1/friend/get/all/v2", FakeResponse::ok(std::string("\x0a\x05" "ab", 4)));
    // A list that cannot be parsed is reported as a failure and leaves the stored friends as they
    // were, here account 3 alone.
    ASSERT_TRUE(refreshFriendList("failed"));
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to parse data to protobuf object")));
    EXPECT_EQ(idsOf(accounts->friends()), QList<qint64>{idOf(3)});

    // Forgets the earlier list requests, so the count below covers only those answered with error
    // 500.
    service.http().clearRequests();
    service.http().on("GET", "/v1/friend/get/all/v2", FakeResponse::codedError(500, 500, "down"));
    ASSERT_TRUE(refreshFriendList("failed"));
    // One call of requestFriendList() led to more than one request, so the error was retried by
    // the time the failure was announced.
    EXPECT_GT(service.http().requestCount("GET", "/v1/friend/get/all/v2"), 1u);
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to fetch friend list(500)")));
    EXPECT_EQ(idsOf(accounts->friends()), QList<qint64>{idOf(3)});
}

TEST_F(AccountServiceServerTest, FriendSyncsFromThePhoneFetchStoreAndAnnounceTheAccount)
{
    BrokerPublisher phone;
    ASSERT_TRUE(phone.connect("127.0.0.1", service.mqttPort(), service.caPath(), me().mqttUser, me().mqttPassword))
        << phone.error();
    // Each row pairs an action with the signal it must raise. The friendship afterwards follows
    // the fetched record: action 1 is served with state bits 0, so account 31001 is no friend.
    const struct {
        uint32_t action;
        void (AccountService::*signal)(int64_t);
        int stateBits;
        bool friendAfter;
    } cases[] = {
        {0, &AccountService::joinFriend, 1, true},
        {1, &AccountService::deleteFriend, 0, false},
        {2, &AccountService::updateFriend, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        // A separate id for each action, 31000 to 31002, keeps stored rows and request counts of
        // one case out of the next.
        const qint64 id = 31000 + c.action;
        const std::string nick = "Synced " + std::to_string(c.action);
        // The record must be on the server before the sync is published, because the sync sets off
        // the fetch. The sync itself carries no name, so reading "Synced 0" later proves that the
        // record was fetched.
        service.imRoutes().addAccount(serverRecord(id, nick, c.stateBits));
        proto::FriendSync friendSync;
        friendSync.set_field_1(0);
        friendSync.set_action(c.action);
        friendSync.set_account_id(id);
        // The friend sync travels as bytes inside a sync of type 2, which is then framed as a
        // packet for the phone's topic.
        proto::Sync sync;
        sync.set_type(2);
        sync.set_data(friendSync.SerializeAsString());
        ThreadSpy announced(accounts, c.signal);
        ASSERT_TRUE(phone.publish(me().syncPublishTopic(FakeDevice::Phone),
                                  SyncPacket::frame(QByteArray::fromStdString(sync.SerializeAsString())).toStdString()));
        ASSERT_TRUE(waitForSignal(announced, 1, kWaitMs));
        EXPECT_EQ(signalledId(announced), id);
        EXPECT_EQ(accounts->nickName(id), QString::fromStdString(nick));
        EXPECT_EQ(accounts->isFriend(id), c.friendAfter);
        // Exactly one request: the sync fetched once, and the lookups above were answered from
        // what was stored.
        EXPECT_EQ(statusRequests(id), 1u);
    }
}

TEST_F(AccountServiceServerTest, BriefFetchesAnUnknownAccountOnceAndAgainAfterNewsOfIt)
{
    const qint64 stranger = 32001;
    service.imRoutes().addAccount(serverRecord(stranger, "Stranger", 0));
    ThreadSpy refreshed(accounts, &AccountService::accountRefreshed);
    // The first lookup does not wait for the server: it returns an empty brief and the fetch goes
    // on in the background.
    EXPECT_EQ(accounts->brief(stranger), AccountBrief());
    // Lookups while the fetch is under way ask for nothing more; on a loaded machine its
    // answer may already be stored by the later ones.
    for (int i = 0; i < 19; ++i) {
        const AccountBrief brief = accounts->brief(stranger);
        EXPECT_TRUE(brief == AccountBrief() || brief.nickName == QStringLiteral("Stranger")) << i;
    }
    ASSERT_TRUE(waitForSignal(refreshed, 1, kWaitMs));
    EXPECT_EQ(signalledId(refreshed), stranger);
    EXPECT_EQ(accounts->nickName(stranger), QStringLiteral("Stranger"));
    EXPECT_EQ(statusRequests(stranger), 1u);
    // Baseline for the total at the end. That total allows two more requests, both for the late
    // account, so the lookups of id 0 below must cause none.
    const size_t before = allStatusRequests();
    EXPECT_EQ(accounts->brief(0), AccountBrief());
    EXPECT_EQ(accounts->nickName(0), QString());

    // Unknown to the server at first: the fetch fails, and lookups do not fetch again
    // until news of the account comes (here a friend control about it).
    const qint64 late = 32002;
    LogCapture log;
    EXPECT_EQ(accounts->brief(late), AccountBrief());
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("Fail to fetch account info")); }, kWaitMs));
    // From here a fetch would succeed, so the empty names below show that the lookups did not
    // start one.
    service.imRoutes().addAccount(serverRecord(late, "Late", 0));
    // An empty call that blocks until the service's thread has run it, and with it everything
    // queued there earlier. The log line can appear before the failure has been recorded.
    QMetaObject::invokeMethod(accounts, [] {}, Qt::BlockingQueuedConnection);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(accounts->nickName(late), QString());
    // Lets the service's thread handle whatever the lookups may have queued before requests are
    // counted.
    QMetaObject::invokeMethod(accounts, [] {}, Qt::BlockingQueuedConnection);
    EXPECT_EQ(statusRequests(late), 1u);
    proto::FriendContext news;
    news.set_control_type(proto::FriendContext::FRIEND_DELETED);
    news.mutable_contact()->set_account_id(late);
    emit MessageSigSlots::instance()->friendControl(news);
    QMetaObject::invokeMethod(accounts, [] {}, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return accounts->nickName(late) == QStringLiteral("Late"); }, kWaitMs));
    EXPECT_EQ(statusRequests(late), 2u);
    EXPECT_EQ(allStatusRequests(), before + 2);
    // The name can be read before the announcement of the refresh reaches this thread.
    EXPECT_TRUE(waitUntil([&] { return refreshed.count() == 2; }, kWaitMs)) << refreshed.count();
}

TEST_F(AccountServiceServerTest, RefreshOfTheOwnAccountRenamesTheSignedInUser)
{
    service.imRoutes().addAccount(serverRecord(me().id, "Renamed me", 0));
    service.imRoutes().addAccount(serverRecord(idOf(2), "Renamed two", 1));
    // The account is still a friend in the stored list; only the server's record changes until
    // refreshCancelledAccount() fetches it.
    proto::PBAccount cancelled = serverRecord(idOf(3), "Gone", 0x20);
    service.imRoutes().addAccount(cancelled);

    ThreadSpy refreshed(accounts, &AccountService::accountRefreshed);
    accounts->refreshAccount(idOf(2));
    ASSERT_TRUE(waitForSignal(refreshed, 1, kWaitMs));
    EXPECT_EQ(signalledId(refreshed), idOf(2));
    EXPECT_EQ(accounts->nickName(idOf(2)), QStringLiteral("Renamed two"));
    EXPECT_EQ(VmLogin::instance()->nickName(), QString::fromStdString(me().nickName));

    accounts->refreshAccount(me().id);
    // The spy still holds the refresh of account 2, so the user's own is the second emission, at
    // index 1.
    ASSERT_TRUE(waitForSignal(refreshed, 2, kWaitMs));
    EXPECT_EQ(signalledId(refreshed, 1), me().id);
    EXPECT_TRUE(waitUntil([] { return VmLogin::instance()->nickName() == QStringLiteral("Renamed me"); }));
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoNickname).toString(), QStringLiteral("Renamed me"));

    ThreadSpy unregistered(accounts, &AccountService::unregisterUser);
    accounts->refreshCancelledAccount(idOf(3));
    ASSERT_TRUE(waitForSignal(unregistered, 1, kWaitMs));
    EXPECT_EQ(signalledId(unregistered), idOf(3));
    EXPECT_TRUE(accounts->isCancelledAccount(idOf(3)));
    // An empty list would also lack account 3; this makes sure that only the cancelled friend
    // dropped out and others stayed.
    EXPECT_FALSE(accounts->friends().isEmpty());
    EXPECT_FALSE(idsOf(accounts->friends()).contains(idOf(3)));

    // Atomic because the callbacks may run in another thread while this one polls the count. No
    // record was added for id 32999, so both kinds of refresh must end in their failure callback.
    std::atomic<int> failures{0};
    accounts->refreshAccount(32999, [&failures] { ++failures; });
    accounts->refreshCancelledAccount(32999, [&failures] { ++failures; });
    EXPECT_TRUE(waitUntil([&] { return failures.load() == 2; }, kWaitMs));
    // Still the two successful refreshes: the cancelled account was announced by unregisterUser
    // instead, and the failed fetches announced no refresh.
    EXPECT_EQ(refreshed.count(), 2);
}

} // namespace
} // namespace velmora::test
