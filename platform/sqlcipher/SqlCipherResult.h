#pragma once
// One statement of a SqlCipherDriver connection: prepare, positional binding (QSqlResult
// turns named placeholders into positional ones), exec and forward reading of the rows.
// Column values are read from the statement when asked for, not copied row by row.

#include <QByteArray>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <QVariant>
#include <QVector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class SqlCipherDriver;

class SqlCipherResult : public QSqlResult {
public:
    explicit SqlCipherResult(const SqlCipherDriver *driver);
    ~SqlCipherResult() override;

    // Releases the statement; the driver calls it before closing the connection.
    void finalize();

protected:
    bool prepare(const QString &query) override;
    void bindValue(int index, const QVariant &value, QSql::ParamType type) override;
    bool exec() override;
    bool reset(const QString &query) override;
    QVariant data(int field) override;
    bool isNull(int field) override;
    bool fetch(int index) override;
    bool fetchNext() override;
    bool fetchFirst() override;
    bool fetchLast() override;
    bool fetchPrevious() override;
    int size() override;
    int numRowsAffected() override;
    QVariant lastInsertId() const override;
    QSqlRecord record() const override;
    void detachFromResultSet() override;

private:
    sqlite3 *connection() const;
    bool failWith(const QString &text, QSqlError::ErrorType type, int code);
    void clearRowState();
    // Resets the statement if it has run since its last reset, releasing its locks.
    void endStatement();
    void buildRecord();
    bool bindAll();
    int bindOne(int index, const QVariant &value);
    int bindText(int index, QByteArray text);
    int bindString(int index, const QString &text);
    int bindBlob(int index, const QByteArray &blob);
    QVariant readColumn(int field) const;
    QVector<QVariant> readRow() const;

    sqlite3_stmt *m_stmt = nullptr;
    // SQLite's answer to the last prepare when it made no statement.
    QSqlError m_prepareFailure;
    QSqlRecord m_record;
    int m_columns = 0;
    // Texts and blobs bound to the statement, kept alive until the next exec so SQLite
    // can use them without copying even if the caller binds new values meanwhile.
    QVector<QByteArray> m_held;
    // The UTF-8 of each text parameter, by position, likewise kept until the next exec;
    // their memory is reused from one exec to the next.
    QVector<QByteArray> m_texts;
    // exec() steps to the first row to learn whether rows come; next() then takes it.
    bool m_firstRowPending = false;
    bool m_stepping = false;
    // fetchLast() steps past the end, so the last row is served from a copy.
    bool m_onCachedRow = false;
    QVector<QVariant> m_cachedRow;
    int m_rowsAffected = -1;
    qint64 m_lastInsertId = 0;
};

} // namespace platform
