// The address-book store on a real encrypted file: full books and increments stored
// whole or not at all (a test trigger aborts one statement), read back exactly, and the
// visibility rules with their enterprise scoping, wildcard-free tree codes and broken
// parent chains.

#include "AddressBookGenerator.h"
#include "AddressBookProtoBuilders.h"
#include "AddressBookTestSupport.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <set>

namespace velmora::test {
namespace {

using AddressBookDBTest = AddressBookTest;

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

QString number(int64_t value)
{
    return QString::number(qlonglong(value));
}

// The contact column as it must be stored: the set fields, keys in ascending order.
QString contactJson(const proto::Staff &staff)
{
    QStringList parts;
    const std::pair<const char *, const std::string *> fields[] = {
        {"email", &staff.email()}, {"mobile_number", &staff.mobile_number()}, {"phone", &staff.phone()}};
    for (const auto &field : fields) {
        if (!field.second->empty())
            parts.append(QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(field.first), text(*field.second)));
    }
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// One enterprise as text: each string is a row with its columns joined by "|". Both expectedRows()
// and storedRows() fill it, and they must name the columns in the same order. The visible flags
// are not part of it; visibleSectors() and snapshot() cover those.
struct BookRows {
    QStringList enterprise;
    QStringList sectors;
    QStringList staff;
    QStringList memberships;
    // Stays at -1 until filled in, so a forgotten version does not pass for a stored one.
    int64_t version = -1;

