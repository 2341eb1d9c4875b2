#include "business/db/DatabaseService.h"

#include "app/AppSignals.h"
#include "app/ThreadCryptoState.h"
#include "app/UserDirectories.h"

#include "sqlcipher/SqlCipherDriver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>
#include <QWaitCondition>

namespace velmora {

namespace {

// Checkpoints every 4,000 pages (4 MiB) instead of 1,000: a page rewritten by many commits
// (the last leaf of an append-only table) is copied once per checkpoint, and a burst of
// received messages no longer stalls on a checkpoint every few pages.
constexpr int kCheckpointFrames = 4000;

// Numbers threads for the life of the process. Native thread ids are no use in connection
// names: Linux hands a finished thread's id to the next thread at once, which would then
// find a connection that Qt refuses to give to any thread but its owner.
std::atomic<uint64_t> g_nextThreadNumber{1};

// Connections opened on pool threads for a thread that will use them: each is announced
// here when it is done (opened and handed to its owner, or failed and gone).
class PreparedBoard {
public:
    void finish(const QString &connection, bool opened)
    {
        QMutexLocker locker(&m_mutex);
        m_done.insert(connection, opened);
        m_finished.wakeAll();
        for (auto it = m_watchers.begin(); it != m_watchers.end();) {
            it->pending.remove(connection);
            if (!it->pending.isEmpty()) {
                ++it;
                continue;
            }
            if (it->context)
                QMetaObject::invokeMethod(it->context, it->then, Qt::QueuedConnection);
            it = m_watchers.erase(it);
        }
    }
    // Runs then on context's thread once every connection of pending is done: at once
    // when none is still being opened, queued otherwise.
    void whenDone(QSet<QString> pending, QObject *context, const std::function<void()> &then)
    {
        {
            QMutexLocker locker(&m_mutex);
            for (auto it = pending.begin(); it != pending.end();)
                it = m_done.contains(*it) ? pending.erase(it) : std::next(it);
            if (!pending.isEmpty()) {
                m_watchers.append({std::move(pending), QPointer<QObject>(context), then});
                return;
            }
        }
        then();
    }
    // Waits until the connection is done; whether it was opened.
    bool await(const QString &connection)
    {
        QMutexLocker locker(&m_mutex);
        while (!m_done.contains(connection))
            m_finished.wait(&m_mutex);
        return m_done.take(connection);
    }

private:
    struct Watcher {
        QSet<QString> pending;
        QPointer<QObject> context;
        std::function<void()> then;
    };
    QMutex m_mutex;
    QWaitCondition m_finished;
    QHash<QString, bool> m_done;
    QList<Watcher> m_watchers;
};

PreparedBoard &preparedBoard()
{
    static PreparedBoard board;
    return board;
}

// The same board for the stores whose tables a sign-in made, by store and sign-in: the key
// of one is tablesKey's. A handful of entries per sign-in, never removed.
PreparedBoard &tablesBoard()
{
    static PreparedBoard board;
    return board;
}

QString tablesKey(const QString &name, uint64_t login)
{
    return name + QLatin1Char('#') + QString::number(login);
}

// The connections the current thread registered. They are dropped when the thread ends,
// or on the thread's next request after a sign-in.
struct ThreadConnections {
    const uint64_t number = g_nextThreadNumber.fetch_add(1);
    uint64_t loginCount = 0;
    QStringList names;
    // The statements kept prepared on a connection, by their text.
    struct Kept {
        QString connection;
        QHash<QString, QSqlQuery> queries;
    };
    // By database name: they go before their connection.
    QHash<QString, Kept> statements;
    // The connection of each database with a transaction begun through the service and not
    // yet ended, by database name.
    QHash<QString, QString> transactions;
    // Connections of names that pool threads are still opening for this thread.
    QSet<QString> preparing;

    ThreadConnections() = default;
    ThreadConnections(const ThreadConnections &) = delete;
    ThreadConnections &operator=(const ThreadConnections &) = delete;
    ~ThreadConnections() { dropAll(); }

    void forgetStatements(const QString &connection)
    {
        for (auto it = statements.begin(); it != statements.end();)
            it = it->connection == connection ? statements.erase(it) : std::next(it);
    }

    // Waits for a connection being opened for this thread; it is this thread's from then
    // on, unless its opening failed.
    void settle(const QString &connection)
    {
        if (preparing.isEmpty() || !preparing.remove(connection))
            return;
        if (!preparedBoard().await(connection))
            names.removeOne(connection);
    }

    void drop(const QString &name)
    {
        settle(name);
        forgetStatements(name);
        QSqlDatabase::removeDatabase(name);
        names.removeOne(name);
        for (auto it = transactions.begin(); it != transactions.end();)
            it = it.value() == name ? transactions.erase(it) : std::next(it);
    }

