// The group screens' models against the chat-group service and the fake IM service over
// TLS, this process signed in as account 1's PC: size limits checked before anything is
// sent, prompts chosen by the server's code, the two-step creation through the enterprise
// member check, the open group's member rows (watched by Qt's model tester) and the
// configuration bits each setter sends.

#include "ProgramReset.h"
#include "AddressBookRoutes.h"
#include "ChatGroupServiceTestAccess.h"
#include "DbTestSupport.h"
#include "EnterpriseCheckRoutes.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "GroupRecords.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "models/GroupDetailModel.h"
#include "models/GroupModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {
namespace {

using Access = ChatGroupServiceTestAccess;

constexpr int kWaitMs = 20000 * kSlowdown;
constexpr char kOperate[] = "/v1/groups/operate";
constexpr char kCheck[] = "/enterprise/check/0";

const QString kNormalLimit = QStringLiteral("exceeding the normal group size limit (500)");
const QString kEnterpriseLimit = QStringLiteral("exceeding internal group size limit (1000)");
const QString kFailed = QStringLiteral("Failed");
const QString kRefused = QStringLiteral("Refused by the server");

// n account ids from 100000 on, as decimal strings.
QStringList memberIds(int n)
{
    QStringList ids;
    for (int i = 0; i < n; ++i)
        ids << QString::number(100000 + i);
    return ids;
}

class GroupModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        ProgramReset::drainAtReset(Access::service());
        ProgramReset::drainAtReset(MessageService::instance());
        Access::useDirectory(std::make_shared<Access::Directory>());
        // The operations' bodies come from the message engine, as start-up installs them;
        // the engine follows the sign-in below.
        Access::service()->installControlMessages(MessageService::instance()->composer().groupControlMessages());
        alice = im.account(1);
        bob = im.account(2);
        carol = im.account(3);
        QSignalSpy listed(Access::service(), &ChatGroupService::groupListUpdated);
        ASSERT_FALSE(signInToService(im, alice).empty());
        ASSERT_TRUE(waitForSignal(listed, 1, kWaitMs));
        // The models exist before the login, as in the program.
        model = std::make_unique<GroupModel>();
        detail = std::make_unique<GroupDetailModel>();
        tester = std::make_unique<QAbstractItemModelTester>(detail.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        emit AppSignals::instance()->appLogin(alice.id);
    }

    void TearDown() override
    {
        // This process's message service never gets the application's quit; the push
        // client's end need not wait for it.
        MessageSigSlots::instance()->setServiceQuitWait(nullptr);
        signOut();
        drainHttpThreads();
    }

    // Stores a group of the given type with memberCount members, alice first (the owner).
    void storeGroup(qint64 id, int type, int memberCount, quint64 configuration = 0)
    {
        proto::GroupContext group = numberedGroups(id, 1, memberCount - 1, 100000).groups(0);
        *group.add_members() = contactOf({alice.id, "alice"});
        group.set_owner_id(alice.id);
        group.set_group_type(type);
        group.set_group_configuration(configuration);
        ASSERT_TRUE(Access::db().storeGroup(group));
    }

