#pragma once
// The people picker's address-book tree ("selectModel"): the friends section, then the
// enterprises. The user's own account, nodes without an account and staff members whose
// account is not activated cannot be chosen.
//
// Thread: the GUI thread only, as AddressBookModel. No failure path of its own.

#include "models/AddressBookModel.h"

namespace velmora {

class SelectModel : public AddressBookModel {
    Q_OBJECT
public:
    using AddressBookModel::AddressBookModel;

    void init() override;
    Q_INVOKABLE bool isUnSelectable(const QModelIndex &parent) override;
    Q_INVOKABLE bool isUnSelectable(int64_t accountId) override;
};

} // namespace velmora
