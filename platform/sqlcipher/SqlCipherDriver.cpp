#include "sqlcipher/SqlCipherDriver.h"

#include "sqlcipher/SqlCipherResult.h"

#include <sqlcipher/sqlite3.h>

#include <QDebug>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriverCreator>
#include <QSqlError>
#include <QThread>

#include <mutex>

namespace platform {

namespace {

// Runs a one-row statement and gives the first column of its first row as text.
int firstColumn(sqlite3 *db, const char *sql, QByteArray *out)
{
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW && out)
            *out = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return rc;
}

} // namespace

const char *const SqlCipherDriver::kName = "SQLCIPHER";

SqlCipherDriver::SqlCipherDriver(QObject *parent)
    : QSqlDriver(parent)
{
}

SqlCipherDriver::~SqlCipherDriver()
{
    close();
}

void SqlCipherDriver::registerDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // SQLite's memory statistics take one process-wide mutex on every allocation, which
        // the stores written on several threads at once (a sign-in's address book and group
        // list) then queue on. Nothing reads them. Only possible before SQLite starts, which
        // no connection has made it do yet.
        if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
            qWarning("SQLite had started before its memory statistics could be turned off");
        QSqlDatabase::registerSqlDriver(QString::fromLatin1(kName),
                                        new QSqlDriverCreator<SqlCipherDriver>);
    });
}

bool SqlCipherDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case BLOB:
    case Unicode:
    case LastInsertId:
    case PreparedQueries:
    case PositionalPlaceholders:
    case SimpleLocking:
    case FinishQuery:
        return true;
    default:
        // Named placeholders are rewritten to positional ones by QSqlResult, which also
        // binds a name used twice in both places.
        return false;
    }
}

bool SqlCipherDriver::fail(const QString &text, QSqlError::ErrorType type, int code)
{
    const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
    setLastError(QSqlError(text, detail, type, QString::number(code)));
    return false;
}

bool SqlCipherDriver::open(const QString &db, const QString &, const QString &password,
                           const QString &, int, const QString &)
{
    if (isOpen())
        close();
    setOpenError(false);
    // SQLCipher treats an empty key as "no encryption" and would write a plain file.
    if (password.isEmpty()) {
        setOpenError(true);
        setLastError(QSqlError(QStringLiteral("Refusing to open a database without a key"),
                               QString(), QSqlError::ConnectionError));
        return false;
    }
    if (!openKeyed(db, password.toUtf8())) {
        sqlite3_close(m_db);
        m_db = nullptr;
        setOpenError(true);
        return false;
    }
    setOpen(true);
    return true;
}

bool SqlCipherDriver::openKeyed(const QString &path, const QByteArray &key)
{
    // A connection is only ever used by the thread that owns it, so SQLite's own
    // per-call connection lock is not needed.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fail(QStringLiteral("Unable to open database"), QSqlError::ConnectionError, rc);
    // Another connection of the program may hold the file locked for a moment (a new
    // database switching to WAL takes an exclusive lock); wait for it rather than fail,
    // here and in every later statement.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    rc = sqlite3_key(m_db, key.constData(), key.size());
    if (rc != SQLITE_OK)
        return fail(QStringLiteral("Unable to key database"), QSqlError::ConnectionError, rc);
    // The key pragma itself never fails; these two statements show whether it worked.
    QByteArray version;
    rc = firstColumn(m_db, "PRAGMA cipher_version", &version);
    if (rc != SQLITE_ROW || version.isEmpty()) {
        setLastError(QSqlError(QStringLiteral("Encryption is not available on this connection"),
                               QString(), QSqlError::ConnectionError, QString::number(rc)));
        return false;
    }
    rc = firstColumn(m_db, "SELECT count(*) FROM sqlite_master", nullptr);
    if (rc != SQLITE_ROW)
        return fail(QStringLiteral("Wrong key, or not an encrypted database"),
                    QSqlError::ConnectionError, rc);
    return true;
}

void SqlCipherDriver::close()
{
    if (!m_db)
        return;
    for (SqlCipherResult *result : qAsConst(m_results))
        result->finalize();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *SqlCipherDriver::createResult() const
{
    return new SqlCipherResult(this);
}

bool SqlCipherDriver::runSql(const char *sql, const QString &failText, QSqlError::ErrorType type)
{
    if (!m_db)
        return fail(failText, type, SQLITE_MISUSE);
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(failText, type, rc);
    return true;
}

bool SqlCipherDriver::beginTransaction()
{
    // Immediate: the write lock is taken (waiting for it if need be) at the start. A
    // deferred transaction that reads first cannot start writing once another connection
    // committed after its read, and would fail at once without waiting.
    return runSql("BEGIN IMMEDIATE", QStringLiteral("Unable to begin transaction"),
                  QSqlError::TransactionError);
}

bool SqlCipherDriver::commitTransaction()
{
    return runSql("COMMIT", QStringLiteral("Unable to commit transaction"),
                  QSqlError::TransactionError);
}

bool SqlCipherDriver::rollbackTransaction()
{
    return runSql("ROLLBACK", QStringLiteral("Unable to roll back transaction"),
                  QSqlError::TransactionError);
}

void SqlCipherDriver::setCheckpointAfterCommit(int frames)
{
    if (!m_db)
        return;
    m_checkpointFrames = frames;
    sqlite3_wal_hook(m_db, frames > 0 ? &SqlCipherDriver::onWalCommit : nullptr, this);
}

int SqlCipherDriver::onWalCommit(void *self, sqlite3 *, const char *, int frames)
{
    auto *driver = static_cast<SqlCipherDriver *>(self);
    if (frames < driver->m_checkpointFrames)
        return SQLITE_OK;
    // Events for the driver run only in its own thread's loop, and only while it runs one.
    QThread *thread = QThread::currentThread();
    const bool later = thread == driver->thread() && thread->loopLevel() > 0
        && frames < kCheckpointBacklog * driver->m_checkpointFrames;
    if (!later) {
        driver->checkpoint();
        return SQLITE_OK;
    }
    if (!driver->m_checkpointPosted) {
        driver->m_checkpointPosted = true;
        QMetaObject::invokeMethod(driver, [driver] { driver->checkpoint(); }, Qt::QueuedConnection);
    }
    return SQLITE_OK;
}

void SqlCipherDriver::checkpoint()
{
    m_checkpointPosted = false;
    // Passive: it copies what no reader still needs and never waits; what is left is copied
    // by the next one.
    if (m_db)
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void SqlCipherDriver::attach(SqlCipherResult *result) const
{
    m_results.append(result);
}

void SqlCipherDriver::detach(SqlCipherResult *result) const
{
    m_results.removeOne(result);
}

} // namespace platform