    // The texts of the prompts raised so far, once the HTTP thread has delivered its
    // callbacks; every prompt must be the non-modal "Notice".
    QStringList promptsAfterDrain()
    {
        drainHttpThreads();
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(prompts)) {
            EXPECT_EQ(args.at(0).toString(), "Notice");
            EXPECT_FALSE(args.at(2).toBool());
            texts << args.at(1).toString();
        }
        prompts.clear();
        return texts;
    }

    size_t operations() { return im.http().requestCount("PUT", kOperate); }
    // The server counts a request before its route has read the operation in it: true once
    // the route has read count operations.
    bool routeRead(size_t count)
    {
        return waitUntil([&] { return im.imRoutes().groupOperations().size() >= count; }, kWaitMs);
    }

    FakeImService im{FakeImService::withAccounts(3)};
    FakeAccount alice;
    FakeAccount bob;
    FakeAccount carol;
    QSignalSpy prompts{AppSignals::instance(), &AppSignals::prompt};
    std::unique_ptr<GroupModel> model;
    std::unique_ptr<GroupDetailModel> detail;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(GroupModelsTest, SizeLimitsAreCheckedBeforeAnythingIsSent)
{
    GroupModel &model = *this->model;
    EXPECT_EQ(model.property("state").toInt(), 0);
    storeGroup(701, 0, 498);
    storeGroup(702, 1, 998);
    storeGroup(703, 2, 3);

    struct Case {
        const char *name;
        std::function<void()> call;
        bool sends;
        QString prompt;
    };
    const Case cases[] = {
        {"normal group of 499 others", [&] { model.createNormalGroup("n", memberIds(499)); }, true, {}},
        {"normal group of 500 others", [&] { model.createNormalGroup("n", memberIds(500)); }, false, kNormalLimit},
        {"enterprise group of 999 others", [&] { model.createEnterGroup("e", memberIds(999), 5); }, true, {}},
        {"enterprise group of 1000 others", [&] { model.createEnterGroup("e", memberIds(1000), 5); }, false,
         kEnterpriseLimit},
        {"498 plus 2", [&] { model.addGroupMembers(701, memberIds(2)); }, true, {}},
        {"498 plus 3", [&] { model.addGroupMembers(701, memberIds(3)); }, false, kNormalLimit},
        {"invite 498 plus 3", [&] { model.inviteGroupMembers(701, memberIds(3)); }, false, kNormalLimit},
        {"confirm 498 plus 3", [&] { model.inviteGroupMembersByConfirm(701, memberIds(3), "t"); }, false,
         kNormalLimit},
        {"enterprise 998 plus 2", [&] { model.inviteGroupMembers(702, memberIds(2)); }, true, {}},
        {"enterprise 998 plus 3", [&] { model.addGroupMembers(702, memberIds(3)); }, false, kEnterpriseLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = operations();
        c.call();
        if (c.sends) {
            // The fake refuses the made-up members (404); the request is what counts here.
            EXPECT_TRUE(waitUntil([&] { return operations() == before + 1 && prompts.size() == 1; }, kWaitMs));
            EXPECT_EQ(promptsAfterDrain(), QStringList{kRefused});
            continue;
        }
        EXPECT_EQ(promptsAfterDrain(), QStringList{c.prompt});
        EXPECT_EQ(operations(), before);
    }

    // A group of type 2 is only logged.
    LogCapture log;
    const size_t before = operations();
    model.addGroupMembers(703, memberIds(1));
    EXPECT_EQ(operations(), before);
    EXPECT_TRUE(promptsAfterDrain().isEmpty());
    EXPECT_TRUE(log.has(QtWarningMsg, "unknow group type , type: 2"));
}

// The server's refusal is told as one (never as the text of an unreachable server), a
// limit by its code; an answer that broke off is a failure to reach the server. The
// creations, additions and invitations of the picking window end in one "not done".
TEST_F(GroupModelsTest, AFailedOperationPromptsByTheServersCode)
{
    GroupModel &model = *this->model;
    storeGroup(701, 0, 3);
    const QStringList one{QString::number(bob.id)};
    const auto coded = [](int code) { return FakeResponse::codedError(400, code, "limit"); };
    QSignalSpy finished(&model, &GroupModel::groupOperationFinished);

    struct Case {
        const char *name;
        FakeResponse answer;
        std::function<void()> call;
        QString prompt;
        bool windowWaits = true;
    };
    const Case cases[] = {
        {"invite, 1000 limit", coded(10200101), [&] { model.inviteGroupMembers(701, one); }, kEnterpriseLimit},
        {"invite, 500 limit", coded(10200102), [&] { model.inviteGroupMembers(701, one); }, kNormalLimit},
        {"invite, no body", FakeResponse::empty(500), [&] { model.inviteGroupMembers(701, one); }, kRefused},
        {"add, no such group", FakeResponse::codedError(404, 404, "no such group"),
         [&] { model.addGroupMembers(701, one); }, kRefused},
        {"add, answer broke off", FakeResponse::cutInHalf(std::string(400, 'x')),
         [&] { model.addGroupMembers(701, one); }, kFailed},
        {"add, 500 limit", coded(10200102), [&] { model.addGroupMembers(701, one); }, kNormalLimit},
        {"confirm, 1000 limit", coded(10200101), [&] { model.inviteGroupMembersByConfirm(701, one, "t"); },
         kEnterpriseLimit},
        {"normal group, 1000 code", coded(10200101), [&] { model.createNormalGroup("n", one); }, kRefused},
        {"normal group, 500 code", coded(10200102), [&] { model.createNormalGroup("n", one); }, kNormalLimit},
        {"enterprise group, 500 code", coded(10200102), [&] { model.createEnterGroup("e", one, 5); }, kRefused},
        {"enterprise group, 1000 code", coded(10200101), [&] { model.createEnterGroup("e", one, 5); },
         kEnterpriseLimit},
        {"remove", coded(10200101), [&] { model.removeGroupMembers(701, one); }, kFailed, false},
        {"leave", coded(1), [&] { model.leaveGroup(701); }, kFailed, false},
        {"dissolve", coded(1), [&] { model.destroyGroup(701); }, kFailed, false},
        {"rename", coded(1), [&] { model.changeGroupName(701, "new"); }, kFailed, false},
        {"new owner", coded(1), [&] { model.changeGroupOwner(701, bob.id); }, kFailed, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        im.http().failNext("PUT", kOperate, c.answer);
        c.call();
        EXPECT_TRUE(waitUntil([&] { return prompts.size() == 1; }, kWaitMs));
        EXPECT_EQ(promptsAfterDrain(), QStringList{c.prompt});
        if (c.windowWaits) {
            ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
            EXPECT_FALSE(finished.takeFirst().at(0).toBool());
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(finished.isEmpty());
    }
}

TEST_F(GroupModelsTest, CreationAsksWhetherTheMembersShareAnEnterprise)
{
    GroupModel &model = *this->model;
    QSignalSpy tips(&model, &GroupModel::createEnterGroupTips);
    QSignalSpy company(&model, &GroupModel::companyChange);
    QSignalSpy finished(&model, &GroupModel::groupOperationFinished);
    const QString b = QString::number(bob.id);
    const QString c = QString::number(carol.id);

    // All three are staff of one enterprise: the server names it, and the screens are asked
    // to choose.
    proto::Enterprise enterprise;
    enterprise.set_enterprise_id(4321);
    enterprise.set_name("Harbour Works");
    im.routeFile<AddressBookRoutes>()->putBook(enterprise, proto::EnterpriseStruct(), {alice.id, bob.id, carol.id});
    model.createGroupbyChat("chat", {b}, c);
    ASSERT_TRUE(waitForSignal(tips, 1, kWaitMs));
    EXPECT_EQ(tips.at(0).at(0).toString(), "chat");
    EXPECT_EQ(tips.at(0).at(1).toStringList(), (QStringList{b, c}));
    EXPECT_EQ(company.count(), 1);
    EXPECT_EQ(model.company(), (QVariantMap{{"4321", "Harbour Works"}}));
    const auto checked = im.routeFile<EnterpriseCheckRoutes>()->checkedLists();
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0], (QStringList{QString::number(alice.id), b, c}));
    EXPECT_EQ(operations(), 0u);
    // The picking window waits on while the screens ask which kind of group.
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());

    // No common enterprise: an ordinary group is created at once.
    im.http().failNext("POST", kCheck, FakeResponse::json(200, "{}"));
    model.createGroup("plain", {b, c});
    ASSERT_TRUE(waitUntil([&] { return operations() == 1; }, kWaitMs));
    ASSERT_TRUE(routeRead(1));
    drainHttpThreads();
    const proto::GroupContext sent = im.imRoutes().groupOperations().back();
    EXPECT_EQ(sent.operate_type(), 1);
    EXPECT_EQ(sent.name(), "plain");
    EXPECT_EQ(sent.group_type(), 0);
    EXPECT_EQ(tips.count(), 1);
    EXPECT_TRUE(promptsAfterDrain().isEmpty());
    ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
    EXPECT_EQ(finished.takeFirst(), QVariantList{true});

    // ... unless it would be too big.
    im.http().failNext("POST", kCheck, FakeResponse::json(200, "{}"));
    model.createGroup("too big", memberIds(500));
    ASSERT_TRUE(waitUntil([&] { return prompts.size() == 1; }, kWaitMs));
    EXPECT_EQ(promptsAfterDrain(), QStringList{kNormalLimit});
    ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
    EXPECT_EQ(finished.takeFirst(), QVariantList{false});

    // A failed check.
    im.http().failNext("POST", kCheck, FakeResponse::codedError(500, 500, "down"));
    model.createGroup("failed", {b});
    ASSERT_TRUE(waitUntil([&] { return prompts.size() == 1; }, kWaitMs));
    EXPECT_EQ(promptsAfterDrain(), QStringList{kFailed});
    EXPECT_EQ(operations(), 1u);
    ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
    EXPECT_EQ(finished.takeFirst(), QVariantList{false});

    // The screens' answer.
    model.createEnterGroup("ours", {b, c}, 5);
    ASSERT_TRUE(waitUntil([&] { return operations() == 2; }, kWaitMs));
    ASSERT_TRUE(routeRead(2));
    drainHttpThreads();
    EXPECT_EQ(im.imRoutes().groupOperations().back().group_type(), 1);
    EXPECT_EQ(im.imRoutes().groupOperations().back().enterprise_id(), 5u);
}

