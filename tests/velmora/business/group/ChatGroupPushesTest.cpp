// Group pushes as the message engine hands them over (MessageSigSlots::groupControl), applied
// to a signed-in account's stored groups: the dispatch by operate type, each handler's
// database change and the signals in their order, the invite modes, the update types, the
// user's own removal, quit and dissolution, the key line, and pushes from two threads at once.

#include "ChatGroupServiceTestAccess.h"
#include "DbTestSupport.h"
#include "GroupEventLog.h"
#include "GroupRecords.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "business/message/MessageSigSlots.h"

#include <QSignalSpy>
#include <QThread>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace velmora::test {
namespace {

using Access = ChatGroupServiceTestAccess;

// The ids ascend from the user to the fourth, so relation rows ordered by member_id come out as
// user, other, third, fourth. The expected lists below rely on that order.
constexpr int64_t kUser = 51001;
constexpr qint64 kOther = 51002;
constexpr qint64 kThird = 51003;
constexpr qint64 kFourth = 51004;

// Builds a push that carries just the operate type, the group id and the listed members. Owner and
// name are cleared after groupRecord, so a test that needs either one must set it itself, and a
// handler that wrote them from such a push would show up in the stored group row.
proto::GroupContext push(proto::GroupContext::GroupOperateType type, qint64 groupId, std::vector<MemberSpec> members = {})
{
    proto::GroupContext context = groupRecord(groupId, "", members);
    context.clear_owner_id();
    context.clear_name();
    context.set_operate_type(type);
    return context;
}

// Takes the context by value so a freshly built push can be wrapped in place; the operator is the
// account that performed the operation, which may also be one of the members.
proto::GroupContext withOperator(proto::GroupContext context, qint64 operatorId)
{
    context.mutable_operator_contact()->set_account_id(operatorId);
    return context;
}

class ChatGroupPushesTest : public ::testing::Test {
protected:
    // The spy is created before signIn so that an error emitted during sign-in is still counted.
    // The fixture goes on once groupListError has arrived, so the group list request cannot
    // interfere with the rows stored below. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        QSignalSpy failed(Access::service(), &ChatGroupService::groupListError);
        signIn(kUser);
        ASSERT_TRUE(waitForSignal(failed, 1, 10000));
        Access::useDirectory(std::make_shared<Access::Directory>());
        // Group 1 of the user, owner the other, in invite mode 2; its three members active.
        proto::GroupContext group = groupRecord(1, "team", {{kOther, "other"}, {kUser, "me"}, {kThird, "third"}});
        ASSERT_TRUE(Access::db().storeGroup(group));
        // Drops whatever was logged while signing in and storing, so the first take() of a test
        // returns only the signals of its own pushes.
        log.take();
    }

    void TearDown() override { signOut(); }

    // Emits the signal the way the message engine does. The tests read the log and the database
    // right after this returns, without waiting, so the handler has to run inside the emit, on the
    // emitting thread; a queued connection would make those checks fail.
    void deliver(const proto::GroupContext &context) { emit MessageSigSlots::instance()->groupControl(context); }

    // Returns one string per row with the columns joined by '|'. A statement that fails is
    // reported with its SQL, but the test continues.
    QStringList rows(const QString &sql)
    {
        QSqlQuery query = Access::db().createQuery(__FILE__, __LINE__);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        return rowsOf(query);
    }
    // "member|status" of every relation of the group, by member.
    QStringList relations(qint64 groupId)
    {
        return rows(QStringLiteral("SELECT member_id, status FROM group_relation WHERE group_id=%1 ORDER BY member_id")
                        .arg(groupId));
    }
    // One string holding status, name, short name, full name, owner (column manage) and
    // configuration, for example "0|team again|...". A group without a row gives an empty list,
    // and value(0) is then an empty string, which matches neither status "0" nor "1".
    QStringList groupRow(qint64 groupId)
    {
        return rows(QStringLiteral("SELECT status, name, name_short, name_full, manage, group_configuration "
                                   "FROM group_info WHERE id=%1")
                        .arg(groupId));
    }
    // Snapshot of the group row, its relations and its member details. Equal snapshots before and
    // after a push mean that none of these columns changed; an empty one means the group has no
    // rows left in the three tables. The group row comes first, which the invitation test uses.
    QStringList everything(qint64 groupId)
    {
        return groupRow(groupId) + relations(groupId)
            + rows(QStringLiteral("SELECT account_id, name, remark_name FROM member_info WHERE group_id=%1 "
                                  "ORDER BY account_id")
                       .arg(groupId));
    }
    void setConfiguration(qint64 groupId, quint64 configuration)
    {
        ASSERT_TRUE(Access::db().setGroupConfiguration(groupId, qint64(configuration)));
    }