    bool operator==(const BookRows &o) const
    {
        return enterprise == o.enterprise && sectors == o.sectors && staff == o.staff && memberships == o.memberships
            && version == o.version;
    }
};

// What the tables must hold for a generated enterprise, built from the messages alone.
BookRows expectedRows(const GeneratedBook &generated)
{
    BookRows rows;
    const proto::Enterprise &e = generated.enterprise;
    const proto::EnterpriseStruct &book = generated.book;
    QStringList withheld;
    // The withheld fields become a JSON array in the order of the message, for example
    // ["sex","phone"]. Unlike the contact keys they are not sorted.
    for (const std::string &field : book.visible_fields())
        withheld.append(QLatin1Char('"') + text(field) + QLatin1Char('"'));
    rows.enterprise.append(QStringList{number(e.enterprise_id()), text(e.name()), number(e.group_enterprise_id()),
                                       number(e.enterprise_type()), QLatin1Char('[') + withheld.join(QLatin1Char(',')) + QLatin1Char(']'),
                                       text(e.logo_path()), number(e.version()), number(e.is_admin())}
                               .join(QLatin1Char('|')));
    for (const proto::Sector &s : book.sectors()) {
        // Three columns do not come from a field of their own: the short name repeats the name,
        // the first letter is empty and the sector's version is 0.
        rows.sectors.append(QStringList{number(s.sector_id()), number(s.enterprise_id()), number(s.parent_sector_id()),
                                        text(s.name()), text(s.name()), number(s.show_order()), QString(),
                                        text(s.tree_code()), QStringLiteral("0"), number(s.sector_flag())}
                                .join(QLatin1Char('|')));
    }
    for (const proto::Staff &s : book.staffs()) {
        rows.staff.append(QStringList{number(s.staff_id()), number(s.account_id()), number(s.enterprise_id()),
                                      number(s.group_enterprise_id()), text(s.real_name()), text(s.sex()),
                                      text(s.office_address()), text(s.job_number()), text(s.full_name()),
                                      text(s.short_name()), text(s.name_first()), contactJson(s), number(s.mobile_hide()),
                                      number(s.tag()), number(s.active_status())}
                              .join(QLatin1Char('|')));
        // A staff member in three sectors gives three rows here. The staff and enterprise ids are
        // taken from the staff message, the rest from the membership.
        for (const proto::SectorStaff &m : s.sectors()) {
            rows.memberships.append(QStringList{number(s.staff_id()), number(m.sector_id()), number(s.enterprise_id()),
                                                number(m.show_order()), text(m.title()), number(m.manager())}
                                        .join(QLatin1Char('|')));
        }
    }
    // The tables promise no row order, so both sides are sorted before they are compared. The
    // enterprise list needs no sorting, as it holds one row.
    rows.sectors.sort();
    rows.staff.sort();
    rows.memberships.sort();
    rows.version = book.version();
    return rows;
}

BookRows storedRows(AddressBookTest &t, int64_t enterpriseId)
{
    // The condition is appended to each statement below, so none of them may have a WHERE of its
    // own.
    const QString where = QStringLiteral(" WHERE enterprise_id = ") + number(enterpriseId);
    BookRows rows;
    rows.enterprise = t.rows(QStringLiteral("SELECT enterprise_id, name, group_enterprise_id, enterprise_type, "
                                            "visible_fields, logo_path, version, is_admin FROM enterprise")
                             + where);
    rows.sectors = t.sortedRows(QStringLiteral("SELECT sector_id, enterprise_id, parent_sector_id, name, short_name, "
                                               "show_order, name_first_letter, tree_code, version, sector_flag FROM sector")
                                + where);
    rows.staff = t.sortedRows(QStringLiteral("SELECT staff_id, account_id, enterprise_id, group_enterprise_id, real_name, "
                                             "sex, office_address, job_number, full_name, short_name, name_first, value, "
                                             "mobile_hide, tag, active_status FROM staff")
                              + where);
    rows.memberships = t.sortedRows(
        QStringLiteral("SELECT staff_id, sector_id, enterprise_id, show_order, title, manager FROM staff_sectors") + where);
    // The version is read through the store's own call, so that call is tested along with the
    // rows.
    rows.version = t.db.enterpriseVersion(enterpriseId);
    return rows;
}

// Every row of the five tables, visible flags included.
QStringList snapshot(AddressBookTest &t)
{
    QStringList all;
    // The table's name is put in front of each row, so equal rows of different tables stay
    // distinct. SELECT * takes in the visible column, which lets a test notice that a rule has run
    // even when no other data changed.
    for (const char *table : {"enterprise", "org_version", "sector", "staff", "staff_sectors"})
        all += t.sortedRows(QStringLiteral("SELECT '%1', * FROM %1").arg(QLatin1String(table)));
    return all;
}

EnterpriseInfo fullInfo(const GeneratedBook &generated)
{
    EnterpriseInfo info;
    info.enterpriseId = generated.enterprise.enterprise_id();
    info.enterprise = generated.enterprise;
    info.fullData = generated.book;
    info.dataType = EnterpriseInfo::FullBook;
    return info;
}

// currentVersion is the version the caller holds, while the version to reach is inside the change.
// Going from 1 to 2, for example, takes a currentVersion of 1 and a change made with version 2.
EnterpriseInfo incrementInfo(int64_t enterpriseId, int64_t currentVersion, const proto::EnterpriseChange &change)
{
    EnterpriseInfo info;
    info.enterpriseId = enterpriseId;
    info.currentVersion = currentVersion;
    info.change = change;
    info.dataType = EnterpriseInfo::Increment;
    return info;
}

// An increment to version 2 with sectors and staff changed, added and deleted, and the
// enterprise renamed.
ChangeShape everyKindOfChange()
{
    ChangeShape shape;
    shape.version = 2;
    shape.changedSectors = 5;
    shape.addedSectors = 4;
    shape.deletedSectors = 3;
    shape.changedStaff = 10;
    shape.addedStaff = 5;
    shape.deletedStaff = 7;
    shape.withEnterprise = true;
    return shape;
}

// Reads the flags straight from the table, so the result does not depend on the store's own
// queries for visible sectors.
QSet<qint64> visibleSectors(AddressBookTest &t, int64_t enterpriseId)
{
    QSet<qint64> ids;
    for (const QString &row : t.rows(QStringLiteral("SELECT sector_id FROM sector WHERE visible = 1 AND enterprise_id = ")
                                     + number(enterpriseId)))
        ids.insert(row.toLongLong());
    return ids;
}

TEST_F(AddressBookDBTest, LargeBookIsStoredWholeAndReadBackExactly)
{
    AddressBookGenerator generator(23);
    BookShape shape;
    shape.sectors = 2000;
    shape.topSectors = 2;
    shape.staff = 10000;
    shape.maxMemberships = 3;
    shape.withheldFields = {"sex", "phone"};
    // Type 1 shows every sector, so the visible sectors under a top sector must be its whole
    // subtree.
    shape.rule = ruleOfType(1);
    const GeneratedBook generated = generator.book(shape);
    const int64_t id = generated.enterprise.enterprise_id();

    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(generated)));
    EXPECT_TRUE(storedRows(*this, id) == expectedRows(generated));

