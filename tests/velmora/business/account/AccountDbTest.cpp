// The "account" database of a signed-in account on its real encrypted file: its columns,
// the upgrade of a hand-made 1.0 table, what each store writes into a row and keeps of
// the row before, the readers' defaults and the friend search.

#include "DbTestSupport.h"
#include "QtPrinters.h"
#include "business/account/AccountDb.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {
namespace {

// The same id goes to signIn, databaseFile and CheckConnection, so the file and the second
// connection belong to the account whose database the test has just written.
constexpr int64_t kAccount = 7300;

// The three names have different initials and spellings (zs/zhangsan, ls/lisi, ww/wangwu), so an
// expected pinyin value shows which name column it was derived from.
const QString kZhangSan = QString::fromUtf8(u8"张三");
const QString kLiSi = QString::fromUtf8(u8"李四");
const QString kWangWu = QString::fromUtf8(u8"王五");

// Real, nick and remark name differ, as do the two portrait ids, so a store that mixes up columns
// fails. There is no voip status here, which is why the stored row is expected to show 0. Tests
// needing a non-friend or deregistered account override the state bits on the returned copy.
proto::PBAccount fullAccount(qint64 id)
{
    proto::PBAccount account;
    account.set_id(id);
    account.set_number("+8613800000001");
    account.set_portrait_id(11);
    account.set_nick_name(kLiSi.toStdString());
    account.set_gender(true);
    // Bit 0 is what the stores turn into is_friend; with bit 5 clear the row gets account_status
    // 1.
    account.set_state_bits(0x01);
    account.set_remark_name(kWangWu.toStdString());
    account.set_hqportrait_id(12);
    account.set_real_name(kZhangSan.toStdString());
    account.set_send_status(1);
    account.set_active_status(1);
    return account;
}

// Carries no real name, gender or state bits, so rows built from it show NULL in those columns.
// The status argument ends up in both account_status and active_status: passing 2 gives 2 in each.
proto::FriendSignal friendSignal(qint64 id, const QString &nick, int64_t status = 1)
{
    proto::FriendSignal signal;
    signal.set_id(id);
    signal.set_number("13900000002");
    signal.set_nick_name(nick.toStdString());
    signal.set_remark_name("buddy");
    signal.set_portrait_id(21);
    signal.set_send_status(1);
    signal.set_voip_status(3);
    signal.set_hqportrait_id(22);
    signal.set_account_status(status);
    return signal;
}

proto::FriendContext friendContext(qint64 id, const QString &nick)
{
    proto::FriendContext context;
    context.set_control_type(proto::FriendContext::FRIEND_ADDED);
    proto::Contact *contact = context.mutable_contact();
    contact->set_account_id(id);
    contact->set_number("13700000003");
    contact->set_nick_name(nick.toStdString());
    contact->set_portrait_id(31);
    contact->set_real_name(kZhangSan.toStdString());
    // Set to empty on purpose: storing this context over an existing row must replace the old
    // remark with an empty text, not keep it.
    contact->set_remark_name("");
    contact->set_active_status(1);
    return context;
}

// GoogleTest builds a new fixture object for each test, so no test sees the db object of another.
// As a member, db is constructed before SetUp signs the account in, so its construction must not
// depend on a signed-in account.
class AccountDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signIn(kAccount);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // missing tables.
        ASSERT_TRUE(db.createTables());
    }

    // The row's columns by name; empty without a row.
    QVariantMap row(qint64 id)
    {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        query.prepare(QStringLiteral("SELECT * FROM account_info WHERE id=:id"));
        query.bindValue(QStringLiteral(":id"), id);
        QVariantMap columns;
        // A failed query and a missing row look the same to the caller; expectColumns turns either
        // into a failure through its check for an empty map.
        if (!query.exec() || !query.next())
            return columns;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            columns.insert(record.fieldName(i), query.value(i));
        return columns;
    }

    bool exec(const QString &sql)
    {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        return query.exec(sql);
    }

    // Keeps the order of the infos, so comparing with a literal list checks the sort order of the
    // result as well as its members.
    QList<qint64> ids(const QList<VmFriendInfo> &infos)
    {
        QList<qint64> list;
        for (const VmFriendInfo &info : infos)
            list << info.id;
        return list;
    }

    AccountDb db;
};

