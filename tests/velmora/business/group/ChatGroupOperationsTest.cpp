// The user's group operations against the fake IM service over TLS, this process signed in
// as account 1's PC: the context each operation sends, the answers applied with the tips and
// signals in their order, the change fanned out to the other members as control messages,
// failures, member lists that are not account ids, the enterprise member check, and an
// answer that arrives after its sign-in ended.

#include "ProgramReset.h"
#include "AddressBookRoutes.h"
#include "ChatGroupServiceTestAccess.h"
#include "CryptoOutcomes.h"
#include "DbTestSupport.h"
#include "EnterpriseCheckRoutes.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "GroupEventLog.h"
#include "GroupRecords.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "TestBedChecks.h"
#include "ThreadSpy.h"

#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace velmora::test {
namespace {

using Access = ChatGroupServiceTestAccess;

constexpr int kWaitMs = 20000 * kSlowdown;
constexpr char kOperate[] = "/v1/groups/operate";
// Just above the 32-bit range: 2^32 + 5 is 4294967301, and an id cut to 32 bits anywhere on its
// way would come out as 5. The tests that expect "4294967301" in a request or a table row rely on
// this.
constexpr qint64 kBigEnterprise = (qint64(1) << 32) + 5;

// The fields of an operation that are set, in field order, as "name: value" (the wire
// schema here has no text format).
QString describe(const proto::GroupContext &c)
{
    // Presence decides, not the value: a field set to its default is still listed, so a rename
    // shows "update_type: 0" while an addition shows no update type at all. Comparing the text
    // therefore checks both what is sent and what is left unset.
    QStringList fields;
    const auto add = [&fields](const char *name, const QString &value) {
        fields.append(QStringLiteral("%1: %2").arg(QLatin1String(name), value));
    };
    if (c.has_group_id())
        add("group_id", QString::number(c.group_id()));
    if (c.has_operate_type())
        add("operate_type", QString::number(c.operate_type()));
    if (c.has_name())
        add("name", QString::fromStdString(c.name()));
    // A repeated field has no presence of its own. Each member gets its own entry in message
    // order, and an empty list adds nothing.
    for (const proto::Contact &member : c.members())
        add("member", QString::number(member.account_id()));
    if (c.has_operator_contact())
        add("operator", QString::number(c.operator_contact().account_id()));
    if (c.has_owner_id())
        add("owner_id", QString::number(c.owner_id()));
    if (c.has_update_type())
        add("update_type", QString::number(c.update_type()));
    if (c.has_topic())
        add("topic", QString::fromStdString(c.topic()));
    if (c.has_group_type())
        add("group_type", QString::number(c.group_type()));
    if (c.has_enterprise_id())
        add("enterprise_id", QString::number(c.enterprise_id()));
    if (c.has_othergroup_type())
        add("othergroup_type", QString::number(c.othergroup_type()));
    if (c.has_group_configuration())
        add("group_configuration", QString::number(c.group_configuration()));
    if (c.has_member_configuration())
        add("member_configuration", QString::number(c.member_configuration()));
    // The key's value is kept out of the text. No expected context below lists a group_key, so an
    // operation that began to send one would fail the comparison.
    if (c.has_group_key())
        add("group_key", QStringLiteral("set"));
    return fields.join(QStringLiteral(", "));
}

// Each test starts signed in as alice with an empty event log. The service's signals, the tips and
// the operation callbacks all write to that one log, so a test can compare their order across the
// three sources. A typical step calls an operation, takes its lines with finished(), then looks at
// the tables or at what the fake service received.
class ChatGroupOperationsTest : public ::testing::Test {
protected:
    // The order matters: the fake service has to run before the process is pointed at it, the
    // accounts are read from it, and the tips are installed before the sign-in at the end.
    void SetUp() override
    {
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        service = Access::service();
        ProgramReset::drainAtReset(service);
        ProgramReset::drainAtReset(MessageService::instance());
        Access::useDirectory(std::make_shared<Access::Directory>());
        alice = im.account(1);
        bob = im.account(2);
        carol = im.account(3);
        dave = im.account(4);
        erin = im.account(5);
        installRecordingTips();
        signIn(alice);
    }

    void TearDown() override
    {
        // The recording tips hold a bare pointer to this fixture's event log, and the service does
        // not belong to the fixture. They are taken out first so that nothing done during the
        // sign-out can reach the log through them.
        service->installControlMessages(GroupControlMessages::none());
        // This process's message service never gets the application's quit; the push
        // client's end need not wait for it.
        MessageSigSlots::instance()->setServiceQuitWait(nullptr);
        signOut();
        drainHttpThreads();
    }

    // Signs in and returns once the group list has been announced, with the log emptied, so that
    // the lines a test reads later come from its own operations and not from the sign-in.
    void signIn(const FakeAccount &account)
    {
        // Made before the sign-in starts, so the signal is counted even if it comes before the
        // wait below begins.
        ThreadSpy listed(service, &ChatGroupService::groupListUpdated);
        ASSERT_FALSE(signInToService(im, account).empty());
        ASSERT_TRUE(waitForSignal(listed, 1, kWaitMs));
        events.take();
    }

