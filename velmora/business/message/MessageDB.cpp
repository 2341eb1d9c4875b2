#include "business/message/MessageDB.h"

#include <QDebug>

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
    if (!DBBase::createTables(tables, 3))
        return false;
    // Files of older versions lack it; without it pages are only slower.
    if (!m_messages.createPageIndex())
        qWarning() << "Fail to create the page index of the messages";
    return true;
}

} // namespace velmora
