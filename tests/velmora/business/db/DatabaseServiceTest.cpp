// DatabaseService on real encrypted files: nothing opens without a signed-in account,
// files are keyed from the account id, every thread gets its own connection, and a
// sign-in drops old connections without pulling one from under a thread using it.

#include "DbTestSupport.h"

#include "app/UserDirectories.h"
#include "business/db/DBBase.h"
#include "business/db/DatabaseService.h"

#include "SignalWait.h"
#include "TestEnvironment.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::test {
namespace {

constexpr int64_t kAccount = 12345;
constexpr int64_t kOtherAccount = 777;
// The first 27 characters from offset 17 of the hex SHA-256 of "12345", worked out with
// sha256sum.
const char kAccountKey[] = "cc18159f6cc74b4f511b99806da";

QString databaseFilesUnderHome()
{
    QStringList files;
    QDirIterator it(QString::fromStdString(TestEnvironment::current()->root()), {QStringLiteral("*.db")},
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files.join(QLatin1Char(' '));
}

// Runs one statement on the calling thread's connection of the store through DBBase.
bool run(DBBase &db, const QString &sql)
{
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    query.prepare(sql);
    return DBBase::execQuery(query, __FILE__, __LINE__);
}

QString toolOutput(const QString &tool, const QString &file, const QString &script, int *exitCode)
{
    const ToolRun run = runTool(tool, {file}, script.toUtf8());
    *exitCode = run.exitCode;
    return run.out + run.err;
}

TEST(DatabaseServiceTest, NothingOpensWithoutASignedInAccount)
{
    // As at start-up, even after another test of the process signed in.
    signOut();
    LogCapture log;
    DBBase db(QStringLiteral("message"));
    QSqlQuery query = db.createQuery(__FILE__, __LINE__);
    EXPECT_FALSE(query.exec(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(db.beginTransaction());
    EXPECT_FALSE(db.endTransaction(true));
    EXPECT_FALSE(DatabaseService::instance()->database(QStringLiteral("message")).isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("before login")));
    EXPECT_TRUE(log.contains(QStringLiteral("after logout")));

    signIn(kAccount);
    EXPECT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    signOut();
    QSqlQuery afterLogout = db.createQuery(__FILE__, __LINE__);
    EXPECT_FALSE(afterLogout.exec(QStringLiteral("SELECT count(*) FROM t")));
    EXPECT_FALSE(db.beginTransaction());
    EXPECT_EQ(databaseFilesUnderHome().toStdString(), databaseFile(kAccount, QStringLiteral("message")).toStdString());
}

TEST(DatabaseServiceTest, StoreFileIsEncryptedWithTheAccountKey)
{
    ASSERT_EQ(DatabaseService::accountKey(kAccount), QLatin1String(kAccountKey));
    signIn(kAccount);
    DBBase db(QStringLiteral("message"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v TEXT)")));
    ASSERT_TRUE(run(db, QStringLiteral("INSERT INTO t VALUES ('secret row')")));

    QSqlQuery pragma = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(pragma.exec(QStringLiteral("PRAGMA journal_mode")) && pragma.next());
    EXPECT_EQ(pragma.value(0).toString(), QStringLiteral("wal"));
    ASSERT_TRUE(pragma.exec(QStringLiteral("PRAGMA busy_timeout")) && pragma.next());
    EXPECT_EQ(pragma.value(0).toInt(), 3000);
    ASSERT_TRUE(pragma.exec(QStringLiteral("PRAGMA synchronous")) && pragma.next());
    EXPECT_EQ(pragma.value(0).toInt(), 1);
    pragma.finish();
    db.close();

    const QString path = databaseFile(kAccount, QStringLiteral("message"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_NE(file.read(16), QByteArray("SQLite format 3\0", 16));
    file.close();

    int code = -1;
    const QString plain = toolOutput(QStringLiteral("sqlite3"), path, QStringLiteral("SELECT v FROM t;\n"), &code);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(plain.contains(QStringLiteral("file is not a database"))) << plain.toStdString();
    const QString keyed = toolOutput(QStringLiteral("sqlcipher"), path,
                                     QStringLiteral("PRAGMA key = '%1';\nSELECT v FROM t;\n").arg(QLatin1String(kAccountKey)),
                                     &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(keyed.contains(QStringLiteral("secret row"))) << keyed.toStdString();
}

// A store's commit of more than 4,000 pages (a sign-in's address book) is copied into the
// file once the committing thread's turn is over, so its caller announces it first; a
// smaller one waits for a later checkpoint.
TEST(DatabaseServiceTest, ALargeCommitIsCopiedIntoTheFileAfterItsTurn)
{
    signIn(kAccount);
    DBBase db(QStringLiteral("message"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v BLOB)")));
    const QString path = databaseFile(kAccount, QStringLiteral("message"));
    const auto store = [&db](int rows) {
        EXPECT_TRUE(db.beginTransaction());
        QSqlQuery insert = db.createQuery(__FILE__, __LINE__);
        EXPECT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (randomblob(900))")));
        for (int row = 0; row < rows; ++row)
            EXPECT_TRUE(insert.exec());
        EXPECT_TRUE(db.endTransaction(true));
    };
    for (const int rows : {4500, 1500}) {
        SCOPED_TRACE(rows);
        const qint64 before = QFileInfo(path).size();
        qint64 atCommit = -1;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            store(rows);
            atCommit = QFileInfo(path).size();
        });
        QTimer::singleShot(0, &loop, [&loop] { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
        loop.exec();
        EXPECT_EQ(atCommit, before);
        // 4,500 rows of about a page of 1 KiB each are past 4,000; 1,500 more bring the
        // WAL, restarted after the first copy, to about 1,500.
        EXPECT_EQ(QFileInfo(path).size() > before, rows == 4500) << before << " then " << QFileInfo(path).size();
    }
    db.close();
}

// A pragma the database refuses is reported. Another connection holds the write lock that
// the switch to WAL needs, so the store opens in its old journal mode, with a warning.
TEST(DatabaseServiceTest, RefusedPragmaIsReported)
{
    signIn(kAccount);
    CheckConnection writer(kAccount, QStringLiteral("message"));
    ASSERT_TRUE(writer.db().isOpen());
    QSqlQuery write(writer.db());
    ASSERT_TRUE(write.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    ASSERT_TRUE(writer.db().transaction());
    ASSERT_TRUE(write.exec(QStringLiteral("INSERT INTO t VALUES (1)")));

    LogCapture log;
    QSqlDatabase db = DatabaseService::instance()->database(QStringLiteral("message"));
    EXPECT_TRUE(db.isOpen());
    const QVector<LogCapture::Entry> entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const LogCapture::Entry &entry) {
        return entry.type == QtWarningMsg && entry.message.contains(QStringLiteral("Fail to enable WAL mode for database"));
    })) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Fail to set busy timeout")));
    EXPECT_TRUE(writer.db().rollback());
}

TEST(DatabaseServiceTest, EachThreadHasItsOwnConnection)
{
    signIn(kAccount);
    DatabaseService *service = DatabaseService::instance();
    const QString mainName = service->connectionName(QStringLiteral("message"));
    EXPECT_EQ(mainName, service->connectionName(QStringLiteral("message")));
    EXPECT_TRUE(mainName.startsWith(QStringLiteral("message-12345-db-conn")));
    ASSERT_TRUE(service->database(QStringLiteral("message")).isValid());
    ASSERT_TRUE(service->database(QStringLiteral("message")).isOpen());
    EXPECT_EQ(connectionsWith(QStringLiteral("message-")).size(), 1);

    DBBase db(QStringLiteral("message"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    WorkerThread worker;
    QString workerName;
    bool workerWrote = false;
    worker.run([&] {
        workerName = service->connectionName(QStringLiteral("message"));
        workerWrote = run(db, QStringLiteral("INSERT INTO t VALUES (7)"));
    });
    EXPECT_TRUE(workerWrote);
    EXPECT_NE(workerName, mainName);
    EXPECT_EQ(connectionsWith(QStringLiteral("message-")).size(), 2);

    QSqlQuery read = db.createQuery(__FILE__, __LINE__);
    ASSERT_TRUE(read.exec(QStringLiteral("SELECT v FROM t")) && read.next());
    EXPECT_EQ(read.value(0).toInt(), 7);
}

// Blocks its thread's exit, once its function returned, until released (bounded).
struct ExitHold {
    explicit ExitHold(QSemaphore &gate) : gate(gate) {}
    ~ExitHold() { gate.tryAcquire(1, 10000); }
    QSemaphore &gate;
};

TEST(DatabaseServiceTest, ThreadsStartedOneAfterAnotherEachGetAWorkingConnection)
{
    // Linux gives a new thread the id of the one that just ended; a name built from it
    // would find the dead thread's connection.
    signIn(kAccount);
    DBBase db(QStringLiteral("message"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        std::atomic<long> tid{0};
        // Holds the thread's native exit, which runs after wait() returned, until the
        // connection was looked for.
        QSemaphore exitHeld;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            tid = long(::syscall(SYS_gettid));
            names.append(DatabaseService::instance()->connectionName(QStringLiteral("message")));
            ok = run(db, QStringLiteral("INSERT INTO t VALUES (%1)").arg(i));
            thread_local ExitHold hold(exitHeld);
        }));
        thread->start();
        ASSERT_TRUE(thread->wait(30000));
        EXPECT_TRUE(ok) << "thread " << i;
        // A joined thread's connections are gone: a process may end right after the join.
        EXPECT_FALSE(QSqlDatabase::contains(names.value(i))) << names.value(i).toStdString();
        exitHeld.release();
        // The gate stays until the thread has left it and ended in the kernel too: the
        // last thread could otherwise still be inside it as the process exits.
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid.load())); },
                              30000));
    }
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3);
}

