#include "business/message/MessageDB.h"

namespace velmora {

MessageDB::MessageDB()
    : DBBase(QStringLiteral("message"))
    , m_messages(*this)
    , m_sync(*this)
    , m_virtualGroups(*this)
{
}

MessageDB::~MessageDB() = default;

bool MessageDB::createTables()
{
    // The kept virtual groups may be another account's.
    m_virtualGroups.forget();
    TableBase *const tables[] = {&m_messages, &m_sync, &m_virtualGroups};
    return DBBase::createTables(tables, 3);
}

} // namespace velmora
