#pragma once
// The forward picker's address-book tree ("forwardModel"): the recent conversations, the
// groups and the friends sections, then the enterprises. The user's own staff entries
// cannot be chosen; the own conversation (file transfer) can.
//
// Thread: the GUI thread only, as AddressBookModel. No failure path of its own.

#include "models/AddressBookModel.h"

namespace velmora {

class ForwardModel : public AddressBookModel {
    Q_OBJECT
public:
    using AddressBookModel::AddressBookModel;

    void init() override;
    Q_INVOKABLE bool isUnSelectable(const QModelIndex &parent) override;
    Q_INVOKABLE bool isUnSelectable(int64_t accountId) override;
};

} // namespace velmora