    // The message engine's body, as start-up installs it, and the tips written to the event
    // log between the signals. The engine follows the sign-in from its first one on.
    void installRecordingTips()
    {
        // Works on a copy of the engine's callbacks and replaces just the tips. The part that
        // builds the request body stays the engine's own, which is why the tests can inspect real
        // envelopes.
        GroupControlMessages messages = MessageService::instance()->composer().groupControlMessages();
        GroupEventLog *log = &events;
        // Makes a tip that logs its name and the group id, as in "tip renamed 12". The name is
        // kept as a pointer, so it has to be a string literal or something else that outlives the
        // installed callbacks.
        const auto tip = [log](const char *name) {
            return [log, name](const proto::GroupContext &c) {
                log->record(QStringLiteral("tip %1 %2").arg(QLatin1String(name)).arg(c.group_id()));
            };
        };
        // The flag tells an invitation made by inviteGroupMembersByConfirm ("waits") from a plain
        // addition ("direct").
        messages.inviteTip = [log](const proto::GroupContext &c, bool waits) {
            log->record(QStringLiteral("tip invite %1 %2").arg(c.group_id()).arg(waits ? "waits" : "direct"));
        };
        messages.createdTip = tip("created");
        messages.removedTip = tip("removed");
        // The old configuration is written in hexadecimal without a prefix: 0x200 is logged as
        // "from 200".
        messages.configurationTip = [log](const proto::GroupContext &c, qint64 old) {
            log->record(QStringLiteral("tip configuration %1 from %2").arg(c.group_id()).arg(old, 0, 16));
        };
        messages.renamedTip = tip("renamed");
        messages.ownerChangedTip = tip("owner");
        service->installControlMessages(messages);
    }

    // Callbacks that write "success" or "failure <status>" to the event log.
    ChatGroupService::OperationSuccess success()
    {
        // These callbacks capture the fixture, so an operation still under way must not call them
        // after the test object is gone. The three of them write the lines that finished() looks
        // for; a new callback has to keep to "success" or a line starting with "failure".
        return [this] { events.record(QStringLiteral("success")); };
    }
    ChatGroupService::OperationFailure resultFailure()
    {
        // The status separates the kinds of failure: 0 when the operation was refused before a
        // request was sent, the HTTP status such as 404 when the server refused it.
        return [this](const HttpApiResult &r) { events.record(QStringLiteral("failure %1").arg(r.status)); };
    }
    // For the operations whose failure callback carries no result; the line is the bare word,
    // without a status.
    ChatGroupService::OperationFlagFailure flagFailure()
    {
        return [this] { events.record(QStringLiteral("failure")); };
    }

    // Waits for the operation's callback; the events up to it.
    QStringList finished()
    {
        // Relies on the callback being the last event of an operation: a signal or tip logged
        // after it would hide the result from this check or turn up in the next step's lines.
        // Taking the lines empties the log, so an earlier "success" cannot satisfy the next call.
        // On a timeout the failure is recorded and whatever was logged is returned.
        EXPECT_TRUE(waitUntil(
            [&] {
                const QStringList lines = events.lines();
                return !lines.isEmpty() && (lines.last() == "success" || lines.last().startsWith("failure"));
            },
            kWaitMs));
        return events.take();
    }
    // Runs the query on the service's own group database. A row comes back as one string with its
    // columns joined by "|", for example "1|4294967301" for a group type and an enterprise id.
    QStringList rows(const QString &sql)
    {
        QSqlQuery query = Access::db().createQuery(__FILE__, __LINE__);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        return rowsOf(query);
    }
    // The membership of a group as one line of "member:status" pairs. The status is 0 for a member
    // who was created with the group or added, and 1 for a removed one, whose row stays. Sorting
    // by member id keeps the text independent of the order in which the rows were written.
    QString relations(qint64 groupId)
    {
        return rows(QStringLiteral("SELECT member_id || ':' || status FROM group_relation WHERE group_id=%1 "
                                   "ORDER BY member_id")
                        .arg(groupId))
            .join(QLatin1Char(','));
    }

    // The group contexts of the control messages filed for bob's PC, as the fake fanned
    // them out, each as "operate type/update type".
    QStringList bobsControls()
    {
        // Envelopes that do not parse, are not control messages, or come from another sender than
        // the service account are passed over. The content is parsed last, once the envelope
        // itself has qualified. An owner change, operate type 4 with update type 6, appears as
        // "4/6".
        QStringList controls;
        for (const std::string &envelope : im.imRoutes().mailbox(bob.id, FakeDevice::Pc)) {
            proto::MessageSignal signal;
            proto::MessageContent content;
            if (!signal.ParseFromString(envelope) || signal.control_type() != proto::MessageSignal::CONTROL
                || signal.source_id() != im.serviceAccountId() || !content.ParseFromString(signal.content()))
                continue;
            const proto::GroupContext &c = content.group_context();
            controls.append(QStringLiteral("%1/%2").arg(c.operate_type()).arg(c.update_type()));
        }
        return controls;
    }

