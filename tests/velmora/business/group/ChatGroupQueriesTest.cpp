// The chat-group service's answers from a signed-in account's stored groups, with account
// and staff names the test decides: group records and default names, counts, member
// records, the display-name rules, names in pushes, the sorted member list, and the member
// and group searches by name, initials and full pinyin.

#include "ChatGroupServiceTestAccess.h"
#include "DbTestSupport.h"
#include "GroupRecords.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "ThreadSpy.h"
#include "business/account/AccountDb.h"
#include "business/account/AccountService.h"

#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace velmora::test {
namespace {

using Access = ChatGroupServiceTestAccess;
using Directory = Access::Directory;

// None of the groups stored in this file has this id among its members, so the names expected
// below are those of other people.
constexpr int64_t kAccount = 39002;

// Keeps the order the service answered in, which the tests of stored and leading members compare
// as part of the result.
QList<qint64> idsOf(const QList<VmGroupMemberInfo> &members)
{
    QList<qint64> ids;
    for (const VmGroupMemberInfo &member : members)
        ids.append(member.accountId);
    return ids;
}

// Takes the list by value, so the caller's list keeps its order. It is for searches, where the
// order of the hits is not part of the expectation.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Unlike the overload for members, this one sorts, so an expected list can be written in ascending
// order whatever order the groups come in.
QList<qint64> idsOf(const QList<VmGroupInfo> &groups)
{
    QList<qint64> ids;
    for (const VmGroupInfo &group : groups)
        ids.append(group.id);
    return sorted(ids);
}

// Each test starts signed in, with the tables made and nobody having a nick, remark or staff name.
// It then stores its groups straight into the service's database, replaces the name directory
// where names matter, and asks the service. No server takes part, so what the service answers
// comes from the stored rows and the directory.
class ChatGroupQueriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = Access::service();
        // Signed in without tokens: the list request fails at once, after the tables are made.
        ThreadSpy failed(service, &ChatGroupService::groupListError);
        // The spy is made before the sign-in because the failure comes quickly, and a signal sent
        // before the spy exists would not be counted.
        signIn(kAccount);
        // Storing needs the tables, and the signal comes after they are made. A failed ASSERT in
        // SetUp also keeps the test body from running on missing tables.
        ASSERT_TRUE(waitForSignal(failed, 1, 10000));
        // An empty directory replaces whatever names an earlier test installed.
        useNames(Directory());
    }

    // The service gets its own copy. Changing the caller's Directory afterwards has no effect
    // until useNames is called again.
    void useNames(const Directory &directory) { Access::useDirectory(std::make_shared<Directory>(directory)); }

    // A failed ASSERT here returns from this helper alone: the test is marked failed, but its next
    // lines still run.
    void store(const proto::GroupContext &group) { ASSERT_TRUE(Access::db().storeGroup(group)); }

    // Builds on groupRecord and adds type 1 and the enterprise id. The id selects the staff name:
    // with 800, member 7 is looked up under the pair {7, 800}. The record is not stored here, as
    // the test of names in pushes uses it unstored.
    proto::GroupContext enterpriseGroup(qint64 id, const std::vector<MemberSpec> &members, qint64 enterprise)
    {
        proto::GroupContext group = groupRecord(id, "enterprise", members);
        group.set_group_type(1);
        group.set_enterprise_id(enterprise);
        return group;
    }

    // The ids of the groups a search finds, once its answer came.
    QList<qint64> searchedGroups(const QString &keyword)
    {
        QMutex mutex;
        // The optional tells "no answer yet" from an answer that found no group.
        std::optional<QList<qint64>> found;
        // The answer arrives on another thread, so the callback and the waiting test share the
        // result under the mutex.
        service->searchGroups(keyword, [&](QString, const QList<VmGroupInfo> &groups) {
            QMutexLocker lock(&mutex);
            found = idsOf(groups);
        });
        // The lock is taken anew for each check and let go between checks, otherwise the callback
        // could not get in to store its answer.
        EXPECT_TRUE(waitUntil([&] {
            QMutexLocker lock(&mutex);
            return found.has_value();
        }));
        QMutexLocker lock(&mutex);
        // After a timeout this gives an empty list, so the caller's comparison fails in the normal
        // way instead of reading an empty optional.
        return found.value_or(QList<qint64>{});
    }

    // Set in SetUp from the service the test access hands out; the fixture does not own or delete
    // it.
    ChatGroupService *service = nullptr;
};

