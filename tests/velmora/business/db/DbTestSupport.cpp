/*
 * Lets the database tests act from outside the code under test: signals stand in for a user
 * signing in and out, a worker thread runs chosen work, and a separate keyed connection inspects
 * or prepares a store's file. The service is created before each signal and each such connection,
 * since both depend on it.
 */
#include "DbTestSupport.h"

#include "app/AppSignals.h"
#include "app/UserDirectories.h"
#include "business/db/DatabaseService.h"

#include <QMetaObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace velmora::test {

void signIn(int64_t account)
{
    DatabaseService::instance();
    emit AppSignals::instance()->accountLogin(account);
}

void signOut()
{
    DatabaseService::instance();
    emit AppSignals::instance()->appLogout();
}

QString databaseFile(int64_t account, const QString &name)
{
    return databaseDir(QString::number(qlonglong(account))) + QLatin1Char('/') + name + QStringLiteral(".db");
}

QStringList connectionsWith(const QString &text)
{
    return QSqlDatabase::connectionNames().filter(text);
}

// Starts at the row after the query's current one; a row of 7 and null becomes "7|NULL".
QStringList rowsOf(QSqlQuery &query)
{
    QStringList result;
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i)
            columns.append(query.value(i).isNull() ? QStringLiteral("NULL") : query.value(i).toString());
        result.append(columns.join(QLatin1Char('|')));
    }
    return result;
}

QString abortTriggerSql(const QString &kind, const QString &table, const QString &condition)
{
    const QString name = QStringLiteral("abort_") + kind.toLower() + QLatin1Char('_') + table;
    return QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 WHEN %4 BEGIN SELECT RAISE(ABORT, 'aborted by test'); END")
        .arg(name, kind, table, condition);
}

WorkerThread::WorkerThread()
    : m_context(new QObject)
{
    // Calls queued to the context run on the thread it lives in, so it moves there before the loop
    // starts.
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

WorkerThread::~WorkerThread()
{
    m_thread.quit();
    // A QThread must not be destroyed while it runs.
    m_thread.wait();
}

void WorkerThread::run(const std::function<void()> &work)
{
    // Blocks until the work is done, so it may capture the caller's locals by reference. Calling
    // it from the worker itself would deadlock.
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

CheckConnection::CheckConnection(int64_t account, const QString &name)
    : m_name(QStringLiteral("check-") + name)
{
    DatabaseService::instance(); // registers the driver
    m_db = QSqlDatabase::addDatabase(QStringLiteral("SQLCIPHER"), m_name);
    m_db.setDatabaseName(databaseFile(account, name));
    m_db.setPassword(DatabaseService::accountKey(account));
    m_db.open();
}

CheckConnection::~CheckConnection()
{
    m_db.close();
    // Qt wants no handle left on a connection when it is removed.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QVariant CheckConnection::scalar(const QString &sql)
{
    QSqlQuery query(m_db);
    // A failed statement and an empty result both give an invalid value.
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

bool CheckConnection::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    return query.exec(sql);
}

QStringList CheckConnection::rows(const QString &sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        return QStringList();
    return rowsOf(query);
}

bool CheckConnection::abortOn(const QString &kind, const QString &table, const QString &condition)
{
    return exec(abortTriggerSql(kind, table, condition));
}

} // namespace velmora::test