    FakeImService im{FakeImService::withAccounts(5)};
    ChatGroupService *service = nullptr;
    // Built with the fixture, before SetUp runs, and destroyed before the fake service declared
    // above it, since members go in reverse order.
    GroupEventLog events{Access::service()};
    FakeAccount alice;
    FakeAccount bob;
    FakeAccount carol;
    FakeAccount dave;
    FakeAccount erin;
};

// Takes one group through its whole life, then a second one that is dissolved. Each step builds on
// the state the previous one left, and bob's list at the end holds the sum of all steps, so
// adding, removing or moving an operation changes that list too.
TEST_F(ChatGroupOperationsTest, OperationsMadeHereApplyTheAnswerAndReachTheOtherMembers)
{
    // Create: stored from the answer, with the id the server gave.
    service->createGroup("weekly", alice.id, {QString::number(bob.id), QString::number(carol.id)}, -1, success(),
                         resultFailure());
    QStringList done = finished();
    // Checked before the lines are indexed: a failed creation would leave fewer lines, and the id
    // is read from the first one.
    ASSERT_EQ(done.size(), 4) << done.join('\n').toStdString();
    // The id is the part after the first space, so "joinGroup 12" gives 12. Text that is not a
    // number gives 0, which the next line rejects.
    const qint64 g = done.at(0).section(' ', 1).toLongLong();
    ASSERT_GT(g, 0);
    EXPECT_EQ(done, (QStringList{QStringLiteral("joinGroup %1").arg(g), QStringLiteral("tip created %1").arg(g),
                                 QStringLiteral("createGroupJumped %1").arg(g), "success"}));
    // An enterprise id of -1 asks for a plain group, hence group_type 0, and the manage column
    // holds the id of the creator.
    EXPECT_EQ(rows(QStringLiteral("SELECT status, name, manage, group_type FROM group_info WHERE id=%1").arg(g)),
              QStringList{QStringLiteral("0|weekly|%1|0").arg(alice.id)});
    EXPECT_EQ(relations(g), QStringLiteral("%1:0,%2:0,%3:0").arg(alice.id).arg(bob.id).arg(carol.id));
    // The call named bob and carol alone; the operation itself adds the creator to the members it
    // sends.
    EXPECT_EQ(im.imRoutes().groupMembers(g), (std::vector<int64_t>{alice.id, bob.id, carol.id}));

    // The new group's messages seal for its members.
    QMetaObject::invokeMethod(EncDecThread::instance(), [] {}, Qt::BlockingQueuedConnection);
    // The empty blocking call above is queued behind the work that thread was given earlier and
    // returns when it has run, so the new group's key work posted by then is done before a message
    // is sealed.
    CryptoOutcomes outcomes;
    SecureService::instance()->encryptGroupMessage(CipherLibrary, QString::number(g), "hello group",
                                                   outcomes.encrypt("sealed"));
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.at(0).code, 0);

    const QString id = QString::number(g);
    service->changeGroupName(g, alice.id, "renamed", success(), flagFailure());
    // The place of the tip differs between operations: it follows the signals here and for the
    // configuration, while an invitation or a removal writes it first. The exact lists pin that
    // order down.
    EXPECT_EQ(finished(), (QStringList{"groupNameUpdated " + id, "groupUpdated " + id, "tip renamed " + id, "success"}));
    EXPECT_EQ(service->groupName(g), "renamed");

    // The arguments are the old configuration, then the new one. The new value is what goes to the
    // server, and the old one is what the tip reports, here "from 0".
    service->updateGroupConfiguration(g, alice.id, 0, 0x200, success(), flagFailure());
    EXPECT_EQ(finished(), (QStringList{"groupManageUpdated " + id, "tip configuration " + id + " from 0", "success"}));
    EXPECT_EQ(service->groupInviteMode(g), 1);

    service->addGroupMembers(g, alice.id, {QString::number(dave.id)}, success(), resultFailure());
    EXPECT_EQ(finished(), (QStringList{"tip invite " + id + " direct", "groupUpdated " + id,
                                       "groupMemberUpdated " + id, "success"}));
    EXPECT_TRUE(relations(g).contains(QStringLiteral("%1:0").arg(dave.id)));

