// Table preparation on real encrypted files: the version rule for fresh, current, older
// and newer tables, upgrades that commit or roll back whole, the orderly stop,
// transactions whose commit fails, and a preparation overtaken by the next sign-in.

#include "DbTestSupport.h"

#include "business/db/DBBase.h"
#include "business/db/DatabaseService.h"
#include "business/db/TableBase.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmora::test {
namespace {

constexpr int64_t kAccount = 4242;
constexpr int64_t kOtherAccount = 4343;

// A table "t" whose statements and upgrade the test chooses; it records its calls.
class TestTable : public TableBase {
public:
    // The table name is fixed, so every TestTable on one DBBase stands for the same table "t";
    // only the version the code claims differs.
    TestTable(DBBase &db, int32_t version)
        : TableBase(version, QStringLiteral("t"), db)
    {
    }

    // Counts the call before the hook and the statements run, so an attempt that fails later is
    // still recorded. The hook comes before the first statement, which lets a test hold the
    // preparation while nothing of "t" is written yet.
    bool create() override
    {
        ++creates;
        if (onCreate)
            onCreate();
        static const char *const statements[] = {
            "CREATE TABLE '%1' (id INTEGER PRIMARY KEY, v TEXT)",
            "CREATE INDEX t_v ON '%1' (v)",
        };
        return createFromStatements("t", statements, 2);
    }

    // Without a hook this reports the code's own version, which counts as a complete upgrade.
    int32_t upgrade(int32_t from) override
    {
        upgradedFrom = from;
        return onUpgrade ? onUpgrade(from) : version();
    }

    int creates = 0;
    // Stays -1 until upgrade() is called; no test stores that as a version.
    int32_t upgradedFrom = -1;
    std::function<int32_t(int32_t)> onUpgrade;
    std::function<void()> onCreate;
};

class DBBaseTest : public ::testing::Test {
protected:
    void SetUp() override { signIn(kAccount); }

    // Runs on the calling thread's connection, inside any transaction open there. That is how the
    // upgrade hooks below take part in the preparation they are called from.
    static bool run(DBBase &db, const QString &sql)
    {
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        query.prepare(sql);
        return DBBase::execQuery(query, __FILE__, __LINE__);
    }

    // Prepares a fresh store whose table "t" is stored at the given version.
    static void seed(const QString &store, int32_t storedVersion)
    {
        DBBase db(store);
        TestTable table(db, storedVersion);
        TableBase *tables[] = {&table};
        ASSERT_TRUE(db.createTables(tables, 1));
        // The marker row that later tests read back to tell whether the data survived.
        ASSERT_TRUE(run(db, QStringLiteral("INSERT INTO t (v) VALUES ('kept')")));
        db.close();
    }

