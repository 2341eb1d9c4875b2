// The chat-group service against the fake IM service over TLS: this process signed in as
// account 1's PC (session, base key and tokens, no MQTT), the group list of sign-in with
// real group-key blobs, a list that fails, is garbled or lists many groups, replies of an
// earlier sign-in, a sign-in that ended before the service took it, and single groups
// fetched on demand.

#include "ProgramReset.h"
#include "ChatGroupServiceTestAccess.h"
#include "CryptoOutcomes.h"
#include "DbTestSupport.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeKeyService.h"
#include "FakeService.h"
#include "GroupRecords.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "ThreadHold.h"
#include "ThreadSpy.h"

#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QFile>
#include <QMetaObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace velmora::test {
namespace {

using Access = ChatGroupServiceTestAccess;

// An upper limit only: the waits end as soon as their condition holds, so a generous value costs
// time just when something fails.
constexpr int kWaitMs = 20000 * kSlowdown;
// The pattern covers the full list and single groups alike, so a handler set on it has to look at
// the request path to tell them apart.
constexpr char kListPath[] = "/v1/groups/get/all/*";

// With -1 this is the path of the whole list, with a group's id the path of that one group.
std::string groupPath(qint64 id)
{
    return "/v1/groups/get/all/" + std::to_string(id);
}

// Each test sets up groups or answers on the fake service, signs alice in, and compares the
// signals, the stored rows and the requests the fake has counted. Signing in a second time in one
// test shows how a new list meets the groups already stored.
class ChatGroupServiceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake must be running first, since the process is then prepared to talk to it.
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        service = Access::service();
        ProgramReset::drainAtReset(service);
        // No names from the account side, so names cannot come from a directory an earlier test
        // left behind.
        Access::useDirectory(std::make_shared<Access::Directory>());
        alice = im.account(1);
        bob = im.account(2);
        carol = im.account(3);
    }

    // Signs alice in and waits until the group list was handled one way or the other.
    void signInAlice()
    {
        // Tests sign in more than once and the spies keep counting, so the wait is for one signal
        // more than before, not for a fixed number.
        const int before = updated.count() + failed.count();
        // Kept in the fixture; it is replaced by each sign-in.
        token = signInToService(im, alice);
        ASSERT_FALSE(token.empty());
        ASSERT_TRUE(waitUntil([&] { return updated.count() + failed.count() > before; }, kWaitMs));
    }

    // Draining after the sign-out lets replies already being handled finish before the test
    // changes an answer or signs in again.
    void signOutAlice()
    {
        signOut();
        drainHttpThreads();
    }

    // Answers the group list with list, and single groups as the fake does.
    void answerListWith(const std::function<FakeResponse()> &answer)
    {
        // Requests for a single group get an empty list, that is, a reply without the group asked
        // for.
        im.http().on("GET", kListPath, [answer](const FakeRequest &request) {
            return request.path == groupPath(-1) ? answer() : FakeResponse::ok(proto::GroupList().SerializeAsString());
        });
    }

    // Reads through the service's own database connection. Each row becomes one string with its
    // columns joined by |, so whole results can be compared as string lists.
    QStringList rows(const QString &sql)
    {
        QSqlQuery query = Access::db().createQuery(__FILE__, __LINE__);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        return rowsOf(query);
    }

    // The ids come from a container whose order is not relied on, so they are sorted before tests
    // compare them with ascending lists.
    QList<qint64> activeIds()
    {
        QList<qint64> ids = Access::db().activeGroupIds().values();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    FakeImService im;
    ChatGroupService *service = nullptr;
    // The spies are built with the fixture, before SetUp fills the service pointer, so they ask
    // the test access for the service themselves.
    QSignalSpy updated{Access::service(), &ChatGroupService::groupListUpdated};
    QSignalSpy failed{Access::service(), &ChatGroupService::groupListError};
    FakeAccount alice;
    FakeAccount bob;
    FakeAccount carol;
    std::string token;
};