// The services of a sign-in open a new store from several threads at once: each must get
// it, none may read a file whose first page another thread is still writing.
TEST(DatabaseServiceTest, ThreadsOpeningANewStoreAtOnceAllGetIt)
{
    signIn(kAccount);
    constexpr int kStores = 12;
    constexpr int kThreads = 6;
    std::atomic<int> failures{0};
    for (int store = 0; store < kStores; ++store) {
        const QString name = QStringLiteral("fresh%1").arg(store);
        QSemaphore ready;
        QSemaphore go;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([&] {
                ready.release();
                go.tryAcquire(1, 30000);
                QSqlDatabase db = DatabaseService::instance()->database(name);
                QSqlQuery query(db);
                if (!db.isOpen() || !query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
                    ++failures;
            }));
            threads.back()->start();
        }
        ASSERT_TRUE(ready.tryAcquire(kThreads, 30000));
        go.release(kThreads);
        for (const auto &thread : threads)
            ASSERT_TRUE(thread->wait(30000));
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(DatabaseServiceTest, SignInDropsOldConnectionsWithoutBreakingAThreadInUse)
{
    signIn(kOtherAccount);
    DBBase db(QStringLiteral("message"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(run(db, QStringLiteral("INSERT INTO t VALUES (%1)").arg(i)));

    WorkerThread worker;
    std::unique_ptr<QSqlQuery> reading;
    QList<int> seen;
    worker.run([&] {
        reading = std::make_unique<QSqlQuery>(db.createQuery(__FILE__, __LINE__));
        if (reading->exec(QStringLiteral("SELECT v FROM t ORDER BY v")) && reading->next())
            seen.append(reading->value(0).toInt());
    });
    ASSERT_EQ(seen, QList<int>{1});
    EXPECT_EQ(connectionsWith(QStringLiteral("-777-")).size(), 2);

    signIn(kAccount);
    // The signing-in thread's own connection went at once; the worker's is still in use.
    EXPECT_EQ(connectionsWith(QStringLiteral("-777-")).size(), 1);
    worker.run([&] {
        while (reading->next())
            seen.append(reading->value(0).toInt());
        reading.reset();
    });
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));

    // The worker's next request drops its old connection and opens the new account's file.
    bool created = false;
    worker.run([&] { created = run(db, QStringLiteral("CREATE TABLE b (v INTEGER)")); });
    EXPECT_TRUE(created);
    EXPECT_TRUE(connectionsWith(QStringLiteral("-777-")).isEmpty());
    EXPECT_EQ(connectionsWith(QStringLiteral("-12345-")).size(), 1);
    EXPECT_TRUE(QFile::exists(databaseFile(kAccount, QStringLiteral("message"))));

    // Signing in again as the same account also starts afresh.
    ASSERT_TRUE(run(db, QStringLiteral("SELECT 1")));
    const QStringList before = connectionsWith(QStringLiteral("-12345-"));
    ASSERT_EQ(before.size(), 2);
    signIn(kAccount);
    EXPECT_EQ(connectionsWith(QStringLiteral("-12345-")).size(), 1);
}

TEST(DatabaseServiceTest, FileThatTheKeyDoesNotOpenIsNeverUsed)
{
    struct Case {
        const char *name;
        QString script;   // run by the tool on the store's file before the service opens it
        QString tool;
    };
    const Case cases[] = {
        {"plain sqlite file", QStringLiteral("CREATE TABLE t (v INTEGER);\n"), QStringLiteral("sqlite3")},
        {"other key", QStringLiteral("PRAGMA key = 'another key';\nCREATE TABLE t (v INTEGER);\n"),
         QStringLiteral("sqlcipher")},
    };
    signIn(kAccount);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString store = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        int code = -1;
        toolOutput(c.tool, databaseFile(kAccount, store), c.script, &code);
        ASSERT_EQ(code, 0);

        LogCapture log;
        DBBase db(store);
        QSqlQuery query = db.createQuery(__FILE__, __LINE__);
        EXPECT_FALSE(query.exec(QStringLiteral("SELECT count(*) FROM t")));
        EXPECT_TRUE(log.contains(QStringLiteral("Fail to open DB connection:")));
        EXPECT_TRUE(connectionsWith(store).isEmpty());
    }
}

