#include "AddressBookService.h"

namespace velmora {

AddressBookService *AddressBookService::instance()
{
    // Never freed: connections made to it from any thread stay valid until exit.
    static AddressBookService *service = new AddressBookService;
    return service;
}

bool AddressBookService::isStaffAccount(qint64 accountId) const
{
    Q_UNUSED(accountId)
    return false;
}

QString AddressBookService::staffName(qint64 accountId, qint64 enterpriseId) const
{
    Q_UNUSED(accountId)
    Q_UNUSED(enterpriseId)
    return QString();
}

bool AddressBookService::isAccountActive(qint64 accountId) const
{
    Q_UNUSED(accountId)
    return true;
}

} // namespace velmora
