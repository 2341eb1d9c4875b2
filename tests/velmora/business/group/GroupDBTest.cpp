// The "group" database of a signed-in account on its real encrypted file: the three
// tables' columns, what a stored record becomes, the replace and add rules of members and
// relations, reads of missing rows, configuration bits, deactivation of any number of
// groups, and composite writes that fail part-way.

#include "DbTestSupport.h"
#include "GroupRecords.h"
#include "QtPrinters.h"
#include "business/group/GroupDB.h"

#include <QPair>
#include <QSet>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <vector>

namespace velmora::test {
namespace {

// The fixture signs in with this id, and the last test passes it to CheckConnection so that its
// triggers land in the same account's "group" database.
constexpr int64_t kAccount = 39001;

class GroupDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database belongs to the signed-in account, so the sign-in has to come before the
        // tables are made. If the ASSERT below fails, GoogleTest skips the test body but still
        // runs TearDown.
        signIn(kAccount);
        ASSERT_TRUE(db.createTables());
    }

    // Signed out, so that a group service an earlier test made leaves this sign-in alone
    // and the next test's sign-in is the only one it serves.
    void TearDown() override { signOut(); }

    // Gives one string per row, its columns joined by '|' and a NULL spelled "NULL"; the expected
    // values in the tests are written in that form.
    QStringList rows(const QString &sql)
    {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        // EXPECT and not ASSERT, whose bare return does not compile in a function that returns a
        // value. A statement that fails is reported with its SQL, and the test goes on.
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
        return rowsOf(query);
    }

    // Every row of the three tables, without the row ids the database picks.
    QStringList snapshot()
    {
        // The id of group_info is the group's own id, so it can be compared. The other two tables
        // list their columns to leave theirs out, and the sorting makes two snapshots equal
        // whatever order the rows were written in.
        return rows(QStringLiteral("SELECT * FROM group_info ORDER BY id"))
            + rows(QStringLiteral("SELECT group_id, account_id, name, remark_name, name_full FROM member_info "
                                  "ORDER BY group_id, account_id"))
            + rows(QStringLiteral("SELECT group_id, member_id, status FROM group_relation ORDER BY group_id, member_id"));
    }

    QStringList members(qint64 groupId)
    {
        // Each line is "account|status", where 0 is a member and 1 one who left. The join starts
        // from the cards, so a card without a relation would still show, with NULL as its status,
        // while a relation without a card would not.
        return rows(QStringLiteral("SELECT m.account_id, r.status FROM member_info m LEFT JOIN group_relation r ON "
                                   "r.group_id = m.group_id AND r.member_id = m.account_id WHERE m.group_id = %1 "
                                   "ORDER BY m.account_id")
                        .arg(groupId));
    }

    GroupDB db;
};

TEST_F(GroupDBTest, FreshDatabaseHasTheTablesColumnsIndexesAndVersions)
{
    const struct {
        const char *table;
        const char *columns;
    } tables[] = {
        {"group_info", "id,name,name_short,name_full,manage,avatar_id,member_count,secure_version,topic,timestamp,"
                       "extension,group_type,enterprise_id,section_id,othergroup_type,temporary_id,"
                       "group_configuration,member_configuration,status"},
        {"member_info", "id,group_id,account_id,account_uuid,number,name,avatar_id,real_name,remark_name,name_full,"
                        "name_short,real_name_full,real_name_short,remark_name_full,remark_name_short,timestamp"},
        {"group_relation", "id,group_id,member_id,status"},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.table);
        QStringList names;
        for (const QString &row : rows(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(t.table))))
            names.append(row.section(QLatin1Char('|'), 1, 1));
        EXPECT_EQ(names.join(QLatin1Char(',')), QLatin1String(t.columns));
        EXPECT_EQ(db.versionTable().version(QLatin1String(t.table)), 0x10000);
    }
    // SQLite keeps no SQL text for the indexes it makes by itself for a key or a UNIQUE
    // constraint; the condition on sql leaves only those made by a CREATE INDEX.
    EXPECT_EQ(rows(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                                  "ORDER BY name")),
              (QStringList{"group_relation_group_id_member_id|group_relation", "idx_group_id_account_id|member_info",
                           "idx_group_info_status|group_info"}));
    for (const char *table : {"member_info", "group_relation"}) {
        const QStringList indexes = rows(QStringLiteral("PRAGMA index_list(%1)").arg(QLatin1String(table)));
        ASSERT_EQ(indexes.size(), 1) << table;
        EXPECT_EQ(indexes.front().section(QLatin1Char('|'), 2, 2), "1") << table << " index is unique";
    }
}

