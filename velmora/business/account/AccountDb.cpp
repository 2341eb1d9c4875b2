/*
 * Sets up the account database with its one table and stores a whole friend list inside a single
 * transaction.
 */
#include "business/account/AccountDb.h"

namespace velmora {

AccountDb::AccountDb()
    : DBBase(QStringLiteral("account"))
    , m_accounts(*this)
{
}

AccountDb::~AccountDb() = default;

bool AccountDb::createTables()
{
    // The count passed below must match this array's length.
    TableBase *const tables[] = {&m_accounts};
    return DBBase::createTables(tables, 1);
}

void AccountDb::storeFriendList(const proto::FriendListSignal &list)
{
    beginTransaction();
    for (const proto::FriendSignal &signal : list.friends())
        m_accounts.storeFriendSignal(signal);
    endTransaction(true);
}

} // namespace velmora
