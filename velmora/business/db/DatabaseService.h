#pragma once
// Hands out the encrypted connections of the signed-in account: one per database, account
// and thread, opened on first use, keyed from the account id, in WAL mode (synchronous
// NORMAL) with a busy time-out. Stores reach their database only through this service (or DBBase).
// A new file's connections open one at a time, so that threads opening it at once all get
// it; connections of other files, or of a file already written, open side by side. A thread may have its
// connections opened and keyed in advance on pool threads (prepareConnections), so that a
// thread that must not wait, such as the GUI thread, is handed ready ones. It also tells
// readers of other services' stores when a sign-in's tables are there (whenTablesMade).
//
// A connection belongs to the thread that opened it; a sign-in drops the caller's own
// connections at once and every other thread's the next time that thread asks for one
// (or when it ends), so no connection is ever closed under a thread that is using it.
// A transaction a thread began before a sign-out or another sign-in stays on its own
// connection: until it ends the thread gets no connection of the new sign-in, its end rolls
// it back and reports false, and its failures are not reported as the new sign-in's.

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <cstdint>

namespace velmora {

class DatabaseService : public QObject {
    Q_OBJECT
public:
    // The process's exit status after an orderly stop on stored data it cannot use
    // (EX_DATAERR of sysexits.h).
    static constexpr int kDataStopExitCode = 65;

    static DatabaseService *instance();

    QSqlDatabase database(const QString &name);
    QSqlDatabase createConnection(const QString &name);
    bool beginTransaction(const QString &name);
    bool endTransaction(const QString &name, bool commit);
    QSqlQuery createQuery(const QString &name, const char *file, int line);
    // The calling thread's connection of name while an account is signed in; an invalid
    // one before (logged with the caller's file and line).
    QSqlDatabase signedInDatabase(const QString &name, const char *file, int line);
    // Opens the calling thread's connections of the signed-in account's databases named, on
    // pool threads, and hands them to the calling thread: its first use of one waits only
    // for what is left of that opening. Names the thread already has a connection of are
    // skipped; without a signed-in account, nothing happens. An opening that fails is tried
    // again on the calling thread at its first use, and fails there as any other.
    void prepareConnections(const QStringList &names);
    // Runs then once the calling thread's connections of names that prepareConnections is
    // still opening are ready: at once when none is, else later, queued to context's thread
    // (not at all when context is gone by then).
    void whenPrepared(const QStringList &names, QObject *context, const std::function<void()> &then);
    // A query of sql prepared on the calling thread's connection and kept there until the
    // connection goes (a sign-in, a close, the thread's end): the same text gives back the
    // same statement, whose values the caller binds anew each time. Its results must be
    // read to the end or finished before the statement is asked for again. Without a
    // connection, an invalid query; a text that does not prepare is not kept (its run
    // fails and is logged as any other).
    QSqlQuery keptQuery(const QString &name, const QString &sql);

    // A store's tables are made at each sign-in by the service that owns it, on that
    // service's thread; other threads that read the store at a sign-in wait for them, so that
    // no statement of theirs meets a fresh file without its tables.
    // The owner declares once, before the first sign-in reaches it, that it makes name's
    // tables at every sign-in. Any thread.
    void declareTableMaker(const QString &name);
    // DBBase::createTables ends on the calling thread for name, tables made or not (a store
    // that cannot be used is reported as such): what waits for them goes on. Only the
    // current sign-in's work counts.
    void tablesMade(const QString &name);
    // Runs then once every store of names whose owner declared itself has had its tables
    // made in the current sign-in: at once when they have (or nobody is signed in), else
    // later, queued to context's thread (not at all when context is gone by then, or the
    // sign-in ends before).
    void whenTablesMade(const QStringList &names, QObject *context, const std::function<void()> &then);
    void closeDatabase(const QString &name);
    QString connectionName(const QString &name) const;

    // The key text of an account's databases. It depends on the account id alone, so
    // databases written in earlier runs stay readable.
    static QString accountKey(int64_t account);

    // The orderly stop: rolls back and drops the calling thread's connection of the
    // database, refuses every later use of it in this process, and ends the application's
    // event loop with kDataStopExitCode.
    void stop(const QString &name);

    // Drops every connection the calling thread holds, of any account: for a thread that
    // is done with the files of a sign-in that ended (a process that removes them next).
    void closeThreadConnections();

    // A store of the signed-in account could not be prepared (its file cannot be opened
    // or its tables cannot be made): announces storeUnusable, unless nobody is signed in
    // or the program is stopping on that database. The file is left as it is.
    void reportUnusable(const QString &name);
    // Whether a store of the current sign-in was reported unusable; any thread. True from
    // the report on, before its queued receivers have run.
    bool storeReportedUnusable() const;

signals:
    // Emitted on the reporting thread.
    void storeUnusable(qint64 account, const QString &name);

private slots:
    void login(int64_t account);
    void logout();

private:
    DatabaseService();

    QString connectionName(const QString &name, int64_t account) const;
    // Drops the calling thread's connections of an earlier sign-in; false (logged) when a
    // transaction of one is still open on it.
    bool joinCurrentSignIn(const QString &name);
    // Adds, opens and keys connection on the calling thread without giving it to that
    // thread; an invalid database (logged, and removed) when it does not open.
    QSqlDatabase openConnection(const QString &name, int64_t account, const QString &connection);
    bool isStopped(const QString &name);
    // Whether the calling thread's connections belong to the current sign-in (and someone
    // is signed in): work it began under an earlier one must not touch or fail the new one.
    bool threadIsCurrent() const;
    QMutex *fileOpenMutex(const QString &path);
    void runPragma(QSqlDatabase &db, const QString &sql, const char *expect, const char *failText);

    std::atomic<int64_t> m_account{-1};
    QMutex m_mutex;
    // By file: held while a connection opens the new file and sets its journal mode. Never
    // freed: a program has a handful of stores per account.
    std::map<QString, std::unique_ptr<QMutex>> m_openMutexes;
    // Counts sign-ins; a thread whose connections date from an earlier one drops them.
    std::atomic<uint64_t> m_loginCount{0};
    std::atomic<uint64_t> m_unusableLogin{0}; // the sign-in (m_loginCount) of the last report
    std::atomic<bool> m_anyStopped{false};
    QMutex m_makersMutex;
    QSet<QString> m_tableMakers; // the stores whose owners declared themselves
    QMutex m_stopMutex;
    QSet<QString> m_stopped;
};

} // namespace velmora