    // Built with the fixture, hence before SetUp signs in, so it also records the sign-in's
    // signals.
    GroupEventLog log{Access::service()};
};

// Relation rows as text: status 0 is an active member, 1 one that has gone. kActive.arg(kUser)
// gives "51001|0".
const QString kActive = QStringLiteral("%1|0");
const QString kGone = QStringLiteral("%1|1");

TEST_F(ChatGroupPushesTest, MembersAddedAndRemovedByOthers)
{
    deliver(push(proto::GroupContext::GROUP_ADD_MEMBERS, 1, {{kFourth, "fourth"}}));
    EXPECT_EQ(log.take(), (QStringList{"groupUpdated 1", "groupMemberUpdated 1"}));
    EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther), kActive.arg(kThird), kActive.arg(kFourth)}));
    EXPECT_EQ(rows("SELECT name FROM member_info WHERE account_id=51004"), QStringList{"fourth"});

    // Members to remove are matched by id, so their names can be empty. Their relations are kept
    // with status 1 instead of being deleted, and the group itself stays active because the user
    // is not on the list.
    deliver(withOperator(push(proto::GroupContext::GROUP_REMOVE_MEMBERS, 1, {{kThird, ""}, {kFourth, ""}}), kOther));
    EXPECT_EQ(log.take(), (QStringList{"groupUpdated 1", "groupMemberUpdated 1"}));
    EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther), kGone.arg(kThird), kGone.arg(kFourth)}));
    EXPECT_EQ(groupRow(1).value(0).section('|', 0, 0), "0");
}

TEST_F(ChatGroupPushesTest, TheUsersOwnRemovalOnlyDeactivatesTheGroup)
{
    // The user stands between two others on purpose: a handler that worked through the list until
    // it met the user would already have marked the third member as gone. The user's own relation
    // keeps status 0 too; only the group's status turns to 1.
    deliver(withOperator(push(proto::GroupContext::GROUP_REMOVE_MEMBERS, 1, {{kThird, ""}, {kUser, ""}, {kFourth, ""}}),
                         kOther));
    EXPECT_EQ(log.take(), QStringList{"leftGroup 1"});
    EXPECT_EQ(groupRow(1).value(0).section('|', 0, 0), "1");
    // The relations of the others removed with the user stay as they were.
    EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther), kActive.arg(kThird)}));
}

TEST_F(ChatGroupPushesTest, QuitsByOthersAndByTheUser)
{
    // Someone else's quit marks one relation and leaves the group active. It has to come before
    // the user's own quit, which leaves nothing to check it against.
    deliver(withOperator(push(proto::GroupContext::GROUP_QUIT, 1, {{kThird, ""}}), kThird));
    EXPECT_EQ(log.take(), (QStringList{"groupUpdated 1", "groupMemberUpdated 1"}));
    EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther), kGone.arg(kThird)}));
    EXPECT_TRUE(Access::db().isGroupActive(1));

    // Unlike a removal by others, the user's own quit deletes the group with all its relations and
    // member details, including the relation already marked as gone.
    deliver(withOperator(push(proto::GroupContext::GROUP_QUIT, 1, {{kUser, ""}}), kUser));
    EXPECT_EQ(log.take(), QStringList{"quitGroup 1"});
    EXPECT_TRUE(everything(1).isEmpty());
}

