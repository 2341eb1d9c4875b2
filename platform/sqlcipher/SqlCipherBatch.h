#pragma once
// One statement of a SqlCipherDriver connection run once per row of a bulk store, its
// values bound by position straight from the caller's integers, texts and bytes, with no
// QVariant or placeholder lookup between: for the stores of a sign-in, hundreds of thousands
// of rows, where QSqlQuery's per-value conversions cost as much as SQLite's own work. What
// is stored is what QSqlQuery would store for the same values: integers as integers, text
// as text in UTF-8 (an empty one as empty text, never NULL), bytes as a blob.
//
// Thread: the thread that owns the connection, as for every use of it. A batch lives within
// one call on that connection; a connection closed under it leaves the statement to be
// released with the batch (sqlite3_close_v2).
//
// Failure: a statement that does not prepare (no SQLCipher connection, bad SQL) leaves the
// batch invalid, and run() then fails at once; a failed bind or step fails that run() and
// every one after it. error() says why, in the database's own words.
// Bound values stay bound across runs, so a value shared by many rows is bound once; UTF-8
// and bytes given as QByteArray are bound without a copy and must outlive the run() that
// uses them.

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <cstdint>

struct sqlite3_stmt;

namespace platform {

class SqlCipherBatch {
public:
    SqlCipherBatch(const QSqlDatabase &db, const QString &sql);
    ~SqlCipherBatch();

    SqlCipherBatch(const SqlCipherBatch &) = delete;
    SqlCipherBatch &operator=(const SqlCipherBatch &) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    const QString &sql() const { return m_sql; }
    const QString &error() const { return m_error; }

    // Indexes count from 1, as in the statement's "?" order.
    void bind(int index, int64_t value);
    // The text's UTF-8, kept in the batch until the place is bound again.
    void bindText(int index, const QString &text);
    void bindText(int index, const QByteArray &utf8);
    void bindBlob(int index, const QByteArray &bytes);
    // Steps the statement once and resets it for the next row.
    bool run();

private:
    void keepFirstError(int rc, const char *what);

    sqlite3_stmt *m_stmt = nullptr;
    // The UTF-8 of the QString texts bound, one buffer a place, reused row after row.
    QVector<QByteArray> m_texts;
    QString m_sql;
    QString m_error;
};

} // namespace platform