    // Runs the event loop until the application is asked to exit, and gives the code.
    static int exitCodeOfEventLoop()
    {
        // If nobody asks for an exit, the loop ends after 10 seconds with -1 instead of hanging
        // the test run.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(10000);
        return QCoreApplication::exec();
    }
};

TEST_F(DBBaseTest, FreshDatabaseGetsItsTablesAndTheirVersions)
{
    DBBase db(QStringLiteral("store"));
    // Differs from the 0x10000 that the version table records for itself, so the two rows cannot
    // be mistaken for each other below.
    TestTable table(db, 0x10001);
    TableBase *tables[] = {&table};
    ASSERT_TRUE(db.createTables(tables, 1));
    EXPECT_EQ(table.creates, 1);
    EXPECT_TRUE(db.tableExists(QStringLiteral("table_version")));
    EXPECT_TRUE(db.tableExists(QStringLiteral("t")));
    EXPECT_FALSE(db.tableExists(QStringLiteral("missing")));
    EXPECT_EQ(db.versionTable().version(QStringLiteral("table_version")), 0x10000);
    EXPECT_EQ(db.versionTable().version(QStringLiteral("t")), 0x10001);
    // -1 means that no version is recorded for the name.
    EXPECT_EQ(db.versionTable().version(QStringLiteral("missing")), -1);

    ASSERT_TRUE(run(db, QStringLiteral("INSERT INTO t (v) VALUES ('a')")));
    EXPECT_TRUE(table.clear());
    QSqlQuery count = db.createQuery(__FILE__, __LINE__);
    // That the query succeeds shows clear() removed the rows and left the table in place.
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM t")) && count.next());
    EXPECT_EQ(count.value(0).toInt(), 0);
}

struct RuleCase {
    const char *name;
    int32_t stored;
    int32_t code;
    // What the upgrade hook returns; it has no effect where the versions match, as the hook is not
    // called then.
    int32_t upgradeResult;
    int32_t expectedStored;
    int32_t expectedUpgradeFrom;   // -1: upgrade not called
    // Whether a new version should be written, seen by the "Update table(" line in the log.
    bool expectWrite;
};

TEST_F(DBBaseTest, VersionRuleKeepsOrUpgradesATable)
{
    // In the last case one call covers both steps: upgrade() gets 0x10000, returns 0x10002, and
    // that is stored. Going step by step would leave 0x10001 in upgradedFrom, which keeps the
    // latest call's argument.
    const RuleCase cases[] = {
        {"same version", 0x10001, 0x10001, 0, 0x10001, -1, false},
        {"older, upgraded", 0x10000, 0x10001, 0x10001, 0x10001, 0x10000, true},
        {"older by two, upgraded", 0x10000, 0x10002, 0x10002, 0x10002, 0x10000, true},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own file, "same version" becoming "same_version", so no case finds
        // the tables of the one before.
        const QString store = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        seed(store, c.stored);

        // Starts after seeding, so that what the seed logs cannot pass for a write of this
        // preparation.
        LogCapture log;
        DBBase db(store);
        TestTable table(db, c.code);
        table.onUpgrade = [&](int32_t) {
            // The migration itself runs inside the preparation's transaction.
            EXPECT_TRUE(run(db, QStringLiteral("ALTER TABLE t ADD COLUMN w INTEGER")));
            return c.upgradeResult;
        };
        TableBase *tables[] = {&table};
        ASSERT_TRUE(db.createTables(tables, 1));
        EXPECT_EQ(table.creates, 0);
        EXPECT_EQ(table.upgradedFrom, c.expectedUpgradeFrom);
        EXPECT_EQ(db.versionTable().version(QStringLiteral("t")), c.expectedStored);
        EXPECT_EQ(log.contains(QStringLiteral("Update table(")), c.expectWrite);
        QSqlQuery kept = db.createQuery(__FILE__, __LINE__);
        ASSERT_TRUE(kept.exec(QStringLiteral("SELECT v FROM t")) && kept.next());
        EXPECT_EQ(kept.value(0).toString(), QStringLiteral("kept"));
    }
}

TEST_F(DBBaseTest, TableWithoutAVersionRowIsCreatedAgainAndThenRecorded)
{
    DBBase db(QStringLiteral("store"));
    // Made outside createTables(), so "t" exists while no version is recorded for it.
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")));

    LogCapture log;
    TestTable table(db, 0x10001);
    TableBase *tables[] = {&table};
    // The missing version row decides, not the existing table: create() runs, its CREATE TABLE
    // fails because "t" is there, and the preparation still succeeds and records 0x10001.
    ASSERT_TRUE(db.createTables(tables, 1));
    EXPECT_EQ(table.creates, 1);
    // The CREATE TABLE failed and was logged; the index after it did not run.
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to exec query")));
    QSqlQuery index = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(index.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name='t_v'")) && index.next());
    EXPECT_EQ(index.value(0).toInt(), 0);
    EXPECT_EQ(db.versionTable().version(QStringLiteral("t")), 0x10001);
}

struct StopCase {
    const char *name;
    int32_t stored;
    int32_t code;
    // Text expected in the log, with the stored version first and the code's version second.
    const char *warning;
};

TEST_F(DBBaseTest, UnusableStoredVersionRollsBackAndStopsTheProgramInOrder)
{
    const StopCase cases[] = {
        {"upgrade fails", 0x10000, 0x10001, "Fail to upgrade table t from version 0x10000 to 0x10001"},
        {"newer than code", 0x10002, 0x10001, "Incompatible table t between version 0x10002 and 0x10001"},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString store = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        seed(store, c.stored);

        LogCapture log;
        DBBase db(store);
        TestTable table(db, c.code);
        // Comes after the failing table in the list; its count staying at 0 shows that the
        // preparation stops at the first failure.
        TestTable second(db, 0x10000);
        // A half-done migration that then reports the version it could not leave.
        table.onUpgrade = [&](int32_t from) {
            // The new column and the deleted row are the traces that the checks on the file look
            // for after the rollback.
            run(db, QStringLiteral("ALTER TABLE t ADD COLUMN w INTEGER"));
            run(db, QStringLiteral("DELETE FROM t"));
            // An upgrade counts as failed when it returns less than the code's version, here
            // 0x10000 against 0x10001.
            return from;
        };
        TableBase *tables[] = {&table, &second};
        EXPECT_FALSE(db.createTables(tables, 2));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.warning))) << log.lines().join('\n').toStdString();
        EXPECT_EQ(second.creates, 0);

        // No further statement runs on that database.
        QSqlQuery after = db.createQuery(__FILE__, __LINE__);
        EXPECT_FALSE(after.exec(QStringLiteral("SELECT count(*) FROM t")));
        // QCoreApplication::exit() does nothing before exec() runs, so the stop has to reach the
        // application through the event loop, after createTables() has returned.
        EXPECT_EQ(exitCodeOfEventLoop(), DatabaseService::kDataStopExitCode);