    void dropAll()
    {
        for (const QString &connection : QSet<QString>(preparing))
            settle(connection);
        statements.clear();
        for (const QString &name : qAsConst(names))
            QSqlDatabase::removeDatabase(name);
        names.clear();
        transactions.clear();
    }
};

ThreadConnections &threadConnections()
{
    // Held by Qt's thread storage rather than thread_local: Qt ends it inside the thread
    // before QThread::wait() returns (for the main thread, when the application object
    // goes), while thread_local objects die after it. A joined thread could otherwise still
    // be dropping its connections as the process exits and Qt's connection list goes.
    static QThreadStorage<ThreadConnections *> connections;
    if (!connections.hasLocalData())
        connections.setLocalData(new ThreadConnections);
    return *connections.localData();
}

} // namespace

DatabaseService *DatabaseService::instance()
{
    static DatabaseService service;
    return &service;
}

DatabaseService::DatabaseService()
{
    platform::SqlCipherDriver::registerDriver();
    // Direct, so the account is set before any queued receiver of the sign-in opens a
    // database.
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &DatabaseService::login,
            Qt::DirectConnection);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &DatabaseService::logout,
            Qt::DirectConnection);
}

QString DatabaseService::accountKey(int64_t account)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::number(qlonglong(account)), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.mid(17, 27));
}

QString DatabaseService::connectionName(const QString &name) const
{
    return connectionName(name, m_account.load());
}

QString DatabaseService::connectionName(const QString &name, int64_t account) const
{
    return name + QLatin1Char('-') + QString::number(qlonglong(account)) + QStringLiteral("-db-conn")
        + QString::number(qulonglong(threadConnections().number), 16);
}

bool DatabaseService::isStopped(const QString &name)
{
    if (!m_anyStopped.load())
        return false;
    QMutexLocker locker(&m_stopMutex);
    return m_stopped.contains(name);
}

QSqlDatabase DatabaseService::database(const QString &name)
{
    if (isStopped(name)) {
        qDebug() << "Database" << name << "is stopped";
        return QSqlDatabase();
    }
    if (!joinCurrentSignIn(name))
        return QSqlDatabase();
    const QString connection = connectionName(name);
    threadConnections().settle(connection);
    if (QSqlDatabase::contains(connection))
        return QSqlDatabase::database(connection, true);
    return createConnection(name);
}

bool DatabaseService::joinCurrentSignIn(const QString &name)
{
    ThreadConnections &thread = threadConnections();
    const uint64_t logins = m_loginCount.load();
    if (thread.loginCount == logins)
        return true;
    // Work of an earlier sign-in still inside a transaction gets no connection of the
    // new one: its statements would land in the new sign-in's file, outside any
    // transaction, and its commit would fail there.
    if (!thread.transactions.isEmpty()) {
        qWarning() << "Database" << name << "refused to a transaction of an earlier sign-in";
        return false;
    }
    thread.dropAll();
    thread.loginCount = logins;
    return true;
}

QSqlDatabase DatabaseService::createConnection(const QString &name)
{
    const int64_t account = m_account.load();
    if (account == -1) {
        qDebug() << "Can't create database connection for" << name << "after logout";
        return QSqlDatabase();
    }
    ThreadConnections &thread = threadConnections();
    const QString connection = connectionName(name, account);
    QSqlDatabase db = openConnection(name, account, connection);
    if (!db.isValid())
        return db;
    thread.names.append(connection);
    qDebug() << "DB connection" << connection << "added for thread" << thread.number;
    return db;
}

void DatabaseService::prepareConnections(const QStringList &names)
{
    const int64_t account = m_account.load();
    if (account == -1 || !joinCurrentSignIn(names.value(0)))
        return;
    ThreadConnections &thread = threadConnections();
    QThread *owner = QThread::currentThread();
    for (const QString &name : names) {
        const QString connection = connectionName(name, account);
        if (isStopped(name) || QSqlDatabase::contains(connection) || thread.preparing.contains(connection))
            continue;
        thread.names.append(connection);
        thread.preparing.insert(connection);
        const uint64_t number = thread.number;
        QThreadPool::globalInstance()->start([this, name, account, connection, owner, number] {
            QSqlDatabase db = openConnection(name, account, connection);
            const bool opened = db.isValid();
            if (opened) {
                qDebug() << "DB connection" << connection << "prepared for thread" << number;
                // Qt hands a connection only to the thread its driver lives in.
                db.driver()->moveToThread(owner);
            }
            db = QSqlDatabase();
            // Keying used OpenSSL on this pool thread, which outlives the task.
            releaseThisThreadsCryptoState();
            preparedBoard().finish(connection, opened);
        });
    }
}

