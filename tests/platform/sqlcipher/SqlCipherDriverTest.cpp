// The "SQLCIPHER" driver on real database files: what lands on disk is encrypted (checked
// with the sqlite3 and sqlcipher command-line tools), bad keys fail the open, and values,
// bindings, errors and transactions behave as QSqlQuery callers expect.

#include "ToolRun.h"
#include "sqlcipher/SqlCipherBatch.h"
#include "sqlcipher/SqlCipherDriver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QVector>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <thread>

namespace {

using platform::SqlCipherDriver;
using velmora::test::ToolRun;

const QString kKey = QStringLiteral("3f1c0a9e5b7d2e4f6a8c1b3d5e7");

// Runs a command-line tool on a database file with the given script on its input.
ToolRun runTool(const QString &tool, const QString &file, const QString &script)
{
    // The file is the tool's one argument and the SQL goes in as input, so the tool ends when the
    // script does and leaves its exit code and output to check.
    return velmora::test::runTool(tool, {file}, script.toUtf8());
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty directory
// and an empty list of connections. Nothing is written to m_path until a test opens it.
class SqlCipherDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This runs before each test, so registering has to bear being repeated within one
        // process.
        SqlCipherDriver::registerDriver();
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("test.db"));
    }

    void TearDown() override
    {
        // The test body has returned by now, so its QSqlDatabase and QSqlQuery objects are gone;
        // Qt warns and breaks queries when a connection is removed while still in use. Connections
        // made on other threads are not in this list and are removed by those threads.
        for (const QString &name : qAsConst(m_names))
            QSqlDatabase::removeDatabase(name);
    }

    // A connection of the driver on path, opened with key; check isOpen() on the result.
    QSqlDatabase open(const QString &key = kKey, QString path = QString())
    {
        // The list grows by one with each call, so the names run conn0, conn1, conn2 and do not
        // repeat within a test. Adding a connection under a name already in use would make Qt drop
        // the earlier one.
        const QString name = QStringLiteral("conn%1").arg(m_names.size());
        m_names.append(name);
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(SqlCipherDriver::kName), name);
        db.setDatabaseName(path.isEmpty() ? m_path : path);
        db.setPassword(key);
        // The result is left to the caller on purpose: several tests expect the open to fail and
        // then read isOpen() and lastError() from the returned handle.
        db.open();
        return db;
    }

    // Runs one statement and returns whether it ran; fails the test with the error if not.
    static bool exec(QSqlDatabase &db, const QString &sql)
    {
        // The query lives only for this call, so no statement stays open on the connection to hold
        // a lock or get in the way of a later commit or close.
        QSqlQuery q(db);
        const bool ok = q.exec(sql);
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a function that returns bool. A caller that must stop on failure wraps the call in
        // ASSERT_TRUE.
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return ok;
    }

    // The table argument is appended to the SQL as it stands, so a caller may add a condition, as
    // in "t WHERE g = 7". A failure gives -1, which no real count can equal.
    static qint64 count(QSqlDatabase &db, const QString &table)
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT count(*) FROM ") + table) || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }

    // The directory is deleted with the fixture object, which happens after TearDown has removed
    // the connections that used files in it.
    QTemporaryDir m_dir;
    QString m_path;
    QStringList m_names;
};

// Writes one row through the driver, then looks at the same file in four ways: as raw bytes, with
// a plain sqlite3, with sqlcipher and the key, and with sqlcipher without it.
TEST_F(SqlCipherDriverTest, FileOnDiskIsEncryptedAndReadableOnlyWithTheKey)
{
    {
        QSqlDatabase db = open();
        ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
        exec(db, QStringLiteral("CREATE TABLE t (v TEXT)"));
        exec(db, QStringLiteral("INSERT INTO t VALUES ('visible only with the key')"));
        // The file must be complete before it is read from outside. Closing the last connection
        // also moves the contents of a write-ahead log, if there is one, into the main file.
        db.close();
    }

    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(16);
    ASSERT_EQ(head.size(), 16);
    // A plain database starts with these 15 characters and a zero byte. The length is given as 16
    // because the constructor would otherwise stop at the zero and the two arrays would differ in
    // size even for a plain file.
    EXPECT_NE(head, QByteArray("SQLite format 3\0", 16));
    EXPECT_FALSE(file.readAll().contains("visible only with the key"));
    file.close();

    const ToolRun plain = runTool(QStringLiteral("sqlite3"), m_path, QStringLiteral("SELECT v FROM t;\n"));
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_TRUE(plain.err.contains(QStringLiteral("file is not a database"))) << plain.err.toStdString();
    EXPECT_FALSE(plain.out.contains(QStringLiteral("visible only")));

    // This is the counterpart of the plain read: it shows that the row is really in the file, so
    // the failures without a key come from encryption and not from missing data.
    const ToolRun keyed = runTool(QStringLiteral("sqlcipher"), m_path,
                                  QStringLiteral("PRAGMA key = '%1';\nSELECT v FROM t;\n").arg(kKey));
    EXPECT_EQ(keyed.exitCode, 0) << keyed.err.toStdString();
    EXPECT_TRUE(keyed.out.contains(QStringLiteral("visible only with the key"))) << keyed.out.toStdString();

    const ToolRun unkeyed = runTool(QStringLiteral("sqlcipher"), m_path, QStringLiteral("SELECT v FROM t;\n"));
    EXPECT_FALSE(unkeyed.out.contains(QStringLiteral("visible only")));
}

