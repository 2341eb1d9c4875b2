// The read side of the address book over real SQLCipher files: names and entries of
// accounts, the tree one level at a time, the detail lines in English and Chinese, and
// the staff search by name, pinyin and number over a generated book.

#include "AddressBookGenerator.h"
#include "AddressBookProtoBuilders.h"
#include "AddressBookTestSupport.h"
#include "SignalWait.h"

#include "business/addressbook/AddressBookQueries.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QTranslator>

#include <atomic>
#include <memory>

namespace velmora::test {
namespace {

// An account apart from kAccount. Depending on the test it has no staff row, a row that changes
// with each stored version, or a row with a hidden mobile number.
constexpr int64_t kOther = 9002;

// Lays an AddressBookQueries over the fixture's db: store() writes books through the storing call,
// and the tests compare what the queries read back with texts worked out by hand or from the book.
class AddressBookQueriesTest : public AddressBookTest {
protected:
    // Stores a hand-made book under its enterprise's id with the rule.
    void store(int64_t enterpriseId, std::vector<proto::Sector> sectors, std::vector<proto::Staff> staff,
               const proto::AddressBookRule &rule, std::vector<std::string> withheld = {})
    {
        // The id goes into the info, the enterprise and the book, and the three must agree.
        EnterpriseInfo info;
        info.enterpriseId = enterpriseId;
        info.enterprise.set_enterprise_id(enterpriseId);
        info.enterprise.set_name("enterprise " + std::to_string(enterpriseId));
        info.fullData.set_enterprise_id(enterpriseId);
        // Fixed at 1, so this helper suits the first book of an enterprise. A test that follows it
        // with a newer book builds its own EnterpriseInfo with a higher version.
        info.fullData.set_version(1);
        for (auto &sector : sectors)
            *info.fullData.add_sectors() = sector;
        for (auto &member : staff)
            *info.fullData.add_staffs() = member;
        // Despite the field's name, its entries are the fields left out: with {"email"} the detail
        // lines lack the email although the member has one.
        for (auto &field : withheld)
            info.fullData.add_visible_fields(field);
        *info.fullData.mutable_rule() = rule;
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(db.storeFullEnterpriseData(info));
    }

    // Takes the id, version and rule from the generated book as they are, so a test that wants
    // another rule must change the book before storing it.
    void store(const GeneratedBook &generated)
    {
        EnterpriseInfo info;
        info.enterpriseId = generated.enterprise.enterprise_id();
        info.enterprise = generated.enterprise;
        info.fullData = generated.book;
        ASSERT_TRUE(db.storeFullEnterpriseData(info));
    }