TEST_F(GroupDBTest, AStoredRecordKeepsItsFieldsNamesAndPinyin)
{
    proto::GroupContext group = groupRecord(71, "张三群", {{5, "李四", "老李", "李小四"}, {6, "", "", ""}}, 0);
    // Two below 2^64, so the same bits read as a signed integer are the -2 in the expected row.
    group.set_avatar_id(0xFFFFFFFFFFFFFFFEULL);
    // groupRecord has made the first member, 5, the owner; 6 shows that the manage column follows
    // the owner's field and not the order of the members.
    group.set_owner_id(6);
    group.set_secure_version(3);
    group.set_topic("topic");
    group.set_timestamp(1700000000123ULL);
    // The length is given so that the string holds all 8 bytes, the NUL and "tail" included; the
    // expected row has only "ext".
    group.set_extension(std::string("ext\0tail", 8));
    group.set_group_type(1);
    group.set_enterprise_id(800);
    group.set_section_id(801);
    group.set_othergroup_type(2);
    group.set_temporary_id(9);
    // The top bit is -9223372036854775808 as a signed value and 0x210 adds 528, which gives the
    // -9223372036854775280 expected below. The read through groupConfiguration must give the
    // unsigned value again.
    group.set_group_configuration(0x8000000000000210ULL);
    group.set_member_configuration(1);
    group.mutable_members(0)->set_number("13800000000");
    group.mutable_members(0)->set_portrait_id(77);
    group.mutable_members(0)->set_timestamp(55);
    group.mutable_members(0)->set_active_status(1);
    ASSERT_TRUE(db.storeGroup(group));

    // The bit pattern of the 64-bit fields, read back as signed SQLite integers.
    EXPECT_EQ(rows(QStringLiteral("SELECT * FROM group_info")),
              QStringList{"71|张三群|zsq|zhangsanqun|6|-2|2|3|topic|1700000000123|ext|1|800|801|2|9|"
                          "-9223372036854775280|1|0"});
    // The uuid column is NULL for both members, whereas texts the record leaves empty, and the
    // search keys made from them, are stored as empty strings and not as NULL.
    EXPECT_EQ(rows(QStringLiteral("SELECT group_id, account_id, account_uuid, number, name, avatar_id, real_name, "
                                  "remark_name, name_full, name_short, real_name_full, real_name_short, "
                                  "remark_name_full, remark_name_short, timestamp FROM member_info ORDER BY account_id")),
              (QStringList{"71|5|NULL|13800000000|李四|77|李小四|老李|lisi|ls|lixiaosi|lxs|laoli|ll|55",
                           "71|6|NULL|||0|||||||||0"}));
    EXPECT_EQ(db.groupConfiguration(71), 0x8000000000000210ULL);

    // With no members groupRecord sets no owner either. An empty name must give empty keys, and
    // the count must be 0.
    ASSERT_TRUE(db.storeGroup(groupRecord(72, "", {})));
    EXPECT_EQ(rows(QStringLiteral("SELECT name, name_short, name_full, member_count FROM group_info WHERE id=72")),
              QStringList{"|||0"});
}

// A name of 1 MB (UTF-8) repeating unit, and the first reading of each of unit's
// characters in the pinyin table.
struct HugeNameCase {
    const char *label;
    std::vector<const char *> unit;
    std::vector<const char *> firstReadings;
    // How many '|'-separated keys each search column must hold. With two readings a character, 512
    // characters could be read in 2^512 ways, so 256 is a cap, not a full list; a character with a
    // single reading gives exactly 1.
    int combinations;
};

QString hugeName(const HugeNameCase &c)
{
    QString unit;
    for (const char *character : c.unit)
        unit += QString::fromUtf8(character);
    // The division is by bytes, not characters: a unit of one 3-byte character is repeated 349525
    // times, which makes 1048575 bytes, just under 1 MB.
    return unit.repeated((1 << 20) / unit.toUtf8().size());
}