// Follows the list all the way: from the reply into the tables, with the group keys into the
// crypto service, and through a second sign-in that must write just the differences.
TEST_F(ChatGroupServiceServerTest, SignInStoresTheListImportsItsKeysAndLaterWritesOnlyChanges)
{
    const qint64 g1 = im.imRoutes().createGroup(alice.id, "张三群", {alice.id, bob.id});
    const qint64 g2 = im.imRoutes().createGroup(bob.id, "second", {bob.id, alice.id, carol.id});
    // Alice is not a member of this group, so it must not turn up in her stored list.
    const qint64 notHers = im.imRoutes().createGroup(bob.id, "without alice", {bob.id, carol.id});
    ASSERT_TRUE(g1 && g2 && notHers);

    signInAlice();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(activeIds(), (QList<qint64>{g1, g2}));
    // The short name is built from initials: 张三群 gives zsq, while the Latin name "second" stays
    // whole. The manage column holds the creator of each group.
    EXPECT_EQ(rows(QStringLiteral("SELECT id, name, name_short, manage, member_count FROM group_info ORDER BY id")),
              (QStringList{QStringLiteral("%1|张三群|zsq|%2|2").arg(g1).arg(alice.id),
                           QStringLiteral("%1|second|second|%2|3").arg(g2).arg(bob.id)}));
    // The join ties each member record to its relation row. Status 0 marks a current member, and a
    // relation missing for a member would leave out its row.
    EXPECT_EQ(rows(QStringLiteral("SELECT m.group_id, m.account_id, m.name, r.status FROM member_info m JOIN "
                                  "group_relation r ON r.group_id=m.group_id AND r.member_id=m.account_id "
                                  "ORDER BY m.group_id, m.account_id")),
              (QStringList{QStringLiteral("%1|%2|%3|0").arg(g1).arg(alice.id).arg(QString::fromStdString(alice.nickName)),
                           QStringLiteral("%1|%2|%3|0").arg(g1).arg(bob.id).arg(QString::fromStdString(bob.nickName)),
                           QStringLiteral("%1|%2|%3|0").arg(g2).arg(alice.id).arg(QString::fromStdString(alice.nickName)),
                           QStringLiteral("%1|%2|%3|0").arg(g2).arg(bob.id).arg(QString::fromStdString(bob.nickName)),
                           QStringLiteral("%1|%2|%3|0").arg(g2).arg(carol.id).arg(QString::fromStdString(carol.nickName))}));
    // Groups that came with the list count as fetched, so asking for one of them later sends no
    // request of its own.
    EXPECT_TRUE(Access::isFetched(g1) && Access::isFetched(g2));
    QFile file(databaseFile(alice.id, QStringLiteral("group")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An unencrypted SQLite file starts with this text in its first 16 bytes, so its absence shows
    // that the group database is not stored as plain SQLite.
    EXPECT_FALSE(file.read(16).startsWith("SQLite format 3"));

    // Each group's key was imported: messages of both groups seal and open with no key pull.
    QMetaObject::invokeMethod(EncDecThread::instance(), [] {}, Qt::BlockingQueuedConnection);
    CryptoOutcomes outcomes;
    SecureService *crypto = SecureService::instance();
    for (const qint64 id : {g1, g2})
        crypto->encryptGroupMessage(CipherLibrary, QString::number(id), "to the group", outcomes.encrypt("sealed"));
    // Both sealed messages must be there before they are opened: outcome 0 belongs to g1 and
    // outcome 1 to g2.
    ASSERT_TRUE(outcomes.waitFor(2));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(outcomes.at(i).code, 0);
        crypto->decryptGroupMessage(CipherLibrary, QString::number(i == 0 ? g1 : g2), outcomes.at(i).result,
                                    outcomes.decrypt("opened"));
    }
    // Outcomes add up over the test: two sealed and two opened make four, so the opened texts are
    // at 2 and 3.
    ASSERT_TRUE(outcomes.waitFor(4));
    EXPECT_EQ(outcomes.at(2).result, "to the group");
    EXPECT_EQ(outcomes.at(3).result, "to the group");
    // No key was pulled from the key service, so the keys that opened the messages came with the
    // group list.
    EXPECT_EQ(im.keys().pullCount(), 0u);

    // The next sign-in writes the new group only, and drops a stored group no longer listed.
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(9999, "gone", {{alice.id, "alice"}})));
    {
        CheckConnection check(alice.id, QStringLiteral("group"));
        // The log table and its trigger are made after the first list and group 9999 were stored,
        // so they record just what comes later. A trigger is part of the database, so it also
        // fires for writes made over the service's own connection.
        ASSERT_TRUE(check.exec(QStringLiteral("CREATE TABLE written (id INTEGER)")));
        ASSERT_TRUE(check.exec(QStringLiteral(
            "CREATE TRIGGER log_written AFTER INSERT ON group_info BEGIN INSERT INTO written VALUES (NEW.id); END")));
    }
    const qint64 g3 = im.imRoutes().createGroup(carol.id, "third", {carol.id, alice.id});
    signOutAlice();
    signInAlice();
    drainHttpThreads();
    EXPECT_EQ(updated.count(), 2);
    // g1 and g2 came again unchanged. Had they been inserted anew, their ids would be in the log
    // next to g3.
    EXPECT_EQ(rows(QStringLiteral("SELECT id FROM written")), QStringList{QString::number(g3)});
    EXPECT_EQ(activeIds(), (QList<qint64>{g1, g2, g3}));
    EXPECT_FALSE(Access::db().isGroupActive(9999));
}