    // The larger of the two top subtrees spans more sectors than one statement may bind.
    const proto::EnterpriseStruct &book = generated.book;
    // Works out a subtree from the messages alone: a sector belongs to it if its tree code starts
    // with that of the top sector. "00010002" is under "0001", and the top sector is under itself.
    const auto subtreeOf = [&](const proto::Sector &top) {
        std::set<int64_t> sectors;
        for (const proto::Sector &s : book.sectors()) {
            if (s.tree_code().compare(0, top.tree_code().size(), top.tree_code()) == 0)
                sectors.insert(s.sector_id());
        }
        return sectors;
    };
    const std::set<int64_t> first = subtreeOf(book.sectors(1));
    const std::set<int64_t> second = subtreeOf(book.sectors(2));
    const proto::Sector &top = first.size() > second.size() ? book.sectors(1) : book.sectors(2);
    const std::set<int64_t> subtree = std::max(first, second, [](const auto &a, const auto &b) { return a.size() < b.size(); });
    // Guards the purpose of the test: with a smaller subtree the queries below would fit into one
    // statement and the splitting would go untested. With one root, 1999 sectors remain for two
    // subtrees, so the larger has at least 1000.
    ASSERT_GT(subtree.size(), 999u);
    // A set, because one person can be in up to three sectors of the subtree and staffCount() must
    // count that person once, even if those sectors fall into different statements.
    std::set<int64_t> members;
    for (const proto::Staff &s : book.staffs()) {
        for (const proto::SectorStaff &m : s.sectors()) {
            if (subtree.count(m.sector_id()))
                members.insert(s.staff_id());
        }
    }

    const QVector<qint64> visible = db.sectorTable().visibleSectorsUnder(id, top.sector_id());
    EXPECT_EQ(std::set<int64_t>(visible.begin(), visible.end()), subtree);
    EXPECT_EQ(db.staffSectorsTable().staffCount(visible), int(members.size()));
}

TEST_F(AddressBookDBTest, IncrementChangesOnlyWhatItNames)
{
    AddressBookGenerator generator(7);
    BookShape shape;
    shape.sectors = 60;
    shape.staff = 300;
    shape.rule = ruleOfType(1);
    // Both books come from one generator, which gives them distinct ids. The neighbour is never
    // the target of a change, so its rows must stay equal to neighbourRows throughout.
    const GeneratedBook neighbour = generator.book(shape);
    const GeneratedBook generated = generator.book(shape);
    const int64_t id = generated.enterprise.enterprise_id();
    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(neighbour)));
    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(generated)));
    const BookRows neighbourRows = storedRows(*this, neighbour.enterprise.enterprise_id());

    ChangeShape changeShape = everyKindOfChange();
    const proto::EnterpriseChange change = generator.change(generated, changeShape);
    ASSERT_TRUE(db.storeIncrementEnterpriseData(incrementInfo(id, 1, change)));
    // The expected book is worked out on the messages, without the database, by applying the same
    // change to the generated book.
    const GeneratedBook changed = AddressBookGenerator::applied(generated, change);
    EXPECT_TRUE(storedRows(*this, id) == expectedRows(changed));
    EXPECT_TRUE(storedRows(*this, neighbour.enterprise.enterprise_id()) == neighbourRows);
    // Added sectors must be visible too, which shows that the rule ran again after the increment.
    EXPECT_EQ(visibleSectors(*this, id).size(), changed.book.sectors_size());

    // The version already stored: nothing is written, the rule is not run again.
    ASSERT_TRUE(exec(QStringLiteral("UPDATE sector SET visible = 0")));
    const QStringList before = snapshot(*this);
    EXPECT_TRUE(db.storeIncrementEnterpriseData(incrementInfo(id, 2, change)));
    EXPECT_TRUE(db.storeFullEnterpriseData(fullInfo(changed)));
    EXPECT_EQ(snapshot(*this), before);

    // An enterprise under another id leaves the row alone; the rest is applied.
    changeShape.version = 3;
    changeShape.deletedSectors = 0;
    proto::EnterpriseChange foreign = generator.change(changed, changeShape);
    // The change now carries the neighbour's id in its enterprise message, while the increment
    // itself is still for the first enterprise. Neither enterprise row may take over the new name,
    // but the sectors and staff of the change must be stored.
    foreign.mutable_enterprise()->set_enterprise_id(neighbour.enterprise.enterprise_id());
    ASSERT_TRUE(db.storeIncrementEnterpriseData(incrementInfo(id, 2, foreign)));
    GeneratedBook expected = AddressBookGenerator::applied(changed, foreign);
    EXPECT_TRUE(storedRows(*this, id) == expectedRows(expected));
    EXPECT_TRUE(storedRows(*this, neighbour.enterprise.enterprise_id()) == neighbourRows);

    // An id of 0 is refused by both stores. The full book set below has a valid id inside it, but
    // that does not stand in for the missing one.
    EnterpriseInfo noEnterprise = incrementInfo(0, 3, foreign);
    EXPECT_FALSE(db.storeIncrementEnterpriseData(noEnterprise));
    noEnterprise.fullData = generated.book;
    EXPECT_FALSE(db.storeFullEnterpriseData(noEnterprise));
}