// The keys' first combination: the first reading of each of the name's first 512
// characters, and their first letters.
QPair<QString, QString> firstCombination(const HugeNameCase &c)
{
    QString initials, full;
    for (int i = 0; i < 512; ++i) {
        // The modulo repeats the readings as the name repeats its unit. With six of them,
        // character 511 takes reading 511 % 6 = 1, so the mixed key ends in "changhang" and its
        // initials in "ch".
        const QString syllable = QString::fromUtf8(c.firstReadings[i % c.firstReadings.size()]);
        initials += syllable.at(0);
        full += syllable;
    }
    return {initials, full};
}

// A name of any length is kept as received, whichever write stores it; its search keys
// are made from its first 512 characters only, so their number and length stay those of
// an ordinary name instead of growing with the name.
TEST_F(GroupDBTest, AHugeNameIsStoredWholeWithBoundedSearchKeys)
{
    const HugeNameCase cases[] = {
        {"OnePolyphone", {u8"长"}, {"chang"}, 256},
        {"MixedPolyphones",
         {u8"长", u8"行", u8"重", u8"和", u8"单", u8"乐"},
         {"chang", "hang", "chong", "he", "chan", "le"},
         256},
        {"PlainIdeograph", {u8"王"}, {"wang"}, 1},
    };
    for (const HugeNameCase &c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = hugeName(c);
        const std::string utf8 = name.toStdString();
        // Puts the long text in the group's name and in member 5's name and remark. Each case
        // stores groups 1 and 2 again, which replaces the rows of the case before, so the query
        // below finds four rows every time.
        ASSERT_TRUE(db.storeGroup(groupRecord(1, utf8, {{5, utf8, utf8}, {6, "a"}})));
        // Stored with a short name first, so that the long one reaches this row by renameGroup
        // alone.
        ASSERT_TRUE(db.storeGroup(groupRecord(2, "g", {{6, "a"}})));
        ASSERT_TRUE(db.renameGroup(2, name));

        const QPair<QString, QString> first = firstCombination(c);
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        // UNION ALL, since all four rows hold the same name and should hold the same keys; a plain
        // UNION would merge them into one.
        ASSERT_TRUE(query.exec(QStringLiteral(
            "SELECT name, name_short, name_full FROM group_info "
            "UNION ALL SELECT name, name_short, name_full FROM member_info WHERE account_id = 5 "
            "UNION ALL SELECT remark_name, remark_name_short, remark_name_full FROM member_info "
            "WHERE account_id = 5")));
        int rowCount = 0;
        while (query.next()) {
            SCOPED_TRACE(rowCount++);
            // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both megabyte names on a
            // failure.
            EXPECT_TRUE(query.value(0).toString() == name) << "stored name of " << query.value(0).toString().size();
            const QStringList initials = query.value(1).toString().split(QLatin1Char('|'));
            const QStringList full = query.value(2).toString().split(QLatin1Char('|'));
            EXPECT_EQ(initials.size(), c.combinations);
            EXPECT_EQ(full.size(), c.combinations);
            // Cut, so that a key of a megabyte is not printed whole.
            EXPECT_EQ(initials.value(0).left(600), first.first);
            // The longest first reading here has 5 letters, so a right key has at most 5 * 512 =
            // 2560 characters and is never cut at 3000. A key that is too long stays longer than
            // the expected one after the cut and still fails.
            EXPECT_EQ(full.value(0).left(3000), first.second);
            for (const QString &key : initials)
                ASSERT_EQ(key.size(), 512);
        }
        // Without this a query that returned no rows would pass, as the loop would check nothing.
        EXPECT_EQ(rowCount, 4);
    }
}