// Storing a large list takes seconds: the list, stored or failed, is handled on the
// service's own thread, never in "HTTP Control Thread", where every other reply would wait.
TEST_F(ChatGroupServiceServerTest, TheListIsHandledOnTheServiceThread)
{
    ASSERT_TRUE(im.imRoutes().createGroup(alice.id, "team", {alice.id, bob.id}));
    // Atomic because the lambda may write it in the service's thread while the test thread reads
    // it.
    std::atomic<QThread *> announcer{nullptr};
    // It is connected without a receiver object, so Qt runs it directly in the thread that emits
    // the signal. That makes the current thread the one to check.
    const auto record = [&announcer] { announcer = QThread::currentThread(); };
    const QMetaObject::Connection onUpdated = QObject::connect(service, &ChatGroupService::groupListUpdated, record);
    const QMetaObject::Connection onFailed = QObject::connect(service, &ChatGroupService::groupListError, record);
    signInAlice();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(announcer.load(), service->thread()) << "stored in another thread";
    signOutAlice();

    // Cleared so that the thread noted for the stored list cannot pass for the one that handled
    // the failure.
    announcer = nullptr;
    im.http().on("GET", kListPath, FakeResponse::codedError(500, 500, "down"));
    signInAlice();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(announcer.load(), service->thread()) << "the failure handled in another thread";
    QObject::disconnect(onUpdated);
    QObject::disconnect(onFailed);
    // The service thread finishes what it was emitting before the lambda goes.
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
}

// The request is sent three times before the service gives up, and the failure is announced once,
// not once for each attempt.
TEST_F(ChatGroupServiceServerTest, AFailingListIsAnnouncedAsAnError)
{
    im.http().on("GET", kListPath, FakeResponse::codedError(500, 500, "down"));
    signInAlice();
    drainHttpThreads();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(im.http().requestCount("GET", groupPath(-1)), 3u) << "three attempts in all";
}

// A reply with status 200 that cannot be read is announced as an update, not as an error, and must
// leave the groups and memberships as they were. Treating it as an empty list would take every
// stored group from the user.
TEST_F(ChatGroupServiceServerTest, AGarbledListKeepsTheStoredGroups)
{
    const qint64 g1 = im.imRoutes().createGroup(alice.id, "kept", {alice.id, bob.id});
    signInAlice();
    ASSERT_EQ(activeIds(), QList<qint64>{g1});
    // Just one group is stored, so the first query needs no order; the relation rows of its two
    // members do.
    const QStringList before = rows(QStringLiteral("SELECT * FROM group_info"))
        + rows(QStringLiteral("SELECT group_id, member_id, status FROM group_relation ORDER BY member_id"));
    signOutAlice();

    answerListWith([] { return FakeResponse::garbled(200); });
    signInAlice();
    drainHttpThreads();
    // One update from each of the two sign-ins.
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM group_info"))
                  + rows(QStringLiteral("SELECT group_id, member_id, status FROM group_relation ORDER BY member_id")),
              before);
}

TEST_F(ChatGroupServiceServerTest, ListedGroupsAreWrittenWhenNewOrLeftWhateverTheirTime)
{
    // Switches the answer between the sign-ins. It is atomic because the handler reads it while
    // answering a request.
    std::atomic<int> phase{0};
    answerListWith([&] {
        // Group 802 is the same record in both phases, time 5 included. Comparing times alone
        // would therefore skip it the second time and leave it inactive.
        const proto::GroupContext back = groupRecord(802, "back", {{alice.id, "alice"}}, 5);
        if (phase.load() == 0)
            return FakeResponse::ok(groupListOf({back}).SerializeAsString());
        return FakeResponse::ok(groupListOf({groupRecord(801, "zero", {{alice.id, "alice"}}, 0), back})
                                    .SerializeAsString());
    });
    signInAlice();
    ASSERT_EQ(activeIds(), QList<qint64>{802});
    // The user was removed meanwhile, and is listed again with the group unchanged.
    ASSERT_TRUE(Access::db().setGroupStatus(802, 1));
    signOutAlice();

    phase = 1;
    // The capture must begin before the sign-in, as the message is logged while the list is
    // handled.
    LogCapture logs;
    signInAlice();
    // 801 is written although its time is 0, because it is new; 802 becomes active again although
    // nothing in it changed.
    EXPECT_EQ(activeIds(), (QList<qint64>{801, 802}));
    EXPECT_EQ(Access::db().groupName(801), "zero");
    EXPECT_TRUE(logs.contains(QStringLiteral("Empty GK received for group")));
}