TEST_F(SqlCipherDriverTest, OpenFailsWithoutTheRightKey)
{
    {
        QSqlDatabase db = open();
        ASSERT_TRUE(db.isOpen());
        // The table puts real pages into the file. With an empty file there would be nothing to
        // decrypt, and so nothing for a wrong key to fail on.
        exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)"));
        db.close();
    }
    // SQLCipher takes any key when it is set and notices a wrong one when it first reads a page. A
    // failed open therefore shows that the driver touches the file's content before it reports
    // success.
    QSqlDatabase wrong = open(QStringLiteral("not the key"));
    EXPECT_FALSE(wrong.isOpen());
    EXPECT_TRUE(wrong.isOpenError());
    EXPECT_TRUE(wrong.lastError().text().contains(QStringLiteral("not a database")))
        << wrong.lastError().text().toStdString();

    // Opening again with the right key also shows that the failed attempt left the file usable.
    QSqlDatabase right = open();
    EXPECT_TRUE(right.isOpen()) << right.lastError().text().toStdString();
}

// Another thread of the program may hold the file locked at the moment a connection opens
// (switching a new database to WAL takes an exclusive lock): the open waits for the lock
// instead of reporting the key as wrong.
TEST_F(SqlCipherDriverTest, OpenWaitsForALockHeldByAnotherConnection)
{
    // The two flags order the threads: the holder fulfils the promise once it has the lock, and
    // this thread sets the atomic just before it opens. The holder's wait thus starts when the
    // other open is about to begin.
    std::promise<void> locked;
    std::atomic<bool> opening{false};
    std::thread holder([&] {
        {
            // Qt allows a connection to be used only on the thread that created it, so the holder
            // makes, closes and removes its own.
            QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(SqlCipherDriver::kName),
                                                        QStringLiteral("holder"));
            db.setDatabaseName(m_path);
            db.setPassword(kKey);
            if (db.open() && exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)"))
                && exec(db, QStringLiteral("BEGIN EXCLUSIVE"))) {
                locked.set_value();
                while (!opening.load())
                    std::this_thread::yield();
                // Give the other open time to meet the lock before it goes.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                exec(db, QStringLiteral("INSERT INTO t VALUES (7)"));
                exec(db, QStringLiteral("COMMIT"));
            } else {
                // The promise is fulfilled on failure too, or the main thread would wait for it
                // without end.
                locked.set_value();
            }
            db.close();
        }
        // The inner block has ended, so the handle is gone before its connection is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    });
    locked.get_future().wait();
    opening.store(true);
    QSqlDatabase db = open();
    // The join comes before the first ASSERT, because a failed ASSERT returns from the test and
    // destroying a thread that can still be joined ends the program.
    holder.join();
    ASSERT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    // The single row is the one the holder wrote under its lock, so the open succeeded and sees
    // the state after the holder's commit.
    EXPECT_EQ(count(db, QStringLiteral("t")), 1);
}

// A transaction that reads before it writes keeps its place while another connection
// writes meanwhile: under WAL, a transaction that only took a read snapshot cannot start
// writing once another commit came after that snapshot, and fails at once.
TEST_F(SqlCipherDriverTest, ATransactionReadingFirstStillWritesWhileAnotherConnectionWrites)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    ASSERT_TRUE(exec(db, QStringLiteral("PRAGMA journal_mode=WAL")));
    ASSERT_TRUE(exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)")));

    ASSERT_TRUE(db.transaction());
    // This read comes before the write on purpose. In a deferred transaction it would fix the
    // snapshot here, and the other connection could then commit and make the later insert fail.
    EXPECT_EQ(count(db, QStringLiteral("t")), 0);
    std::promise<bool> written;
    std::future<bool> writer = written.get_future();
    std::thread other([&] {
        bool ok = false;
        {
            QSqlDatabase db2 = QSqlDatabase::addDatabase(QString::fromLatin1(SqlCipherDriver::kName),
                                                         QStringLiteral("writer"));
            db2.setDatabaseName(m_path);
            db2.setPassword(kKey);
            // The outcome is carried to the main thread as a bool and checked there. It stays
            // false if the open fails, since the insert is then not tried.
            ok = db2.open() && QSqlQuery(db2).exec(QStringLiteral("INSERT INTO t VALUES (2)"));
            db2.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        written.set_value(ok);
    });
    // The other write either ends first or waits for this transaction to end.
    writer.wait_for(std::chrono::milliseconds(500));
    // The result is kept and checked later, because the commit and the join must run even when
    // this insert fails. If transaction() took the write lock, the other insert is still waiting
    // at this point and goes ahead only after the commit.
    const bool inserted = exec(db, QStringLiteral("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.commit()) << db.lastError().text().toStdString();
    other.join();
    EXPECT_TRUE(inserted);
    EXPECT_TRUE(writer.get());
    // One row comes from each connection, so neither write was lost.
    EXPECT_EQ(count(db, QStringLiteral("t")), 2);
}

// A key given for an unencrypted file must make the open fail, not be ignored. The error's wording
// is left open here; it just has to be there.
TEST_F(SqlCipherDriverTest, PlainSqliteFileIsRefused)
{
    const QString plainPath = m_dir.filePath(QStringLiteral("plain.db"));
    const ToolRun made = runTool(QStringLiteral("sqlite3"), plainPath,
                                 QStringLiteral("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);\n"));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    QSqlDatabase db = open(kKey, plainPath);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.lastError().text().isEmpty());
}

// Without a key SQLCipher would create an ordinary unencrypted database. The missing file at the
// end shows that the refusal comes before anything is created on disk.
TEST_F(SqlCipherDriverTest, EmptyKeyIsRefusedAndNoFileIsWritten)
{
    QSqlDatabase db = open(QString());
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.lastError().text().contains(QStringLiteral("without a key")));
    EXPECT_FALSE(QFile::exists(m_path));
}

