#pragma once
// The address-book tree of the screen that adds members to a group ("AddGroupModel"):
// tryAddGroupMember rebuilds it for one group, with only the group's enterprise for an
// enterprise group, else the friends section and every enterprise. The group's current
// members, nodes without an account and staff members whose account is not activated
// cannot be chosen.
//
// Thread: the GUI thread only, as AddressBookModel. No failure path of its own: a group
// that is not stored is rebuilt as an ordinary one, an enterprise that is not stored
// leaves the tree empty.

#include "models/AddressBookModel.h"

#include <QSet>

namespace velmora {

class AddGroupModel : public AddressBookModel {
    Q_OBJECT
public:
    using AddressBookModel::AddressBookModel;

    void init() override;
    Q_INVOKABLE bool isUnSelectable(const QModelIndex &parent) override;
    Q_INVOKABLE bool isUnSelectable(int64_t accountId) override;
    // Rebuilds the tree for the group dialogId (type is not needed).
    Q_INVOKABLE void tryAddGroupMember(int type, int64_t dialogId);

private:
    QSet<int64_t> m_memberIds;
};

} // namespace velmora