// Three groups cover the naming cases: 10 has no name and its members have nick names, 11 has no
// name and more than ten members without nick names, and 12 has a name and is marked as left. An
// id that was not stored, 404, covers the missing record.
TEST_F(ChatGroupQueriesTest, GroupRecordsCountsAndDefaultNames)
{
    Directory names;
    names.nickNames = {{1, "Li"}, {2, "Wang"}, {3, "Zhao"}};
    useNames(names);
    // The stored member names differ from the nick names, so the default name shows which were
    // used: the nick names win.
    store(groupRecord(10, "", {{1, "one"}, {2, "two"}, {3, "three"}}));
    std::vector<MemberSpec> twelve;
    QStringList firstTen;
    for (int i = 1; i <= 12; ++i) {
        // Ids 101 to 112 have no entry in the directory, so the default name of group 11 falls
        // back to the stored names m1 to m12, of which the first ten are expected.
        twelve.emplace_back(100 + i, "m" + std::to_string(i));
        if (i <= 10)
            firstTen << QStringLiteral("m%1").arg(i);
    }
    store(groupRecord(11, "", twelve));
    proto::GroupContext named = groupRecord(12, "named", {{1, "one"}, {2, "two"}});
    // The two configuration fields get different values, so storing or reading one in place of the
    // other would show.
    named.set_group_configuration(0x210);
    named.set_member_configuration(7);
    named.set_section_id(5);
    store(named);
    // Status 1 takes the group off the active list, but groupInfo below still answers with its
    // full record.
    ASSERT_TRUE(Access::db().setGroupStatus(12, 1));

    // The default name is made for the group record. groupName gives the stored name, which stays
    // empty for the same group.
    EXPECT_EQ(service->groupInfo(10).name, QString::fromUtf8("Li、Wang、Zhao"));
    EXPECT_EQ(service->groupName(10), QString());
    // U+3001 is the separator 、 that also joins the three names of group 10. m11 and m12 are left
    // out.
    EXPECT_EQ(service->groupInfo(11).name, firstTen.join(QChar(0x3001)));
    const VmGroupInfo info = service->groupInfo(12);
    EXPECT_EQ(info.groupType, 0);
    // The owner is the first member given to groupRecord, here account 1.
    EXPECT_EQ(info.owner, 1);
    EXPECT_EQ(info.sectionId, 5);
    EXPECT_EQ(info.name, "named");
    EXPECT_EQ(info.groupConfiguration, 0x210u);
    EXPECT_EQ(info.memberConfiguration, 7u);
    EXPECT_TRUE(service->memberConfiguration(12));
    EXPECT_EQ(service->groupInviteMode(12), 1);
    EXPECT_TRUE(service->isOwnerOnlyRename(12));

    // An unknown group still gives a record with the id asked for. Type -1 tells it from an
    // ordinary group, whose type is 0.
    const VmGroupInfo missing = service->groupInfo(404);
    EXPECT_EQ(missing.id, 404);
    EXPECT_EQ(missing.groupType, -1);
    EXPECT_EQ(missing.owner, 0);
    EXPECT_EQ(missing.name, QString());
    EXPECT_EQ(missing.groupConfiguration, 0u);

    // Group 12 is missing from the list and the count because of its status, although it is still
    // stored.
    EXPECT_EQ(idsOf(service->activeGroups()), (QList<qint64>{10, 11}));
    EXPECT_EQ(service->activeGroupCount(), 2);
    EXPECT_FALSE(service->isGroupActive(12));

    EXPECT_EQ(service->memberCount(11), 12);
    // The relation rows are deleted through the table itself, past the service. The count stays
    // 12, so memberCount does not count the rows anew on each call.
    ASSERT_TRUE(Access::db().relationTable().deleteGroupRelations(11));
    EXPECT_EQ(service->memberCount(11), 12) << "the count last listed";
    EXPECT_EQ(service->memberCount(404), 0);
}