TEST_F(GroupDBTest, StoringAGroupReplacesItsMembersAndMakesItActive)
{
    // Groups 1 and 2 share persons 1 and 3, so a replace that picked its rows by account alone
    // would damage group 2, which is checked after each store.
    ASSERT_TRUE(db.storeGroup(groupRecord(1, "g", {{1, "a"}, {2, "b"}, {3, "c"}})));
    ASSERT_TRUE(db.storeGroup(groupRecord(2, "other", {{1, "a"}, {3, "c"}})));
    ASSERT_TRUE(db.setGroupStatus(1, 1));
    // Only the members the record lists change their status; 1 and 3 stay at 0.
    ASSERT_TRUE(db.setMembersStatus(groupRecord(1, "g", {{2, "b"}}), 1));
    EXPECT_EQ(members(1), (QStringList{"1|0", "2|1", "3|0"}));

    // Member 2 is missing from this record, so both the card and the relation go. The group was
    // set inactive above, and storing it is what makes it active again.
    ASSERT_TRUE(db.storeGroup(groupRecord(1, "g", {{1, "a"}, {3, "c"}})));
    EXPECT_EQ(members(1), (QStringList{"1|0", "3|0"}));
    EXPECT_TRUE(db.isGroupActive(1));
    EXPECT_EQ(rows(QStringLiteral("SELECT member_count FROM group_info WHERE id=1")), QStringList{"2"});
    EXPECT_EQ(members(2), (QStringList{"1|0", "3|0"}));

    // The list follows the same rule group by group. Member 2 comes back with status 0, not with
    // the 1 from before the removal, and group 2, which the list does not name, keeps its rows.
    ASSERT_TRUE(db.storeGroups(groupListOf({groupRecord(1, "g", {{2, "b"}}), groupRecord(3, "new", {{4, "d"}})})));
    EXPECT_EQ(members(1), QStringList{"2|0"});
    EXPECT_EQ(members(3), QStringList{"4|0"});
    EXPECT_EQ(members(2), (QStringList{"1|0", "3|0"}));
}

// A list stores the same person in many groups: each row holds what that group's record
// says of them, whatever the groups before it said.
TEST_F(GroupDBTest, APersonInSeveralGroupsOfAListKeepsEachGroupsOwnCard)
{
    // Person 5 differs from the first group in a few fields at a time: the remark and portrait in
    // group 2, the name in group 3, the number in group 4. A card or key carried over from another
    // group would show in one of the rows.
    proto::GroupList list = groupListOf({groupRecord(1, "g1", {{5, "李四", "老李"}, {6, "a"}}),
                                         groupRecord(2, "g2", {{5, "李四", "四哥"}}),
                                         groupRecord(3, "g3", {{5, "王五", "老李"}}),
                                         groupRecord(4, "g4", {{5, "李四", "老李"}})});
    // Indexes count from 0, so these two lines change the groups with ids 2 and 4.
    list.mutable_groups(1)->mutable_members(0)->set_portrait_id(9);
    list.mutable_groups(3)->mutable_members(0)->set_number("13800000000");
    ASSERT_TRUE(db.storeGroups(list));
    EXPECT_EQ(rows(QStringLiteral("SELECT group_id, number, name, name_full, name_short, avatar_id, remark_name, "
                                  "remark_name_full, remark_name_short FROM member_info WHERE account_id = 5 "
                                  "ORDER BY group_id")),
              (QStringList{"1||李四|lisi|ls|0|老李|laoli|ll", "2||李四|lisi|ls|9|四哥|sige|sg",
                           "3||王五|wangwu|ww|0|老李|laoli|ll", "4|13800000000|李四|lisi|ls|0|老李|laoli|ll"}));
}

TEST_F(GroupDBTest, StoringMembersAddsAndRefreshesButRemovesNobody)
{
    ASSERT_TRUE(db.storeGroup(groupRecord(1, "g", {{1, "a"}, {2, "b"}, {3, "c"}})));
    ASSERT_TRUE(db.setMembersStatus(groupRecord(1, "g", {{3, "c"}}), 1));

    // Member 3 had left and returns to status 0 with the new name, 4 is added, and 1 and 2 stay
    // although the record does not list them.
    ASSERT_TRUE(db.storeGroupMembers(groupRecord(1, "g", {{3, "c again"}, {4, "d"}})));
    EXPECT_EQ(members(1), (QStringList{"1|0", "2|0", "3|0", "4|0"}));
    EXPECT_EQ(db.memberTable().memberName(1, 3), "c again");
    // Storing members leaves the group's own count alone: it is still the 3 that storeGroup wrote,
    // with four members now in the tables.
    EXPECT_EQ(rows(QStringLiteral("SELECT member_count FROM group_info WHERE id=1")), QStringList{"3"});
}