TEST_F(SqlCipherDriverTest, NoPlainSqliteLibraryIsLoaded)
{
    // A connection is opened first so that a library loaded on first use would already be mapped
    // when the list is read.
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    // Linux lists the files mapped into the process here, shared libraries included. The searches
    // below look for part of a name, so a version suffix makes no difference.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libsqlite3")) << "a plain SQLite library is mapped";
    EXPECT_FALSE(mapped.contains("libsqlcipher.so")) << "SQLCipher must be linked in, not loaded";
}

// One value to bind and what must come back. The two can differ in type: SQLite integers are read
// as 64-bit, so an int of -42 returns as a qlonglong and true returns as 1.
struct ValueCase {
    const char *name;
    QVariant in;
    QVariant out;   // invalid: expect SQL NULL
};

TEST_F(SqlCipherDriverTest, ValuesRoundTripByType)
{
    // The length is explicit because the value starts with a zero byte and has another in the
    // middle; without it the array would be empty.
    const QByteArray binary("\x00\x01\xff\x00zz", 6);
    // Text and blobs appear both empty and null, since Qt tells the two apart: an empty value must
    // come back as an empty value, a null one as SQL NULL.
    const ValueCase cases[] = {
        {"int64 max", QVariant(std::numeric_limits<qint64>::max()), QVariant(std::numeric_limits<qint64>::max())},
        {"negative int", QVariant(-42), QVariant(qlonglong(-42))},
        {"bool", QVariant(true), QVariant(qlonglong(1))},
        {"double", QVariant(2.5), QVariant(2.5)},
        {"utf8 text", QVariant(QStringLiteral("群聊 \U0001F600 café")), QVariant(QStringLiteral("群聊 \U0001F600 café"))},
        {"empty text", QVariant(QStringLiteral("")), QVariant(QStringLiteral(""))},
        {"null text", QVariant(QString()), QVariant()},
        {"blob with zeros", QVariant(binary), QVariant(binary)},
        {"empty blob", QVariant(QByteArray("")), QVariant(QByteArray(""))},
        {"null blob", QVariant(QByteArray()), QVariant()},
        {"invalid", QVariant(), QVariant()},
    };
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    // The column has no declared type, so SQLite applies no conversion to what is stored and the
    // type read back is the type that was bound.
    exec(db, QStringLiteral("CREATE TABLE t (v)"));
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        exec(db, QStringLiteral("DELETE FROM t"));
        QSqlQuery insert(db);
        ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (?)")));
        insert.addBindValue(c.in);
        ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();

        QSqlQuery select(db);
        ASSERT_TRUE(select.exec(QStringLiteral("SELECT v FROM t")));
        ASSERT_TRUE(select.next());
        const QVariant v = select.value(0);
        if (!c.out.isValid()) {
            EXPECT_TRUE(select.isNull(0));
            EXPECT_TRUE(v.isNull());
            continue;
        }
        EXPECT_FALSE(select.isNull(0));
        // The type is compared separately because QVariant's equality can convert between types,
        // so that an int and a qlonglong of the same value count as equal.
        EXPECT_EQ(v.userType(), c.out.userType());
        EXPECT_EQ(v, c.out);
        // Qt treats a null and an empty string as equal, so this check is what tells them apart.
        EXPECT_EQ(v.isNull(), c.out.isNull());
        EXPECT_FALSE(select.next());
    }
}