// Member 2 leaves group 20 after it was stored. The lists and the count must then show 1 and 3,
// while single records are still found by id.
TEST_F(ChatGroupQueriesTest, MemberRecordsListOnlyCurrentMembers)
{
    proto::GroupContext group = groupRecord(20, "g", {{1, "one", "remark one", "real one"}, {2, "two"}, {3, "three"}});
    // The largest unsigned 64-bit value. SQLite integers are signed, so a careless reading would
    // give -1 instead of the 18446744073709551615 expected below.
    group.mutable_members(0)->set_portrait_id(0xFFFFFFFFFFFFFFFFULL);
    store(group);
    // The record names member 2 alone, and just the members named in it change their status, so 1
    // and 3 stay current.
    ASSERT_TRUE(Access::db().setMembersStatus(groupRecord(20, "g", {{2, ""}}), 1));

    const VmGroupMemberInfo one = service->memberInfo(20, 1);
    EXPECT_EQ(one.accountId, 1);
    EXPECT_EQ(one.name, "one");
    EXPECT_EQ(one.realName, "real one");
    EXPECT_EQ(one.remarkName, "remark one");
    EXPECT_EQ(one.avatarId, "18446744073709551615");
    // The sort key belongs to the sorted member list; a single record comes without one.
    EXPECT_EQ(one.sortKey, QString());
    EXPECT_EQ(service->memberRemarkName(20, 1), "remark one");

    // As with groups, an unknown member gives a record that carries the id asked for and is
    // otherwise empty, so callers have to look at the names to tell.
    const VmGroupMemberInfo none = service->memberInfo(20, 9);
    EXPECT_EQ(none.accountId, 9);
    EXPECT_TRUE(none.name.isEmpty() && none.realName.isEmpty() && none.remarkName.isEmpty() && none.avatarId.isEmpty());

    EXPECT_EQ(idsOf(service->storedGroupMembers(20)), (QList<qint64>{1, 3}));
    EXPECT_EQ(idsOf(service->groupMembers(20)), (QList<qint64>{1, 3}));
    EXPECT_EQ(service->memberCount(20), 2);

    std::vector<MemberSpec> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.emplace_back(i, "m");
    store(groupRecord(21, "big", twelve));
    // Ten of the twelve members, in order of account id; 11 and 12 are cut off.
    EXPECT_EQ(idsOf(service->leadingMembers(21)), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Walks the order of preference for a member's name: first in an ordinary group for each standing
// towards the user, then in enterprise groups, where the staff name counts. The stored name is the
// last resort in both.
TEST_F(ChatGroupQueriesTest, DisplayNamesFollowTheMembersStandingWithTheUser)
{
    // Staff and friend are separate properties in the directory, so StaffFriend puts the member in
    // both sets.
    enum Who { Neither, Staff, Friend, StaffFriend };
    // Each row gives the sources a value or leaves them empty, and the expected text tells which
    // source won. For a staff friend the order is account remark, group remark, nick; plain staff
    // skip the account remark. A friend with nickFirst set goes from the nick straight to the
    // stored name, so "AR" and "GR" are passed over when the nick is empty.
    const struct {
        const char *name;
        Who who;
        bool cancelled;
        const char *accountRemark;
        const char *groupRemark;
        const char *nick;
        bool nickFirst;
        const char *expected;
    } cases[] = {
        {"staff friend: account remark", StaffFriend, false, "AR", "GR", "N", false, "AR"},
        {"staff friend: group remark", StaffFriend, false, "", "GR", "N", false, "GR"},
        {"staff friend: nick", StaffFriend, false, "", "", "N", true, "N"},
        {"staff: group remark before nick", Staff, false, "AR", "GR", "N", false, "GR"},
        {"staff: nick, never the account remark", Staff, false, "AR", "", "N", false, "N"},
        {"friend, nick first", Friend, false, "AR", "GR", "N", true, "N"},
        {"friend: account remark", Friend, false, "AR", "GR", "N", false, "AR"},
        {"friend: group remark", Friend, false, "", "GR", "N", false, "GR"},
        {"friend of a cancelled account: nick, not the group remark", Friend, true, "", "GR", "N", false, "N"},
        {"friend, nick first without a nick: stored name", Friend, false, "AR", "GR", "", true, "stored"},
        {"neither: group remark", Neither, false, "AR", "GR", "N", false, "GR"},
        {"neither: nick", Neither, false, "AR", "", "N", false, "N"},
        {"neither, no names: stored name", Neither, false, "", "", "", false, "stored"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same group is stored again for every row, so the new group remark, even an empty
        // one, has to replace that of the row before.
        store(groupRecord(30, "g", {{1, "owner"}, {7, "stored", c.groupRemark}}));
        // A fresh directory for each row, so that the staff, friend and cancelled sets do not
        // carry over.
        Directory names;
        if (c.who == Staff || c.who == StaffFriend)
            names.staff.insert(7);
        if (c.who == Friend || c.who == StaffFriend)
            names.friends.insert(7);
        if (c.cancelled)
            names.cancelled.insert(7);
        names.remarkNames.insert(7, QString::fromUtf8(c.accountRemark));
        names.nickNames.insert(7, QString::fromUtf8(c.nick));
        // No row expects this text. It would appear if an ordinary group, which has no enterprise,
        // were looked up as enterprise 0.
        names.staffNames.insert({7, 0}, QStringLiteral("staff name of no enterprise"));
        useNames(names);
        EXPECT_EQ(service->memberDisplayName(30, 7, c.nickFirst), QString::fromUtf8(c.expected));
    }

    // Member 7 has staff names in two enterprises, so the name must be picked by the enterprise of
    // the group and not just by the account.
    Directory names;
    names.remarkNames.insert(7, QStringLiteral("AR"));
    names.staffNames.insert({7, 800}, QStringLiteral("Staff 800"));
    names.staffNames.insert({7, 900}, QStringLiteral("Staff 900"));
    useNames(names);
    store(enterpriseGroup(31, {{1, "owner"}, {7, "stored", "GR"}}, 800));
    // Enterprise 700 has no staff name for member 7. The answer is then the stored name: neither
    // the group remark GR nor the account remark AR is used.
    store(enterpriseGroup(32, {{1, "owner"}, {7, "stored", "GR"}}, 700));
    EXPECT_EQ(service->memberDisplayName(31, 7, false), "Staff 800");
    EXPECT_EQ(service->memberDisplayName(32, 7, true), "stored");
}

// contactName takes the group record and the contact out of the push. Neither group is stored
// here, so the answer must not depend on the database.
TEST_F(ChatGroupQueriesTest, NamesInPushesComeFromTheGroupsKind)
{
    Directory names;
    names.remarkNames.insert(7, QStringLiteral("AR"));
    names.staffNames.insert({7, 800}, QStringLiteral("Staff 800"));
    useNames(names);
    const proto::Contact known = contactOf({7, "contact nick"});
    // Account 8 is not in the directory, so in both kinds of group its name falls back to the nick
    // the contact itself carries.
    const proto::Contact other = contactOf({8, "other nick"});
    const proto::GroupContext ordinary = groupRecord(40, "g", {});
    const proto::GroupContext enterprise = enterpriseGroup(41, {}, 800);
    EXPECT_EQ(service->contactName(ordinary, known), "AR");
    EXPECT_EQ(service->contactName(ordinary, other), "other nick");
    // The same contact is "AR" in the ordinary group; the type and enterprise of the group switch
    // the source to the staff names.
    EXPECT_EQ(service->contactName(enterprise, known), "Staff 800");
    EXPECT_EQ(service->contactName(enterprise, other), "other nick");
}

// The owner comes first under a key of its own, then the letters A to Z by pinyin or Latin
// initial, then "#" for names that start with neither.
TEST_F(ChatGroupQueriesTest, SortedMembersPutTheOwnerFirstAndTheRestUnderHash)
{
    // Database order is by account id; the names sort otherwise.
    store(groupRecord(50, "g",
                      {{9, "Zhao"}, {2, "li"}, {3, "Wang"}, {4, "安"}, {5, "。x"}, {6, "1abc"}, {7, "Bob"}, {8, "left"}}));
    // Member 8 has left, so its name must not appear under L next to "li".
    ASSERT_TRUE(Access::db().setMembersStatus(groupRecord(50, "g", {{8, ""}}), 1));
    ThreadSpy sorted(service, &ChatGroupService::memberSortFinish);

    // The sorted list comes by signal, not as a return value, so the spy has to exist before this
    // call.
    service->sortGroupMembers(50);
    ASSERT_TRUE(waitForSignal(sorted, 1, 5000));
    EXPECT_EQ(sorted.at(0).at(0).value<int64_t>(), 50);
    const auto members = sorted.at(0).at(1).value<QList<VmGroupMemberInfo>>();
    QStringList shown;
    // Key, id and name go into one string per member, so a failure prints the whole order at once.
    for (const VmGroupMemberInfo &member : members)
        shown << QStringLiteral("%1:%2:%3").arg(member.sortKey).arg(member.accountId).arg(member.name);
    // Zhao would sort last among the letters but is the owner. 安 goes under A by its pinyin, and
    // "li" under L despite the lower case.
    EXPECT_EQ(shown, (QStringList{"owner:9:Zhao", "A:4:安", "B:7:Bob", "L:2:li", "W:3:Wang", "#:5:。x", "#:6:1abc"}));
}

TEST_F(ChatGroupQueriesTest, MemberSearchFindsNamesAndPinyinLiterally)
{
    store(groupRecord(60, "g",
                      {{1, "张三", "老张"}, {2, "李四"}, {3, "100%"}, {4, "a_b"}, {5, "ab"}, {6, "王五"}, {7, "a\\b"}}));
    ASSERT_TRUE(Access::db().setMembersStatus(groupRecord(60, "g", {{6, ""}}), 1));
    // In the enterprise group the real name 赵六 is searched, giving "zl" and "赵". The name 张三 and
    // the remark 老张, which "zs" and "laoz" would match, do not count there.
    store(enterpriseGroup(61, {{1, "张三", "老张", "赵六"}}, 800));
    // In group 60, "laoz" matches the start of laozhang and "lz" its initials. "A" ignores case
    // and also finds member 1 through the a in its pinyin. "王" finds nobody because member 6 has
    // left.
    const struct {
        qint64 group;
        const char *keyword;
        QList<qint64> found;
    } cases[] = {
        {60, "zs", {1}},       {60, "zhangsan", {1}}, {60, "laoz", {1}},      {60, "lz", {1}},
        {60, "李", {2}},       {60, "%", {3}},        {60, "_", {4}},         {60, "\\", {7}},
        {60, "王", {}},        {60, "A", {1, 4, 5, 7}},  {61, "zl", {1}},        {61, "赵", {1}},
        {61, "laoz", {}},      {61, "zs", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        const QList<VmGroupMemberInfo> found = service->searchMembers(QString::fromUtf8(c.keyword), c.group);
        EXPECT_EQ(sorted(idsOf(found)), c.found);
        // Search results carry names but no avatar id or sort key; code that needs those must ask
        // for the member otherwise.
        for (const VmGroupMemberInfo &member : found)
            EXPECT_TRUE(member.avatarId.isEmpty() && member.sortKey.isEmpty());
    }
    // value(0) gives a default record when nothing was found, so a failed search shows as a wrong
    // name instead of an access past the end.
    const VmGroupMemberInfo zhang = service->searchMembers(QStringLiteral("zs"), 60).value(0);
    EXPECT_EQ(zhang.name, "张三");
    EXPECT_EQ(zhang.remarkName, "老张");
}

TEST_F(ChatGroupQueriesTest, GroupSearchRunsOffTheCallerAndFindsNamesLiterally)
{
    store(groupRecord(70, "张三群", {{1, "a"}}));
    store(groupRecord(71, "100%", {{1, "a"}}));
    store(groupRecord(72, "a_b", {{1, "a"}}));
    store(groupRecord(73, "ab", {{1, "a"}}));
    store(groupRecord(74, "张三群二", {{1, "a"}}));
    // Group 74 matches "三" and "zsq" as well as group 70 does, but has been left, so it must be
    // missing from the answers.
    ASSERT_TRUE(Access::db().setGroupStatus(74, 1));
    // "A" finds 70 by its pinyin zhangsanqun, and 72 and 73 by their names, but not "100%".
    const struct {
        const char *keyword;
        QList<qint64> found;
    } cases[] = {
        {"zsq", {70}}, {"zhangsanqun", {70}}, {"三", {70}}, {"%", {71}}, {"_", {72}}, {"A", {70, 72, 73}}, {"xyz", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        QMutex mutex;
        std::optional<QList<qint64>> found;
        QString keyword;
        QThread *thread = nullptr;
        // The callback gets the keyword back with the result, so a caller can tell which of
        // several searches was answered.
        service->searchGroups(QString::fromUtf8(c.keyword), [&](QString k, const QList<VmGroupInfo> &groups) {
            QMutexLocker lock(&mutex);
            keyword = k;
            found = idsOf(groups);
            thread = QThread::currentThread();
        });
        // This must be an ASSERT: the optional is dereferenced below, which is not allowed while
        // it is empty.
        ASSERT_TRUE(waitUntil([&] {
            QMutexLocker lock(&mutex);
            return found.has_value();
        }));
        // The callback sets the keyword, the result and the thread under one lock, so once the
        // result is seen the other two are there as well.
        QMutexLocker lock(&mutex);
        EXPECT_EQ(*found, c.found);
        EXPECT_EQ(keyword, QString::fromUtf8(c.keyword));
        EXPECT_NE(thread, QThread::currentThread());
    }
}


// A group and a member named with a million 长 (chang, zhang) are stored and found by the
// start of their name, its initials and its full pinyin, the second reading included.
TEST_F(ChatGroupQueriesTest, AHugePolyphonicNameIsFoundByItsStart)
{
    // 1 << 20 is 1048576 characters. Each takes three bytes in UTF-8, so the name is 3145728 bytes
    // long.
    const std::string huge = QString::fromUtf8(u8"长").repeated(1 << 20).toStdString();
    store(groupRecord(80, huge, {{1, huge}, {2, "b"}}));
    // This group matches none of the keywords, so a search that simply returned every group would
    // fail.
    store(groupRecord(81, "other", {{1, "a"}}));
    // The last keyword mixes the readings: the first character as zhang, the next two as chang.
    // Readings must therefore be combined character by character, not chosen once for the whole
    // name.
    for (const char *keyword : {u8"长长长", "cccc", "changchang", "zhangchangchang"}) {
        SCOPED_TRACE(keyword);
        EXPECT_EQ(searchedGroups(QString::fromUtf8(keyword)), QList<qint64>{80});
        EXPECT_EQ(idsOf(service->searchMembers(QString::fromUtf8(keyword), 80)), QList<qint64>{1});
    }
}


// Builds one account as the account service would store it. An empty remark stands for a user who
// set none.
proto::PBAccount storedAccount(qint64 id, const char *nick, const char *remark, int stateBits)
{
    proto::PBAccount account;
    account.set_id(id);
    account.set_nick_name(nick);
    account.set_remark_name(remark);
    account.set_state_bits(stateBits);
    account.set_send_status(1);
    return account;
}

// Without names decided by a test, members are named from the accounts the account
// service has stored for the signed-in user.
TEST(ChatGroupAccountNames, MembersAreNamedFromTheStoredAccounts)
{
    // State bits: 0x1 a friend, 0x20 a deregistered account.
    constexpr int kFriend = 0x1;
    constexpr int kDeregistered = 0x20;
    ChatGroupService *service = Access::service();
    // Switches the service from the directory of an earlier test to the accounts in the database.
    Access::useStoredAccounts();
    ThreadSpy failed(service, &ChatGroupService::groupListError);
    // Signed in without tokens, both lists fail at once, after each service made its tables.
    ThreadSpy friendsFailed(AccountService::instance(), &AccountService::friendListErr);
    signIn(kAccount);
    ASSERT_TRUE(waitForSignal(failed, 1, 10000));
    // Both services must be done with their sign-in before the test writes accounts and a group
    // into their databases.
    ASSERT_TRUE(waitForSignal(friendsFailed, 1, 10000));
    AccountDb accounts;
    ASSERT_TRUE(accounts.createTables());
    accounts.storeAccount(storedAccount(201, "Nick 201", "Remark 201", kFriend));
    accounts.storeAccount(storedAccount(202, "Nick 202", "", kFriend));
    // The bits combine to 0x21, so the account is a friend and deregistered at once, which changes
    // the name chosen below.
    accounts.storeAccount(storedAccount(203, "Nick 203", "", kFriend | kDeregistered));
    accounts.storeAccount(storedAccount(205, "Nick 205", "Remark 205", 0));
    // Account 204 is left out of the stored accounts on purpose. Every member but the owner has a
    // group remark, so the rows show when that remark is used and when it is passed over.
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(
        40, "", {{1, "owner"}, {201, "card", "GR 201"}, {202, "card", "GR 202"}, {203, "card", "GR 203"},
                 {204, "card 204", "GR 204"}, {205, "card", "GR 205"}})));

    const struct {
        qint64 member;
        bool nickFirst;
        const char *expected;
    } cases[] = {
        {201, false, "Remark 201"},     // a friend's remark name
        {201, true, "Nick 201"},        // a friend's nick name, when asked first
        {202, false, "GR 202"},         // a friend without remark: the group remark
        {203, false, "Nick 203"},       // a cancelled friend: never the group remark
        {204, false, "GR 204"},         // an account the user does not know
        {205, false, "GR 205"},         // no friend: no account remark
    };
    for (const auto &c : cases)
        EXPECT_EQ(service->memberDisplayName(40, c.member, c.nickFirst), QString::fromUtf8(c.expected))
            << c.member << (c.nickFirst ? " nick first" : "");
    // With no account remark and no group remark left, friend 202 is shown by the nick name and
    // not by the name stored with the group.
    ASSERT_TRUE(Access::db().storeGroup(groupRecord(41, "", {{1, "owner"}, {202, "card 202"}})));
    EXPECT_EQ(service->memberDisplayName(41, 202, false), "Nick 202");
}

} // namespace
} // namespace velmora::test
