/*
 * Hooks SQLite's statement trace to a counter that take() reads in portions.
 */
#include "StatementCount.h"

#include "sqlcipher/SqlCipherDriver.h"
#include "business/db/DatabaseService.h"

#include <QSqlDatabase>

#include <sqlcipher/sqlite3.h>

namespace velmora::test {

StatementCount::StatementCount(const QString &database)
{
    QSqlDatabase db = DatabaseService::instance()->database(database);
    auto *driver = qobject_cast<platform::SqlCipherDriver *>(db.driver());
    // Leaves m_connection null, which makes valid() false and the destructor skip the trace call.
    if (!driver || !driver->connection())
        return;
    m_connection = driver->connection();
    sqlite3_trace_v2(m_connection, SQLITE_TRACE_STMT, &StatementCount::onTrace, this);
}

StatementCount::~StatementCount()
{
    // SQLite holds a pointer to this object, so the trace must end before the object does.
    if (m_connection)
        sqlite3_trace_v2(m_connection, 0, nullptr, nullptr);
}

int StatementCount::take()
{
    // With 7 counted and 4 taken before, this returns 3; a second call straight after returns 0.
    const int since = m_count - m_taken;
    m_taken = m_count;
    return since;
}

int StatementCount::onTrace(unsigned event, void *self, void *, void *sql)
{
    // A trigger's statements come as comments ("-- ...") within their statement's run.
    const char *text = static_cast<const char *>(sql);
    if (event == SQLITE_TRACE_STMT && !(text && text[0] == '-' && text[1] == '-'))
        ++static_cast<StatementCount *>(self)->m_count;
    return 0;
}

} // namespace velmora::test