TEST(DatabaseServiceTest, ClosedDatabaseIsUnregisteredAndReopensOnDemand)
{
    signIn(kAccount);
    DBBase db(QStringLiteral("dialog"));
    ASSERT_TRUE(run(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    const QString name = DatabaseService::instance()->connectionName(QStringLiteral("dialog"));
    ASSERT_TRUE(QSqlDatabase::contains(name));
    db.close();
    EXPECT_FALSE(QSqlDatabase::contains(name));
    EXPECT_TRUE(run(db, QStringLiteral("INSERT INTO t VALUES (1)")));
    EXPECT_TRUE(QSqlDatabase::contains(name));
}

// The threads of the "DB connection "<name>-..."" lines, which the thread that opened and
// keyed the connection writes.
QSet<Qt::HANDLE> openingThreads(const LogCapture &log, const QString &name)
{
    QSet<Qt::HANDLE> threads;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.message.startsWith(QStringLiteral("DB connection \"") + name + QLatin1Char('-')))
            threads.insert(entry.threadId);
    }
    return threads;
}

// The GUI thread has its stores opened and keyed for it at a sign-in: it is handed working
// connections, new files and written ones alike, and keys none itself.
TEST(DatabaseServiceTest, PreparedConnectionsAreKeyedOnAnotherThreadAndHandedToTheCaller)
{
    signIn(kAccount);
    DBBase written(QStringLiteral("written"));
    ASSERT_TRUE(run(written, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    signIn(kAccount);

    LogCapture log;
    DatabaseService::instance()->prepareConnections({QStringLiteral("written"), QStringLiteral("fresh")});
    DBBase fresh(QStringLiteral("fresh"));
    EXPECT_TRUE(run(written, QStringLiteral("INSERT INTO t VALUES (1)")));
    EXPECT_TRUE(run(fresh, QStringLiteral("CREATE TABLE t (v INTEGER)")));
    for (const QString &name : {QStringLiteral("written"), QStringLiteral("fresh")}) {
        SCOPED_TRACE(name.toStdString());
        const QSet<Qt::HANDLE> openers = openingThreads(log, name);
        EXPECT_EQ(openers.size(), 1);
        EXPECT_FALSE(openers.contains(QThread::currentThreadId()));
        EXPECT_EQ(connectionsWith(name + QLatin1Char('-')),
                  QStringList{DatabaseService::instance()->connectionName(name)});
    }
}

// A reader of stores waits for the tables their owners make at each sign-in: made on another
// thread, they let it go on, on its own thread; a store no owner declared holds nobody;
// tables made for one sign-in do not count for the next; nobody signed in, nothing waits.
TEST(DatabaseServiceTest, ReadersWaitForTheTablesTheCurrentSignInMade)
{
    DatabaseService *service = DatabaseService::instance();
    service->declareTableMaker(QStringLiteral("owned"));
    DBBase owned(QStringLiteral("owned"));
    QObject reader;
    int ran = 0;
    const auto read = [&] { ++ran; };
    signIn(kAccount);

    service->whenTablesMade({QStringLiteral("owned"), QStringLiteral("undeclared")}, &reader, read);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    bool made = false;
    std::unique_ptr<QThread> owner(QThread::create([&] { made = owned.createTables(nullptr, 0); }));
    owner->start();
    ASSERT_TRUE(owner->wait(30000));
    EXPECT_TRUE(made);
    EXPECT_TRUE(waitUntil([&] { return ran == 1; }));
    service->whenTablesMade({QStringLiteral("owned")}, &reader, read);
    EXPECT_EQ(ran, 2);

    signIn(kAccount);
    service->whenTablesMade({QStringLiteral("owned")}, &reader, read);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 2);
    ASSERT_TRUE(owned.createTables(nullptr, 0));
    EXPECT_TRUE(waitUntil([&] { return ran == 3; }));

    signOut();
    service->whenTablesMade({QStringLiteral("owned")}, &reader, read);
    EXPECT_EQ(ran, 4);
}

// Connections prepared and never used go with the sign-in; one whose file the key does not
// open is opened again, and refused, on the caller's own thread.
TEST(DatabaseServiceTest, PreparedConnectionsUnusedOrRefusedLeaveNothingBehind)
{
    signIn(kAccount);
    int code = -1;
    toolOutput(QStringLiteral("sqlite3"), databaseFile(kAccount, QStringLiteral("plain")),
               QStringLiteral("CREATE TABLE t (v INTEGER);\n"), &code);
    ASSERT_EQ(code, 0);
    LogCapture log;
    DatabaseService::instance()->prepareConnections({QStringLiteral("unused"), QStringLiteral("plain")});
    DBBase plain(QStringLiteral("plain"));
    QSqlQuery query = plain.createQuery(__FILE__, __LINE__);
    EXPECT_FALSE(query.exec(QStringLiteral("SELECT count(*) FROM t")));
    EXPECT_EQ(log.count(QStringLiteral("Fail to open DB connection:")), 2);
    EXPECT_TRUE(connectionsWith(QStringLiteral("plain-")).isEmpty());

    signIn(kOtherAccount);
    EXPECT_TRUE(connectionsWith(QStringLiteral("unused-")).isEmpty());
}

} // namespace
} // namespace velmora::test