TEST_F(AddressBookDBTest, AbortedStoreLeavesTheOldRowsAndVersionAndARetryStores)
{
    AddressBookGenerator generator(11);
    BookShape shape;
    shape.sectors = 40;
    shape.staff = 120;
    shape.rule = ruleOfType(1);
    const GeneratedBook generated = generator.book(shape);
    const int64_t id = generated.enterprise.enterprise_id();
    const proto::EnterpriseChange change = generator.change(generated, everyKindOfChange());
    const GeneratedBook next = AddressBookGenerator::applied(generated, change);
    // The last staff member of the change is chosen so that the abort comes late, when earlier
    // rows have been written and must be rolled back. The middle one of the full book serves the
    // same purpose.
    const int64_t lastChanged = change.staffs(change.staffs_size() - 1).staff_id();
    const int64_t middleStaff = next.book.staffs(next.book.staffs_size() / 2).staff_id();

    // Each case describes one trigger: the statement kind, the table and the row condition, in
    // which NEW and OLD are SQLite's names for the row after and before the statement. The flag
    // tells whether the increment or the full book is stored while the trigger is there.
    const struct {
        const char *name;
        bool increment;
        const char *kind;
        const char *table;
        QString condition;
    } cases[] = {
        {"staff insert of a full book", false, "INSERT", "staff", QStringLiteral("NEW.staff_id = %1").arg(middleStaff)},
        {"membership insert of an increment", true, "INSERT", "staff_sectors",
         QStringLiteral("NEW.staff_id = %1").arg(lastChanged)},
        {"rule showing sectors after a full book", false, "UPDATE", "sector", QStringLiteral("NEW.visible = 1")},
        {"rule showing sectors after an increment", true, "UPDATE", "sector", QStringLiteral("NEW.visible = 1")},
        {"rule hiding sectors before an increment", true, "UPDATE", "sector",
         QStringLiteral("NEW.visible = 0 AND OLD.visible = 1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from version 1 with all sectors visible. The last case depends on
        // this, as its trigger fires only when a visible sector becomes hidden.
        ASSERT_TRUE(db.clearAll());
        ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(generated)));
        const QStringList before = snapshot(*this);
        // Both ways lead to the same book, so one expectation serves all cases. The version is
        // read at each call, and after an abort it must still be 1, so the retry sends the same
        // request as the failed attempt.
        const auto store = [&] {
            return c.increment ? db.storeIncrementEnterpriseData(incrementInfo(id, db.enterpriseVersion(id), change))
                               : db.storeFullEnterpriseData(fullInfo(next));
        };

        ASSERT_TRUE(abortOn(QLatin1String(c.kind), QLatin1String(c.table), c.condition));
        EXPECT_FALSE(store());
        // The snapshot includes the visible flags, so a rule that had hidden or shown some sectors
        // before the abort would be noticed even if all other rows were back.
        EXPECT_EQ(snapshot(*this), before);
        EXPECT_EQ(db.enterpriseVersion(id), 1);

        // The name has to match the one abortOn() gave the trigger, for example
        // abort_insert_staff. Three cases use abort_update_sector, so each trigger must be gone
        // before the next case starts, and before the retry.
        ASSERT_TRUE(exec(QStringLiteral("DROP TRIGGER abort_%1_%2").arg(QString::fromLatin1(c.kind).toLower(), QLatin1String(c.table))));
        EXPECT_TRUE(store());
        EXPECT_TRUE(storedRows(*this, id) == expectedRows(next));
        EXPECT_EQ(visibleSectors(*this, id).size(), next.book.sectors_size());
    }
}