// Bound text is stored as its UTF-8 bytes, one to four a character, whatever was bound to
// the same place before; a surrogate without its pair is stored as Qt encodes it.
TEST_F(SqlCipherDriverTest, TextIsStoredAsUtf8)
{
    // The hex is the expected UTF-8. In the edge case U+07FF is the last character of two bytes,
    // dfbf, and U+0800 the first of three, e0a080. The order matters as well: the empty text
    // follows a longer one so that leftovers of the earlier value would show. The lone surrogate's
    // bytes are computed with toUtf8() and not written out, which ties the test to Qt's own
    // choice.
    const struct {
        const char *name;
        QString text;
        QByteArray hex;
    } cases[] = {
        {"one to three bytes", QStringLiteral("a\u00e9\u7fa4"), "61c3a9e7bea4"},
        {"four bytes", QStringLiteral("\U0001F600!"), "f09f988021"},
        {"empty after a long one", QStringLiteral(""), ""},
        {"edges of each length", QString::fromUtf16(u"\u007f\u0080\u07ff\u0800\uffff"), "7fc280dfbfe0a080efbfbf"},
        {"lone surrogate", QString(QChar(0xD800)) + QLatin1Char('x'), QString(QChar(0xD800)).toUtf8().toHex() + "78"},
    };
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (n INTEGER, v TEXT)"));
    // One statement serves all the cases, so each text is bound over the one before it.
    QSqlQuery insert(db);
    ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?)")));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        insert.bindValue(0, i);
        insert.bindValue(1, cases[i].text);
        ASSERT_TRUE(insert.exec()) << cases[i].name;
    }
    QSqlQuery select(db);
    ASSERT_TRUE(select.exec(QStringLiteral("SELECT n, hex(v) FROM t ORDER BY n")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(select.next());
        // hex() shows the stored bytes without decoding them on the way back. It writes capitals,
        // so the result is lowered to match the table.
        EXPECT_EQ(select.value(1).toString().toLower().toStdString(), c.hex.toStdString());
    }
}

TEST_F(SqlCipherDriverTest, NamedPositionalAndRepeatedPlaceholdersBind)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT)"));

    QSqlQuery named(db);
    ASSERT_TRUE(named.prepare(QStringLiteral("INSERT INTO t (a, b) VALUES (:a, :b)")));
    // The names are bound in the opposite order to the SQL, so the values land correctly only if
    // they are matched by name.
    named.bindValue(QStringLiteral(":b"), QStringLiteral("second"));
    named.bindValue(QStringLiteral(":a"), QStringLiteral("first"));
    ASSERT_TRUE(named.exec()) << named.lastError().text().toStdString();
    EXPECT_EQ(named.lastInsertId().toLongLong(), 1);
    // The same prepared statement runs again with new values.
    named.bindValue(QStringLiteral(":a"), QStringLiteral("it's 'quoted'"));
    named.bindValue(QStringLiteral(":b"), QStringLiteral("x"));
    ASSERT_TRUE(named.exec());
    EXPECT_EQ(named.lastInsertId().toLongLong(), 2);

    QSqlQuery positional(db);
    ASSERT_TRUE(positional.prepare(QStringLiteral("INSERT INTO t (a, b) VALUES (?, ?)")));
    // The index and not the order of the calls decides the place, counting from 0.
    positional.bindValue(1, QStringLiteral("p2"));
    positional.bindValue(0, QStringLiteral("p1"));
    ASSERT_TRUE(positional.exec());

    QSqlQuery repeated(db);
    // One bound value must fill both places. The match is the positional insert, the third row of
    // the table, hence the id 3.
    ASSERT_TRUE(repeated.prepare(QStringLiteral("SELECT id, a FROM t WHERE a = :v OR b = :v ORDER BY id")));
    repeated.bindValue(QStringLiteral(":v"), QStringLiteral("p1"));
    ASSERT_TRUE(repeated.exec()) << repeated.lastError().text().toStdString();
    ASSERT_TRUE(repeated.next());
    EXPECT_EQ(repeated.value(QStringLiteral("a")).toString(), QStringLiteral("p1"));
    EXPECT_EQ(repeated.value(QStringLiteral("id")).toLongLong(), 3);
    EXPECT_FALSE(repeated.next());

    QSqlQuery quoted(db);
    // The ':b' inside quotes is text and not a placeholder; counting it as one would leave a value
    // unbound. The row sought is the second, whose b is x and so differs from the text ':b'.
    ASSERT_TRUE(quoted.prepare(QStringLiteral("SELECT count(*) FROM t WHERE a = :a AND b <> ':b'")));
    quoted.bindValue(QStringLiteral(":a"), QStringLiteral("it's 'quoted'"));
    ASSERT_TRUE(quoted.exec()) << quoted.lastError().text().toStdString();
    ASSERT_TRUE(quoted.next());
    EXPECT_EQ(quoted.value(0).toInt(), 1);
}