TEST_F(GroupDBTest, RelationsAndCardsChangeOnlyRowsThatExist)
{
    ASSERT_TRUE(db.storeGroup(groupRecord(1, "g", {{1, "a", "remark a"}, {2, "b", "remark b"}})));
    const QStringList before = snapshot();

    // These four writes have no row to change, for an unknown member or an empty member list. They
    // must report success all the same and must not create a row for member 9.
    ASSERT_TRUE(db.setMembersStatus(groupRecord(1, "g", {{9, "nobody"}}), 1));
    ASSERT_TRUE(db.setMembersStatus(groupRecord(1, "g", {}), 1));
    ASSERT_TRUE(db.relationTable().storeRelations(groupRecord(1, "g", {})));
    ASSERT_TRUE(db.updateMemberRemarkNames(groupRecord(1, "g", {{9, "", "remark nine"}})));
    EXPECT_EQ(snapshot(), before);

    // An empty remark is a value to store, not a field to skip: it clears member 1's remark and
    // both of its search keys.
    ASSERT_TRUE(db.updateMemberRemarkNames(groupRecord(1, "g", {{1, "", ""}, {2, "", "新备注"}})));
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id, remark_name, remark_name_short, remark_name_full FROM "
                                  "member_info ORDER BY account_id")),
              (QStringList{"1|||", "2|新备注|xbz|xinbeizhu"}));

    // A member who left keeps the card; only the relation says so.
    ASSERT_TRUE(db.setMembersStatus(groupRecord(1, "g", {{2, ""}}), 1));
    EXPECT_EQ(db.relationTable().activeMemberCount(1), 1);
    // The record that marked member 2 as left carried an empty name, so "b" shows that a status
    // change does not write the card.
    EXPECT_EQ(db.memberTable().memberName(1, 2), "b");
    EXPECT_EQ(db.memberRemarkName(1, 2), "新备注");
    // Sets the existing relation back to active, which takes the count from 1 to 2.
    ASSERT_TRUE(db.relationTable().addRelation(1, 2));
    EXPECT_EQ(db.relationTable().activeMemberCount(1), 2);
    EXPECT_EQ(db.relationTable().activeMemberCount(5), 0);

    // Removes the relations only, so both cards remain. deleteGroup must then succeed with no
    // relations left to delete and clear the rest.
    ASSERT_TRUE(db.relationTable().deleteGroupRelations(1));
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM member_info")), QStringList{"2"});
    ASSERT_TRUE(db.deleteGroup(1));
    EXPECT_EQ(snapshot(), QStringList());
}

TEST_F(GroupDBTest, ReadsFollowTheConfigurationBitsAndGiveDefaultsWithoutARow)
{
    // Bit 0x200 gives invite mode 1 even when 0x100 is also set, as in 0x300; 0x100 alone gives 0,
    // and neither gives 2. Bit 0x10 decides the renaming by itself, whatever the other two say.
    const struct {
        quint64 configuration;
        int inviteMode;
        bool ownerOnlyRename;
    } cases[] = {
        {0x300, 1, false}, {0x200, 1, false}, {0x100, 0, false}, {0x80, 2, false}, {0x10, 2, true}, {0x310, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.configuration);
        proto::GroupContext group = groupRecord(1, "g", {{1, "a"}});
        group.set_group_configuration(c.configuration);
        ASSERT_TRUE(db.storeGroup(group));
        EXPECT_EQ(db.inviteMode(1), c.inviteMode);
        EXPECT_EQ(db.isOwnerOnlyRename(1), c.ownerOnlyRename);
        EXPECT_EQ(db.groupConfiguration(1), c.configuration);
    }

    // No group 404 was ever stored, so each read has to fall back to its default.
    EXPECT_EQ(db.groupName(404), QString());
    EXPECT_EQ(db.groupType(404), 0);
    const GroupTypeAndEnterprise missing = db.groupTypeAndEnterprise(404);
    EXPECT_EQ(missing.groupType, 0);
    EXPECT_EQ(missing.enterpriseId, 0);
    // The default is 2 and not 0, the same mode as a configuration of 0 gives with neither bit
    // set.
    EXPECT_EQ(db.inviteMode(404), 2);
    EXPECT_EQ(db.groupConfiguration(404), 0u);
    EXPECT_FALSE(db.isOwnerOnlyRename(404));
    EXPECT_FALSE(db.memberConfiguration(404));
    EXPECT_FALSE(db.isGroupActive(404));
    EXPECT_FALSE(db.groupTable().storedStamps().value(404).stored);
    EXPECT_EQ(db.memberTable().memberName(404, 1), QString());
}

