/*
 * Runs one SQLite statement for QSqlQuery: prepare compiles it and describes its columns, exec
 * binds the values and takes the first step, and the fetch calls step on while columns are read
 * straight from SQLite's current row. m_stepping says that the statement has been stepped and not
 * yet reset; a run that ends goes through endStatement, which clears it. Once fetching starts,
 * at() matches SQLite's row, except on the last row copied by fetchLast. The object registers with
 * the driver, which finalizes its statement before closing the connection.
 */
#include "sqlcipher/SqlCipherResult.h"

#include "sqlcipher/SqlCipherDriver.h"
#include "sqlcipher/Utf8Encoding.h"

#include <sqlcipher/sqlite3.h>

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>

namespace platform {

namespace {

// INT is tested first, so "BIGINT" gives LongLong, while "VARCHAR(20)" falls through to String, as
// does the null declaration of an expression such as count(*). The answer describes columns and
// types NULLs; other values take the type SQLite stored.
QVariant::Type typeOfDeclaration(const char *declared)
{
    const QByteArray decl = QByteArray(declared ? declared : "").toUpper();
    if (decl.contains("INT"))
        return QVariant::LongLong;
    if (decl.contains("REAL") || decl.contains("FLOA") || decl.contains("DOUB"))
        return QVariant::Double;
    if (decl.contains("BLOB"))
        return QVariant::ByteArray;
    return QVariant::String;
}

} // namespace

SqlCipherResult::SqlCipherResult(const SqlCipherDriver *driver)
    : QSqlResult(driver)
{
    // The driver keeps a bare pointer, so the destructor has to detach it.
    driver->attach(this);
}

SqlCipherResult::~SqlCipherResult()
{
    // The driver may already be gone (QSqlResult tracks it with a guarded pointer).
    if (auto *drv = static_cast<const SqlCipherDriver *>(driver()))
        drv->detach(this);
    finalize();
}

sqlite3 *SqlCipherResult::connection() const
{
    auto *drv = static_cast<const SqlCipherDriver *>(driver());
    // Null when the driver is gone and also when it is closed, so prepare needs one test for both.
    return drv ? drv->connection() : nullptr;
}

void SqlCipherResult::finalize()
{
    // The statement goes before m_held, whose bytes it may still point to. Finalizing a null
    // statement does nothing, so a second call is harmless.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_stepping = false;
    m_held.clear();
    // With no columns, data() and isNull() turn down each field before touching the null
    // statement.
    m_columns = 0;
}

void SqlCipherResult::endStatement()
{
    // The return value only repeats the error of the last step, which the caller has reported.
    // Bindings survive the reset.
    if (m_stepping)
        sqlite3_reset(m_stmt);
    m_stepping = false;
}

// SQLite's message is that of the connection's latest call, so call this right after the failure,
// before a reset or finalize.
bool SqlCipherResult::failWith(const QString &text, QSqlError::ErrorType type, int code)
{
    sqlite3 *db = connection();
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    setLastError(QSqlError(text, detail, type, QString::number(code)));
    return false;
}

// Clears what belongs to one run. The record and column count belong to the prepared statement and
// stay for its next exec.
void SqlCipherResult::clearRowState()
{
    m_firstRowPending = false;
    m_onCachedRow = false;
    m_cachedRow.clear();
    m_rowsAffected = -1;
    m_lastInsertId = 0;
    setAt(QSql::BeforeFirstRow);
}

bool SqlCipherResult::prepare(const QString &query)
{
    // The old statement goes first, so after a failed prepare exec finds none and cannot run the
    // previous query.
    finalize();
    m_prepareFailure = QSqlError();
    clearRowState();
    m_record.clear();
    setSelect(false);
    setActive(false);
    sqlite3 *db = connection();
    if (!db) {
        setLastError(QSqlError(QStringLiteral("Database is not open"), QString(),
                               QSqlError::ConnectionError));
        m_prepareFailure = lastError();
        return false;
    }
    const QByteArray sql = query.toUtf8();
    const char *tail = nullptr;
    // SQLite compiles just the first statement and points tail at the rest, inside sql's own
    // bytes.
    const int rc = sqlite3_prepare_v2(db, sql.constData(), sql.size(), &m_stmt, &tail);
    if (rc != SQLITE_OK) {
        failWith(QStringLiteral("Unable to prepare statement"), QSqlError::StatementError, rc);
        // Callers often run a statement without looking at its prepare: its run then
        // tells why there is nothing to run.
        m_prepareFailure = lastError();
        finalize();
        return false;
    }
    // SQLite reports success without a statement for blank or comment-only text.
    if (!m_stmt) {
        setLastError(QSqlError(QStringLiteral("Empty statement"), QString(),
                               QSqlError::StatementError));
        m_prepareFailure = lastError();
        return false;
    }
    // "SELECT 1; " leaves only a space and passes; "SELECT 1; SELECT 2" leaves " SELECT 2" and is
    // refused.
    if (tail && !QByteArray(tail, int(sql.constData() + sql.size() - tail)).trimmed().isEmpty()) {
        setLastError(QSqlError(QStringLiteral("Unable to execute multiple statements at a time"),
                               QString(), QSqlError::StatementError));
        m_prepareFailure = lastError();
        finalize();
        return false;
    }
    buildRecord();
    m_columns = m_record.count();
    return true;
}

void SqlCipherResult::bindValue(int index, const QVariant &value, QSql::ParamType type)
{
    // Positional values go straight into place. The base class would also index each
    // position under a generated placeholder name, which costs more than the statement.
    if (type != QSql::In || index < 0) {
        QSqlResult::bindValue(index, value, type);
        return;
    }
    QVector<QVariant> &values = boundValues();
    // Binding index 2 first makes three places; the two skipped ones hold invalid variants, which
    // bindOne stores as NULL.
    if (values.size() <= index)
        values.resize(index + 1);
    values[index] = value;
}

void SqlCipherResult::buildRecord()
{
    const int columns = sqlite3_column_count(m_stmt);
    for (int i = 0; i < columns; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(m_stmt, i));
        m_record.append(QSqlField(name, typeOfDeclaration(sqlite3_column_decltype(m_stmt, i))));
    }
}