TEST_F(SqlCipherDriverTest, BindingNewValuesWhileReadingLeavesTheRunningQueryIntact)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (k TEXT, b BLOB)"));
    for (int i = 0; i < 3; ++i)
        exec(db, QStringLiteral("INSERT INTO t VALUES ('key', x'0102')"));

    QSqlQuery q(db);
    ASSERT_TRUE(q.prepare(QStringLiteral("SELECT k FROM t WHERE k = ? AND b = ?")));
    // Joining the parts at run time puts the string on the heap. A plain literal would live in
    // static memory, where reading it after its release would go unnoticed.
    q.bindValue(0, QString(QStringLiteral("ke")) + QLatin1Char('y'));
    q.bindValue(1, QByteArray("\x01\x02"));
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    // The values the statement runs with are replaced (and freed) before it finishes.
    q.bindValue(0, QStringLiteral("other"));
    q.bindValue(1, QByteArray("zz"));
    int rows = 0;
    while (q.next())
        ++rows;
    // The WHERE clause is evaluated while stepping, so all three rows are found only if the
    // statement still has the values it was started with. The new values take effect at the next
    // exec(), which finds nothing.
    EXPECT_EQ(rows, 3);
    ASSERT_TRUE(q.exec());
    EXPECT_FALSE(q.next());
}

TEST_F(SqlCipherDriverTest, ErrorsCarryTheDatabaseText)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (k TEXT UNIQUE)"));
    exec(db, QStringLiteral("INSERT INTO t VALUES ('a')"));

    struct ErrorCase {
        const char *name;
        QString sql;
        QString text;
    };
    // This builds "SELECT ?,?,...,?" with 1000 placeholders, one above the limit this test
    // expects. The statement with 999 further down must run.
    const QString tooMany = QStringLiteral("SELECT ") + QStringList(QVector<QString>(1000, QStringLiteral("?")).toList()).join(QLatin1Char(','));
    const ErrorCase cases[] = {
        {"missing table", QStringLiteral("SELECT * FROM missing"), QStringLiteral("no such table: missing")},
        {"syntax", QStringLiteral("SELEC 1"), QStringLiteral("syntax error")},
        {"constraint", QStringLiteral("INSERT INTO t VALUES ('a')"), QStringLiteral("UNIQUE constraint failed")},
        {"two statements", QStringLiteral("SELECT 1; SELECT 2"), QStringLiteral("multiple statements")},
        {"1000 bound values", tooMany, QStringLiteral("too many SQL variables")},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        QSqlQuery q(db);
        EXPECT_FALSE(q.exec(c.sql));
        EXPECT_TRUE(q.lastError().isValid());
        EXPECT_TRUE(q.lastError().text().contains(c.text)) << q.lastError().text().toStdString();
    }

    // As the stores run them: the prepare's answer unread, the run tells why it failed.
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(std::string("run after a failed prepare: ") + c.name);
        QSqlQuery q(db);
        // The answer is dropped here on purpose. The exec() that follows has no usable statement,
        // yet it must report the database's reason from the prepare and not some general error.
        q.prepare(c.sql);
        EXPECT_FALSE(q.exec());
        EXPECT_TRUE(q.lastError().text().contains(c.text)) << q.lastError().text().toStdString();
    }
    // A failed prepare's reason goes with the next prepare.
    QSqlQuery again(db);
    // The same query object fails first and then prepares valid SQL, so an error kept from the
    // first attempt would show in the run below.
    EXPECT_FALSE(again.prepare(QStringLiteral("SELECT * FROM missing")));
    ASSERT_TRUE(again.prepare(QStringLiteral("SELECT k FROM t")));
    EXPECT_TRUE(again.exec()) << again.lastError().text().toStdString();

    QSqlQuery mismatch(db);
    ASSERT_TRUE(mismatch.prepare(QStringLiteral("INSERT INTO t VALUES (?)")));
    // No value was bound for the one placeholder, so the run must fail instead of storing a NULL.
    EXPECT_FALSE(mismatch.exec());
    EXPECT_TRUE(mismatch.lastError().text().contains(QStringLiteral("count mismatch")));

    QSqlQuery most(db);
    ASSERT_TRUE(most.prepare(QStringLiteral("SELECT ") + QStringList(QVector<QString>(999, QStringLiteral("?")).toList()).join(QLatin1Char(','))));
    for (int i = 0; i < 999; ++i)
        most.addBindValue(i);
    ASSERT_TRUE(most.exec()) << most.lastError().text().toStdString();
    ASSERT_TRUE(most.next());
    // Each column holds its own index, counted from 0, so the last of the 999 columns reads 998 if
    // no value was shifted or dropped.
    EXPECT_EQ(most.value(998).toInt(), 998);
    // The connection still works after the failures.
    EXPECT_EQ(count(db, QStringLiteral("t")), 1);
}