// Enterprise 5 and enterprise 9 share tree codes; the account is staff member 1 of 5, and
// an other account is staff member 1 of 9.
//   5:  1 "0001"  ─┬─ 2 "00010001" (flagged) ── 3 "000100010001"
//                  ├─ 4 "00010002" ── 5 "000100020001"
//                  ├─ 6 "00010003" (flagged)
//                  └─ 10 "" (flagged)
//       7 and 8 are each other's parent.
//   9: 11 "0001" ── 12 "00010001" ── 13 "000100010001"
proto::EnterpriseStruct ruleBook(const proto::AddressBookRule &rule, const std::vector<int64_t> &accountSectors)
{
    proto::EnterpriseStruct book;
    book.set_enterprise_id(5);
    book.set_version(1);
    *book.mutable_rule() = rule;
    for (const proto::Sector &s :
         {makeSector(1, 5, -1, "0001"), makeSector(2, 5, 1, "00010001", 1), makeSector(3, 5, 2, "000100010001"),
          makeSector(4, 5, 1, "00010002"), makeSector(5, 5, 4, "000100020001"), makeSector(6, 5, 1, "00010003", 1),
          makeSector(10, 5, 1, "", 1), makeSector(7, 5, 8, "0007"), makeSector(8, 5, 7, "0008")})
        *book.add_sectors() = s;
    // Without sectors the account gets no staff row at all, which is how the cases express that it
    // is not staff of the enterprise.
    if (!accountSectors.empty())
        *book.add_staffs() = makeStaff(1, 5, AddressBookTest::kAccount, accountSectors);
    *book.add_staffs() = makeStaff(2, 5, 901, {1, 2, 4});
    return book;
}

// Adds the least that a full store needs around a handmade book: an enterprise message with the
// same id and some name.
GeneratedBook withEnterprise(const proto::EnterpriseStruct &book)
{
    GeneratedBook generated;
    generated.enterprise.set_enterprise_id(book.enterprise_id());
    generated.enterprise.set_name("e");
    generated.book = book;
    return generated;
}

TEST_F(AddressBookDBTest, EachRuleShowsItsSectorsOfItsOwnEnterpriseOnly)
{
    // The neighbour shares tree codes and a staff id with enterprise 5, and its own rule shows
    // nothing. A query that forgets the enterprise id would therefore make some of its sectors
    // visible.
    proto::EnterpriseStruct neighbour;
    neighbour.set_enterprise_id(9);
    neighbour.set_version(1);
    *neighbour.mutable_rule() = ruleOfType(0);
    for (const proto::Sector &s :
         {makeSector(11, 9, -1, "0001"), makeSector(12, 9, 11, "00010001"), makeSector(13, 9, 12, "000100010001")})
        *neighbour.add_sectors() = s;
    *neighbour.add_staffs() = makeStaff(1, 9, 902, {12});

    const QSet<qint64> all = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    // The default rule climbs from each sector of the account to the nearest flagged one, or to
    // the top, and shows what lies below. Sector 3 reaches flagged 2, which gives 2 and 3. Sector
    // 5 climbs through 4 to 1, and "0001" covers 1 to 6, but not 7, 8 or 10. Sector 6 is flagged
    // itself. Sector 10 has an empty code, which would be a prefix of every code, so it shows
    // nothing. From 7 the climb goes to 8 and back, and must end without a result.
    const struct {
        const char *name;
        // A customized rule shows the named sectors and what lies below them. Of 4, 404 and 12
        // only 4 is a sector of enterprise 5, and its code "00010002" also covers 5.
        proto::AddressBookRule rule;
        std::vector<int64_t> accountSectors;
        QSet<qint64> visible;
    } cases[] = {
        {"no one", ruleOfType(0), {3}, {}},
        {"everyone", ruleOfType(1), {}, all},
        {"unknown type", ruleOfType(7), {3}, {}},
        {"customized, with ids of another enterprise and none", customizedRule({4, 404, 12}), {}, {4, 5}},
        {"customized without ids, whatever the type", [] {
             // Type 1 on its own would show everyone. Here the rule is a customized one with an
             // empty list, and that must win and show nothing.
             proto::AddressBookRule rule = customizedRule({});
             rule.set_type(1);
             return rule;
         }(), {3}, {}},
        {"default, below a flagged sector", ruleOfType(2), {3}, {2, 3}},
        {"default, no flagged sector above", ruleOfType(2), {5}, {1, 2, 3, 4, 5, 6}},
        {"default, two sectors", ruleOfType(2), {3, 6}, {2, 3, 6}},
        {"default, not staff of the enterprise", ruleOfType(2), {}, {}},
        {"default, flagged sector without tree code", ruleOfType(2), {10}, {}},
        {"default, parent chain that loops", ruleOfType(2), {7}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.clearAll());
        // The neighbour is stored first, so its flags are already set when the rule of enterprise
        // 5 runs and would show any change made by it.
        ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(withEnterprise(neighbour))));
        ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(withEnterprise(ruleBook(c.rule, c.accountSectors)))));
        EXPECT_EQ(visibleSectors(*this, 5), c.visible);
        EXPECT_EQ(visibleSectors(*this, 9), QSet<qint64>());
    }

    // A rule applied on its own recomputes the flags in the same way.
    ASSERT_TRUE(db.applyEnterpriseRule(5, customizedRule({2})));
    EXPECT_EQ(visibleSectors(*this, 5), (QSet<qint64>{2, 3}));
    EXPECT_EQ(visibleSectors(*this, 9), QSet<qint64>());
}

