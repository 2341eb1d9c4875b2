// The five address-book tables on a real encrypted file: their columns, the upgrades of a
// hand-made old database, and each table's writers and readers where they can go wrong:
// kept or replaced rows, JSON columns, enterprise scoping, subtrees and counts.

#include "AddressBookProtoBuilders.h"
#include "AddressBookTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <optional>

namespace velmora::test {
namespace {

using AddressBookTablesTest = AddressBookTest;

QStringList columnsOf(AddressBookTest &t, const char *table)
{
    QStringList names;
    for (const QString &row : t.rows(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table))))
        names.append(row.section(QLatin1Char('|'), 1, 1));
    return names;
}

// Pins the layout a new database starts with. The order of the columns counts as much as their
// names, since rows are also written by position and read with SELECT *.
TEST_F(AddressBookTablesTest, FreshDatabaseHasTheTablesColumnsAndVersions)
{
    struct Table {
        const char *name;
        int version;
        const char *columns;
    };
    // Versions are kept per table, not per database: org_version is two steps past 0x10000, sector
    // and staff one step, and the other two are still at their first version.
    const Table tables[] = {
        {"enterprise", 0x10000,
         "enterprise_id,name,full_name,group_enterprise_id,enterprise_type,visible_fields,logo_path,version,is_admin"},
        {"org_version", 0x10002,
         "enterprise_id,organization_version,staff_version,staff_groupId,book_group_id,force_update,update_status"},
        {"sector", 0x10001,
         "sector_id,enterprise_id,parent_sector_id,name,short_name,show_order,name_first_letter,tree_code,version,"
         "sector_flag,visible"},
        {"staff", 0x10001,
         "id,staff_id,account_id,account_uuid,enterprise_id,group_enterprise_id,real_name,sex,office_address,job_number,"
         "full_name,short_name,name_first,value,mobile_hide,tag,active_status"},
        {"staff_sectors", 0x10000, "id,enterprise_id,staff_id,sector_id,show_order,title,manager"},
    };
    for (const Table &table : tables) {
        SCOPED_TRACE(table.name);
        // Comparing one joined string makes a missing, extra or moved column fail alike, and the
        // failure prints both full lists.
        EXPECT_EQ(columnsOf(*this, table.name).join(QLatin1Char(',')), QLatin1String(table.columns));
        EXPECT_EQ(db.versionTable().version(QLatin1String(table.name)), table.version);
    }
    // SQLite keeps a NULL sql for the indexes it makes itself for key and unique constraints, so
    // the filter leaves just those created by a CREATE INDEX statement.
    EXPECT_EQ(sortedRows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")),
              (QStringList{QStringLiteral("account_id_index"), QStringLiteral("staff_id_index"),
                           QStringLiteral("staff_sectors_sector_id"), QStringLiteral("staff_sectors_staff_id")}));
}

// Replaces org_version, sector and staff by tables of their old versions, with one row each.
void makeOldTables(AddressBookTest &t, int orgVersion)
{
    // Dropping a table in SQLite also drops its indexes and triggers. That is why a second call
    // can create count_org_updates again. The helper returns void because the ASSERT macros need
    // it.
    for (const char *table : {"org_version", "sector", "staff"})
        ASSERT_TRUE(t.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table))));
    // This old table already has the seven columns of the current one, so its upgrade shows in the
    // row's values and not in the layout.
    ASSERT_TRUE(t.exec(QStringLiteral(
        "CREATE TABLE org_version (enterprise_id INTEGER PRIMARY KEY NOT NULL, organization_version INTEGER, "
        "staff_version INTEGER, staff_groupId INTEGER, book_group_id INTEGER, force_update INTEGER DEFAULT '0', "
        "update_status INTEGER DEFAULT '0')")));
    // Both version columns stay NULL, as in a row that only ever got a book group. The 3 in
    // force_update is a marker that the upgrade must carry over.
    ASSERT_TRUE(t.exec(QStringLiteral("INSERT INTO org_version (enterprise_id, book_group_id, force_update) VALUES (5, 42, 3)")));
    // The old sector table ends at version; sector_flag and visible are the two columns that the
    // upgrade has to append.
    ASSERT_TRUE(t.exec(QStringLiteral(
        "CREATE TABLE sector (sector_id INTEGER PRIMARY KEY, enterprise_id INTEGER, parent_sector_id INTEGER, name TEXT, "
        "short_name TEXT, show_order INTEGER, name_first_letter TEXT, tree_code TEXT, version INTEGER)")));
    ASSERT_TRUE(t.exec(QStringLiteral("INSERT INTO sector VALUES (1, 5, -1, 'root', 'root', 1, '', '0001', 0)")));
    // Same columns and order as the current staff table, but without active_status at the end.
    ASSERT_TRUE(t.exec(QStringLiteral(
        "CREATE TABLE staff (id INTEGER PRIMARY KEY, staff_id INTEGER, account_id INTEGER, account_uuid TEXT, "
        "enterprise_id INTEGER, group_enterprise_id INTEGER, real_name TEXT, sex TEXT, office_address TEXT, "
        "job_number TEXT, full_name TEXT, short_name TEXT, name_first TEXT, value TEXT, mobile_hide BOOL, tag INTEGER)")));
    // The id is left out, so SQLite assigns it as the table's integer primary key.
    ASSERT_TRUE(t.exec(QStringLiteral("INSERT INTO staff (staff_id, account_id, enterprise_id) VALUES (1, 900, 5)")));
    // The version table still holds the numbers of the tables just dropped. Without setting them
    // back, the hand-made tables would pass for current ones.
    ASSERT_TRUE(t.db.versionTable().setVersion(QStringLiteral("org_version"), orgVersion));
    ASSERT_TRUE(t.db.versionTable().setVersion(QStringLiteral("sector"), 0x10000));
    ASSERT_TRUE(t.db.versionTable().setVersion(QStringLiteral("staff"), 0x10000));
    // Counts the statements that rewrite org_version rows.
    ASSERT_TRUE(t.exec(QStringLiteral("CREATE TABLE org_updates (n INTEGER)")));
    // SQLite triggers fire once per changed row. With a single row in org_version, one count
    // therefore stands for one UPDATE statement; a second row would double the numbers the caller
    // expects.
    ASSERT_TRUE(t.exec(QStringLiteral(
        "CREATE TRIGGER count_org_updates AFTER UPDATE ON org_version BEGIN INSERT INTO org_updates VALUES (1); END")));
}

