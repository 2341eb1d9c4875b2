#pragma once
// What tests reach inside the account service: the staff answers of the address book,
// which are fixed until the address book is loaded by its service, and whether a lookup of
// an account is still on its way.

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

    // Whether a lookup of the account (a fetch started by a reader) is still on its way: its
    // answer, failure included, has not yet been taken by the service.
    static bool isFetching(qint64 id) { return AccountService::instance()->m_queue.isFetching(id); }
};

} // namespace velmora