TEST_F(GroupModelsTest, TheOpenGroupListsItsSortedMembersOwnerFirst)
{
    GroupDetailModel &model = *detail;
    storeGroup(701, 1, 3, 0x110);
    storeGroup(702, 0, 2);
    ChatGroupService *service = Access::service();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.loadGroupDetail(701);
    // Before the sorted list arrives: no rows, and the new group's values already.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.groupName(), "group 701");
    EXPECT_TRUE(model.isEnterpriseGroup());
    EXPECT_TRUE(model.isOwnerModifyName());
    EXPECT_EQ(model.groupInviteMode(), 0);
    EXPECT_TRUE(model.isGroupOwnerConfirm());
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }, kWaitMs));
    EXPECT_TRUE(model.isOwner());
    EXPECT_EQ(model.ownerId(), alice.id);
    const QHash<int, QByteArray> roles = model.roleNames();
    const auto value = [&](int row, const QByteArray &role) { return model.data(model.index(row), roles.key(role)); };
    EXPECT_EQ(value(0, "id").toLongLong(), alice.id);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(value(row, "owner").toBool(), row == 0);
        EXPECT_EQ(value(row, "dialog_type").toInt(), 1);
    }
    EXPECT_FALSE(model.data(model.index(0), 300).isValid());

    // A member change of the open group reloads it; one of another group changes nothing.
    const int resets = reset.count();
    emit service->groupMemberUpdated(702);
    drainHttpThreads();
    QCoreApplication::processEvents();
    EXPECT_EQ(reset.count(), resets);
    emit service->groupMemberUpdated(701);
    EXPECT_EQ(model.rowCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }, kWaitMs));

    // An empty list keeps the owner as it was; a list for another group is dropped.
    model.onGroupMemberSortFinish(701, {});
    EXPECT_EQ(model.ownerId(), alice.id);
    EXPECT_TRUE(model.isOwner());
    VmGroupMemberInfo stranger;
    stranger.accountId = bob.id;
    model.onGroupMemberSortFinish(702, {stranger});
    EXPECT_EQ(model.rowCount(), 0);

    // A group owned by another: isOwner false.
    model.loadGroupDetail(702);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }, kWaitMs));
    model.onGroupMemberSortFinish(702, {stranger, VmGroupMemberInfo{alice.id, "alice", {}, {}, {}, "A"}});
    EXPECT_FALSE(model.isOwner());
    EXPECT_EQ(value(1, "letter").toString(), "A");
    EXPECT_FALSE(value(1, "owner").toBool());

    model.closeGroupDetail();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.groupId(), -1);
    model.onGroupMemberSortFinish(702, {stranger});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(GroupModelsTest, EachSetterChangesOnlyItsOwnConfigurationBits)
{
    GroupDetailModel &model = *detail;
    // Bits the setters must keep: 0x20, 0x400, 0x800, 0x100000 and bit 33.
    constexpr quint64 kept = 0x200100C20ull;
    struct Case {
        const char *name;
        quint64 stored;
        bool inviteSetter;
        bool status;
        quint64 sent;
    };
    const Case cases[] = {
        {"invite on 0x110", 0x110, true, true, 0x210},
        {"invite off 0x310", 0x310, true, false, 0x010},
        {"owner off 0x210", 0x210, false, false, 0x200},
        {"owner on 0x200", 0x200, false, true, 0x210},
        {"invite on, kept bits", kept | 0x110, true, true, kept | 0x210},
        {"invite off, kept bits", kept | 0x310, true, false, kept | 0x010},
        {"owner off, kept bits", kept | 0x210, false, false, kept | 0x200},
        {"owner on, kept bits", kept | 0x100, false, true, kept | 0x110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeGroup(701, 0, 2, c.stored);
        model.loadGroupDetail(701);
        const size_t before = operations();
        const size_t handled = im.imRoutes().groupOperations().size();
        if (c.inviteSetter)
            model.setGroupInviteMode(c.status);
        else
            model.setOnlyOwnerModify(c.status);
        ASSERT_TRUE(waitUntil([&] { return operations() == before + 1; }, kWaitMs));
        ASSERT_TRUE(routeRead(handled + 1));
        drainHttpThreads();
        const proto::GroupContext sent = im.imRoutes().groupOperations().back();
        EXPECT_EQ(sent.operate_type(), 4);
        EXPECT_EQ(sent.group_configuration(), c.sent) << std::hex << sent.group_configuration();
    }
}

} // namespace
} // namespace velmora::test
