/*
 * Injects write failures by running SQL scripts through the sqlcipher tool. arm() first polls with
 * tableMade() until the table exists, then creates one aborting trigger for each selected
 * statement kind; lift() drops both kinds. Every script goes through query(), which puts the key
 * from keyOf() in front. m_armed tells the destructor whether a lift is still due.
 */
#include "StoreWriteFault.h"

#include "ToolRun.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>

namespace velmora::test {

namespace {

// Arming and lifting must arrive at the same name, since DROP finds the trigger by it: table
// message with INSERT gives store_fault_message_INSERT.
QString triggerName(const QString &table, const char *statement)
{
    return QStringLiteral("store_fault_%1_%2").arg(table, QLatin1String(statement));
}

} // namespace

StoreWriteFault::StoreWriteFault(const QString &path, qint64 account, const QString &table)
    : m_path(path)
    , m_account(account)
    , m_table(table)
{
}

StoreWriteFault::~StoreWriteFault()
{
    if (m_armed)
        lift();
}

QString StoreWriteFault::keyOf(qint64 account)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray::number(account), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().mid(17, 27));
}

QString StoreWriteFault::find(const QString &root, const QString &name)
{
    // Hidden lets the search enter dot folders, such as the .local/share of a private tree.
    QDirIterator files(root, {name + QStringLiteral(".db")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

::testing::AssertionResult StoreWriteFault::query(const QString &path, qint64 account, const QString &sql,
                                                   QString *output)
{
    // The key first, as the tool requires; a client may hold the file for a moment.
    const QString script =
        QStringLiteral("PRAGMA key = '%1';\n.timeout 10000\n%2\n").arg(keyOf(account), sql);
    const ToolRun run = runTool(QStringLiteral("sqlcipher"), {QStringLiteral("-bail"), path}, script.toUtf8());
    if (output)
        *output = run.out.trimmed();
    // Text on the error stream counts as a failure even when the exit code is 0.
    if (run.exitCode != 0 || !run.err.trimmed().isEmpty())
        return ::testing::AssertionFailure() << "sqlcipher on " << path.toStdString() << " exited "
                                             << run.exitCode << ": " << run.err.toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StoreWriteFault::tableMade(int waitMs) const
{
    // A client that has just signed in may still be making its tables on its own thread, and
    // until its first write the file may not be a database yet ("file is encrypted or is not a
    // database"): a failed query is asked again until the deadline, which reports the last one.
    const QString sql = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1';")
                            .arg(m_table);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QString count;
        ::testing::AssertionResult asked = query(m_path, m_account, sql, &count);
        if (asked && count == QLatin1String("1"))
            return asked;
        // Checked after the query, so even a waitMs of 0 asks once, and a slow tool run can carry
        // the wait past the limit.
        if (waited.elapsed() > waitMs) {
            if (!asked)
                return asked << " (still failing after " << waitMs << " ms)";
            return ::testing::AssertionFailure() << "no table " << m_table.toStdString() << " in "
                                                 << m_path.toStdString() << " after " << waitMs << " ms";
        }
        QThread::msleep(20);
    }
}

::testing::AssertionResult StoreWriteFault::arm(Statements statements)
{
    if (const ::testing::AssertionResult made = tableMade(kTableWaitMs); !made)
        return made;
    QString sql;
    for (const auto &[flag, name] : {std::pair{Inserts, "INSERT"}, std::pair{Updates, "UPDATE"}}) {
        // Updates alone is 2: 2 & 1 skips INSERT, 2 & 2 keeps UPDATE.
        if (!(statements & flag))
            continue;
        // IF NOT EXISTS lets arm() be called again; calls add up, so Inserts followed by Updates
        // leaves both triggers in place.
        sql += QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON %3 "
                              "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;\n")
                   .arg(triggerName(m_table, name), QLatin1String(name), m_table);
    }
    // Set before the script runs: if it stops after the first trigger, the destructor still has
    // one to drop.
    m_armed = true;
    return query(m_path, m_account, sql);
}

::testing::AssertionResult StoreWriteFault::lift()
{
    // Cleared even if the script then fails, so the destructor does not try a second time. IF
    // EXISTS covers a fault armed for one statement kind only.
    m_armed = false;
    return query(m_path, m_account,
                 QStringLiteral("DROP TRIGGER IF EXISTS %1;\nDROP TRIGGER IF EXISTS %2;\n")
                     .arg(triggerName(m_table, "INSERT"), triggerName(m_table, "UPDATE")));
}

} // namespace velmora::test