// Each expected column as text; "NULL" for a null value.
void expectColumns(const QVariantMap &row, const QVariantMap &expected)
{
    // ASSERT leaves this function but not the calling test, so a loop over several cases goes on
    // with the next one.
    ASSERT_FALSE(row.isEmpty());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        // A key absent from the row yields an invalid QVariant, which also counts as null. Column
        // names in the expected maps must therefore be spelled exactly as in the table, above all
        // where "NULL" is expected.
        const QVariant actual = row.value(it.key());
        // Comparing text lets the maps mix numbers and strings: a stored 1 and an expected 1 both
        // become "1". An empty text stays "" and so differs from "NULL".
        const QString shown = actual.isNull() ? QStringLiteral("NULL") : actual.toString();
        EXPECT_EQ(shown, it.value().toString()) << it.key().toStdString();
    }
}

TEST_F(AccountDbTest, FileIsEncryptedAndHoldsTheTablesOfThisVersion)
{
    db.storeAccount(fullAccount(5));
    QFile file(databaseFile(kAccount, QStringLiteral("account")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A plain SQLite file starts with these 16 bytes, the last one a zero. The length is passed
    // explicitly because QByteArray would otherwise stop at the zero, hold 15 bytes and never
    // equal the 16 read.
    EXPECT_NE(file.read(16), QByteArray("SQLite format 3\0", 16));
    bool readableWithAnotherKey = false;
    {
        // The inner block destroys the database handle and the query before removeDatabase is
        // called; Qt warns and leaves queries unusable if a connection is removed while still in
        // use.
        QSqlDatabase wrongKey = QSqlDatabase::addDatabase(QStringLiteral("SQLCIPHER"), QStringLiteral("wrong-key"));
        wrongKey.setDatabaseName(file.fileName());
        wrongKey.setPassword(QStringLiteral("not the account key"));
        // SQLCipher can open a file with a wrong key and report the mismatch at the first read, so
        // a successful open proves nothing and the query decides.
        if (wrongKey.open()) {
            QSqlQuery query(wrongKey);
            readableWithAnotherKey = query.exec(QStringLiteral("SELECT count(*) FROM account_info"));
        }
    }
    EXPECT_FALSE(readableWithAnotherKey);
    QSqlDatabase::removeDatabase(QStringLiteral("wrong-key"));
    // Reading the row through another connection shows that the refusal above came from the key
    // and not from a missing table or row.
    CheckConnection check(kAccount, QStringLiteral("account"));
    EXPECT_EQ(check.scalar(QStringLiteral("SELECT nick_name FROM account_info WHERE id=5")).toString(), kLiSi);

    QSqlQuery info = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(info.exec(QStringLiteral("PRAGMA table_info(account_info)")));
    QStringList columns;
    while (info.next()) {
        // Columns without a default have NULL here and are listed by bare name; a default is
        // appended, as in "is_friend=0". The joined text thus pins names, order and defaults at
        // once.
        const QString dflt = info.value(QStringLiteral("dflt_value")).toString();
        columns << info.value(QStringLiteral("name")).toString() + (dflt.isEmpty() ? QString() : QLatin1Char('=') + dflt);
    }
    EXPECT_EQ(columns.join(QLatin1Char(',')),
              QStringLiteral("id,account_uuid,real_name,nick_name,remark_name,number,portrait_id,hqportrait_id=0,"
                             "gender,is_friend=0,state_bits,send_status=0,voip_status=0,account_status,"
                             "real_name_short,real_name_full,nick_name_short,nick_name_full,remark_name_short,"
                             "remark_name_full,active_status"));
    EXPECT_EQ(db.versionTable().version(QStringLiteral("account_info")), 0x10001);
    EXPECT_EQ(db.versionTable().version(QStringLiteral("table_version")), 0x10000);
}

// A plain TEST, since the fixture's SetUp would already have created the current tables. Here the
// old schema has to be in place before createTables runs.
TEST(AccountDbUpgrade, VersionOneZeroGainsActiveStatusAndItsRowsReadActive)
{
    signIn(kAccount);
    AccountDb db;
    // 65536 is 0x10000, the version recorded for both tables. The old account_info has no
    // active_status, and the inserted row is a friend with account_status 1.
    const char *const oldSchema[] = {
        "CREATE TABLE table_version (table_name TEXT PRIMARY KEY, version INTEGER)",
        "INSERT INTO table_version VALUES ('table_version', 65536)",
        "INSERT INTO table_version VALUES ('account_info', 65536)",
        "CREATE TABLE account_info (id INTEGER PRIMARY KEY, account_uuid TEXT, real_name TEXT, nick_name TEXT, "
        "remark_name TEXT, number TEXT, portrait_id INTEGER, hqportrait_id INTEGER DEFAULT 0, gender BOOLEAN, "
        "is_friend BOOLEAN DEFAULT 0, state_bits INTEGER, send_status INTEGER DEFAULT 0, voip_status INTEGER "
        "DEFAULT 0, account_status INTEGER, real_name_short TEXT, real_name_full TEXT, nick_name_short TEXT, "
        "nick_name_full TEXT, remark_name_short TEXT, remark_name_full TEXT)",
        "INSERT INTO account_info (id, nick_name, number, portrait_id, is_friend, account_status) "
        "VALUES (8, 'old friend', '123', 4, 1, 1)",
    };
    for (const char *sql : oldSchema) {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        ASSERT_TRUE(query.exec(QString::fromLatin1(sql))) << sql;
    }

    // Run over existing tables, this has to upgrade in place: row 8 must still be there
    // afterwards, and must read as active although no active_status was ever written for it.
    ASSERT_TRUE(db.createTables());
    EXPECT_EQ(db.versionTable().version(QStringLiteral("account_info")), 0x10001);
    const auto [found, brief] = db.brief(8);
    EXPECT_TRUE(found);
    EXPECT_EQ(brief.nickName, QStringLiteral("old friend"));
    EXPECT_EQ(brief.portraitId, 4);
    EXPECT_TRUE(brief.active);
    EXPECT_EQ(db.friendCount(), 1);

    // Only 1.0 has a step; the column exists now, so a second run fails and stays.
    for (int32_t version : {0x0ffff, 0x10001, 0x10002})
        EXPECT_EQ(db.accountTable().upgrade(version), version);
    EXPECT_EQ(db.accountTable().upgrade(0x10000), 0x10000);
}

TEST_F(AccountDbTest, EachStoreWritesItsColumns)
{
    // Only the columns named in expected are compared; the others of the row are left unchecked.
    struct Case {
        const char *name;
        std::function<void(AccountDb &)> store;
        qint64 id;
        QVariantMap expected;
    };
    // 0x20 is bit 5 without bit 0: account_status becomes 2 and is_friend 0, while state_bits
    // keeps the raw 32. The active status is set separately, to 0.
    proto::PBAccount deregistered = fullAccount(2);
    deregistered.set_state_bits(0x20);
    deregistered.set_active_status(0);
    // Reading an unset protobuf contact gives a default message with id 0 and empty strings, so
    // the row is looked up under id 0.
    proto::FriendContext noContact;
    noContact.set_control_type(proto::FriendContext::FRIEND_ADDED);
    const Case cases[] = {
        {"full account record", [](AccountDb &d) { d.storeAccount(fullAccount(1)); }, 1,
         {{"number", "+8613800000001"}, {"real_name", kZhangSan}, {"nick_name", kLiSi}, {"remark_name", kWangWu},
          {"portrait_id", 11}, {"hqportrait_id", 12}, {"gender", 1}, {"state_bits", 1}, {"send_status", 1},
          {"voip_status", 0}, {"is_friend", 1}, {"account_status", 1}, {"active_status", 1},
          {"account_uuid", "NULL"}, {"real_name_short", "zs"}, {"real_name_full", "zhangsan"},
          {"nick_name_short", "ls"}, {"nick_name_full", "lisi"}, {"remark_name_short", "ww"},
          {"remark_name_full", "wangwu"}}},
        {"deregistered record: bit 5 sets the status, bit 0 alone the friend flag",
         [deregistered](AccountDb &d) { d.storeAccount(deregistered); }, 2,
         {{"is_friend", 0}, {"account_status", 2}, {"state_bits", 32}, {"active_status", 0}}},
        {"friend-list entry", [](AccountDb &d) { d.storeFriendList([] {
             // The lambda is called on the spot to build a one-entry list. Status 2 is used so
             // that the expected 2 in account_status and active_status cannot be mistaken for the
             // usual 1.
             proto::FriendListSignal list;
             *list.add_friends() = friendSignal(3, kLiSi, 2);
             return list;
         }()); }, 3,
         {{"number", "13900000002"}, {"nick_name", kLiSi}, {"remark_name", "buddy"}, {"portrait_id", 21},
          {"hqportrait_id", 22}, {"send_status", 1}, {"voip_status", 3}, {"is_friend", 1}, {"account_status", 2},
          {"active_status", 2}, {"real_name", "NULL"}, {"gender", "NULL"}, {"state_bits", "NULL"},
          {"real_name_short", ""}, {"real_name_full", ""}, {"nick_name_short", "ls"}, {"nick_name_full", "lisi"},
          {"remark_name_short", "buddy"}, {"remark_name_full", "buddy"}}},
        {"new contact of a friend control", [](AccountDb &d) { d.storeContact(friendContext(4, kWangWu)); }, 4,
         {{"number", "13700000003"}, {"nick_name", kWangWu}, {"remark_name", ""}, {"portrait_id", 31},
          {"send_status", 1}, {"is_friend", 1}, {"account_status", 1}, {"active_status", 1}, {"real_name", "NULL"},
          {"hqportrait_id", 0}, {"real_name_short", "zs"}, {"real_name_full", "zhangsan"},
          {"nick_name_short", "ww"}, {"remark_name_short", ""}, {"remark_name_full", ""}}},
        {"friend control without a contact", [noContact](AccountDb &d) { d.storeContact(noContact); }, 0,
         {{"nick_name", ""}, {"is_friend", 1}, {"send_status", 1}}},
    };
    // The cases share one database but use different ids (1, 2, 3, 4 and 0), so each row is
    // written by its own case alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.store(db);
        expectColumns(row(c.id), c.expected);
    }
}

TEST_F(AccountDbTest, ContactKeepsWhatItDoesNotCarryWhileAFriendListEntryReplacesTheRow)
{
    db.storeAccount(fullAccount(6));
    // fullAccount stored a send status of 1. Setting it to 0 first means the 1 expected below can
    // only come from storeContact.
    db.updateSendStatus(0, 6);
    db.storeContact(friendContext(6, kZhangSan));
    // Nick name, number, portrait and the emptied remark come from the contact. Gender, state bits
    // and the portrait id 12 are not in it and survive from the account record, as does the real
    // name, which a new contact row leaves NULL.
    expectColumns(row(6), {{"nick_name", kZhangSan}, {"number", "13700000003"}, {"portrait_id", 31},
                           {"send_status", 1}, {"remark_name", ""}, {"real_name", kZhangSan}, {"gender", 1},
                           {"state_bits", 1}, {"hqportrait_id", 12}});

    // Row 7 starts with real name, gender and state bits filled, so the NULLs expected after the
    // friend list show that the old row was replaced, not merged.
    db.storeAccount(fullAccount(7));
    proto::FriendListSignal list;
    *list.add_friends() = friendSignal(7, kLiSi);
    db.storeFriendList(list);
    expectColumns(row(7), {{"nick_name", kLiSi}, {"real_name", "NULL"}, {"gender", "NULL"}, {"state_bits", "NULL"}});
}

TEST_F(AccountDbTest, ReadersAnswerForRowsAndDefaultsWithoutOne)
{
    EXPECT_FALSE(db.brief(9).first);
    EXPECT_EQ(db.brief(9).second, AccountBrief());
    // Without a row the send status reads 1, the same value the stores write; further down, row 12
    // is set to 0 to prove that the column is really read.
    EXPECT_EQ(db.sendStatus(9), 1);
    EXPECT_FALSE(db.isFriend(9));
    EXPECT_FALSE(db.isCancelled(9));
    EXPECT_EQ(db.friendInfo(9).id, 0);

    proto::PBAccount stranger = fullAccount(10);
    stranger.set_state_bits(0);
    db.storeAccount(stranger);
    proto::PBAccount cancelledFriend = fullAccount(11);
    // 0x21 sets bits 0 and 5, a friend who has deregistered: isFriend and isCancelled both answer
    // true, yet the account is missing from friendCount and friends, which give just 12 and 13.
    cancelledFriend.set_state_bits(0x21);
    db.storeAccount(cancelledFriend);
    proto::FriendListSignal list;
    *list.add_friends() = friendSignal(12, kLiSi, 1);
    *list.add_friends() = friendSignal(13, kWangWu, 0);
    db.storeFriendList(list);

    const AccountBrief brief = db.brief(12).second;
    EXPECT_EQ(brief.nickName, kLiSi);
    EXPECT_EQ(brief.remarkName, QStringLiteral("buddy"));
    EXPECT_EQ(brief.number, QStringLiteral("13900000002"));
    EXPECT_EQ(brief.portraitId, 21);
    EXPECT_EQ(brief.hqPortraitId, 22);
    EXPECT_TRUE(brief.active);
    EXPECT_FALSE(db.brief(13).second.active);
    EXPECT_TRUE(db.isCancelled(11));
    EXPECT_TRUE(db.isFriend(11));
    EXPECT_FALSE(db.isFriend(10));
    EXPECT_EQ(db.friendCount(), 2);
    EXPECT_EQ(ids(db.friends()), (QList<qint64>{12, 13}));
    EXPECT_EQ(db.friendInfo(13).nickName, kWangWu);

    db.updateSendStatus(0, 12);
    EXPECT_EQ(db.sendStatus(12), 0);
    // Clears the friend flag but keeps the row, so 12 leaves the list while its brief can still be
    // read.
    db.unsetFriend(12);
    EXPECT_EQ(ids(db.friends()), (QList<qint64>{13}));
    EXPECT_TRUE(db.brief(12).first);

    // Deletes the rows that still carry the friend flag: 13, and also 11, which friends() did not
    // list. Row 10 was never a friend and 12 no longer is, so both stay.
    db.clearFriends();
    EXPECT_EQ(db.friendCount(), 0);
    EXPECT_FALSE(db.brief(13).first);
    EXPECT_FALSE(db.brief(11).first);
    EXPECT_TRUE(db.brief(10).first);
    EXPECT_TRUE(db.brief(12).first);
}

TEST_F(AccountDbTest, SearchMatchesNamesTheirPinyinAndNumberOfCurrentFriendsOnly)
{
    db.storeAccount(fullAccount(1));           // real 张三, nick 李四, remark 王五
    proto::FriendListSignal list;
    *list.add_friends() = friendSignal(2, QStringLiteral("50%_off"));
    *list.add_friends() = friendSignal(3, QStringLiteral("a5xyoff"));
    *list.add_friends() = friendSignal(4, kZhangSan, 2); // deregistered
    db.storeFriendList(list);
    // Has the same names and number as account 1 but no friend bit, so a search that ignored the
    // flag would return 5 next to 1.
    proto::PBAccount stranger = fullAccount(5);
    stranger.set_state_bits(0);
    db.storeAccount(stranger);

    // "%" must find 2 alone, though as a LIKE wildcard it would match every friend. "5_" finds
    // nothing, because no text holds a 5 followed by an underscore. The single backslash must be
    // taken literally too. "BUD" matches the remark "buddy" regardless of case, but leaves out the
    // deregistered 4.
    const struct {
        const char *keyword;
        QList<qint64> ids;
    } cases[] = {
        {"zs", {1}},         {"ZHANGSAN", {1}},   {"ls", {1}},      {"wangw", {1}},   {"8613800", {1}},
        {"BUD", {2, 3}},     {"%", {2}},          {"0%_", {2}},     {"5_", {}},       {"x", {3}},
        {"\\", {}},          {"nobody", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(ids(db.searchFriends(QString::fromUtf8(c.keyword))), c.ids);
    }
    // One Chinese character is enough: it is matched against the remark name itself, not its
    // pinyin.
    EXPECT_EQ(ids(db.searchFriends(kWangWu.left(1))), (QList<qint64>{1}));
}

} // namespace
} // namespace velmora::test