bool SqlCipherResult::reset(const QString &query)
{
    // A failed prepare stops here with its own error, which exec would replace with "No statement
    // prepared".
    return prepare(query) && exec();
}

bool SqlCipherResult::exec()
{
    clearRowState();
    setActive(false);
    if (!m_stmt) {
        // With why the last prepare made none: SQLite's message, or the driver's own.
        const QString why = m_prepareFailure.databaseText().isEmpty() ? m_prepareFailure.driverText()
                                                                      : m_prepareFailure.databaseText();
        setLastError(QSqlError(QStringLiteral("No statement prepared"), why, QSqlError::StatementError,
                               m_prepareFailure.nativeErrorCode()));
        return false;
    }
    // Every parameter is bound again below, so old bindings need no clearing.
    endStatement();
    // SQLite refuses to bind to a statement that is still stepping, hence the reset just before.
    if (!bindAll())
        return false;
    // Set before the step, so that endStatement also resets a statement whose step failed.
    m_stepping = true;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_firstRowPending = true;
        setSelect(true);
        setActive(true);
        return true;
    }
    if (rc != SQLITE_DONE) {
        failWith(QStringLiteral("Unable to execute statement"), QSqlError::StatementError, rc);
        endStatement();
        return false;
    }
    // A query that found no rows is still a select: its columns tell, not its rows.
    setSelect(sqlite3_column_count(m_stmt) > 0);
    // Both numbers belong to the connection, so they are read before another statement can change
    // them.
    m_rowsAffected = sqlite3_changes(connection());
    m_lastInsertId = sqlite3_last_insert_rowid(connection());
    endStatement();
    setActive(true);
    return true;
}

bool SqlCipherResult::bindAll()
{
    const QVector<QVariant> &values = boundValues();
    // The statement still holds pointers to these bytes, so it must not be stepped until each
    // place is bound again; exec returns without a step if binding fails.
    m_held.clear();
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    // The counts must match exactly: a place left out would keep its binding from the previous
    // run.
    if (expected != values.size()) {
        setLastError(QSqlError(QStringLiteral("Parameter count mismatch"),
                               QStringLiteral("%1 values bound, %2 expected")
                                   .arg(values.size()).arg(expected),
                               QSqlError::StatementError));
        return false;
    }
    // Grown to one buffer a position, so bindString can index it unchecked.
    if (m_texts.size() < values.size())
        m_texts.resize(values.size());
    for (int i = 0; i < values.size(); ++i) {
        const int rc = bindOne(i + 1, values.at(i));
        if (rc != SQLITE_OK)
            return failWith(QStringLiteral("Unable to bind parameters"),
                            QSqlError::StatementError, rc);
    }
    return true;
}