void DatabaseService::whenPrepared(const QStringList &names, QObject *context, const std::function<void()> &then)
{
    const ThreadConnections &thread = threadConnections();
    QSet<QString> pending;
    for (const QString &name : names) {
        const QString connection = connectionName(name);
        if (thread.preparing.contains(connection))
            pending.insert(connection);
    }
    preparedBoard().whenDone(std::move(pending), context, then);
}

QSqlDatabase DatabaseService::openConnection(const QString &name, int64_t account, const QString &connection)
{
    QSqlDatabase db;
    {
        QMutexLocker locker(&m_mutex);
        db = QSqlDatabase::addDatabase(QString::fromLatin1(platform::SqlCipherDriver::kName), connection);
    }
    // The driver keys the file on open and fails the open unless the key demonstrably
    // took hold, so an unencrypted or wrongly keyed database is never used.
    const QString dir = databaseDir(QString::number(qlonglong(account)));
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".db");
    // A new file gets its first page (with the salt the key is derived with) only at its
    // first write, and a thread that opened it before would read that page with a salt of
    // its own and refuse the file as one of another key: such a file opens one connection
    // at a time, until the journal mode is written. Other files, and a file with its first
    // page, open on several threads at once, so the key derivations of a sign-in's stores
    // overlap.
    QMutexLocker opening(fileOpenMutex(path));
    if (QFileInfo(path).size() > 0)
        opening.unlock();
    bool opened = false;
    if (!dir.isEmpty()) {
        db.setDatabaseName(path);
        db.setPassword(accountKey(account));
        opened = db.open();
    }
    if (!opened) {
        qWarning().noquote() << "Fail to open DB connection:"
                             << (dir.isEmpty() ? QStringLiteral("no database directory") : db.lastError().text());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        return QSqlDatabase();
    }

    runPragma(db, QStringLiteral("PRAGMA journal_mode=WAL"), "wal", "Fail to enable WAL mode for database");
    opening.unlock();
    // Under WAL, NORMAL syncs at checkpoints only: a power failure may lose the last
    // commits but never corrupts the file, and a commit no longer waits for the disk.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    runPragma(db, QStringLiteral("PRAGMA synchronous"), "1", "Fail to set synchronous mode for database");
    // In place of SQLite's automatic checkpoint: the one a large commit brings (a sign-in's
    // address book or group list) runs on the thread's next turn, after the store has been
    // announced.
    if (auto *driver = qobject_cast<platform::SqlCipherDriver *>(db.driver()))
        driver->setCheckpointAfterCommit(kCheckpointFrames);
    return db;
}

QMutex *DatabaseService::fileOpenMutex(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    std::unique_ptr<QMutex> &mutex = m_openMutexes[path];
    if (!mutex)
        mutex = std::make_unique<QMutex>();
    return mutex.get();
}

void DatabaseService::runPragma(QSqlDatabase &db, const QString &sql, const char *expect, const char *failText)
{
    QSqlQuery query(db);
    if (query.exec(sql) && query.next() && query.value(0).toString() == QLatin1String(expect))
        return;
    qWarning() << failText << db.connectionName() << query.lastError().text();
}

bool DatabaseService::beginTransaction(const QString &name)
{
    if (m_account.load() == -1) {
        qDebug() << "Can't begin transaction for database" << name << "before login";
        return false;
    }
    QSqlDatabase db = database(name);
    if (!db.isValid())
        return false;
    if (!db.transaction()) {
        qWarning() << "Fail to begin transaction for database" << name << ":" << db.lastError().text();
        return false;
    }
    threadConnections().transactions.insert(name, db.connectionName());
    return true;
}

bool DatabaseService::endTransaction(const QString &name, bool commit)
{
    ThreadConnections &thread = threadConnections();
    const QString begun = thread.transactions.take(name);
    if (!begun.isEmpty() && !threadIsCurrent()) {
        // Begun before a sign-out or another sign-in: undone on its own connection.
        QSqlDatabase db = QSqlDatabase::database(begun, false);
        if (db.isOpen())
            db.rollback();
        qWarning() << "Transaction for database" << name << "of an earlier sign-in rolled back";
        return false;
    }
    if (m_account.load() == -1) {
        qDebug() << "Can't end transaction for database" << name << "before login";
        return false;
    }
    QSqlDatabase db = database(name);
    if (!db.isValid())
        return false;
    if (commit) {
        if (db.commit())
            return true;
        qWarning() << "Fail to commit transaction for database" << name << ":" << db.lastError().text();
    }
    if (!db.rollback()) {
        qWarning() << "Fail to rollback transaction for database" << name << ":" << db.lastError().text();
        return false;
    }
    return !commit;
}

