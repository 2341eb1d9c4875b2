#pragma once
// What the account service tests reach inside the service: the staff answers of the
// address book, which are fixed until the address book is loaded by its service.

#include "business/account/AccountService.h"

#include <QHash>
#include <QString>

namespace velmora {

class AccountServiceTestAccess {
public:
    struct Staff {
        QString name;
        bool active = true;
    };

    // The accounts of staff become staff, with these names and activity.
    static void setStaff(const QHash<qint64, Staff> &staff)
    {
        AccountService::StaffDirectory &directory = AccountService::instance()->m_staff;
        directory.isStaff = [staff](qint64 id) { return staff.contains(id); };
        directory.staffName = [staff](qint64 id) { return staff.value(id).name; };
        directory.isActive = [staff](qint64 id) { return staff.value(id).active; };
    }
};

} // namespace velmora
