/*
 * Prepares one SQL statement and runs it repeatedly with newly bound values. The bind calls return
 * nothing; the first failure is kept in m_error, which run() checks before and after stepping. The
 * error is not cleared, so after one failure each later run() returns false.
 */
#include "sqlcipher/SqlCipherBatch.h"

#include "sqlcipher/SqlCipherDriver.h"
#include "sqlcipher/Utf8Encoding.h"

#include <sqlcipher/sqlite3.h>

namespace platform {

SqlCipherBatch::SqlCipherBatch(const QSqlDatabase &db, const QString &sql)
    : m_sql(sql)
{
    const auto *driver = qobject_cast<const SqlCipherDriver *>(db.driver());
    if (!driver || !driver->connection()) {
        m_error = QStringLiteral("No open encrypted connection");
        return;
    }
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(driver->connection(), text.constData(), text.size(), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        m_error = QStringLiteral("Unable to prepare statement: ")
            + QString::fromUtf8(sqlite3_errmsg(driver->connection()));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return;
    }
    // One buffer per parameter, sized once, gives bindText() a lasting place for its encoded text.
    m_texts.resize(sqlite3_bind_parameter_count(m_stmt));
}

SqlCipherBatch::~SqlCipherBatch()
{
    sqlite3_finalize(m_stmt);
}

void SqlCipherBatch::keepFirstError(int rc, const char *what)
{
    if (rc == SQLITE_OK || !m_error.isEmpty())
        return;
    m_error = QLatin1String(what) + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errstr(rc));
}

void SqlCipherBatch::bind(int index, int64_t value)
{
    if (m_stmt)
        keepFirstError(sqlite3_bind_int64(m_stmt, index, value), "Unable to bind parameters");
}

// Parameters count from 1, so index 1 uses m_texts[0]. The buffer has to live in the object
// because SQLite keeps only a pointer to it.
void SqlCipherBatch::bindText(int index, const QString &text)
{
    if (!m_stmt || index < 1 || index > m_texts.size()) {
        keepFirstError(SQLITE_RANGE, "Unable to bind parameters");
        return;
    }
    QByteArray &utf8 = m_texts[index - 1];
    encodeUtf8(text, utf8);
    bindText(index, utf8);
}

// SQLITE_STATIC makes SQLite read the caller's bytes in place: utf8 must stay alive and unchanged
// until run() has returned. The same holds for bindBlob().
void SqlCipherBatch::bindText(int index, const QByteArray &utf8)
{
    // constData() of a null array is "", so a missing text is stored empty, as QSqlQuery
    // stores an empty QString.
    if (m_stmt)
        keepFirstError(sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_STATIC),
                       "Unable to bind parameters");
}

void SqlCipherBatch::bindBlob(int index, const QByteArray &bytes)
{
    if (!m_stmt)
        return;
    // A zero-length blob is bound as such, not as NULL.
    const int rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                                   : sqlite3_bind_blob(m_stmt, index, bytes.constData(), bytes.size(), SQLITE_STATIC);
    keepFirstError(rc, "Unable to bind parameters");
}

// A returned row counts as success and is discarded. Resetting keeps the bindings, so a parameter
// not bound again keeps its previous value, and its bytes must then still be valid.
bool SqlCipherBatch::run()
{
    if (!m_stmt || !m_error.isEmpty())
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        m_error = QStringLiteral("Unable to execute statement: ")
            + QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
    // Reset at once, so the statement holds no lock or row between runs.
    sqlite3_reset(m_stmt);
    return m_error.isEmpty();
}

} // namespace platform