TEST_F(ChatGroupPushesTest, ADestroyPushDecidesByItsOwnOwnerField)
{
    // The stored owner is the user; the push names someone else: only deactivated.
    ASSERT_TRUE(Access::db().setGroupOwner(1, kUser));
    // push() leaves the owner unset, so the value set on the next line is the only owner the
    // handler can read from the push.
    proto::GroupContext destroy = push(proto::GroupContext::GROUP_DESTROY, 1);
    destroy.set_owner_id(kOther);
    deliver(destroy);
    EXPECT_EQ(log.take(), (QStringList{"leftGroup 1", "groupMemberUpdated 1"}));
    EXPECT_EQ(groupRow(1).value(0).section('|', 0, 0), "1");
    EXPECT_EQ(relations(1).size(), 3);

    // The stored owner is someone else; the push names the user: every row goes.
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(2, "second", {{kOther, "other"}, {kUser, "me"}})));
    // A fresh push, so the owner named in the first one is not carried over.
    destroy = push(proto::GroupContext::GROUP_DESTROY, 2);
    destroy.set_owner_id(kUser);
    deliver(destroy);
    EXPECT_EQ(log.take(), QStringList{"quitGroup 2"});
    EXPECT_TRUE(everything(2).isEmpty());
}

TEST_F(ChatGroupPushesTest, InvitationsByInviteModeAndStoredState)
{
    struct Case {
        const char *what;
        quint64 configuration; // of the stored group 1
        quint32 waiting;       // field 16 of the push
        bool applied;
    };
    // The configuration decides the invite mode: 0x200 and 0x300 give mode 1, 0x100 gives mode 0
    // and 0x10 gives mode 2. In modes 0 and 1 an invitation with 2 in field 16 is held back and
    // one with 0 is applied; mode 2 ignores the field.
    const Case cases[] = {
        {"mode 1, waiting for the owner", 0x200, 2, false},
        {"mode 0, waiting for the owner", 0x100, 2, false},
        {"mode 0, confirmed", 0x100, 0, true},
        {"mode 1, confirmed", 0x300, 0, true},
        {"mode 2 applies whatever field 16 says", 0x10, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Storing the group again resets it for each case: the relations become just the user and
        // the other, so neither the third member from SetUp nor a fourth added by an earlier case
        // remains.
        ASSERT_TRUE(Access::db().storeGroup(groupRecord(1, "team", {{kOther, "other"}, {kUser, "me"}})));
        setConfiguration(1, c.configuration);
        // Taken after the configuration is set, because the group row in the snapshot includes it.
        const QStringList before = everything(1);
        proto::GroupContext invite = push(proto::GroupContext::GROUP_INVITE, 1, {{kFourth, "fourth"}});
        invite.set_othergroup_type(c.waiting);
        log.take();
        deliver(invite);
        if (!c.applied) {
            EXPECT_TRUE(log.take().isEmpty());
            EXPECT_EQ(everything(1), before);
            continue;
        }
        EXPECT_EQ(log.take(), (QStringList{"groupUpdated 1", "groupMemberUpdated 1"}));
        EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther), kActive.arg(kFourth)}));
        // The first entry of the snapshot is the group row, so this compares name, owner and
        // configuration as well as status.
        EXPECT_EQ(groupRow(1), before.mid(0, 1)) << "the group row is not touched";
    }
}

TEST_F(ChatGroupPushesTest, AnInvitationIntoAGroupNotStoredOrLeftStoresTheWholeGroup)
{
    // Built with groupRecord rather than push, since the handler stores the whole group and needs
    // its name and owner.
    proto::GroupContext invite = groupRecord(7, "李四群", {{kOther, "other"}, {kUser, "me"}});
    invite.set_operate_type(proto::GroupContext::GROUP_INVITE);
    invite.set_othergroup_type(2); // a group that is not stored counts as mode 2
    deliver(invite);
    EXPECT_EQ(log.take(), QStringList{"joinGroup 7"});
    // The short and full names are derived from the name when it is stored: 李四群 gives the initials
    // lsq and the full spelling lisiqun. The owner comes from the record and the configuration is
    // 0.
    EXPECT_EQ(groupRow(7).value(0), QStringLiteral("0|李四群|lsq|lisiqun|%1|0").arg(kOther));
    EXPECT_EQ(relations(7), (QStringList{kActive.arg(kUser), kActive.arg(kOther)}));

    // A group the user had left comes back whole.
    ASSERT_TRUE(Access::db().setGroupStatus(1, 1));
    // The third member is missing from this record, and the relations afterwards hold two rows:
    // storing the whole group replaces the old relations instead of adding to them.
    invite = groupRecord(1, "team again", {{kOther, "other"}, {kUser, "me"}});
    invite.set_operate_type(proto::GroupContext::GROUP_INVITE);
    deliver(invite);
    EXPECT_EQ(log.take(), QStringList{"joinGroup 1"});
    EXPECT_EQ(groupRow(1).value(0).section('|', 0, 1), "0|team again");
    EXPECT_EQ(relations(1), (QStringList{kActive.arg(kUser), kActive.arg(kOther)}));
}