// In a LIKE pattern "_" stands for one character and "%" for any run of them, so "1_" could also
// match "1a" and "2%" could match "2x". Only codes that really start with "1_", "2%" or "3\" may
// be shown. Sector 7 has no parent and is still shown under 5, because the tree code decides and
// not the parent id.
TEST_F(AddressBookDBTest, WildcardCharactersInTreeCodesMatchOnlyThemselves)
{
    proto::EnterpriseStruct book;
    book.set_enterprise_id(5);
    book.set_version(1);
    *book.mutable_rule() = customizedRule({1, 5, 9});
    for (const proto::Sector &s :
         {makeSector(1, 5, -1, "1_"), makeSector(2, 5, 1, "1_x"), makeSector(3, 5, -1, "1a"), makeSector(4, 5, 3, "1ab"),
          makeSector(5, 5, -1, "2%"), makeSector(6, 5, -1, "2x"), makeSector(7, 5, -1, "2%y"),
          makeSector(9, 5, -1, "3\\"), makeSector(10, 5, -1, "3\\z"), makeSector(11, 5, -1, "3z")})
        *book.add_sectors() = s;
    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(withEnterprise(book))));
    EXPECT_EQ(visibleSectors(*this, 5), (QSet<qint64>{1, 2, 5, 7, 9, 10}));
}

TEST_F(AddressBookDBTest, ClearAllEmptiesEveryTableEvenWhenOneFails)
{
    AddressBookGenerator generator(3);
    const GeneratedBook generated = generator.book(BookShape());
    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(generated)));
    // The condition 1 is true for every row, so no sector can be deleted while the trigger is
    // there.
    ASSERT_TRUE(abortOn(QStringLiteral("DELETE"), QStringLiteral("sector"), QStringLiteral("1")));
    // The call reports success although one table could not be emptied. The failure neither stops
    // the other four deletes nor rolls them back, and the sectors all stay.
    EXPECT_TRUE(db.clearAll());
    for (const char *table : {"enterprise", "org_version", "staff", "staff_sectors"})
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt(), 0) << table;
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM sector")).toInt(), generated.book.sectors_size());
}

TEST_F(AddressBookDBTest, SyncAndDeleteKeepOnlyTheNamedEnterprises)
{
    AddressBookGenerator generator(5);
    std::vector<GeneratedBook> books;
    for (int i = 0; i < 3; ++i) {
        books.push_back(generator.book(BookShape()));
        ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(books.back())));
    }
    const auto idOf = [&](int i) { return qint64(books[size_t(i)].enterprise.enterprise_id()); };
    // Collects the ids from all five tables, so an enterprise counts as gone only when no table
    // has a row of it left.
    const auto storedEnterprises = [&] {
        QSet<qint64> ids;
        for (const char *table : {"enterprise", "org_version", "sector", "staff", "staff_sectors"}) {
            for (const QString &row : rows(QStringLiteral("SELECT DISTINCT enterprise_id FROM %1").arg(QLatin1String(table))))
                ids.insert(row.toLongLong());
        }
        return ids;
    };

    ASSERT_TRUE(db.syncEnterprises({idOf(0), idOf(2)}));
    EXPECT_EQ(storedEnterprises(), (QSet<qint64>{idOf(0), idOf(2)}));
    EXPECT_TRUE(storedRows(*this, idOf(2)) == expectedRows(books[2]));

    // More ids than one statement binds.
    QList<qint64> many = {idOf(0)};
    for (qint64 i = 0; i < 1200; ++i)
        many.append(900000 + i);
    ASSERT_TRUE(db.syncEnterprises(many));
    EXPECT_EQ(storedEnterprises(), QSet<qint64>{idOf(0)});
    EXPECT_TRUE(storedRows(*this, idOf(0)) == expectedRows(books[0]));

    ASSERT_TRUE(db.deleteEnterprise(idOf(0)));
    EXPECT_EQ(storedEnterprises(), QSet<qint64>());
    // Stores a book again, so that the empty list below has something to remove: naming no
    // enterprise means keeping none.
    ASSERT_TRUE(db.storeFullEnterpriseData(fullInfo(books[1])));
    ASSERT_TRUE(db.syncEnterprises({}));
    EXPECT_EQ(storedEnterprises(), QSet<qint64>());
}