// The groups dropped from the second list are spread over the whole range. If the list were
// compared in portions and each portion taken for the whole, groups named in another portion would
// be deactivated by mistake.
TEST_F(ChatGroupServiceServerTest, AListOfMoreGroupsThanOneStatementBindsDeactivatesTheRightOnes)
{
    std::atomic<int> phase{0};
    const proto::GroupList first = numberedGroups(1, 1300, 1, alice.id);
    QList<qint64> kept;
    proto::GroupList second;
    for (const proto::GroupContext &group : first.groups()) {
        // Of 1300 groups every thirteenth is left out: 1300 / 13 = 100 go and 1200 stay.
        if (group.group_id() % 13 == 0)
            continue;
        *second.add_groups() = group;
        kept.append(group.group_id());
    }
    ASSERT_EQ(second.groups_size(), 1200);
    answerListWith([&] {
        return FakeResponse::ok(phase.load() == 0 ? first.SerializeAsString() : second.SerializeAsString());
    });
    signInAlice();
    ASSERT_EQ(activeIds().size(), 1300);
    signOutAlice();

    phase = 1;
    signInAlice();
    EXPECT_EQ(activeIds(), kept);
    // The 100 missing groups keep their rows and get status 1; they are not deleted.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM group_info WHERE status=1")), QStringList{"100"});
}

// Holds back a list reply and a single group's reply until the sign-in that asked for each has
// ended. Neither may then store anything, send a signal or call back.
TEST_F(ChatGroupServiceServerTest, RepliesOfAnEarlierSignInAreDropped)
{
    std::atomic<int> listCalls{0};
    im.http().on("GET", kListPath, [&](const FakeRequest &request) {
        if (request.path == groupPath(903)) {
            FakeResponse held = FakeResponse::ok(groupListOf({groupRecord(903, "late", {{alice.id, "a"}})}).SerializeAsString());
            // The fake keeps the reply until releaseHeld is called, so the test decides when it
            // arrives.
            held.hang = true;
            return held;
        }
        // The counter is read here before it is raised below: the first list request gets group
        // 901 and is held, later ones get 902 at once.
        FakeResponse answer = FakeResponse::ok(
            groupListOf({groupRecord(listCalls == 0 ? 901 : 902, "g", {{alice.id, "a"}})}).SerializeAsString());
        answer.hang = listCalls++ == 0;
        return answer;
    });
    LogCapture logs;
    // Not signInAlice, which would wait for a list signal that cannot come while the reply is
    // held.
    token = signInToService(im, alice);
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 1; }, kWaitMs));
    signOutAlice();
    signInAlice();
    ASSERT_EQ(updated.count(), 1);

    std::atomic<int> callbacks{0};
    // Both callbacks raise the same counter, so a single check shows that neither ran.
    service->fetchGroup(903, [&] { ++callbacks; }, [&] { ++callbacks; });
    // Two are held now: the first list and group 903. Signing out before the request has reached
    // the fake would test something else.
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 2; }, kWaitMs));
    signOutAlice();
    signInAlice();
    im.http().releaseHeld();
    // The address book's replies of those sign-ins may be dropped too, in their own time.
    ASSERT_TRUE(waitUntil(
        [&] {
            return logs.contains(QStringLiteral("Group list reply of an earlier sign-in dropped"))
                && logs.contains(QStringLiteral("Group reply of an earlier sign-in dropped"));
        },
        kWaitMs));
    drainHttpThreads();
    // Work handed on to the thread pool must end too, or the checks below could pass just because
    // a late write had not happened yet.
    QThreadPool::globalInstance()->waitForDone();
    // Three sign-ins but two updates: the list of the first one was dropped.
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(callbacks.load(), 0);
    EXPECT_EQ(activeIds(), QList<qint64>{902});
    EXPECT_EQ(Access::db().groupName(901), QString());
    EXPECT_EQ(Access::db().groupName(903), QString());
}