// The same insert is rolled back and then committed, with a count after each, so leftovers of the
// undone transaction would show as a third row.
TEST_F(SqlCipherDriverTest, TransactionsCommitAndRollBack)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)"));

    ASSERT_TRUE(db.transaction());
    exec(db, QStringLiteral("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(db.rollback());
    EXPECT_EQ(count(db, QStringLiteral("t")), 0);

    ASSERT_TRUE(db.transaction());
    exec(db, QStringLiteral("INSERT INTO t VALUES (1)"));
    exec(db, QStringLiteral("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(count(db, QStringLiteral("t")), 2);

    // The commit above has already ended the transaction, so a second one must fail and pass on
    // SQLite's own message.
    EXPECT_FALSE(db.commit());
    EXPECT_TRUE(db.lastError().text().contains(QStringLiteral("no transaction is active")))
        << db.lastError().text().toStdString();

    QSqlQuery update(db);
    ASSERT_TRUE(update.exec(QStringLiteral("UPDATE t SET v = v + 10")));
    EXPECT_FALSE(update.isSelect());
    EXPECT_EQ(update.numRowsAffected(), 2);
}

TEST_F(SqlCipherDriverTest, RowsAreReadForwardAndToTheLast)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)"));
    for (int i = 1; i <= 3; ++i)
        exec(db, QStringLiteral("INSERT INTO t VALUES (%1)").arg(i));

    QSqlQuery q(db);
    q.setForwardOnly(true);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT v FROM t ORDER BY v")));
    EXPECT_TRUE(q.isSelect());
    QList<int> seen;
    while (q.next())
        seen.append(q.value(0).toInt());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));
    EXPECT_FALSE(q.next());

    QSqlQuery last(db);
    ASSERT_TRUE(last.exec(QStringLiteral("SELECT v FROM t ORDER BY v")));
    ASSERT_TRUE(last.last());
    EXPECT_EQ(last.value(0).toInt(), 3);
    // Positions count from 0, so the third and last row is at 2.
    EXPECT_EQ(last.at(), 2);

    QSqlQuery none(db);
    ASSERT_TRUE(none.exec(QStringLiteral("SELECT v FROM t WHERE v > 100")));
    // A query that finds no row is still a select, and its column names must be known without any
    // row having been read.
    EXPECT_TRUE(none.isSelect());
    EXPECT_FALSE(none.next());
    EXPECT_EQ(none.record().indexOf(QStringLiteral("v")), 0);
}

TEST_F(SqlCipherDriverTest, OnePreparedStatementRunsAgainAfterEveryKindOfRead)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (k INTEGER, v INTEGER)"));
    for (int i = 0; i < 3; ++i)
        exec(db, QStringLiteral("INSERT INTO t VALUES (1, %1)").arg(i));

    // One prepared statement goes through all the runs below, so each of them starts from the
    // state in which the previous one left it.
    QSqlQuery q(db);
    ASSERT_TRUE(q.prepare(QStringLiteral("SELECT v FROM t WHERE k = :k ORDER BY v LIMIT :n")));
    // Each run binds anew; how the run before it was left must not matter.
    const struct {
        int k;
        int limit;
        int read;  // rows read before the next run; -1 to the end
        bool finish;
        QList<int> rows;
    } runs[] = {
        {2, 10, -1, false, {}},      // no rows
        {1, 10, -1, false, {0, 1, 2}},
        {2, 10, -1, true, {}},       // no rows, then finished
        {1, 2, 1, false, {0}},       // left on its first row
        {1, 2, 1, true, {0}},        // finished on its first row
        {1, 2, -1, false, {0, 1}},
        {1, 10, -1, false, {0, 1, 2}},
    };
    for (const auto &run : runs) {
        // The trace number joins the two bound values: k 1 with limit 2 gives 102, k 2 with limit
        // 10 gives 210. Runs with the same pair share a number.
        SCOPED_TRACE(run.k * 100 + run.limit);
        q.bindValue(QStringLiteral(":k"), run.k);
        q.bindValue(QStringLiteral(":n"), run.limit);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        QList<int> seen;
        // The count is tested before next() is called, so a run with read 1 stops on its first row
        // with the second still to come.
        while ((run.read < 0 || seen.size() < run.read) && q.next())
            seen.append(q.value(0).toInt());
        EXPECT_EQ(seen, run.rows);
        if (run.read < 0) {
            EXPECT_FALSE(q.next());
        }
        // Without finish() the next run meets a statement that may still be in the middle of its
        // rows. SQLite refuses to bind to such a statement until it is reset, so the driver has to
        // see to that itself.
        if (run.finish)
            q.finish();
    }
}

TEST_F(SqlCipherDriverTest, QueryOutlivingItsConnectionFailsCleanly)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (v INTEGER)"));
    exec(db, QStringLiteral("INSERT INTO t VALUES (1)"));
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT v FROM t")));
    ASSERT_TRUE(q.next());
    // The connection is closed while the query stands on a row, so its statement is still live.
    // Both calls after this must report failure and not reach into the closed database.
    db.close();
    EXPECT_FALSE(q.exec());
    EXPECT_FALSE(q.next());
}

