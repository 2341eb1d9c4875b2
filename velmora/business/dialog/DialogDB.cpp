#include "business/dialog/DialogDB.h"

namespace velmora {

DialogDB::DialogDB()
    : DBBase(QStringLiteral("dialog"))
    , m_dialogs(*this)
    , m_unreadAts(*this)
{
}

DialogDB::~DialogDB() = default;

bool DialogDB::createTables()
{
    TableBase *const tables[] = {&m_dialogs, &m_unreadAts};
    return DBBase::createTables(tables, 2);
}

} // namespace velmora
