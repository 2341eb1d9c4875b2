#pragma once
// Shared pieces of the database tests: signing in through the real signal bus, a
// long-lived worker thread to run code on, and a check connection that reads a store's
// file behind the service's back. The captured log is the shared LogCapture.

#include "LogCapture.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <cstdint>
#include <functional>

namespace velmora::test {

void signIn(int64_t account);
void signOut();

// The file of a store of an account, as the service names it.
QString databaseFile(int64_t account, const QString &name);

// Connection names registered in Qt that contain text.
QStringList connectionsWith(const QString &text);

// The rows an executed query yields, each as its columns joined by "|", NULL written as
// "NULL".
QStringList rowsOf(QSqlQuery &query);
// The statement that creates a trigger named abort_<kind>_<table> which aborts every
// statement of kind ("INSERT", "UPDATE", "DELETE") on table whose new or old row meets
// condition.
QString abortTriggerSql(const QString &kind, const QString &table, const QString &condition);

// A thread with an event loop; run() executes a function on it and waits for it.
class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    void run(const std::function<void()> &work);

private:
    QThread m_thread;
    QObject *m_context;
};

// A connection of its own on a store's file, keyed like the account's; closed and
// unregistered when the instance goes.
class CheckConnection {
public:
    CheckConnection(int64_t account, const QString &name);
    ~CheckConnection();
    QSqlDatabase &db() { return m_db; }
    // The first column of the first row of sql, invalid when it fails or has no rows.
    QVariant scalar(const QString &sql);
    bool exec(const QString &sql);
    // rowsOf() the statement; no rows when it fails.
    QStringList rows(const QString &sql);
    // Adds the trigger of abortTriggerSql().
    bool abortOn(const QString &kind, const QString &table, const QString &condition);

private:
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace velmora::test
