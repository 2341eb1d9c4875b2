#pragma once
// The "SQLCIPHER" Qt SQL driver: QSqlDatabase over SQLCipher, the encrypted SQLite.
//
// A database is always encrypted. open() takes the key as the password, refuses an empty
// one (SQLCipher would then write a plain file), keys the connection with sqlite3_key()
// so the key never appears in SQL text, and proves the key took hold before it reports
// success: "PRAGMA cipher_version" must name a version (a plain SQLite answers nothing)
// and "SELECT count(*) FROM sqlite_master" must run (a wrong key or a plain file fails
// it). A connection belongs to the thread that opened it, and is opened without
// SQLite's per-call connection lock. A connection meeting a file locked by another one waits
// up to kBusyTimeoutMs for it, from the open on, before it reports SQLITE_BUSY; a transaction
// takes the write lock when it begins.
//
// Dialect limits, which every table and statement of the program must live within: the
// library is SQLCipher 3.4.1 on SQLite 3.15.2. There is no UPSERT
// (INSERT ... ON CONFLICT ... DO UPDATE: use INSERT OR REPLACE or UPDATE then INSERT),
// no JSON functions, no window functions, no RETURNING, no ALTER TABLE ... RENAME COLUMN,
// and one statement takes at most 999 bound values (SQLITE_MAX_VARIABLE_NUMBER).

#include <QSqlDriver>
#include <QSqlError>

#include <QList>

struct sqlite3;

namespace platform {

class SqlCipherResult;

class SqlCipherDriver : public QSqlDriver {
    Q_OBJECT
public:
    // The name under which registerDriver() makes the driver known to QSqlDatabase.
    static const char *const kName;
    static constexpr int kBusyTimeoutMs = 3000;

    explicit SqlCipherDriver(QObject *parent = nullptr);
    ~SqlCipherDriver() override;

    // Registers the driver as kName; safe to call any number of times, from any thread.
    static void registerDriver();

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString &db, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    void close() override;
    QSqlResult *createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    sqlite3 *connection() const { return m_db; }

    // Checkpoints the WAL once a commit leaves at least frames frames in it, as "PRAGMA
    // wal_autocheckpoint" does, but on the thread's next turn of its event loop when the
    // connection's thread runs one: the committing caller announces its change before the
    // WAL is copied into the database file. A thread without a running loop, and a WAL
    // grown to kCheckpointBacklog times frames (commit after commit without a turn of the
    // loop), checkpoint at the commit, as SQLite would. Replaces wal_autocheckpoint; frames
    // of 0 or less turns checkpoints after commits off. Call on the connection's thread,
    // once it is open.
    void setCheckpointAfterCommit(int frames);
    static constexpr int kCheckpointBacklog = 4;

private:
    friend class SqlCipherResult;

    bool fail(const QString &text, QSqlError::ErrorType type, int code);
    bool openKeyed(const QString &path, const QByteArray &key);
    bool runSql(const char *sql, const QString &failText, QSqlError::ErrorType type);
    static int onWalCommit(void *driver, sqlite3 *db, const char *name, int frames);
    void checkpoint();
    void attach(SqlCipherResult *result) const;
    void detach(SqlCipherResult *result) const;

    sqlite3 *m_db = nullptr;
    int m_checkpointFrames = 0;
    bool m_checkpointPosted = false;
    // Results still alive; their statements are finalised before the connection closes.
    mutable QList<SqlCipherResult *> m_results;
};

} // namespace platform