// A batch stores what a query stores for the same values, byte for byte and type for type;
// an empty text stays text and an empty blob a blob, never NULL.
TEST_F(SqlCipherDriverTest, ABatchStoresWhatAQueryStoresForTheSameValues)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (n INTEGER, via TEXT, v)"));
    const QByteArray binary("\x00\x01\xff\x00zz", 6);
    // The text is spelled as UTF-8 bytes of three, two and four per character. The space after
    // \x8a also ends that escape; the letters c, a and f would otherwise be read as more hex
    // digits.
    const std::string text = "\xe7\xbe\xa4\xe8\x81\x8a caf\xc3\xa9 \xf0\x9f\x98\x80";
    // Bound without a copy: it outlives the runs.
    const QByteArray utf8 = QByteArray::fromStdString(text);
    // Each case holds the same value for both paths. The empty cases differ on purpose: the batch
    // gets a null QString or QByteArray and must store an empty value, while a query would store
    // NULL for these and so is given an empty one. The captured references stay valid because the
    // lambdas run within this test.
    const struct {
        const char *name;
        QVariant forQuery;
        std::function<void(platform::SqlCipherBatch &)> bindInBatch;
        const char *typeAndHex; // as SQLite reports the stored value
    } cases[] = {
        {"int64 max", QVariant(std::numeric_limits<qint64>::max()),
         [](platform::SqlCipherBatch &b) { b.bind(2, std::numeric_limits<int64_t>::max()); },
         "integer 9223372036854775807"},
        {"negative", QVariant(qlonglong(-42)), [](platform::SqlCipherBatch &b) { b.bind(2, -42); }, "integer -42"},
        {"text", QVariant(QString::fromStdString(text)),
         [&text](platform::SqlCipherBatch &b) { b.bindText(2, QString::fromStdString(text)); },
         "text E7BEA4E8818A20636166C3A920F09F9880"},
        {"utf-8 bytes", QVariant(QString::fromStdString(text)),
         [&utf8](platform::SqlCipherBatch &b) { b.bindText(2, utf8); },
         "text E7BEA4E8818A20636166C3A920F09F9880"},
        {"empty text", QVariant(QStringLiteral("")), [](platform::SqlCipherBatch &b) { b.bindText(2, QString()); },
         "text "},
        {"empty text from bytes", QVariant(QStringLiteral("")),
         [](platform::SqlCipherBatch &b) { b.bindText(2, QByteArray()); }, "text "},
        {"blob with zeros", QVariant(binary), [&binary](platform::SqlCipherBatch &b) { b.bindBlob(2, binary); },
         "blob 0001FF007A7A"},
        {"empty blob", QVariant(QByteArray("")), [](platform::SqlCipherBatch &b) { b.bindBlob(2, QByteArray()); },
         "blob "},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        QSqlQuery insert(db);
        ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (?, 'query', ?)")));
        insert.addBindValue(i);
        insert.addBindValue(cases[i].forQuery);
        ASSERT_TRUE(insert.exec()) << cases[i].name;
        platform::SqlCipherBatch one(db, QStringLiteral("INSERT INTO t VALUES (?, 'batch', ?)"));
        ASSERT_TRUE(one.isValid()) << one.error().toStdString();
        // The batch counts its places from 1 as SQLite does. The 'batch' in the SQL is a literal,
        // so place 2 is the column v.
        one.bind(1, i);
        cases[i].bindInBatch(one);
        ASSERT_TRUE(one.run()) << cases[i].name << ": " << one.error().toStdString();
    }
    QSqlQuery select(db);
    // Descending order on via puts 'query' before 'batch', as the inner loop below expects.
    // Integers are shown as text because hex() would give the hex of their digits.
    ASSERT_TRUE(select.exec(QStringLiteral(
        "SELECT n, via, typeof(v) || ' ' || (CASE typeof(v) WHEN 'integer' THEN CAST(v AS TEXT) ELSE hex(v) END) "
        "FROM t ORDER BY n, via DESC")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *via : {"query", "batch"}) {
            ASSERT_TRUE(select.next());
            EXPECT_EQ(select.value(1).toString().toStdString(), via);
            EXPECT_EQ(select.value(2).toString().toStdString(), c.typeAndHex);
        }
    }
    EXPECT_FALSE(select.next());
}

