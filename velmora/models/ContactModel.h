#pragma once
// The contacts page's address-book tree ("addressbookModel"): the new-friends, group-chats
// and friends sections, then the enterprises. It follows the address book, the groups, the
// friends and the portraits; nothing in it can be chosen (the base answer).
//
// Thread: the GUI thread only, as AddressBookModel. No failure path of its own.

#include "models/AddressBookModel.h"

namespace velmora {

class ContactModel : public AddressBookModel {
    Q_OBJECT
public:
    using AddressBookModel::AddressBookModel;

    void init() override;
};

} // namespace velmora