int SqlCipherResult::bindText(int index, QByteArray text)
{
    // A later append may move the array objects, but not the bytes they own, so the pointer given
    // to SQLite stays good.
    m_held.append(std::move(text));
    const QByteArray &kept = m_held.constLast();
    return sqlite3_bind_text(m_stmt, index, kept.constData(), kept.size(), SQLITE_STATIC);
}

int SqlCipherResult::bindString(int index, const QString &text)
{
    // Positions count from 1, buffers from 0. Overwriting the buffer is sound because exec has
    // reset the statement that used it.
    QByteArray &utf8 = m_texts[index - 1];
    encodeUtf8(text, utf8);
    return sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_STATIC);
}

int SqlCipherResult::bindBlob(int index, const QByteArray &blob)
{
    // A zero-length blob is bound as such, not as NULL.
    if (blob.isEmpty())
        return sqlite3_bind_zeroblob(m_stmt, index, 0);
    // This shares the caller's bytes rather than copying them, and holds them until the next exec.
    m_held.append(blob);
    const QByteArray &kept = m_held.constLast();
    return sqlite3_bind_blob(m_stmt, index, kept.constData(), kept.size(), SQLITE_STATIC);
}

int SqlCipherResult::bindOne(int index, const QVariant &value)
{
    // A null QString or QByteArray is stored as NULL; an empty but non-null one goes on to its own
    // case.
    if (value.isNull())
        return sqlite3_bind_null(m_stmt, index);
    switch (value.userType()) {
    // The two common ones straight from the variant, the others through its conversion.
    case QMetaType::Int:
        return sqlite3_bind_int64(m_stmt, index, *static_cast<const int *>(value.constData()));
    case QMetaType::LongLong:
        return sqlite3_bind_int64(m_stmt, index, *static_cast<const qlonglong *>(value.constData()));
    case QMetaType::Bool:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // SQLite integers are signed 64-bit, so the unsigned 18446744073709551615 is stored as -1.
        return sqlite3_bind_int64(m_stmt, index, value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(m_stmt, index, value.toDouble());
    case QMetaType::QByteArray:
        return bindBlob(index, *static_cast<const QByteArray *>(value.constData()));
    case QMetaType::QString:
        return bindString(index, *static_cast<const QString *>(value.constData()));
    case QMetaType::QDateTime:
        return bindText(index, value.toDateTime().toString(Qt::ISODateWithMs).toUtf8());
    case QMetaType::QTime:
        return bindText(index, value.toTime().toString(Qt::ISODateWithMs).toUtf8());
    default:
        // A type without a text form makes the whole exec fail.
        if (!value.canConvert<QString>())
            return SQLITE_MISMATCH;
        return bindText(index, value.toString().toUtf8());
    }
}

QVariant SqlCipherResult::readColumn(int field) const
{
    // One column call, then the value accessors, which skip the per-call statement
    // checks. The value is unprotected, which is sound here: a connection is only ever
    // used by its own thread.
    sqlite3_value *value = sqlite3_column_value(m_stmt, field);
    // The type is that of the stored value, which may differ from the column's declaration. Texts
    // and blobs are copied out, as SQLite's pointers last only until the next step or reset.
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        // Keeps the low 32 bits only: 4294967297 reads as 1.
        if (numericalPrecisionPolicy() == QSql::LowPrecisionInt32)
            return QVariant(sqlite3_value_int(value));
        return QVariant(qlonglong(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(value));
    case SQLITE_TEXT: {
        // Text is asked for before its size, since that call may convert the value to UTF-8 and
        // change its length.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
        return QVariant(QString::fromUtf8(text, sqlite3_value_bytes(value)));
    }
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_value_blob(value));
        const int size = sqlite3_value_bytes(value);
        // An empty blob stays an empty, non-null array.
        return QVariant(QByteArray(blob ? blob : "", size));
    }
    default:
        // NULL comes back as a null variant of the declared type, such as a null LongLong for an
        // INTEGER column.
        return QVariant(m_record.field(field).type());
    }
}

