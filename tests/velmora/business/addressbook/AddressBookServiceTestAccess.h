#pragma once
// What the address-book service tests read inside the service: how many pushes and
// control notices wait in its queues.

#include "business/addressbook/AddressBookService.h"

namespace velmora {

class AddressBookServiceTestAccess {
public:
    static int updateQueueSize() { return AddressBookService::instance()->m_updateQueue.size(); }
    static int controlQueueSize() { return AddressBookService::instance()->m_controlQueue.size(); }
};

} // namespace velmora