TEST(AddressBookGeneratorTest, BooksAreDeterministicTreesWithDistinctIds)
{
    BookShape shape;
    shape.sectors = 300;
    shape.topSectors = 4;
    shape.maxDepth = 3;
    shape.staff = 200;
    shape.accounts = {41, 42};
    // Each call starts a new generator and takes two books from it in a row. The first books show
    // whether the seed alone decides the content, and the pair shows whether ids repeat within one
    // generator.
    const auto make = [&](uint64_t seed) {
        AddressBookGenerator generator(seed);
        return std::make_pair(generator.book(shape), generator.book(shape));
    };
    const auto [first, second] = make(1);
    EXPECT_EQ(make(1).first.book.SerializeAsString(), first.book.SerializeAsString());
    EXPECT_NE(make(2).first.book.SerializeAsString(), first.book.SerializeAsString());

    // The sets are declared outside the loop, so an id used in both books makes insert() report a
    // duplicate just as one used twice in the same book does.
    std::set<int64_t> sectorIds;
    std::set<int64_t> staffIds;
    for (const GeneratedBook *generated : {&first, &second}) {
        const proto::EnterpriseStruct &book = generated->book;
        ASSERT_EQ(book.sectors_size(), 300);
        ASSERT_EQ(book.staffs_size(), 200);
        // The accounts of the shape go to the first staff members in the given order.
        EXPECT_EQ(book.staffs(0).account_id(), 41);
        EXPECT_EQ(book.staffs(1).account_id(), 42);
        // Filled completely before any chain is followed, so a parent may come after its child in
        // the book. at() throws if a parent is missing, which fails the test.
        std::map<int64_t, const proto::Sector *> byId;
        for (const proto::Sector &s : book.sectors()) {
            EXPECT_TRUE(sectorIds.insert(s.sector_id()).second);
            byId[s.sector_id()] = &s;
        }
        int topSectors = 0;
        for (const proto::Sector &s : book.sectors()) {
            EXPECT_EQ(s.enterprise_id(), book.enterprise_id());
            int depth = 0;
            // Climbs to the root, whose parent id is -1, and counts the steps. At each step the
            // child's code must start with the parent's and be longer, for example "00010001"
            // below "0001". The prefix searches of the store depend on this.
            for (const proto::Sector *p = &s; p->parent_sector_id() != -1; p = byId.at(p->parent_sector_id())) {
                const proto::Sector &parent = *byId.at(p->parent_sector_id());
                EXPECT_EQ(p->tree_code().rfind(parent.tree_code(), 0), 0u);
                EXPECT_GT(p->tree_code().size(), parent.tree_code().size());
                ++depth;
            }
            EXPECT_LE(depth, 3);
            // Adds 1 for a sector directly below a root, which is what topSectors in the shape
            // counts. The root itself has depth 0.
            topSectors += depth == 1;
        }
        EXPECT_EQ(topSectors, 4);
        for (const proto::Staff &s : book.staffs()) {
            EXPECT_TRUE(staffIds.insert(s.staff_id()).second);
            // Each staff member is in at least one sector, and the loop below checks that each
            // membership points to a sector of the same book.
            EXPECT_GE(s.sectors_size(), 1);
            for (const proto::SectorStaff &m : s.sectors())
                EXPECT_TRUE(byId.count(m.sector_id()));
        }
    }
}

} // namespace
} // namespace velmora::test