    // Mode 1: an invitation that waits for the owner changes nothing here; in mode 2 it applies.
    service->inviteGroupMembersByConfirm(g, alice.id, {QString::number(erin.id)}, "join us", success(),
                                         resultFailure());
    EXPECT_EQ(finished(), (QStringList{"tip invite " + id + " waits", "success"}));
    // The invitation succeeded on the server, yet erin has no row: with confirmation needed,
    // neither the tables nor the member signals may move.
    EXPECT_FALSE(relations(g).contains(QString::number(erin.id)));
    // Clears the 0x200 set above, so the same invitation sent again takes effect at once.
    service->updateGroupConfiguration(g, alice.id, 0x200, 0, success(), flagFailure());
    EXPECT_EQ(finished().last(), "success");
    service->inviteGroupMembersByConfirm(g, alice.id, {QString::number(erin.id)}, "join us", success(),
                                         resultFailure());
    // The tip still says "waits" although erin joins directly: its flag follows the operation that
    // was called, not the group's current mode. What differs from the first invitation is the two
    // signals.
    EXPECT_EQ(finished(), (QStringList{"tip invite " + id + " waits", "groupUpdated " + id,
                                       "groupMemberUpdated " + id, "success"}));
    EXPECT_TRUE(relations(g).contains(QStringLiteral("%1:0").arg(erin.id)));

    service->removeGroupMembers(g, alice.id, {QString::number(carol.id)}, success(), flagFailure());
    EXPECT_EQ(finished(), (QStringList{"tip removed " + id, "groupUpdated " + id, "groupMemberUpdated " + id,
                                       "success"}));
    // A removed member keeps a row with status 1 rather than losing it.
    EXPECT_TRUE(relations(g).contains(QStringLiteral("%1:1").arg(carol.id)));

    // From here on bob owns the group, so the quit below is that of an ordinary member; the
    // dissolving by an owner is tried on the second group.
    service->changeGroupOwner(g, alice.id, bob.id, success(), flagFailure());
    EXPECT_EQ(finished(), (QStringList{"groupMemberUpdated " + id, "tip owner " + id, "success"}));
    EXPECT_EQ(service->groupInfo(g).owner, bob.id);

    service->requestQuitGroup(g, alice.id, success(), flagFailure());
    EXPECT_EQ(finished(), (QStringList{"quitGroup " + id, "success"}));
    // One query over the three tables that hold rows of a group, so a single leftover row in any
    // of them fails the check. The one arg() call fills in each %1.
    EXPECT_TRUE(rows(QStringLiteral("SELECT id FROM group_info WHERE id=%1 UNION ALL SELECT group_id FROM "
                                    "group_relation WHERE group_id=%1 UNION ALL SELECT group_id FROM member_info "
                                    "WHERE group_id=%1")
                         .arg(g))
                    .isEmpty());

    // A group the user owns and dissolves leaves no rows either.
    service->createGroup("short lived", alice.id, {QString::number(bob.id)}, -1, success(), resultFailure());
    const qint64 h = finished().at(0).section(' ', 1).toLongLong();
    service->destroyGroup(h, alice.id, success(), flagFailure());
    EXPECT_EQ(finished(), (QStringList{QStringLiteral("quitGroup %1").arg(h), "success"}));
    EXPECT_TRUE(rows(QStringLiteral("SELECT id FROM group_info WHERE id=%1").arg(h)).isEmpty());

    // Bob's PC got each change as a control message of the service, in order.
    EXPECT_EQ(bobsControls(), (QStringList{"1/0", "4/0", "4/4", "2/0", "6/0", "4/4", "6/0", "3/0", "4/6", "5/0",
                                           "1/0", "8/0"}));
}

// Here bob is a second process with a sign-in of its own, so the changes travel through the fake
// service and are handled by another client instead of being read from his mailbox.
TEST_F(ChatGroupOperationsTest, AnotherClientProcessHearsOfTheChangesThroughTheBroker)
{
    std::unique_ptr<ChildLink> bobsPc = startPeer(serverOf(im), QStringLiteral("group-member-bob"));
    ASSERT_TRUE(bobsPc);
    // Bob signs in before the group exists, so he learns of it from the control message and not
    // from the list of his sign-in.
    ASSERT_EQ(bobsPc->signIn(bob).value("event"), "signedIn");

    service->createGroup("with a peer", alice.id, {QString::number(bob.id)}, -1, success(), resultFailure());
    const qint64 g = finished().at(0).section(' ', 1).toLongLong();
    const QJsonObject created = bobsPc->waitFor("groupControl", {{"operation", 1}});
    ASSERT_FALSE(created.isEmpty());
    // JSON carries numbers as doubles, which are exact for integers up to 2^53; the ids are cast
    // back before they are compared.
    EXPECT_EQ(qint64(created.value("group").toDouble()), g);
    EXPECT_EQ(qint64(created.value("operator").toDouble()), alice.id);
    // The envelope comes from the service account; the user who made the change is named in the
    // context as its operator.
    EXPECT_EQ(qint64(created.value("from").toDouble()), im.serviceAccountId());

    service->changeGroupName(g, alice.id, "renamed", success(), flagFailure());
    EXPECT_EQ(finished().last(), "success");
    EXPECT_FALSE(bobsPc->waitFor("groupControl", {{"operation", 4}}).isEmpty());

    // The member's client holds the new group's key: its text goes out sealed.
    const QJsonObject sent =
        bobsPc->call({{"cmd", "sendText"}, {"group", double(g)}, {"text", "hello from bob"}}, "sent");
    EXPECT_EQ(sent.value("event"), "sent");
    EXPECT_EQ(bobsPc->finish(), 0);
}