TEST_F(AddressBookTablesTest, OldTablesAreUpgradedAndStillTakeRows)
{
    // The org_version steps run one after the other: from 0x10000 to 0x10002 there are two, from
    // 0x10001 just one. Each step rewrites the only row once, so orgSteps is also the number of
    // trigger firings.
    const struct {
        const char *name;
        int orgVersion;
        int orgSteps;
    } cases[] = {{"org_version 1.0", 0x10000, 2}, {"org_version 1.1", 0x10001, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeOldTables(*this, c.orgVersion);
        // The tables exist already, so this call has to bring them up to date and keep their rows.
        ASSERT_TRUE(db.createTables(kAccount));

        EXPECT_EQ(db.versionTable().version(QStringLiteral("org_version")), 0x10002);
        EXPECT_EQ(db.versionTable().version(QStringLiteral("sector")), 0x10001);
        EXPECT_EQ(db.versionTable().version(QStringLiteral("staff")), 0x10001);
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM org_updates")).toInt(), c.orgSteps);
        // The old row had NULL in both version columns, yet its version reads as -1 after the
        // upgrade, while force_update keeps its 3.
        EXPECT_EQ(db.enterpriseVersion(5), -1);
        EXPECT_EQ(scalar(QStringLiteral("SELECT force_update FROM org_version")).toInt(), 3);

        // The old sector row gets no flag and stays hidden; new rows go in by position.
        EXPECT_EQ(rows(QStringLiteral("SELECT sector_flag, visible FROM sector")), QStringList{QStringLiteral("NULL|0")});
        // Sector 2 goes below the old root with flag 1, and staff member 2 has an account that the
        // old staff table does not know.
        proto::EnterpriseStruct book;
        book.set_enterprise_id(5);
        *book.add_sectors() = makeSector(2, 5, 1, "00010001", 1);
        *book.add_staffs() = makeStaff(2, 5, 901);
        ASSERT_TRUE(db.sectorTable().storeSectors(book));
        ASSERT_TRUE(db.staffTable().storeStaff(book));
        // The flag is 1 and visible is 0, so the two values differ. Had the upgrade appended the
        // columns in the other order, a row written by position would read 00010001|0|1 here.
        EXPECT_EQ(rows(QStringLiteral("SELECT tree_code, sector_flag, visible FROM sector WHERE sector_id = 2")),
                  QStringList{QStringLiteral("00010001|1|0")});

        // Rows stored before active_status existed read as inactive.
        EXPECT_EQ(rows(QStringLiteral("SELECT active_status FROM staff WHERE account_id = 900")),
                  QStringList{QStringLiteral("NULL")});
        // A row with NULL in active_status counts as inactive. This differs from an account
        // without any row, which counts as active.
        EXPECT_FALSE(db.staffTable().isAccountActive(900));
        EXPECT_TRUE(db.staffTable().isAccountActive(901));
        // The counter table belongs to no upgraded table and survives the drops in makeOldTables.
        // The next pass creates it again from zero, which would fail if it were still there.
        ASSERT_TRUE(exec(QStringLiteral("DROP TABLE org_updates")));
    }
}

// upgrade() takes the version a table has and returns the version it reached, so a failure shows
// as a lower number than the current one.
TEST_F(AddressBookTablesTest, SectorUpgradeStopsAtTheFirstFailedStep)
{
    ASSERT_TRUE(exec(QStringLiteral("DROP TABLE sector")));
    // A column sector_flag already there makes the first step fail.
    ASSERT_TRUE(exec(QStringLiteral("CREATE TABLE sector (sector_id INTEGER PRIMARY KEY, sector_flag INTEGER)")));
    // The failed step leaves the version at 0x10000, and the missing visible column below shows
    // that no later step ran after it.
    EXPECT_EQ(db.sectorTable().upgrade(0x10000), 0x10000);
    EXPECT_EQ(columnsOf(*this, "sector"), (QStringList{QStringLiteral("sector_id"), QStringLiteral("sector_flag")}));
    // The version passed in decides, not the columns found: the table still has no visible column,
    // but 0x10001 comes back as it went in.
    EXPECT_EQ(db.sectorTable().upgrade(0x10001), 0x10001);
}

// Derives the other values from id and name, so a stored row shows which message wrote it: id 5
// with name 甲 gives group 50 and logo /logo/甲. The full name is left unset.
proto::Enterprise enterprise(int64_t id, const std::string &name)
{
    proto::Enterprise e;
    e.set_enterprise_id(id);
    e.set_name(name);
    e.set_group_enterprise_id(id * 10);
    e.set_enterprise_type(2);
    e.set_is_admin(true);
    e.set_logo_path("/logo/" + name);
    e.set_version(3);
    return e;
}

// Three writers share one enterprise row. The insert keeps an existing row, the update changes the
// enterprise's own columns, and the field config changes visible_fields alone.
TEST_F(AddressBookTablesTest, EnterpriseRowsAreKeptOnInsertAndUpdatedInTheirOwnColumns)
{
    EnterpriseTable &table = db.enterpriseTable();
    // The visible fields come from the book and not from the Enterprise message, so
    // storeEnterprise needs both.
    proto::EnterpriseStruct book;
    book.add_visible_fields("sex");
    book.add_visible_fields("email");
    ASSERT_TRUE(table.storeEnterprise(enterprise(5, "甲"), book));
    // Reads in column order: id, name, full name, group, type, visible fields as a JSON array,
    // logo, version, admin flag. The full name is NULL because the message did not set it.
    const QString stored = QStringLiteral("5|甲|NULL|50|2|[\"sex\",\"email\"]|/logo/甲|3|1");
    const QString select = QStringLiteral("SELECT * FROM enterprise WHERE enterprise_id = 5");
    EXPECT_EQ(rows(select), QStringList{stored});
    // The JSON is bound as bytes. SQLite does not treat a blob and a text of the same content as
    // equal, so a query comparing this column with a string literal would not match.
    EXPECT_EQ(scalar(QStringLiteral("SELECT typeof(visible_fields) FROM enterprise")).toString(), QStringLiteral("blob"));

    // A second insert of the same id changes nothing and succeeds.
    EXPECT_TRUE(table.storeEnterprise(enterprise(5, "乙"), proto::EnterpriseStruct()));
    EXPECT_EQ(rows(select), QStringList{stored});

    // Name, logo, version and admin flag change together. The visible fields must survive, since
    // this message has no list to put in their place.
    proto::Enterprise changed = enterprise(5, "丙");
    changed.set_is_admin(false);
    changed.set_version(4);
    EXPECT_TRUE(table.updateEnterprise(changed));
    EXPECT_EQ(rows(select), QStringList{QStringLiteral("5|丙|NULL|50|2|[\"sex\",\"email\"]|/logo/丙|4|0")});
    // Updating an unknown id succeeds without adding a row; the count below stays at 1.
    EXPECT_TRUE(table.updateEnterprise(enterprise(6, "丁")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM enterprise")).toInt(), 1);

    // A config without fields is a real value: it overwrites the stored list with an empty array
    // and does not leave the old one standing.
    proto::StaffFieldConfig config;
    config.set_enterprise_id(5);
    EXPECT_TRUE(table.storeFieldConfig(config));
    EXPECT_EQ(scalar(QStringLiteral("SELECT visible_fields FROM enterprise")).toString(), QStringLiteral("[]"));

    // Inserted as 9 and then 2, after 5, so the ascending ids expected below cannot come from the
    // order of insertion.
    ASSERT_TRUE(table.storeEnterprise(enterprise(9, "戊"), book));
    ASSERT_TRUE(table.storeEnterprise(enterprise(2, "己"), book));
    const QVector<QPair<qint64, QString>> expected = {
        {2, QStringLiteral("己")}, {5, QStringLiteral("丙")}, {9, QStringLiteral("戊")}};
    EXPECT_EQ(table.enterpriseList(), expected);
    EXPECT_EQ(table.enterpriseName(9), QStringLiteral("戊"));
    EXPECT_EQ(table.logoPath(9), QStringLiteral("/logo/戊"));
    // For an unknown id the readers give an empty string. Qt compares a null and an empty QString
    // as equal, so this does not tell the two apart.
    EXPECT_EQ(table.enterpriseName(404), QString());
    EXPECT_EQ(table.logoPath(404), QString());
}

// Despite its name, visible_fields lists the fields to withhold. The reader takes the listed names
// away from a fixed set of seven and returns the rest.
TEST_F(AddressBookTablesTest, ShownStaffFieldsAreTheOnesNotWithheld)
{
    // The results keep this order whatever the order in the column, so the cases compare whole
    // lists.
    const QStringList all = {QStringLiteral("sex"),   QStringLiteral("mobile_number"), QStringLiteral("title"),
                             QStringLiteral("job_number"), QStringLiteral("phone"), QStringLiteral("email"),
                             QStringLiteral("office_address")};
    const struct {
        const char *name;
        const char *value; // SQL literal
        QStringList shown;
    } cases[] = {
        {"NULL", "NULL", all},
        {"two withheld", "'[\"sex\",\"email\"]'",
         {QStringLiteral("mobile_number"), QStringLiteral("title"), QStringLiteral("job_number"), QStringLiteral("phone"),
          QStringLiteral("office_address")}},
        {"unknown names", "'[\"nickname\",\"title\"]'",
         {QStringLiteral("sex"), QStringLiteral("mobile_number"), QStringLiteral("job_number"), QStringLiteral("phone"),
          QStringLiteral("email"), QStringLiteral("office_address")}},
        {"empty array", "'[]'", all},
        {"malformed", "'[\"sex\"'", all},
        {"not an array", "'{\"sex\":1}'", all},
    };
    // No enterprise row gives an empty list, while a row with NULL gives all seven fields. Callers
    // can tell an unknown enterprise from one that withholds nothing.
    EXPECT_EQ(db.enterpriseTable().shownStaffFields(5), QStringList());
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO enterprise (enterprise_id, name) VALUES (5, 'e')")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The literal goes into the statement with its own quotes, so that NULL can be a real
        // NULL. Values that do not parse as a JSON array withhold nothing, and an unknown name
        // such as nickname is ignored: only title is taken away, which leaves six.
        ASSERT_TRUE(exec(QStringLiteral("UPDATE enterprise SET visible_fields = %1").arg(QLatin1String(c.value))));
        EXPECT_EQ(db.enterpriseTable().shownStaffFields(5), c.shown);
    }
}

// Storing a book group must add the row when it is missing and otherwise change that one column.
TEST_F(AddressBookTablesTest, BookVersionIsSetInPlaceWithoutUpsert)
{
    OrgVersionTable &table = db.orgVersionTable();
    EXPECT_EQ(table.bookGroupId(5), -1);
    ASSERT_TRUE(table.storeBookGroupId(5, 11));
    // The 9 is a marker in a column the writer must not touch. Replacing the whole row would lose
    // it, as the row would get a fresh force_update.
    ASSERT_TRUE(exec(QStringLiteral("UPDATE org_version SET force_update = 9")));
    ASSERT_TRUE(table.storeBookGroupId(5, 12));
    EXPECT_EQ(rows(QStringLiteral("SELECT enterprise_id, book_group_id, force_update FROM org_version")),
              QStringList{QStringLiteral("5|12|9")});
    EXPECT_EQ(table.bookGroupId(5), 12);
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO org_version (enterprise_id) VALUES (6)")));
    // A row whose book group is NULL reads as 0, while a missing row reads as -1.
    EXPECT_EQ(table.bookGroupId(6), 0);
}

// Sector ids are unique over all enterprises, so a message from one enterprise may name a sector
// of another. Each writer has to check the owner before it changes or deletes a row.
TEST_F(AddressBookTablesTest, SectorRowsAreStoredOnceAndChangedOnlyInTheirEnterprise)
{
    SectorTable &table = db.sectorTable();
    proto::EnterpriseStruct book;
    *book.add_sectors() = makeSector(1, 5, -1, "0001");
    *book.add_sectors() = makeSector(2, 5, 1, "00010001", 1);
    ASSERT_TRUE(table.storeSectors(book));
    // Sectors are stored hidden. Showing them here makes it visible later that a change hides its
    // sector again.
    ASSERT_TRUE(table.setAllVisible(true, 5));
    const QString select = QStringLiteral("SELECT * FROM sector ORDER BY sector_id");
    const QStringList stored = {QStringLiteral("1|5|-1|sector 1|sector 1|1||0001|0|0|1"),
                                QStringLiteral("2|5|1|sector 2|sector 2|2||00010001|0|1|1")};
    EXPECT_EQ(rows(select), stored);

    // The same id from another enterprise, stored or changed, leaves the row alone.
    proto::EnterpriseStruct other;
    *other.add_sectors() = makeSector(2, 6, -1, "0009");
    EXPECT_TRUE(table.storeSectors(other));
    // Tries both ways to harm enterprise 5's rows: sector 2 as a changed sector and sector 1 as a
    // deleted one.
    proto::EnterpriseChange foreign;
    foreign.set_enterprise_id(6);
    *foreign.add_sectors() = makeSector(2, 6, -1, "0009");
    foreign.add_deleted_sector_ids(1);
    // Changed and deleted sectors of one message are handled by two separate calls. Both report
    // success when nothing belongs to the message's enterprise.
    EXPECT_TRUE(table.applyChange(foreign));
    EXPECT_TRUE(table.deleteSectors(foreign));
    EXPECT_EQ(rows(select), stored);

    // A change in its own enterprise replaces the row, hidden again.
    proto::EnterpriseChange own;
    own.set_enterprise_id(5);
    // Just the name is set anew, yet the stored short name becomes "renamed" as well.
    proto::Sector renamed = makeSector(2, 5, 1, "00010001", 1);
    renamed.set_name("renamed");
    *own.add_sectors() = renamed;
    EXPECT_TRUE(table.applyChange(own));
    EXPECT_EQ(rows(QStringLiteral("SELECT name, short_name, visible FROM sector WHERE sector_id = 2")),
              QStringList{QStringLiteral("renamed|renamed|0")});
    // Leaves a message that holds only the deletion of sector 2.
    own.clear_sectors();
    own.add_deleted_sector_ids(2);
    EXPECT_TRUE(table.deleteSectors(own));
    EXPECT_EQ(rows(QStringLiteral("SELECT sector_id FROM sector")), QStringList{QStringLiteral("1")});

    // The root is the sector whose parent is -1. An enterprise without sectors gives 0, so 0 means
    // no root.
    EXPECT_EQ(table.rootSectorId(5), 1);
    EXPECT_EQ(table.rootSectorId(6), 0);
    EXPECT_EQ(table.sectorName(5, 1), QStringLiteral("sector 1"));
    // Sector 1 exists, but a name is only given out together with the enterprise that owns it.
    EXPECT_EQ(table.sectorName(6, 1), QString());
}

// One tree with the awkward shapes a walk towards the root can meet: a flag on the way, a missing
// parent, a cycle and another enterprise's sector.
TEST_F(AddressBookTablesTest, SectorReadersFollowTheTree)
{
    proto::EnterpriseStruct book;
    *book.add_sectors() = makeSector(1, 5, -1, "A");
    *book.add_sectors() = makeSector(2, 5, 1, "A1", 1);
    *book.add_sectors() = makeSector(3, 5, 2, "A1B");
    *book.add_sectors() = makeSector(4, 5, 1, "A2");
    *book.add_sectors() = makeSector(5, 5, 99, "A9");   // parent missing
    *book.add_sectors() = makeSector(6, 5, 7, "C6");    // 6 and 7: a cycle
    *book.add_sectors() = makeSector(7, 5, 6, "C7");
    *book.add_sectors() = makeSector(8, 6, -1, "A");    // another enterprise
    ASSERT_TRUE(db.sectorTable().storeSectors(book));

    // The search starts at the sector itself and climbs. From 3, unflagged, it goes to 2, flagged,
    // and answers 2 with code A1. From 4 it reaches the top at 1 without a flag and answers -1
    // with the root's code A, not the root's id. A chain that breaks at 99 or circles between 6
    // and 7 gives no answer, and the circle must not loop forever.
    const struct {
        const char *name;
        qint64 sector;
        std::optional<std::pair<qint64, const char *>> anchor;
    } cases[] = {
        {"below a flagged sector", 3, std::make_pair(qint64(2), "A1")},
        {"flagged itself", 2, std::make_pair(qint64(2), "A1")},
        {"no flag up to the top", 4, std::make_pair(qint64(-1), "A")},
        {"missing parent", 5, std::nullopt},
        {"parent cycle", 6, std::nullopt},
        {"another enterprise's sector", 8, std::nullopt},
        {"no such sector", 404, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SectorTreeCode> anchor = db.sectorTable().flaggedAncestor(5, c.sector);
        // Has to be fatal: past this point a found anchor means that the case has an expected one
        // to read.
        ASSERT_EQ(anchor.has_value(), c.anchor.has_value());
        if (anchor) {
            EXPECT_EQ(anchor->sectorId, c.anchor->first);
            EXPECT_EQ(anchor->treeCode, QLatin1String(c.anchor->second));
        }
    }

    // Children count whether or not they are visible.
    EXPECT_TRUE(db.sectorTable().hasChildSectors(5, 2));
    EXPECT_FALSE(db.sectorTable().hasChildSectors(5, 3));
    // Sector 1 does have children, but in enterprise 5.
    EXPECT_FALSE(db.sectorTable().hasChildSectors(6, 1));
}

// The tree code of a sector begins with its parent's code, four digits more per level, so a
// subtree is a set of codes with a common beginning.
TEST_F(AddressBookTablesTest, VisibleSectorsUnderASectorAreItsVisibleSubtree)
{
    proto::EnterpriseStruct book;
    *book.add_sectors() = makeSector(10, 5, -1, "0002");
    *book.add_sectors() = makeSector(11, 5, 10, "00020001");
    *book.add_sectors() = makeSector(12, 5, 11, "000200010001");
    *book.add_sectors() = makeSector(100, 5, -1, "0100");  // codes that hold the digits 10
    *book.add_sectors() = makeSector(210, 5, -1, "0210");
    *book.add_sectors() = makeSector(13, 6, -1, "00020002"); // same prefix, other enterprise
    ASSERT_TRUE(db.sectorTable().storeSectors(book));
    // Hides sector 12 alone, the deepest one, so that visibility and position in the tree are
    // tested apart.
    ASSERT_TRUE(exec(QStringLiteral("UPDATE sector SET visible = 1 WHERE sector_id <> 12")));

    // The reader promises no order, hence the sort. The sector itself belongs to the result; 12 is
    // hidden, 13 is in another enterprise, and 100 and 210 would only come in if the id 10 were
    // looked for inside the codes.
    QVector<qint64> under = db.sectorTable().visibleSectorsUnder(5, 10);
    std::sort(under.begin(), under.end());
    EXPECT_EQ(under, (QVector<qint64>{10, 11}));
    EXPECT_EQ(db.sectorTable().visibleSectorsUnder(5, 12), QVector<qint64>());
    // Enterprise 6 has sector 13 with a code beginning like that of sector 10, but sector 10 is
    // not its own, so nothing is found.
    EXPECT_EQ(db.sectorTable().visibleSectorsUnder(6, 10), QVector<qint64>());
}

// Reads the contact JSON by staff id alone, so the tests that use it give each member a different
// staff id, even across enterprises.
QString contactOf(AddressBookTest &t, qint64 staffId)
{
    return t.scalar(QStringLiteral("SELECT value FROM staff WHERE staff_id = %1").arg(staffId)).toString();
}

// Mobile number, phone and email have no columns of their own; they share the value column as one
// JSON object. Unset fields are left out, and a member with none of them gets {} and not NULL.
TEST_F(AddressBookTablesTest, StaffRowsCarryTheSetContactFieldsAsSortedJson)
{
    proto::EnterpriseStruct book;
    proto::Staff full = makeStaff(1, 5, 900);
    full.set_group_enterprise_id(50);
    full.set_sex("男");
    full.set_office_address("1号楼");
    full.set_job_number("J1");
    full.set_full_name("zhangwei");
    full.set_short_name("zw");
    full.set_name_first("Z");
    full.set_mobile_number("13800000001");
    full.set_phone("010-1");
    full.set_email("zw@example.com");
    full.set_mobile_hide(true);
    full.set_tag(2);
    *book.add_staffs() = full;
    proto::Staff mobileOnly = makeStaff(2, 5, 901);
    mobileOnly.set_mobile_number("13800000002");
    *book.add_staffs() = mobileOnly;
    *book.add_staffs() = makeStaff(3, 5, 902);
    // Holds a quote, a backslash, a newline, a control character and non-ASCII UTF-8, each of
    // which would spoil JSON put together without escaping or with the wrong encoding.
    proto::Staff escaped = makeStaff(4, 5, 903);
    escaped.set_phone("a\"b\\c\n\x01");
    escaped.set_email("\xe5\x90\x8d@\xe4\xbe\x8b.cn");
    *book.add_staffs() = escaped;
    ASSERT_TRUE(db.staffTable().storeStaff(book));

    EXPECT_EQ(rows(QStringLiteral("SELECT staff_id, account_id, account_uuid, enterprise_id, group_enterprise_id, "
                                  "real_name, sex, office_address, job_number, full_name, short_name, name_first, "
                                  "mobile_hide, tag, active_status, typeof(value) FROM staff WHERE staff_id = 1")),
              QStringList{QStringLiteral("1|900|NULL|5|50|staff 1|男|1号楼|J1|zhangwei|zw|Z|1|2|1|blob")});
    EXPECT_EQ(contactOf(*this, 1),
              QStringLiteral("{\"email\":\"zw@example.com\",\"mobile_number\":\"13800000001\",\"phone\":\"010-1\"}"));
    EXPECT_EQ(contactOf(*this, 2), QStringLiteral("{\"mobile_number\":\"13800000002\"}"));
    EXPECT_EQ(contactOf(*this, 3), QStringLiteral("{}"));
    // Escapes and non-ASCII text as QJsonDocument writes them.
    const QJsonObject written{{QStringLiteral("phone"), QString::fromStdString(escaped.phone())},
                              {QStringLiteral("email"), QString::fromStdString(escaped.email())}};
    // Compares with Qt's own output, not with a fixed text. QJsonObject orders its keys, so email
    // comes before phone although phone is listed first.
    EXPECT_EQ(contactOf(*this, 4), QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact)));
}

// A change first removes its staff from the enterprise of the change, then inserts them under the
// enterprise each staff entry names. Member 1 so moves from 5 to 6, and the other member 1, in
// enterprise 7, stays.
TEST_F(AddressBookTablesTest, ChangedStaffLeaveTheChangesEnterpriseAndJoinTheirOwn)
{
    proto::EnterpriseStruct book;
    *book.add_staffs() = makeStaff(1, 5, 900);
    *book.add_staffs() = makeStaff(2, 5, 901);
    *book.add_staffs() = makeStaff(1, 7, 902);
    ASSERT_TRUE(db.staffTable().storeStaff(book));

    proto::EnterpriseChange change;
    change.set_enterprise_id(5);
    *change.add_staffs() = makeStaff(1, 6, 900);
    change.add_deleted_staff_ids(2);
    ASSERT_TRUE(db.staffTable().applyChange(change));
    ASSERT_TRUE(db.staffTable().deleteStaff(change));
    EXPECT_EQ(sortedRows(QStringLiteral("SELECT enterprise_id, staff_id, account_id FROM staff")),
              (QStringList{QStringLiteral("6|1|900"), QStringLiteral("7|1|902")}));

    // A change without staff succeeds and removes nothing, even though enterprise 6 has a row by
    // now.
    proto::EnterpriseChange nothing;
    nothing.set_enterprise_id(6);
    EXPECT_TRUE(db.staffTable().applyChange(nothing));
    EXPECT_TRUE(db.staffTable().deleteStaff(nothing));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM staff")).toInt(), 2);
}

TEST_F(AddressBookTablesTest, StaffReadersAnswerPerAccount)
{
    proto::EnterpriseStruct book;
    proto::Staff inactive = makeStaff(1, 5, 900);
    inactive.set_active_status(0);
    *book.add_staffs() = inactive;
    *book.add_staffs() = makeStaff(4, 6, 900);
    *book.add_staffs() = makeStaff(2, 5, 901);
    ASSERT_TRUE(db.staffTable().storeStaff(book));

    StaffTable &table = db.staffTable();
    // An account without staff rows counts as active, so this reader alone cannot tell whether an
    // account is in the book; containsAccount can.
    EXPECT_TRUE(table.isAccountActive(404));
    EXPECT_FALSE(table.isAccountActive(900)); // the first row returned decides
    EXPECT_TRUE(table.isAccountActive(901));
    EXPECT_TRUE(table.containsAccount(900));
    EXPECT_FALSE(table.containsAccount(404));
    EXPECT_TRUE(db.isStaffAccount(901));

    const QVector<EnterpriseStaffId> ids = table.enterpriseStaffOfAccount(900);
    // Checks the size before filling the set, because a set would swallow a pair returned twice.
    // The set itself makes the order of the rows irrelevant.
    ASSERT_EQ(ids.size(), 2);
    QSet<QPair<qint64, qint64>> pairs;
    for (const EnterpriseStaffId &id : ids)
        pairs.insert({id.enterpriseId, id.staffId});
    EXPECT_EQ(pairs, (QSet<QPair<qint64, qint64>>{{5, 1}, {6, 4}}));
    EXPECT_EQ(table.staffIdsInEnterprise(900, 6), QList<qint64>{4});
    EXPECT_EQ(table.staffIdsInEnterprise(900, 7), QList<qint64>());
}

// A new number is merged into the contact JSON of each row with that account id, in all its
// enterprises, and the other keys stay.
TEST_F(AddressBookTablesTest, NewMobileNumberReachesEveryRowOfTheAccountOnly)
{
    proto::EnterpriseStruct book;
    proto::Staff first = makeStaff(1, 5, 900);
    first.set_mobile_number("13800000001");
    first.set_phone("010-5");
    proto::Staff second = makeStaff(2, 6, 900);
    second.set_email("b@example.com");
    proto::Staff other = makeStaff(3, 5, 901);
    other.set_mobile_number("13900000003");
    *book.add_staffs() = first;
    *book.add_staffs() = second;
    *book.add_staffs() = other;
    ASSERT_TRUE(db.staffTable().storeStaff(book));

    proto::PBAccount account;
    account.set_id(900);
    account.set_number("13700000000");
    db.staffTable().updateAccountMobile(account);
    // The first row gets its number replaced, the second, which had none, gets the key added, and
    // account 901 keeps its own.
    EXPECT_EQ(contactOf(*this, 1), QStringLiteral("{\"mobile_number\":\"13700000000\",\"phone\":\"010-5\"}"));
    EXPECT_EQ(contactOf(*this, 2), QStringLiteral("{\"email\":\"b@example.com\",\"mobile_number\":\"13700000000\"}"));
    EXPECT_EQ(contactOf(*this, 3), QStringLiteral("{\"mobile_number\":\"13900000003\"}"));
}

TEST_F(AddressBookTablesTest, StaffCountCountsEachMemberOnceOverAnyNumberOfSectors)
{
    // 1,500 sectors (more than one statement binds), member k in sector 1000 + k; member 1
    // also in sector 2400, beyond the first statement's ids, and member 2 twice in its own.
    proto::EnterpriseStruct book;
    QVector<qint64> sectors;
    for (int k = 1; k <= 1500; ++k) {
        *book.add_staffs() = makeStaff(k, 5, 10000 + k, {1000 + k});
        sectors.append(1000 + k);
    }
    // Index 0 is member 1, because k starts at 1. Sector 2400 is also the home of member 1400.
    book.mutable_staffs(0)->add_sectors()->set_sector_id(2400);
    book.mutable_staffs(1)->add_sectors()->set_sector_id(1002);
    // Puts the 1,502 memberships into one transaction. Outside of one, SQLite commits each
    // statement by itself, which is far slower.
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(db.staffSectorsTable().storeStaffSectors(book));
    ASSERT_TRUE(db.endTransaction(true));

    StaffSectorsTable &table = db.staffSectorsTable();
    // Adding up the distinct counts of the separate statements would give 1501, with member 1
    // counted for sector 1001 and again for 2400.
    EXPECT_EQ(table.staffCount(sectors), 1500);
    // Three memberships but two people: member 1 in both sectors and member 1400 in the second.
    EXPECT_EQ(table.staffCount(QVector<qint64>{1001, 2400}), 2);
    EXPECT_EQ(table.staffCount(qint64(1002)), 1);
    EXPECT_EQ(table.staffCount(QVector<qint64>()), 0);
    EXPECT_EQ(table.staffCount(qint64(404)), 0);
}

// Staff ids repeat between enterprises: member 1 of 5 and member 1 of 6 are different people, so
// replacing and deleting need the enterprise id as well.
TEST_F(AddressBookTablesTest, MembershipsAreReplacedOnlyInTheChangesEnterprise)
{
    proto::EnterpriseStruct book;
    *book.add_staffs() = makeStaff(1, 5, 900, {11, 12});
    *book.add_staffs() = makeStaff(1, 6, 901, {21});
    *book.add_staffs() = makeStaff(2, 5, 902, {11});
    ASSERT_TRUE(db.staffSectorsTable().storeStaffSectors(book));
    // This reader takes the staff id alone and so mixes both members 1: sectors 11 and 12 from
    // enterprise 5, 21 from enterprise 6.
    QList<qint64> sectors = db.staffSectorsTable().sectorsOfStaff(1);
    std::sort(sectors.begin(), sectors.end());
    EXPECT_EQ(sectors, (QList<qint64>{11, 12, 21}));

    // Member 1 of enterprise 5 now belongs nowhere; member 2 leaves; enterprise 6 keeps its own.
    proto::EnterpriseChange change;
    change.set_enterprise_id(5);
    *change.add_staffs() = makeStaff(1, 5, 900);
    change.add_deleted_staff_ids(2);
    ASSERT_TRUE(db.staffSectorsTable().applyChange(change));
    ASSERT_TRUE(db.staffSectorsTable().deleteStaffSectors(change));
    EXPECT_EQ(rows(QStringLiteral("SELECT enterprise_id, staff_id, sector_id FROM staff_sectors")),
              QStringList{QStringLiteral("6|1|21")});

    // Inserted memberships take each member's own enterprise.
    *change.mutable_staffs(0) = makeStaff(1, 7, 900, {31});
    ASSERT_TRUE(db.staffSectorsTable().applyChange(change));
    EXPECT_EQ(sortedRows(QStringLiteral("SELECT enterprise_id, staff_id, sector_id, title FROM staff_sectors")),
              (QStringList{QStringLiteral("6|1|21|title"), QStringLiteral("7|1|31|title")}));
    // Stored twice without a delete, a membership is two rows.
    ASSERT_TRUE(db.staffSectorsTable().storeStaffSectors(book));
    EXPECT_EQ(db.staffSectorsTable().sectorsOfStaff(2), (QList<qint64>{11}));
    ASSERT_TRUE(db.staffSectorsTable().storeStaffSectors(book));
    EXPECT_EQ(db.staffSectorsTable().sectorsOfStaff(2), (QList<qint64>{11, 11}));
    // Sector 11 now holds four rows, two for each of its members, and the count still gives two
    // people.
    EXPECT_EQ(db.staffSectorsTable().staffCount(qint64(11)), 2);
}

} // namespace
} // namespace velmora::test