QVector<QVariant> SqlCipherResult::readRow() const
{
    QVector<QVariant> row;
    row.reserve(m_columns);
    for (int i = 0; i < m_columns; ++i)
        row.append(readColumn(i));
    return row;
}

QVariant SqlCipherResult::data(int field)
{
    // Both positions off the rows, before the first and after the last, are negative.
    if (field < 0 || field >= m_columns || at() < 0)
        return QVariant();
    // The statement has been reset by then and has no row to read.
    if (m_onCachedRow)
        return m_cachedRow.value(field);
    return readColumn(field);
}

bool SqlCipherResult::isNull(int field)
{
    if (field < 0 || field >= m_columns || at() < 0)
        return true;
    if (m_onCachedRow)
        return m_cachedRow.value(field).isNull();
    return sqlite3_column_type(m_stmt, field) == SQLITE_NULL;
}

bool SqlCipherResult::fetchNext()
{
    // On the cached row SQLite is already past the end, so nothing follows and the position stays.
    if (!m_stmt || m_onCachedRow || at() == QSql::AfterLastRow)
        return false;
    if (m_firstRowPending) {
        m_firstRowPending = false;
        // BeforeFirstRow is -1, so this gives row 0, which exec has already stepped to.
        setAt(at() + 1);
        return true;
    }
    // The run ended (no rows, or finished): a step would run the statement once more and
    // leave it ended without a reset, so that it could not be bound and run again.
    if (!m_stepping) {
        setAt(QSql::AfterLastRow);
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        setAt(at() + 1);
        return true;
    }
    // An error and a normal end both return false; only lastError() tells them apart, and
    // fetchLast relies on it.
    if (rc != SQLITE_DONE)
        failWith(QStringLiteral("Unable to fetch row"), QSqlError::ConnectionError, rc);
    // Ending the statement here releases its read lock at once.
    endStatement();
    setAt(QSql::AfterLastRow);
    return false;
}

bool SqlCipherResult::fetch(int index)
{
    // Rows cannot be stepped back to: from row 2, fetch(5) steps three times, fetch(2) succeeds
    // without a step and fetch(1) fails.
    if (index < 0 || (at() >= 0 && index < at()))
        return false;
    while (at() < index) {
        if (!fetchNext())
            return false;
    }
    return at() == index;
}

bool SqlCipherResult::fetchFirst()
{
    if (at() == QSql::BeforeFirstRow)
        return fetchNext();
    // Once past row 0 there is no way back to it short of another exec.
    return at() == 0;
}

bool SqlCipherResult::fetchLast()
{
    if (m_onCachedRow)
        return true;
    int row = at();
    QVector<QVariant> last;
    // The current row may prove to be the last, and stepping on would lose it, so it is copied
    // first.
    if (row >= 0)
        last = readRow();
    while (fetchNext()) {
        row = at();
        last = readRow();
    }
    // No row was ever reached, or a step failed midway and the copy is not known to be the last
    // row.
    if (row < 0 || lastError().isValid())
        return false;
    m_cachedRow = last;
    m_onCachedRow = true;
    // fetchNext left the position after the last row; with three rows it returns to 2, so data()
    // accepts reads again.
    setAt(row);
    return true;
}

bool SqlCipherResult::fetchPrevious()
{
    // Rows are read forward only, as SQLite steps them.
    return false;
}

int SqlCipherResult::size()
{
    // The number of rows is unknown until they have all been stepped through.
    return -1;
}

int SqlCipherResult::numRowsAffected()
{
    // Stays -1 after a run that returned rows or failed.
    return m_rowsAffected;
}

QVariant SqlCipherResult::lastInsertId() const
{
    // SQLite gives 0 while the connection has inserted nothing.
    if (!isActive() || m_lastInsertId == 0)
        return QVariant();
    return QVariant(qlonglong(m_lastInsertId));
}

QSqlRecord SqlCipherResult::record() const
{
    return m_record;
}

void SqlCipherResult::detachFromResultSet()
{
    endStatement();
    // The reset dropped the row exec had stepped to, so fetchNext must not hand it out. The
    // statement stays prepared for another exec.
    m_firstRowPending = false;
}

} // namespace platform
