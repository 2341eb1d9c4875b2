#include "AddressBookService.h"

namespace velmora {

AddressBookService *AddressBookService::instance()
{
    // Never freed: connections made to it from any thread stay valid until exit.
    static AddressBookService *service = new AddressBookService;
    return service;
}

} // namespace velmora