// The service thread gets to a sign-in only after it ended and the user signed in again
// (a failed sign-in retried at once): the list is asked for and announced once, for the
// sign-in that goes on.
TEST_F(ChatGroupServiceServerTest, ASignInThatEndedBeforeTheServiceTookItAsksForNothing)
{
    // While its thread is held, the service cannot take the sign-ins, so they pile up in its
    // queue.
    ThreadHold hold(service, kWaitMs);
    ASSERT_TRUE(hold.held());
    // The plain sign-in is used because signInAlice would wait for an answer the held service
    // cannot give.
    ASSERT_FALSE(signInToService(im, alice).empty());
    signOutAlice();
    ASSERT_FALSE(signInToService(im, alice).empty());
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return updated.count() + failed.count() > 0; }, kWaitMs));
    // The empty call queues behind whatever the service still has to do. When it returns, a second
    // announcement or request from the first sign-in would have been started.
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    drainHttpThreads();

    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    // The request count matters as well as the signal: a list asked for twice and dropped once
    // would still give one update.
    EXPECT_EQ(im.http().requestCount("GET", groupPath(-1)), 1u);
}

TEST_F(ChatGroupServiceServerTest, SingleGroupsAreFetchedOnceEachAndOnlyWhenStoredCountAsFetched)
{
    const qint64 listed = im.imRoutes().createGroup(alice.id, "listed", {alice.id, bob.id});
    signInAlice();
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    const auto success = [&] { ++successes; };
    const auto failure = [&] { ++failures; };

    // The group came with the list, so no request is sent. The counters checked further down also
    // show that neither callback runs for it.
    service->fetchGroup(listed, success, failure);
    EXPECT_EQ(im.http().requestCount("GET", groupPath(listed)), 0u);

    // A group made after sign-in: its members are fetched once, on the first ask.
    const qint64 later = im.imRoutes().createGroup(bob.id, "later", {bob.id, alice.id});
    ThreadSpy membersUpdated(service, &ChatGroupService::groupMemberUpdated);
    ThreadSpy groupUpdated(service, &ChatGroupService::groupUpdated);
    // The first ask answers at once with what is stored, which is nothing, and starts the fetch.
    // The members are there when groupMemberUpdated arrives.
    EXPECT_TRUE(service->groupMembers(later).isEmpty());
    ASSERT_TRUE(waitForSignal(membersUpdated, 1, kWaitMs));
    EXPECT_EQ(membersUpdated.at(0).at(0).value<int64_t>(), later);
    // Read without a wait of its own, so groupUpdated has to be emitted no later than
    // groupMemberUpdated.
    EXPECT_EQ(groupUpdated.at(0).at(0).value<int64_t>(), later);
    EXPECT_EQ(service->groupMembers(later).size(), 2);
    // Still one request after the second ask, which was answered from the database.
    EXPECT_EQ(im.http().requestCount("GET", groupPath(later)), 1u);

    // A reply without the group calls neither callback, and the next ask fetches again.
    const qint64 notHers = im.imRoutes().createGroup(bob.id, "not hers", {bob.id, carol.id});
    service->fetchGroup(notHers, success, failure);
    ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", groupPath(notHers)) == 1; }, kWaitMs));
    // The first reply must be fully handled before the second ask, so that this is a new fetch and
    // not a request made while the first is still running.
    drainHttpThreads();
    QThreadPool::globalInstance()->waitForDone();
    service->fetchGroup(notHers, success, failure);
    ASSERT_TRUE(waitUntil([&] { return im.http().requestCount("GET", groupPath(notHers)) == 2; }, kWaitMs));
    drainHttpThreads();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(successes.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // A group counts as fetched once it is stored, not once a reply came; that is why the second
    // ask went out.
    EXPECT_FALSE(Access::isFetched(notHers));

    // A failing request, unlike a reply without the group, does call the failure callback.
    im.http().on("GET", groupPath(404), FakeResponse::codedError(500, 500, "down"));
    service->fetchGroup(404, success, failure);
    ASSERT_TRUE(waitUntil([&] { return failures.load() == 1; }, kWaitMs));
    EXPECT_EQ(successes.load(), 0);
}

} // namespace
} // namespace velmora::test