    AddressBookQueries queries{db};
};

// Turns each entry into one line, such as "staff:200 staff 200 e502 s21 a2001", so that a failed
// comparison shows every field at once. The list keeps its order, which makes the order of the
// entries part of each expectation.
QStringList entryTexts(const QList<AddressBookEntry> &entries)
{
    QStringList texts;
    for (const AddressBookEntry &e : entries)
        texts.append(QStringLiteral("%1:%2 %3 e%4 s%5 a%6")
                         .arg(e.kind == AddressBookEntry::Staff ? "staff" : "sector")
                         .arg(e.id)
                         .arg(e.name)
                         .arg(e.enterpriseId)
                         .arg(e.sectorId)
                         .arg(e.accountId));
    return texts;
}

TEST_F(AddressBookQueriesTest, NamesAndEntriesOfAnAccount)
{
    // The two rows of kAccount differ in name, enterprise and active status, so each answer below
    // tells which row it was taken from.
    proto::Staff second = makeStaff(11, 502, kAccount, {21});
    second.set_real_name("乙");
    second.set_active_status(0);
    proto::Staff first = makeStaff(10, 501, kAccount, {1});
    first.set_real_name("甲");
    // Stored in this order: the account's first row is its row in 502.
    store(502, {makeSector(21, 502, -1, "0001")}, {second}, ruleOfType(1));
    store(501, {makeSector(1, 501, -1, "0001")}, {first}, ruleOfType(1));

    // An enterprise id of -1 asks across all enterprises and gets the account's first stored row.
    // An enterprise without such a row, as 999, gives an empty name.
    EXPECT_EQ(queries.staffName(kAccount, -1), "乙");
    EXPECT_EQ(queries.staffName(kAccount, 501), "甲");
    EXPECT_EQ(queries.staffName(kAccount, 999), "");
    EXPECT_EQ(queries.staffName(0, -1), "");
    EXPECT_TRUE(queries.isStaffAccount(kAccount));
    EXPECT_FALSE(queries.isStaffAccount(kOther));
    EXPECT_FALSE(queries.isAccountActive(kAccount)) << "its first row, in 502, is inactive; 501's is active";
    // An account without any staff row counts as active.
    EXPECT_TRUE(queries.isAccountActive(kOther));

    // The entry comes from the row in 501, while staffName with -1 took the one in 502. An account
    // without a row still gets an entry with its own account id; the empty name leaves two spaces
    // in the text.
    EXPECT_EQ(entryTexts({queries.staffEntry(kAccount), queries.staffEntry(kOther)}),
              (QStringList{QStringLiteral("staff:10 甲 e501 s0 a%1").arg(kAccount),
                           QStringLiteral("staff:0  e0 s0 a%1").arg(kOther)}));
}

// The answers about an account follow every store: asked before and after a newer book
// that renames, deactivates and then drops its staff row.
TEST_F(AddressBookQueriesTest, AnswersAboutAnAccountFollowEachStore)
{
    // Makes a complete book of enterprise 501 with one sector and at most one member, so that two
    // versions differ in nothing but that member.
    const auto book = [&](int64_t version, const char *name, int active, bool withStaff) {
        EnterpriseInfo info;
        info.enterpriseId = 501;
        info.enterprise.set_enterprise_id(501);
        info.fullData.set_enterprise_id(501);
        info.fullData.set_version(version);
        *info.fullData.add_sectors() = makeSector(1, 501, -1, "0001");
        // Leaving the member out of a full book is what drops it: the store has to remove rows
        // that the new book no longer contains.
        if (withStaff) {
            proto::Staff staff = makeStaff(10, 501, kOther, {1});
            staff.set_real_name(name);
            staff.set_active_status(active);
            *info.fullData.add_staffs() = staff;
        }
        *info.fullData.mutable_rule() = ruleOfType(1);
        return info;
    };
    // The third line holds the answers for an account without a row: an empty name, and active.
    const struct {
        int64_t version;
        const char *name;
        int active;
        bool withStaff;
    } versions[] = {{1, "Before", 1, true}, {2, "After", 0, true}, {3, "", 1, false}};
    for (const auto &v : versions) {
        SCOPED_TRACE(v.version);
        ASSERT_TRUE(db.storeFullEnterpriseData(book(v.version, v.name, v.active, v.withStaff)));
        // Asked twice per version: the second round must agree with the first, and the next
        // version must replace any answer that was kept in memory.
        for (int asked = 0; asked < 2; ++asked) {
            EXPECT_EQ(queries.isStaffAccount(kOther), v.withStaff);
            EXPECT_EQ(queries.staffName(kOther, -1), QString::fromUtf8(v.name));
            EXPECT_EQ(queries.isAccountActive(kOther), v.active == 1);
        }
    }
}

// A hidden sector does not hide the shown ones below it. Root 1 is hidden, so 2 and 4 move up to
// the top level, while 3 stays under its shown parent 2. Because 501 and 502 share tree codes and
// staff id 101, a query that leaves out the enterprise id would mix their rows.
TEST_F(AddressBookQueriesTest, TheTreeShowsTopMostVisibleSectorsOfItsOwnEnterpriseOnly)
{
    // 501: root 1 hidden; 2 and its child 3 shown, 4 in another branch shown, 5 hidden.
    store(501,
          {makeSector(1, 501, -1, "0001"), makeSector(2, 501, 1, "00010001"), makeSector(3, 501, 2, "000100010001"),
           makeSector(4, 501, 1, "00010002"), makeSector(5, 501, 1, "00010003")},
          {makeStaff(100, 501, 1001, {1}), makeStaff(101, 501, 1002, {2}), makeStaff(102, 501, 1003, {2, 3})},
          customizedRule({2, 4}));
    // 502 uses the same tree codes, all shown.
    // Staff 101 is also a staff id of 502, in a sector of its own.
    store(502, {makeSector(21, 502, -1, "0001"), makeSector(22, 502, 21, "00010001")},
          {makeStaff(200, 502, 2001, {21}), makeStaff(101, 502, 2002, {22})}, ruleOfType(1));
    // 503: nothing shown.
    store(503, {makeSector(31, 503, -1, "0001"), makeSector(32, 503, 31, "00010001")},
          {makeStaff(300, 503, 3001, {31})}, ruleOfType(0));

    // makeSector gives show order id % 7: 4 before 2.
    EXPECT_EQ(entryTexts(queries.enterpriseTopLevel(501, 1)),
              (QStringList{"sector:4 sector 4 e501 s0 a0", "sector:2 sector 2 e501 s0 a0"}));
    // Here the root itself is shown, so its direct staff and its child sectors form the top level,
    // staff first. The root is not listed.
    EXPECT_EQ(entryTexts(queries.enterpriseTopLevel(502, 21)),
              (QStringList{"staff:200 staff 200 e502 s21 a2001", "sector:22 sector 22 e502 s0 a0"}));
    EXPECT_TRUE(queries.enterpriseTopLevel(503, 31).isEmpty());

    // Staff 102 belongs to sectors 2 and 3. The entry carries s2, the sector whose children were
    // asked for.
    EXPECT_EQ(entryTexts(queries.sectorChildren(501, 2)),
              (QStringList{"staff:101 staff 101 e501 s2 a1002", "staff:102 staff 102 e501 s2 a1003",
                           "sector:3 sector 3 e501 s0 a0"}));
    // The root's id is found even though the rule hides the root.
    EXPECT_EQ(queries.rootSectorId(501), 1);
    EXPECT_EQ(queries.sectorName(501, 4), "sector 4");
    // Sector 2 has both staff and a child sector, sector 4 has neither.
    EXPECT_TRUE(queries.sectorHasChildren(501, 2));
    EXPECT_FALSE(queries.sectorHasChildren(501, 4));
    // Members are counted, not memberships: 101 and 102 make 2 although 102 sits in two shown
    // sectors, and 100 is left out because its one sector is the hidden root.
    EXPECT_EQ(queries.visibleStaffCount(501), 2);
    EXPECT_EQ(queries.sectorStaffCount(501, 1), 2) << "the visible sectors under the root";
    EXPECT_EQ(queries.visibleStaffCount(503), 0);
    EXPECT_EQ(queries.sectorNamesOfAccount(501, 1003), (QStringList{"sector 2", "sector 3"}));
}

// More top-level sectors than SQLite binds values in one statement: every one is listed,
// and none of the sectors below them.
TEST_F(AddressBookQueriesTest, TheTreeListsEveryTopLevelSectorOfALargeEnterprise)
{
    // With one child for each top-level sector and the root, the book holds 5001 sectors.
    constexpr int kTopLevel = 2500;
    std::vector<proto::Sector> sectors{makeSector(1, 501, -1, "0001")};
    QSet<qint64> expected;
    for (int i = 0; i < kTopLevel; ++i) {
        const int64_t id = 10 + i;
        // The number is padded to four digits, so 7 gives "00010007". Equal widths keep one
        // sibling's code from being the beginning of another's, as "00011" would be of "000110".
        const std::string code = QStringLiteral("0001%1").arg(i, 4, 10, QLatin1Char('0')).toStdString();
        sectors.push_back(makeSector(id, 501, 1, code));
        // Children get the ids 100010 to 102509, clear of the top-level ids 10 to 2509, so a child
        // that slips into the list cannot pass for an expected sector.
        sectors.push_back(makeSector(100000 + id, 501, id, code + "0001"));
        expected.insert(id);
    }
    store(501, sectors, {makeStaff(100, 501, 1001, {1})}, ruleOfType(1));

    QSet<qint64> listed;
    for (const AddressBookEntry &entry : queries.enterpriseTopLevel(501, 1)) {
        // The root is shown, so its member 100 is in the list as well and has to be passed over.
        if (entry.kind == AddressBookEntry::Sector)
            listed.insert(entry.id);
    }
    EXPECT_EQ(listed.size(), kTopLevel);
    EXPECT_EQ(listed, expected);
}

TEST_F(AddressBookQueriesTest, DetailLinesFollowTheShownFieldsInEnglishAndChinese)
{
    proto::Staff staff = makeStaff(10, 501, kAccount, {2, 3});
    // The second membership keeps the title "title" from makeStaff. The expected lines hold a
    // single title, that of the first membership.
    staff.mutable_sectors(0)->set_title("经理");
    staff.set_sex("男");
    staff.set_mobile_number("13800000001");
    staff.set_job_number("J-7");
    staff.set_phone("010-1234");
    staff.set_email("a@example.com");
    staff.set_office_address("A座");
    // A copy with its own ids and a hidden number but otherwise the same fields, so its lines must
    // equal the first member's without the mobile line.
    proto::Staff hidden = staff;
    hidden.set_staff_id(11);
    hidden.set_account_id(kOther);
    hidden.set_mobile_hide(true);
    store(501, {makeSector(1, 501, -1, "0001"), makeSector(2, 501, 1, "00010001"), makeSector(3, 501, 1, "00010002")},
          {staff, hidden}, ruleOfType(1), {"email"});

    // The order of the lines counts. Each membership gives its own sector line, and the email is
    // missing because the book withholds it.
    const QStringList english{"sex:男",           "mobile phone:13800000001", "sector:sector 2",
                              "sector:sector 3",  "title:经理",               "job number:J-7",
                              "phone:010-1234",   "office address:A座"};
    EXPECT_EQ(queries.staffDetailLines(501, 10, kAccount), english);
    QStringList withoutMobile = english;
    // Index 1 is the mobile line of the English list.
    withoutMobile.removeAt(1);
    EXPECT_EQ(queries.staffDetailLines(501, 11, kOther), withoutMobile) << "mobile_hide wins over the field list";
    EXPECT_TRUE(queries.staffDetailLines(501, 99, kAccount).isEmpty());

    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/langs/zh-CN.qm")));
    QCoreApplication::installTranslator(&translator);
    // The same member is asked again without a new store, so the labels must be looked up at each
    // call. Label and colon change with the language; the values stay as stored.
    EXPECT_EQ(queries.staffDetailLines(501, 10, kAccount),
              (QStringList{"性别：男", "手机：13800000001", "部门：sector 2", "部门：sector 3", "职位：经理",
                           "工号：J-7", "座机：010-1234", "办公地点：A座"}));
    QCoreApplication::removeTranslator(&translator);
}

// What a search gives, as "staff/sector" texts.
QSet<QString> hitTexts(const QList<StaffInfo> &hits)
{
    // As a set, this leaves the order of the hits out of the comparison. A member found in two
    // sectors gives two texts, such as "10/1" and "10/2".
    QSet<QString> texts;
    for (const StaffInfo &hit : hits)
        texts.insert(QStringLiteral("%1/%2").arg(hit.staffId).arg(hit.sectorId));
    return texts;
}

// What the callback of one search left behind; calls stays 0 when the search gave up without
// calling back.
struct SearchRun {
    QString key;
    QList<StaffInfo> hits;
    int calls = 0;
};

// Runs a search to its end and returns what came back.
SearchRun runSearch(AddressBookQueries &queries, const std::shared_ptr<SearchText> &text, bool isNumber,
                    bool hasChinese, qint64 enterpriseId = 0)
{
    // The callback holds its own references to the result and the lock, so both stay alive for as
    // long as the callback object does, even past the end of this function.
    auto run = std::make_shared<SearchRun>();
    auto lock = std::make_shared<QMutex>();
    const auto done = [run, lock](QString key, QList<StaffInfo> hits) {
        QMutexLocker locker(lock.get());
        run->key = key;
        run->hits = hits;
        ++run->calls;
    };
    // An enterprise id of 0 searches across all enterprises.
    if (enterpriseId > 0)
        queries.searchStaffInEnterprise(text, isNumber, hasChinese, enterpriseId, done);
    else
        queries.searchStaff(text, isNumber, hasChinese, done);
    // Returns when the global pool has neither running nor queued work. A search running there has
    // then made its call or given it up, so a count of 0 is final.
    QThreadPool::globalInstance()->waitForDone();
    // The callback may have written from a pool thread. The returned copy is made before the
    // locker goes out of scope, so it is still taken under the lock.
    QMutexLocker locker(lock.get());
    return *run;
}

TEST_F(AddressBookQueriesTest, SearchesByNameInitialsPinyinAndNumber)
{
    AddressBookGenerator generator(40);
    BookShape shape;
    shape.sectors = 40;
    shape.staff = 400;
    shape.maxMemberships = 3;
    GeneratedBook book = generator.book(shape);
    // Only the first top sector's subtree is shown.
    const proto::Sector &top = book.book.sectors(1);
    *book.book.mutable_rule() = customizedRule({top.sector_id()});
    // Stored after the rule was replaced, so the tables and the expectations below start from the
    // same book.
    store(book);
    QSet<int64_t> shown;
    for (const proto::Sector &sector : book.book.sectors()) {
        // A sector lies in the subtree when its code begins with the top sector's code, and the
        // top sector itself passes too. This is the same rule by which "00010001" covers
        // "000100010001".
        if (QString::fromStdString(sector.tree_code()).startsWith(QString::fromStdString(top.tree_code())))
            shown.insert(sector.sector_id());
    }

    // The memberships whose staff member's field contains key, worked out from the book.
    const auto expected = [&](auto field, bool visibleOnly, bool skipHidden, const QString &key) {
        QSet<QString> texts;
        for (const proto::Staff &staff : book.book.staffs()) {
            // A hidden mobile number takes the member out of number searches altogether, whichever
            // contact field would have matched.
            if (!QString::fromStdString(field(staff)).contains(key, Qt::CaseInsensitive)
                || (skipHidden && staff.mobile_hide()))
                continue;
            for (const proto::SectorStaff &membership : staff.sectors()) {
                if (!visibleOnly || shown.contains(membership.sector_id()))
                    texts.insert(QStringLiteral("%1/%2").arg(staff.staff_id()).arg(membership.sector_id()));
            }
        }
        return texts;
    };
    const auto name = [](const proto::Staff &s) { return s.real_name(); };
    // The line break between the fields keeps a key from matching across the end of one and the
    // start of the next.
    const auto pinyin = [](const proto::Staff &s) { return s.full_name() + "\n" + s.short_name(); };
    // What the number statements read: the contact JSON.
    const auto contact = [](const proto::Staff &s) { return s.mobile_number() + "\n" + s.phone() + "\n" + s.email(); };

    // A visible, unhidden member with a membership in two sectors gives the keys.
    const proto::Staff *chosen = nullptr;
    for (const proto::Staff &staff : book.book.staffs()) {
        // The size test comes first because sectors(1) may be read only when there is a second
        // membership. Both must be shown, so that the visible-only searches have to return this
        // member twice.
        if (!staff.mobile_hide() && staff.sectors_size() > 1 && shown.contains(staff.sectors(0).sector_id())
            && shown.contains(staff.sectors(1).sector_id())) {
            chosen = &staff;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr);
    const QString realName = QString::fromStdString(chosen->real_name());
    const QString number = QString::fromStdString(chosen->mobile_number());
    ASSERT_EQ(number.size(), 11);

    struct Case {
        QString key;
        bool isNumber;
        bool hasChinese;
        QSet<QString> hits;
    };
    // Five ways to the same member: its name, its initials, its full pinyin, its whole number and
    // the first seven digits of it.
    const Case cases[] = {
        {realName, false, true, expected(name, true, false, realName)},
        {QString::fromStdString(chosen->short_name()), false, false,
         expected(pinyin, true, false, QString::fromStdString(chosen->short_name()))},
        {QString::fromStdString(chosen->full_name()), false, false,
         expected(pinyin, true, false, QString::fromStdString(chosen->full_name()))},
        // A whole number reaches hidden sectors too; a part of one only the shown.
        {number, true, false, expected(contact, false, true, number)},
        {number.left(7), true, false, expected(contact, true, true, number.left(7))},
    };
    for (const Case &c : cases) {
        auto text = std::make_shared<SearchText>();
        text->set(c.key);
        const SearchRun run = runSearch(queries, text, c.isNumber, c.hasChinese);
        EXPECT_EQ(run.calls, 1) << c.key.toStdString();
        EXPECT_EQ(run.key, c.key);
        EXPECT_EQ(hitTexts(run.hits), c.hits) << c.key.toStdString();
        // Two empty sets would also be equal; this makes sure that the key really finds the member
        // it was taken from.
        EXPECT_TRUE(c.hits.contains(QStringLiteral("%1/%2").arg(chosen->staff_id()).arg(chosen->sectors(0).sector_id())))
            << c.key.toStdString();
    }
    // The chosen member comes back once per sector.
    auto text = std::make_shared<SearchText>();
    text->set(realName);
    // Passing the enterprise id takes the other search call, the one limited to a single
    // enterprise.
    const SearchRun byName = runSearch(queries, text, false, true, book.enterprise.enterprise_id());
    EXPECT_TRUE(hitTexts(byName.hits).contains(QStringLiteral("%1/%2").arg(chosen->staff_id()).arg(chosen->sectors(0).sector_id())));
    EXPECT_TRUE(hitTexts(byName.hits).contains(QStringLiteral("%1/%2").arg(chosen->staff_id()).arg(chosen->sectors(1).sector_id())));
}

TEST_F(AddressBookQueriesTest, SearchWildcardsMatchOnlyThemselves)
{
    // Read as a LIKE pattern, "a_b" would also find "axb"; the two names tell a literal underscore
    // from a wildcard.
    proto::Staff underscore = makeStaff(10, 501, 0, {1});
    underscore.set_full_name("a_b");
    proto::Staff letter = makeStaff(11, 501, 0, {1});
    letter.set_full_name("axb");
    proto::Staff percent = makeStaff(12, 501, 0, {1});
    percent.set_full_name("c%d");
    store(501, {makeSector(1, 501, -1, "0001")}, {underscore, letter, percent}, ruleOfType(1));

    // Unescaped, "_" or "%" would match all three members. The backslash, a usual escape
    // character, occurs in no name and must find nothing.
    const std::pair<QString, QSet<QString>> cases[] = {
        {"a_b", {"10/1"}}, {"_", {"10/1"}}, {"%", {"12/1"}}, {"\\", {}}, {"axb", {"11/1"}}};
    for (const auto &[key, hits] : cases) {
        auto text = std::make_shared<SearchText>();
        text->set(key);
        EXPECT_EQ(hitTexts(runSearch(queries, text, false, false).hits), hits) << key.toStdString();
    }
}

// Searches keep a copy of the staff in memory: each must see every write that ended
// before it, and match as the database's LIKE does (ASCII letters without case, other
// letters exactly; a membership of a sector that is not stored only for whole numbers).
TEST_F(AddressBookQueriesTest, SearchesSeeEveryEndedWriteAndMatchAsTheDatabaseDoes)
{
    // The account id matters later: updateAccountMobile finds this member through account 900.
    proto::Staff zhang = makeStaff(10, 501, 900, {1});
    zhang.set_full_name("zhangsan");
    proto::Staff emile = makeStaff(11, 501, 0, {1});
    emile.set_real_name("\xc3\x89mile");
    // Sector 99 is not among the stored sectors, so this membership points nowhere.
    proto::Staff elsewhere = makeStaff(12, 501, 0, {99});
    elsewhere.set_mobile_number("13811112222");
    store(501, {makeSector(1, 501, -1, "0001")}, {zhang, emile, elsewhere}, ruleOfType(1));

    const auto search = [this](const QString &key, bool isNumber = false, bool hasChinese = false) {
        auto text = std::make_shared<SearchText>();
        text->set(key);
        return hitTexts(runSearch(queries, text, isNumber, hasChinese).hits);
    };
    const std::pair<QString, QSet<QString>> matching[] = {
        {"ZhAng", {"10/1"}}, {"\u00c9mile", {"11/1"}}, {"\u00e9mile", {}}};
    // 0xc9 and 0xe9 are the accented E in upper and lower case. Keys holding one are searched with
    // hasChinese set, which compares the real name, where this member has it.
    for (const auto &[key, hits] : matching)
        EXPECT_EQ(search(key, false, key.contains(QChar(0xc9)) || key.contains(QChar(0xe9))), hits) << key.toStdString();
    EXPECT_EQ(search("13811112222", true), (QSet<QString>{"12/99"}));
    EXPECT_EQ(search("1381111", true), QSet<QString>());

    proto::PBAccount account;
    account.set_id(900);
    account.set_number("13712345678");
    // Changes the number without a new book; the following search must find staff 10 by a number
    // that was not in the stored book.
    db.updateAccountMobile(account);
    EXPECT_EQ(search("13712345678", true), (QSet<QString>{"10/1"}));

    EnterpriseInfo renamed;
    renamed.enterpriseId = 501;
    renamed.enterprise.set_enterprise_id(501);
    renamed.fullData.set_enterprise_id(501);
    renamed.fullData.set_version(2);
    *renamed.fullData.add_sectors() = makeSector(1, 501, -1, "0001");
    // Version 2 renames this member and leaves out the other two, so the old pinyin must stop
    // matching and the new one start.
    zhang.set_full_name("wangwu");
    *renamed.fullData.add_staffs() = zhang;
    *renamed.fullData.mutable_rule() = ruleOfType(1);
    ASSERT_TRUE(db.storeFullEnterpriseData(renamed));
    EXPECT_EQ(search("zhang"), QSet<QString>());
    EXPECT_EQ(search("wang"), (QSet<QString>{"10/1"}));

    ASSERT_TRUE(db.deleteEnterprise(501));
    EXPECT_EQ(search("wang"), QSet<QString>());
}

// A search text that the user changes after the search has read it reads times.
class TypedOn : public SearchText {
public:
    // reads is the number of the read at which the text changes. With -1 the countdown starts
    // below zero and moves away from it, so the text stays as it is.
    TypedOn(const QString &text, int reads) : m_left(reads) { set(text); }
    QString get() const override
    {
        ++m_reads;
        // The change comes before the value is fetched, so the read that reaches zero already
        // returns the new text. The cast is needed because get() is const and set() is not.
        if (--m_left == 0)
            const_cast<TypedOn *>(this)->set(QStringLiteral("typed further"));
        return SearchText::get();
    }
    int reads() const { return m_reads.load(); }

private:
    // Mutable because get() is const, atomic because the search may read on a pool thread while
    // the test reads the count.
    mutable std::atomic<int> m_left;
    mutable std::atomic<int> m_reads{0};
};

TEST_F(AddressBookQueriesTest, AnOutdatedSearchNeverCallsBack)
{
    AddressBookGenerator generator(41);
    BookShape shape;
    shape.rule.set_type(1);
    // Two books, so that the search has more than one enterprise to go through.
    store(generator.book(shape));
    store(generator.book(shape));

    // This undisturbed run counts the reads of a whole search; the later runs over the same data
    // place their change by that count.
    const auto unchanged = std::make_shared<TypedOn>(QStringLiteral("a"), -1);
    const SearchRun whole = runSearch(queries, unchanged, false, false);
    ASSERT_EQ(whole.calls, 1);
    ASSERT_GT(whole.hits.size(), 10);
    const int reads = unchanged->reads();
    // Changed before the first enterprise, at its first row, half-way, or at the last look.
    for (const int changedAt : {2, 3, reads / 2, reads}) {
        // With 40 reads the changes would come at 2, 3, 20 and 40. Read 1 is left out: a change
        // there is returned from the very first read on, so the search would just see a different
        // key.
        const auto text = std::make_shared<TypedOn>(QStringLiteral("a"), changedAt);
        EXPECT_EQ(runSearch(queries, text, false, false).calls, 0) << "changed at read " << changedAt << " of " << reads;
    }
}

} // namespace
} // namespace velmora::test
