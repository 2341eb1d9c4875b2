/*
 * Names the database, ties the three tables to it and hands them to DBBase to be created together.
 */
#include "business/workbench/WorkbenchDB.h"

namespace velmora {

WorkbenchDB::WorkbenchDB()
    : DBBase(QStringLiteral("workbench"))
    , m_apps(*this)
    , m_categories(*this)
    , m_authorizations(*this)
{
}

bool WorkbenchDB::createTables()
{
    TableBase *const tables[] = {&m_apps, &m_categories, &m_authorizations};
    return DBBase::createTables(tables, 3);
}

} // namespace velmora