TEST_F(ChatGroupPushesTest, BeingAddedByOthersJoinsAGroupNotStoredOrLeft)
{
    // A group the user never had: stored from the push, active, and joined.
    proto::GroupContext added = withOperator(groupRecord(9, "joined", {{kOther, "other"}, {kUser, "me"}}), kOther);
    added.set_operate_type(proto::GroupContext::GROUP_ADD_MEMBERS);
    deliver(added);
    EXPECT_EQ(log.take(), QStringList{"joinGroup 9"});
    EXPECT_TRUE(Access::db().isGroupActive(9));
    EXPECT_EQ(groupRow(9).value(0).section('|', 0, 1), "0|joined");
    EXPECT_EQ(relations(9), (QStringList{kActive.arg(kUser), kActive.arg(kOther)}));

    // A group the user had left comes back active.
    ASSERT_TRUE(Access::db().setGroupStatus(1, 1));
    // Status 1 marks the group as left, so a push that lists the user counts as joining again and
    // raises joinGroup instead of the two update signals.
    added = withOperator(groupRecord(1, "team", {{kUser, "me"}}), kOther);
    added.set_operate_type(proto::GroupContext::GROUP_ADD_MEMBERS);
    deliver(added);
    EXPECT_EQ(log.take(), QStringList{"joinGroup 1"});
    EXPECT_TRUE(Access::db().isGroupActive(1));

    // Listed again in a group that is active here: only the members are stored.
    added = withOperator(push(proto::GroupContext::GROUP_ADD_MEMBERS, 1, {{kUser, "me again"}, {kFourth, "fourth"}}),
                         kOther);
    deliver(added);
    EXPECT_EQ(log.take(), (QStringList{"groupUpdated 1", "groupMemberUpdated 1"}));
    // The push carried no name, so a handler that stored the whole group again would have lost
    // "team" here.
    EXPECT_EQ(groupRow(1).value(0).section('|', 0, 1), "0|team");
    EXPECT_EQ(rows("SELECT name FROM member_info WHERE group_id=1 AND account_id=51004"), QStringList{"fourth"});
}

TEST_F(ChatGroupPushesTest, UpdatesByUpdateType)
{
    // Each update type applies one field: 0 the name, 4 the configuration, 5 the members' remark
    // names, 6 the owner. Each has its own signals, and only the name change raises groupUpdated
    // as well.
    proto::GroupContext update = push(proto::GroupContext::GROUP_UPDATE, 1);
    update.set_update_type(0);
    update.set_name("张三群");
    deliver(update);
    EXPECT_EQ(log.take(), (QStringList{"groupNameUpdated 1", "groupUpdated 1"}));
    // Renaming also rebuilds the derived names, so 张三群 is stored with zsq and zhangsanqun.
    EXPECT_EQ(groupRow(1).value(0), QStringLiteral("0|张三群|zsq|zhangsanqun|%1|0").arg(kOther));

    update = push(proto::GroupContext::GROUP_UPDATE, 1);
    update.set_update_type(4);
    // 0x210 yields invite mode 1 although 0x10 alone yields mode 2.
    update.set_group_configuration(0x210);
    deliver(update);
    EXPECT_EQ(log.take(), QStringList{"groupManageUpdated 1"});
    EXPECT_EQ(Access::db().groupConfiguration(1), 0x210u);
    EXPECT_EQ(Access::db().inviteMode(1), 1);

    update = push(proto::GroupContext::GROUP_UPDATE, 1, {{kThird, "", "the third"}});
    update.set_update_type(5);
    deliver(update);
    EXPECT_EQ(log.take(), QStringList{"groupMemberUpdated 1"});
    EXPECT_EQ(Access::db().memberRemarkName(1, kThird), "the third");

    update = push(proto::GroupContext::GROUP_UPDATE, 1);
    update.set_update_type(6);
    update.set_owner_id(kThird);
    deliver(update);
    EXPECT_EQ(log.take(), QStringList{"groupMemberUpdated 1"});
    EXPECT_EQ(Access::service()->groupInfo(1).owner, kThird);

    LogCapture::showSensitiveCategory();
    // The push differs from the stored group in every field the supported types write: name,
    // remark, owner (now the third member) and configuration (now 0x210). If an unsupported type
    // applied one of them, the snapshot would differ.
    for (const quint32 unsupported : {1u, 2u, 3u, 7u}) {
        LogCapture capture;
        const QStringList before = everything(1);
        update = push(proto::GroupContext::GROUP_UPDATE, 1, {{kThird, "", "changed"}});
        update.set_update_type(unsupported);
        update.set_name("changed");
        update.set_owner_id(kUser);
        update.set_group_configuration(0);
        deliver(update);
        EXPECT_TRUE(log.take().isEmpty()) << unsupported;
        EXPECT_EQ(everything(1), before) << unsupported;
        EXPECT_TRUE(capture.contains(QStringLiteral("updatetype: %1").arg(unsupported), "velmora.sensitive"))
            << capture.lines().join('\n').toStdString();
    }
}