QSqlQuery DatabaseService::createQuery(const QString &name, const char *file, int line)
{
    return QSqlQuery(signedInDatabase(name, file, line));
}

QSqlDatabase DatabaseService::signedInDatabase(const QString &name, const char *file, int line)
{
    if (m_account.load() == -1) {
        qDebug() << "Can't create query for database" << name << "before login in" << file << "at" << line;
        return QSqlDatabase();
    }
    return database(name);
}

QSqlQuery DatabaseService::keptQuery(const QString &name, const QString &sql)
{
    // Kept statements are those of the thread's connections of the current sign-in: any
    // other connection drops them as it goes.
    ThreadConnections &thread = threadConnections();
    if (threadIsCurrent() && !isStopped(name)) {
        const auto kept = thread.statements.constFind(name);
        if (kept != thread.statements.cend()) {
            const auto known = kept->queries.constFind(sql);
            if (known != kept->queries.cend())
                return *known;
        }
    }
    QSqlQuery query = createQuery(name, __FILE__, __LINE__);
    if (!query.driver() || !query.driver()->isOpen() || !query.prepare(sql))
        return query;
    ThreadConnections::Kept &kept = threadConnections().statements[name];
    const QString connection = connectionName(name);
    if (kept.connection != connection) {
        kept.queries.clear();
        kept.connection = connection;
    }
    kept.queries.insert(sql, query);
    return query;
}

void DatabaseService::declareTableMaker(const QString &name)
{
    QMutexLocker locker(&m_makersMutex);
    m_tableMakers.insert(name);
}

void DatabaseService::tablesMade(const QString &name)
{
    if (threadIsCurrent())
        tablesBoard().finish(tablesKey(name, m_loginCount.load()), true);
}

void DatabaseService::whenTablesMade(const QStringList &names, QObject *context, const std::function<void()> &then)
{
    QSet<QString> pending;
    if (m_account.load() != -1) {
        const uint64_t login = m_loginCount.load();
        QMutexLocker locker(&m_makersMutex);
        for (const QString &name : names) {
            if (m_tableMakers.contains(name))
                pending.insert(tablesKey(name, login));
        }
    }
    tablesBoard().whenDone(std::move(pending), context, then);
}

void DatabaseService::closeDatabase(const QString &name)
{
    const QString connection = connectionName(name);
    threadConnections().settle(connection);
    if (!QSqlDatabase::contains(connection))
        return;
    threadConnections().forgetStatements(connection);
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isValid())
            db.close();
    }
    threadConnections().drop(connection);
}

bool DatabaseService::threadIsCurrent() const
{
    return m_account.load() != -1 && threadConnections().loginCount == m_loginCount.load();
}

void DatabaseService::reportUnusable(const QString &name)
{
    const int64_t account = m_account.load();
    if (account == -1 || isStopped(name))
        return;
    // The failed work began under an earlier sign-in: the new one has no part in it.
    if (!threadIsCurrent()) {
        qDebug() << "Database" << name << "failed in work of an earlier sign-in";
        return;
    }
    qWarning().noquote() << "Database" << name << "of the signed-in account cannot be used";
    m_unusableLogin.store(m_loginCount.load());
    emit storeUnusable(qint64(account), name);
}

bool DatabaseService::storeReportedUnusable() const
{
    return m_account.load() != -1 && m_unusableLogin.load() == m_loginCount.load();
}

void DatabaseService::stop(const QString &name)
{
    {
        QMutexLocker locker(&m_stopMutex);
        m_stopped.insert(name);
        m_anyStopped.store(true);
    }
    const QString connection = connectionName(name);
    threadConnections().settle(connection);
    if (QSqlDatabase::contains(connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            if (db.isOpen())
                db.rollback();
        }
        threadConnections().drop(connection);
    }
    // Queued, so the stop also holds when it is asked for before the event loop runs.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::exit(kDataStopExitCode); }, Qt::QueuedConnection);
    }
}

void DatabaseService::login(int64_t account)
{
    m_account.store(account);
    m_loginCount.fetch_add(1);
    // The caller's own connections go now; other threads drop theirs on their next
    // request, as only the owning thread may close a connection safely.
    ThreadConnections &thread = threadConnections();
    thread.dropAll();
    thread.loginCount = m_loginCount.load();
}

void DatabaseService::closeThreadConnections()
{
    threadConnections().dropAll();
}

void DatabaseService::logout()
{
    m_account.store(-1);
}

} // namespace velmora