        // The file is as it was before the preparation began.
        CheckConnection check(kAccount, store);
        ASSERT_TRUE(check.db().isOpen());
        EXPECT_EQ(check.scalar(QStringLiteral("SELECT v FROM t")).toString(), QStringLiteral("kept"));
        // The check above found a row, so an invalid result means that the column is missing, not
        // that the table is empty.
        EXPECT_FALSE(check.scalar(QStringLiteral("SELECT w FROM t")).isValid());
        EXPECT_EQ(check.scalar(QStringLiteral("SELECT version FROM table_version WHERE table_name='t'")).toInt(),
                  c.stored);
    }
}

TEST_F(DBBaseTest, FailedCommitRollsBackAndReportsFalse)
{
    DBBase db(QStringLiteral("store"));
    ASSERT_TRUE(run(db, QStringLiteral("PRAGMA foreign_keys = ON")));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)")));
    // Deferred checking moves the violation to the commit: inserting 99 without such a parent
    // succeeds, and COMMIT is what fails.
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) "
                                       "DEFERRABLE INITIALLY DEFERRED)")));

    LogCapture log;
    ASSERT_TRUE(db.beginTransaction());
    ASSERT_TRUE(run(db, QStringLiteral("INSERT INTO child VALUES (99)")));
    EXPECT_FALSE(db.endTransaction(true));
    EXPECT_TRUE(log.contains(QStringLiteral("Fail to commit transaction for database")));
    EXPECT_FALSE(log.contains(QStringLiteral("Fail to rollback")));

    // Rolled back: the row is gone and a new transaction can start.
    QSqlQuery count = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM child")) && count.next());
    EXPECT_EQ(count.value(0).toInt(), 0);
    // Ends the read, so that no statement is still active on the connection when the next
    // transaction starts.
    count.finish();
    EXPECT_TRUE(db.beginTransaction());
    EXPECT_TRUE(db.endTransaction(false));
}

// A service thread still prepares the store of a sign-in that ended (a failed one) when
// the user signs in again: the rest of that preparation reaches neither the new sign-in's
// file nor its failure report, and the new sign-in prepares the store as usual.
TEST_F(DBBaseTest, APreparationOvertakenByTheNextSignInIsRolledBackUnreported)
{
    struct Case {
        const char *name;
        int64_t next;
        bool signOutFirst;
    };
    const Case cases[] = {
        {"the same account again", kAccount, false},
        {"signed out, then another account", kOtherAccount, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(kAccount);
        // The next account's id in the name gives each case a fresh store, overtaken_4242 and
        // overtaken_4343, although both begin as the same account.
        const QString store = QStringLiteral("overtaken_") + QString::number(c.next);
        DBBase db(store);
        TestTable table(db, 0x10001);
        TableBase *tables[] = {&table};
        // The service thread releases inCreate once it is inside create(), then waits on
        // signedInAgain until this thread has signed in. Both waits are bounded, so a failure
        // cannot hang the test.
        QSemaphore inCreate, signedInAgain;
        table.onCreate = [&] {
            inCreate.release();
            signedInAgain.tryAcquire(1, 10000);
        };
        QSignalSpy reports(DatabaseService::instance(), &DatabaseService::storeUnusable);
        bool created = true;
        std::unique_ptr<QThread> service(QThread::create([&] { created = db.createTables(tables, 1); }));
        service->start();
        ASSERT_TRUE(inCreate.tryAcquire(1, 10000));
        if (c.signOutFirst)
            signOut();
        signIn(c.next);
        signedInAgain.release();
        // The thread writes created and uses this scope's locals by reference, so it must have
        // ended before any result is read.
        ASSERT_TRUE(service->wait(10000));
        EXPECT_FALSE(created);
        EXPECT_EQ(reports.count(), 0);
        {
            // The scope closes this extra connection before the store is prepared again. An empty
            // sqlite_master shows that neither "t" nor the version table reached the file of the
            // account now signed in.
            CheckConnection check(c.next, store);
            EXPECT_EQ(check.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master")).toInt(), 0);
        }

        // With the hook left in place, create() would wait again for a release that nobody gives.
        table.onCreate = nullptr;
        // The same DBBase and table objects serve the new sign-in; nothing of the overtaken
        // attempt stays with them.
        EXPECT_TRUE(db.createTables(tables, 1));
        EXPECT_EQ(db.versionTable().version(QStringLiteral("t")), 0x10001);
        EXPECT_EQ(reports.count(), 0);
        db.close();
    }
}

} // namespace
} // namespace velmora::test