// Nine operations on a group the server does not know, then two creations that it accepts. Each is
// waited for before the next, so the requests arrive in the order of the calls, and the
// comparisons below go by that order.
TEST_F(ChatGroupOperationsTest, EachOperationSendsItsContextAndAFailureChangesNothing)
{
    // Stored here, unknown to the server: every operation is refused with 404.
    proto::GroupContext stored = groupRecord(777, "team", {{bob.id, "bob"}, {alice.id, "alice"}, {carol.id, "carol"}});
    // The values are chosen to show up in what is sent: type 1, an enterprise id beyond 32 bits,
    // and 0x210, which appears as 528 in decimal. Bob, listed first, is the owner that the
    // expected contexts name.
    stored.set_group_type(1);
    stored.set_enterprise_id(quint64(kBigEnterprise));
    stored.set_group_configuration(0x210);
    stored.set_member_configuration(1);
    ASSERT_TRUE(Access::db().storeGroup(stored));
    // Membership and group row as one text. Group 777 is the sole row of group_info at this point;
    // the comparison further down picks it by id because two more groups have been created by
    // then.
    const QString before = relations(777) + rows("SELECT * FROM group_info").join(';');

    const QStringList members{QString::number(carol.id), QString::number(dave.id)};
    service->addGroupMembers(777, alice.id, members, success(), resultFailure());
    // The additions and invitations hand over the server's status; the operations after them
    // report a failure without one.
    EXPECT_EQ(finished(), QStringList{"failure 404"});
    service->inviteGroupMembers(777, alice.id, members, success(), resultFailure());
    EXPECT_EQ(finished(), QStringList{"failure 404"});
    service->inviteGroupMembersByConfirm(777, alice.id, members, "a topic", success(), resultFailure());
    EXPECT_EQ(finished(), QStringList{"failure 404"});
    service->removeGroupMembers(777, alice.id, members, success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->updateGroupConfiguration(777, alice.id, 0x210, 0x10, success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->changeGroupName(777, alice.id, "new name", success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->changeGroupOwner(777, alice.id, carol.id, success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->requestQuitGroup(777, alice.id, success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->destroyGroup(777, alice.id, success(), flagFailure());
    EXPECT_EQ(finished(), QStringList{"failure"});
    service->createGroup("plain", alice.id, {QString::number(bob.id)}, -1, success(), resultFailure());
    // Creating needs no group known to the server, so these two succeed and take the places 9 and
    // 10 among the requests, counted from 0.
    EXPECT_EQ(finished().last(), "success");
    service->createGroup("enterprise", alice.id, {QString::number(bob.id)}, kBigEnterprise, success(),
                         resultFailure());
    EXPECT_EQ(finished().last(), "success");
    EXPECT_EQ(relations(777) + rows("SELECT * FROM group_info WHERE id=777").join(';'), before);

    // What each row of the operations table sends, written out field by field.
    const QString a = QString::number(alice.id);
    const QString b = QString::number(bob.id);
    const QString c = QString::number(carol.id);
    const QString d = QString::number(dave.id);
    // The context of an operation on group 777, always with alice as operator. The two optional
    // parts, between and after, bring their own trailing ", " or are empty, so the text has no
    // gaps. The type is filled in first, which leaves %2 to %6 for the call with five strings.
    const auto on777 = [&](int type, const QString &name, const QString &between, const QString &owner,
                           const QString &after) {
        return QStringLiteral("group_id: 777, operate_type: %1, name: %2, %3operator: %4, owner_id: %5, %6"
                              "group_type: 1, enterprise_id: 4294967301")
            .arg(type)
            .arg(name, between, a, owner, after);
    };
    const QString two = QStringLiteral("member: %1, member: %2, ").arg(c, d);
    // One entry for each call above, in the same order. The configuration change sends the new
    // value, 0x10 as 16, while a rename and an owner change send the stored 528 along. The owner
    // change names carol as owner, the quit lists alice as the member who leaves, and a creation
    // carries neither a group id nor an operator.
    const QStringList expected{
        on777(2, "team", two, b, ""),
        on777(2, "team", two, b, ""),
        on777(6, "team", two, b, "topic: a topic, ") + ", othergroup_type: 2",
        on777(3, "team", two, b, ""),
        on777(4, "team", "", b, "update_type: 4, ") + ", group_configuration: 16, member_configuration: 1",
        on777(4, "new name", "", b, "update_type: 0, ") + ", group_configuration: 528, member_configuration: 1",
        on777(4, "team", "", c, "update_type: 6, ") + ", group_configuration: 528, member_configuration: 1",
        on777(5, "team", "member: " + a + ", ", b, ""),
        on777(8, "team", "", b, ""),
        QStringLiteral("operate_type: 1, name: plain, member: %1, member: %2, owner_id: %1, group_type: 0, "
                       "group_configuration: 0, member_configuration: 1")
            .arg(a, b),
        QStringLiteral("operate_type: 1, name: enterprise, member: %1, member: %2, owner_id: %1, group_type: 1, "
                       "enterprise_id: 4294967301, group_configuration: 0, member_configuration: 1")
            .arg(a, b),
    };
    QStringList sent;
    // The fake service records the context of a refused operation too, so the nine that got a 404
    // can be compared as well.
    for (const proto::GroupContext &context : im.imRoutes().groupOperations())
        sent.append(describe(context));
    EXPECT_EQ(sent, expected);

    // The body: a plain group control message from the user to the group (-1 while creating),
    // an envelope like every other outgoing one: its own message id, time and send state,
    // the client's mark, and no control content type (only acknowledgements carry one).
    const std::vector<FakeRequest> requests = im.http().requests("PUT", kOperate);
    // Nine operations on group 777 and two creations; the check also makes index 9 below valid.
    ASSERT_EQ(requests.size(), 11u);
    std::set<std::string> messageIds;
    // Request 0 is the first addition to group 777 and request 9 the first creation, one for each
    // kind of target.
    for (size_t i : {size_t(0), size_t(9)}) {
        proto::MessageSignal signal;
        ASSERT_TRUE(signal.ParseFromString(requests[i].body));
        EXPECT_EQ(signal.type(), proto::MessageSignal::GROUP);
        EXPECT_EQ(signal.control_type(), proto::MessageSignal::CONTROL);
        EXPECT_FALSE(signal.has_control_content_type());
        EXPECT_FALSE(signal.message_id().empty());
        messageIds.insert(signal.message_id());
        EXPECT_GT(signal.timestamp(), 0);
        EXPECT_EQ(signal.send_state(), proto::MessageSignal::SEND_PREPARED);
        EXPECT_EQ(signal.client_type(), "vpc");
        EXPECT_EQ(signal.reserved(), "{}");
        EXPECT_TRUE(signal.has_receipt_flag() && signal.has_field_23());
        EXPECT_EQ(signal.cipher_text_type(), proto::MessageSignal::PLAIN);
        EXPECT_EQ(signal.cipher_text_version(), 0u);
        EXPECT_EQ(signal.source_id(), alice.id);
        EXPECT_EQ(signal.real_source_id(), alice.id);
        EXPECT_EQ(signal.target_id(), i == 0 ? 777 : -1);
        EXPECT_EQ(requests[i].header("Content-Type"), "application/octet-stream");
    }
    // Two requests must not share a message id; equal ids would leave a single entry in the set.
    EXPECT_EQ(messageIds.size(), 2u);
}

TEST_F(ChatGroupOperationsTest, AMemberThatIsNotAnAccountIdRefusesTheOperationAtOnce)
{
    // The group exists and alice belongs to it, so the refusals below can come from the member
    // list alone.
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(777, "team", {{alice.id, "alice"}})));
    const QString ok = QString::number(bob.id);
    // One text for each way to miss a positive 64-bit number: a trailing letter, nothing at all, a
    // negative value, a leading space, zero, twenty digits that overflow, and an exponent.
    for (const QString &bad : {QStringLiteral("12x"), QString(), QStringLiteral("-3"), QStringLiteral(" 12"),
                               QStringLiteral("0"), QStringLiteral("99999999999999999999"), QStringLiteral("1e5")}) {
        SCOPED_TRACE(bad.toStdString());
        // The first member is valid: one bad entry refuses the whole operation instead of being
        // dropped from the list.
        const QStringList members{ok, bad};
        service->createGroup("g", alice.id, members, -1, success(), resultFailure());
        service->addGroupMembers(777, alice.id, members, success(), resultFailure());
        service->inviteGroupMembers(777, alice.id, members, success(), resultFailure());
        service->inviteGroupMembersByConfirm(777, alice.id, members, "t", success(), resultFailure());
        service->removeGroupMembers(777, alice.id, members, success(), flagFailure());
        // Each failure came back before its call returned, in the caller's thread.
        EXPECT_EQ(events.take(), (QStringList{"failure 0", "failure 0", "failure 0", "failure 0", "failure"}));
    }
    // Requests run on other threads, so they are given their end before the count; a request sent
    // in spite of the refusal would then be seen.
    drainHttpThreads();
    EXPECT_EQ(im.http().requestCount("PUT", kOperate), 0u);
}

TEST_F(ChatGroupOperationsTest, WithoutTheMessageEngineAnOperationIsRefusedAtOnce)
{
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(777, "team", {{alice.id, "alice"}, {bob.id, "bob"}})));
    const QStringList members{QString::number(carol.id)};
    LogCapture log;
    // Takes out the part that builds the request body, without which an operation has nothing to
    // send. Alice, bob and the group are in order, so no other reason for a refusal is left.
    service->installControlMessages(GroupControlMessages::none());
    service->createGroup("g", alice.id, members, -1, success(), resultFailure());
    service->addGroupMembers(777, alice.id, members, success(), resultFailure());
    service->inviteGroupMembers(777, alice.id, members, success(), resultFailure());
    service->inviteGroupMembersByConfirm(777, alice.id, members, "t", success(), resultFailure());
    service->removeGroupMembers(777, alice.id, members, success(), flagFailure());
    service->updateGroupConfiguration(777, alice.id, 0, 0x10, success(), flagFailure());
    service->changeGroupName(777, alice.id, "new", success(), flagFailure());
    service->changeGroupOwner(777, alice.id, bob.id, success(), flagFailure());
    service->requestQuitGroup(777, alice.id, success(), flagFailure());
    service->destroyGroup(777, alice.id, success(), flagFailure());
    // Each failure came back before its call returned, in the caller's thread.
    EXPECT_EQ(events.take(), (QStringList{"failure 0", "failure 0", "failure 0", "failure 0", "failure", "failure",
                                          "failure", "failure", "failure", "failure"}));
    // One line for each of the ten operations, so that a refusal can be traced in the log even
    // where the callback carries no status.
    EXPECT_EQ(log.lines().filter("Group operation not sent, no request body").size(), 10);
    drainHttpThreads();
    EXPECT_EQ(im.http().requestCount("PUT", kOperate), 0u);
}

TEST_F(ChatGroupOperationsTest, TheEnterpriseMemberCheckHandsOverTheAnswer)
{
    std::atomic<int> failures{0};
    // Null until an answer arrives, and so also the sign that one has. An empty object is still an
    // answer, which a plain QJsonObject could not tell from none. It has to be reset before each
    // further check.
    std::shared_ptr<QJsonObject> answer;
    const auto onAnswer = [&answer](QJsonObject object) { answer = std::make_shared<QJsonObject>(object); };
    // The server names the enterprises the members share, by id.
    proto::Enterprise enterprise;
    enterprise.set_enterprise_id(4321);
    enterprise.set_name("Harbour Works");
    // The book has no staff entries: for this check it matters just which accounts belong to the
    // enterprise.
    im.routeFile<AddressBookRoutes>()->putBook(enterprise, proto::EnterpriseStruct(), {alice.id, bob.id});
    service->checkEnterpriseGroupMembers(alice.id, {QString::number(bob.id)}, onAnswer, [&failures] { ++failures; });
    ASSERT_TRUE(waitUntil([&] { return answer != nullptr; }, kWaitMs));
    EXPECT_EQ(QJsonDocument(*answer).toJson(QJsonDocument::Compact), QByteArray("{\"4321\":\"Harbour Works\"}"));

    // Member strings go out unchanged; with one that names nobody the members share none.
    answer.reset();
    service->checkEnterpriseGroupMembers(alice.id, {QString::number(bob.id), "not an id"}, onAnswer,
                                         [&failures] { ++failures; });
    ASSERT_TRUE(waitUntil([&] { return answer != nullptr; }, kWaitMs));
    EXPECT_TRUE(answer->isEmpty());
    const auto checked = im.routeFile<EnterpriseCheckRoutes>()->checkedLists();
    ASSERT_EQ(checked.size(), 2u);
    // The user's own account goes first, although the caller passes the other members alone.
    EXPECT_EQ(checked[1], (QStringList{QString::number(alice.id), QString::number(bob.id), "not an id"}));
    const std::vector<FakeRequest> sent = im.http().requests("POST", "/enterprise/check/0");
    EXPECT_EQ(sent.at(1).body, QStringLiteral("[\"%1\",\"%2\",\"not an id\"]").arg(alice.id).arg(bob.id).toStdString());

    // A body that is not JSON gives an empty object.
    answer.reset();
    im.http().failNext("POST", "/enterprise/check/0", FakeResponse::ok("not json"));
    service->checkEnterpriseGroupMembers(alice.id, {}, onAnswer, [&failures] { ++failures; });
    ASSERT_TRUE(waitUntil([&] { return answer != nullptr; }, kWaitMs));
    EXPECT_TRUE(answer->isEmpty());

    // A failing server: the failure callback, once (only GET requests are tried again).
    im.http().clearRequests();
    // Three failures are queued although one request is expected: a repeat would meet another
    // failure and be counted, instead of succeeding unseen. The earlier requests are cleared so
    // that the count starts from zero.
    im.http().failNext("POST", "/enterprise/check/0", FakeResponse::codedError(500, 500, "down"), 3);
    service->checkEnterpriseGroupMembers(alice.id, {}, onAnswer, [&failures] { ++failures; });
    ASSERT_TRUE(waitUntil([&] { return failures.load() == 1; }, kWaitMs));
    // Any repeat has to be finished before the requests and callbacks are counted.
    drainHttpThreads();
    EXPECT_EQ(im.http().requestCount("POST", "/enterprise/check/0"), 1u);
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(ChatGroupOperationsTest, AnEnterpriseGroupComesBackInTheNextSignInsListAsOne)
{
    service->createGroup("enterprise", alice.id, {QString::number(bob.id)}, kBigEnterprise, success(),
                         resultFailure());
    const qint64 g = finished().at(0).section(' ', 1).toLongLong();
    ASSERT_GT(g, 0);

    // Forgotten here, the group is known again only from the list of the next sign-in.
    service->deleteGroup(g);
    // The group was dropped locally, not dissolved, so the server still lists it for alice. The
    // old sign-in's requests end before the new one starts.
    signOut();
    drainHttpThreads();
    signIn(alice);
    // Type 1 marks the enterprise group, and the id must come back whole; cut to 32 bits it would
    // read 5.
    EXPECT_EQ(rows(QStringLiteral("SELECT group_type, enterprise_id FROM group_info WHERE id=%1").arg(g)),
              QStringList{"1|4294967301"});
}

// An enterprise group names its members by their staff names: the member search finds each
// by that name, its pinyin and its initials, in the group made here and in the group as the
// next sign-in's list brings it.
TEST_F(ChatGroupOperationsTest, AnEnterpriseGroupsMembersAreFoundByTheirStaffNames)
{
    proto::Enterprise enterprise;
    enterprise.set_enterprise_id(kBigEnterprise);
    enterprise.set_name("Harbour Works");
    proto::EnterpriseStruct book;
    book.set_enterprise_id(kBigEnterprise);
    const std::pair<int64_t, const char *> staffNames[] = {{alice.id, "李娜"}, {bob.id, "王伟"}, {carol.id, "周小明"}};
    // Only the account id and the staff name are given per person; the pinyin and the initials
    // searched for below are not in the book, so the client has to derive them.
    for (const auto &[account, name] : staffNames) {
        proto::Staff *staff = book.add_staffs();
        staff->set_enterprise_id(kBigEnterprise);
        staff->set_account_id(account);
        staff->set_real_name(name);
    }
    im.routeFile<AddressBookRoutes>()->putBook(enterprise, book, {alice.id, bob.id, carol.id});
    service->createGroup("staff", alice.id, {QString::number(bob.id), QString::number(carol.id)}, kBigEnterprise,
                         success(), resultFailure());
    const qint64 g = finished().at(0).section(' ', 1).toLongLong();
    ASSERT_GT(g, 0);

    // The ids are sorted because the order of the matches is not what this test checks.
    const auto found = [&](const QString &keyword) {
        QList<qint64> ids;
        for (const VmGroupMemberInfo &member : service->searchMembers(keyword, g))
            ids.append(member.accountId);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Used twice, for the group as created and as listed, so both ways must give the same results.
    // For example 周小明 is found by "zhou" and by the initials "zxm", and 王伟 by "wang" and "ww". The
    // last two keywords must match nobody.
    const auto searchesFind = [&] {
        const struct {
            const char *keyword;
            QList<qint64> ids;
        } cases[] = {
            {"王", {bob.id}}, {"王伟", {bob.id}}, {"wang", {bob.id}}, {"ww", {bob.id}}, {"zhou", {carol.id}},
            {"zxm", {carol.id}}, {"lina", {alice.id}}, {"User", {}}, {"nobody", {}},
        };
        for (const auto &c : cases)
            EXPECT_EQ(found(QString::fromUtf8(c.keyword)), c.ids) << c.keyword;
    };
    // There is no wait between the success callback and this search: the staff names have to be
    // searchable by the time the creation reports success.
    searchesFind();

    service->deleteGroup(g);
    signOut();
    drainHttpThreads();
    signIn(alice);
    // Likewise here: the names must be in place once the sign-in's list has been announced.
    searchesFind();
}

TEST_F(ChatGroupOperationsTest, AnAnswerOfAnEarlierSignInChangesNothing)
{
    service->createGroup("weekly", alice.id, {QString::number(bob.id)}, -1, success(), resultFailure());
    const qint64 g = finished().at(0).section(' ', 1).toLongLong();

    // The answer to alice's addition arrives once carol, who is in no group, is signed in.
    im.http().holdAnswers("PUT", kOperate);
    service->addGroupMembers(g, alice.id, {QString::number(dave.id)}, success(), resultFailure());
    // The request has to be at the server before the sign-out; otherwise it might never be sent
    // and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 1; }, kWaitMs));
    signOut();
    drainHttpThreads();
    // Another account than before, so anything the late answer wrote would land among carol's
    // data. signIn also empties the log, which leaves it clean for the check below.
    signIn(carol);
    im.http().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 0; }, kWaitMs));
    // Releasing the answer does not mean that the client has handled it; the check comes after the
    // HTTP threads are done with it.
    drainHttpThreads();
    // Neither callback runs, not even the failure one: the caller belonged to a sign-in that has
    // ended.
    EXPECT_TRUE(events.take().isEmpty());
    // Carol is in no group, so a single row in either table would be a trace of alice's group or
    // of the late answer.
    EXPECT_TRUE(rows("SELECT group_id FROM group_relation UNION ALL SELECT group_id FROM member_info").isEmpty());
}

} // namespace
} // namespace velmora::test