TEST_F(ChatGroupPushesTest, AnOperateTypeWithoutHandlerChangesNothing)
{
    LogCapture capture;
    const QStringList before = everything(1);
    // The user is listed as member, operator and owner at once, the combination that makes a
    // removal, a quit or a dissolution act on the group. An unchanged snapshot shows that the push
    // fell through to none of those handlers.
    proto::GroupContext unknown = push(proto::GroupContext::GROUP_OPERATE_7, 1, {{kUser, ""}});
    unknown.mutable_operator_contact()->set_account_id(kUser);
    unknown.set_owner_id(kUser);
    deliver(unknown);
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(everything(1), before);
    EXPECT_TRUE(capture.contains("unknow group operate , type: 7")) << capture.lines().join('\n').toStdString();
}

TEST_F(ChatGroupPushesTest, ACreationStoresTheGroupAndLogsAKeyLineOnlyWhenItCarriesAKey)
{
    // Makes the sensitive category reach the capture, so the check that the key stays out of the
    // log covers that category too.
    LogCapture::showSensitiveCategory();
    LogCapture capture;
    proto::GroupContext created = groupRecord(9, "made elsewhere", {{kOther, "other"}, {kUser, "me"}});
    created.set_operate_type(proto::GroupContext::GROUP_CREATE);
    deliver(created);
    EXPECT_EQ(log.take(), QStringList{"joinGroup 9"});
    EXPECT_EQ(relations(9), (QStringList{kActive.arg(kUser), kActive.arg(kOther)}));
    // Must be checked before the second push, because the same capture goes on collecting through
    // both.
    EXPECT_FALSE(capture.contains("Import GK"));

    proto::GroupContext added = push(proto::GroupContext::GROUP_ADD_MEMBERS, 9, {{kThird, "third"}});
    added.set_group_key("not a real key blob");
    deliver(added);
    EXPECT_EQ(log.take(), (QStringList{"groupUpdated 9", "groupMemberUpdated 9"}));
    EXPECT_TRUE(capture.contains("Import GK for group 9 on group operation"));
    EXPECT_FALSE(capture.contains("not a real key blob")) << "the key is never logged";
    // The member is stored even though the key bytes are not a usable key.
    EXPECT_EQ(relations(9).size(), 3);
}

TEST_F(ChatGroupPushesTest, PushesAndRepliesWriteFromTwoThreadsAtOnce)
{
    // The message thread applies pushes while the HTTP thread applies answers, each on its
    // own connection: every write must land.
    constexpr int kEach = 60;
    // Each call adds one new member. The two id ranges, 100000 to 100059 and 200000 to 200059, do
    // not overlap, so every push creates its own relation and a lost write shows up as a missing
    // row.
    auto addMany = [this](qint64 base) {
        for (int i = 0; i < kEach; ++i)
            deliver(push(proto::GroupContext::GROUP_ADD_MEMBERS, 1, {{base + i, "m"}}));
    };
    std::unique_ptr<QThread> messageThread(QThread::create([&] { addMany(100000); }));
    messageThread->start();
    addMany(200000);
    // The count is only valid once the other thread has finished: 3 members from SetUp plus 2
    // times 60 makes 123 active relations.
    ASSERT_TRUE(messageThread->wait(60000));
    EXPECT_EQ(rows("SELECT count(*) FROM group_relation WHERE group_id=1 AND status=0"),
              QStringList{QString::number(3 + 2 * kEach)});
}

} // namespace
} // namespace velmora::test