TEST_F(GroupDBTest, DeactivationLeavesKeptAndInactiveGroupsForAnyNumberOfIds)
{
    // More groups than one statement may bind values.
    ASSERT_TRUE(db.storeGroups(numberedGroups(1, 1200, 1)));
    // 600 is a multiple of 12 and so is left out of the keep list below, while 3 and 1150 are in
    // it. Being kept must not make those two active again.
    const QList<qint64> inactive{3, 600, 1150};
    for (const qint64 id : inactive)
        ASSERT_TRUE(db.setGroupStatus(id, 1));

    // An empty keep list deactivates nothing, rather than everything: 1200 - 3 = 1197 groups stay
    // active.
    ASSERT_TRUE(db.deactivateGroupsNotIn({}));
    EXPECT_EQ(db.activeGroupIds().size(), 1197);

    QList<qint64> keep;
    QSet<qint64> expectedActive;
    for (qint64 id = 1; id <= 1200; ++id) {
        // Drops the 100 multiples of 12, which leaves 1100 ids to keep. Without 3 and 1150 that
        // makes 1098 active groups and 102 inactive ones.
        if (id % 12 == 0)
            continue;
        keep.append(id);
        if (!inactive.contains(id))
            expectedActive.insert(id);
    }
    // 999 is SQLite's long-standing default limit on bound values; a shorter list would no longer
    // test a call that has to get past it.
    ASSERT_GT(keep.size(), 999);
    ASSERT_TRUE(db.deactivateGroupsNotIn(keep));
    EXPECT_EQ(db.activeGroupIds(), expectedActive);
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM group_info WHERE status=1")),
              QStringList{QString::number(1200 - expectedActive.size())});
}

TEST_F(GroupDBTest, ACompositeWriteThatMeetsAFailingStatementChangesNothing)
{
    ASSERT_TRUE(db.storeGroups(groupListOf({groupRecord(1, "one", {{1, "a"}, {2, "b"}}),
                                            groupRecord(2, "two", {{1, "a"}, {3, "c"}}),
                                            groupRecord(3, "three", {{3, "c"}})})));
    const QStringList before = snapshot();
    // Against the stored groups this list replaces members in 1 and 2 and adds 4, so a write that
    // stopped half-way would leave a visible difference. Member 666 and group 4 are what the
    // triggers look for.
    const proto::GroupList next = groupListOf({groupRecord(1, "one'", {{1, "a"}, {666, "bad"}}),
                                               groupRecord(2, "two'", {{2, "b"}}),
                                               groupRecord(4, "four", {{4, "d"}})});
    // kind, table and condition describe the trigger that makes a statement fail, and write is the
    // call that must meet it.
    const struct {
        const char *name;
        const char *kind;
        const char *table;
        const char *condition;
        std::function<bool()> write;
    } cases[] = {
        {"one group, member card", "INSERT", "member_info", "NEW.account_id = 666",
         [&] { return db.storeGroup(next.groups(0)); }},
        {"one group, relation", "INSERT", "group_relation", "NEW.member_id = 666",
         [&] { return db.storeGroup(next.groups(0)); }},
        {"a list, member card of its first group", "INSERT", "member_info", "NEW.account_id = 666",
         [&] { return db.storeGroups(next); }},
        {"a list, row of its last group", "INSERT", "group_info", "NEW.id = 4", [&] { return db.storeGroups(next); }},
        {"deleting a group", "DELETE", "member_info", "OLD.account_id = 3", [&] { return db.deleteGroup(3); }},
    };
    CheckConnection check(kAccount, QStringLiteral("group"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(check.abortOn(QLatin1String(c.kind), QLatin1String(c.table), QLatin1String(c.condition)));
        // EXPECT, so that a write that wrongly succeeds does not end the test before the trigger
        // is dropped.
        EXPECT_FALSE(c.write());
        EXPECT_EQ(snapshot(), before);
        // Two cases put their trigger on the same kind and table and so share its name, and a
        // trigger left in place could fail the next case for the wrong reason.
        ASSERT_TRUE(check.exec(QStringLiteral("DROP TRIGGER abort_%1_%2")
                                   .arg(QString::fromLatin1(c.kind).toLower(), QLatin1String(c.table))));
    }
    // The same list goes through once the triggers are gone, so it was they that failed it, and
    // the failed writes left nothing behind that blocks a later one.
    EXPECT_TRUE(db.storeGroups(next));
    EXPECT_EQ(members(1), (QStringList{"1|0", "666|0"}));
}

} // namespace
} // namespace velmora::test