// Values stay bound from one run to the next; a failed step or bad SQL fails with the
// database's own words, and a batch on no connection fails without touching anything.
TEST_F(SqlCipherDriverTest, ABatchKeepsItsValuesAndReportsItsFailures)
{
    QSqlDatabase db = open();
    ASSERT_TRUE(db.isOpen());
    exec(db, QStringLiteral("CREATE TABLE t (g INTEGER, m INTEGER, UNIQUE (g, m))"));
    platform::SqlCipherBatch insert(db, QStringLiteral("INSERT INTO t VALUES (?, ?)"));
    // The group is bound once, before the loop, and only the member changes from run to run. The
    // three rows under group 7 show that the first value stayed bound.
    insert.bind(1, 7);
    for (const int64_t member : {1, 2, 3}) {
        insert.bind(2, member);
        ASSERT_TRUE(insert.run()) << insert.error().toStdString();
    }
    EXPECT_EQ(count(db, QStringLiteral("t WHERE g = 7")), 3);

    // The group is still 7, so this repeats the pair (7, 2) and breaks the UNIQUE rule.
    insert.bind(2, 2);
    EXPECT_FALSE(insert.run());
    EXPECT_TRUE(insert.error().contains(QStringLiteral("UNIQUE constraint failed"))) << insert.error().toStdString();
    EXPECT_FALSE(insert.run()) << "a failed batch stays failed";
    EXPECT_EQ(count(db, QStringLiteral("t")), 3);

    platform::SqlCipherBatch misspelt(db, QStringLiteral("INSERT INTO nowhere VALUES (?)"));
    EXPECT_FALSE(misspelt.isValid());
    EXPECT_TRUE(misspelt.error().contains(QStringLiteral("no such table"))) << misspelt.error().toStdString();
    // Binding to a batch whose SQL did not compile must be harmless; the failure is then reported
    // by run().
    misspelt.bind(1, 1);
    EXPECT_FALSE(misspelt.run());

    // A default QSqlDatabase has no connection behind it. The batch must notice this when it is
    // built and still have an error text to give.
    platform::SqlCipherBatch unconnected(QSqlDatabase(), QStringLiteral("INSERT INTO t VALUES (?, ?)"));
    EXPECT_FALSE(unconnected.isValid());
    EXPECT_FALSE(unconnected.run());
    EXPECT_FALSE(unconnected.error().isEmpty());
}

// A commit that leaves the WAL past the threshold is copied into the database file on the
// thread's next turn of its loop, after the caller's own turn; without a running loop, or
// with the WAL grown past the backlog, at the commit. The file's size shows the copy.
TEST_F(SqlCipherDriverTest, ALargeCommitIsCheckpointedOnTheThreadsNextTurn)
{
    constexpr int kThreshold = 100; // pages of 1 KiB
    // The two flags tell when the main file must have grown: by the time commit() returns, or by
    // the time the queued events have run. With a threshold of 100 the cases write 25, 200 and 200
    // rows, and the last writes enough to pass the backlog multiple.
    const struct {
        const char *name;
        bool inLoop;
        int rows; // of about 1 KiB each
        bool atCommit;
        bool afterTurn;
    } cases[] = {
        {"below the threshold", true, kThreshold / 4, false, false},
        {"past it, in a loop", true, kThreshold * 2, false, true},
        {"past it, without a loop", false, kThreshold * 2, true, true},
        {"past the backlog, in a loop", true, kThreshold * (SqlCipherDriver::kCheckpointBacklog + 1), true, true},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case gets its own file, so no case inherits a log or a file size from the one
        // before.
        const QString path = m_dir.filePath(QStringLiteral("ckpt%1.db").arg(i));
        QSqlDatabase db = open(kKey, path);
        ASSERT_TRUE(db.isOpen());
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(db, QStringLiteral("CREATE TABLE t (v BLOB)"));
        // This moves the new table out of the log and empties the log, so the size taken next is a
        // clean base and later growth comes from the inserted rows. The threshold is set
        // afterwards, which keeps it from acting on the set-up.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        qobject_cast<SqlCipherDriver *>(db.driver())->setCheckpointAfterCommit(kThreshold);
        const qint64 before = QFileInfo(path).size();
        // The value stays -1 if the lambda stops at a failed ASSERT, because such a failure leaves
        // the lambda and not the test.
        qint64 atCommit = -1;
        const auto commit = [&] {
            ASSERT_TRUE(db.transaction());
            QSqlQuery insert(db);
            ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO t VALUES (randomblob(900))")));
            for (int row = 0; row < c.rows; ++row)
                ASSERT_TRUE(insert.exec());
            ASSERT_TRUE(db.commit());
            // The size is read in the same turn as the commit, before the event loop can run
            // anything the commit has queued. In WAL mode a commit by itself writes to the log, so
            // growth here means that the copy has already been made.
            atCommit = QFileInfo(path).size();
        };
        if (c.inLoop) {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, commit);
            // Posted after the commit's turn: every event the commit posted runs first.
            QTimer::singleShot(0, &loop, [&loop] { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
            loop.exec();
        } else {
            commit();
            // No loop was running during the commit, so its copy is expected at once. Handling
            // pending events here gives queued work its chance as well before the final size is
            // read.
            QCoreApplication::processEvents();
        }
        const qint64 after = QFileInfo(path).size();
        EXPECT_EQ(atCommit > before, c.atCommit) << before << " then " << atCommit;
        // For 200 rows in a loop the size at the commit equals the base and the later one is
        // larger. For 25 rows both equal the base.
        EXPECT_EQ(after > before, c.afterTurn) << before << " then " << after;
        // The close has to follow the measurements, since closing the last connection copies the
        // log into the file and would make it grow even below the threshold.
        db.close();
    }
}

} // namespace
