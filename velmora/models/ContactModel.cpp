/*
 * Builds the root and the three sections, then subscribes slots inherited from AddressBookModel to
 * the signals that keep the tree current. The sections are added before any signal is connected,
 * so a slot finds them in place.
 */
#include "models/ContactModel.h"

#include "business/account/AccountService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "models/AddressbookItem.h"

namespace velmora {

// To be run once per model: connect does not merge repeated connections, so a second run would
// make each signal call its slot twice.
void ContactModel::init()
{
    createRoot(QStringLiteral("ContactModel"));
    addSection(tr("New Friend"), AddressbookItem::NewFriends, false);
    addSection(tr("Group Chat"), AddressbookItem::GroupChats, true);
    addSection(tr("Extern Contact"), AddressbookItem::Friends, true);
    connectAddressBook();
    ChatGroupService *groups = ChatGroupService::instance();
    connect(groups, &ChatGroupService::groupUpdated, this, &ContactModel::onGroupUpdated);
    // A group just created is handled like one just joined; likewise, leftGroup and quitGroup
    // share onLeftGroup.
    connect(groups, &ChatGroupService::activeCreateGroup, this, &ContactModel::onJoinGroup);
    connect(groups, &ChatGroupService::joinGroup, this, &ContactModel::onJoinGroup);
    connect(groups, &ChatGroupService::leftGroup, this, &ContactModel::onLeftGroup);
    connect(groups, &ChatGroupService::quitGroup, this, &ContactModel::onLeftGroup);
    connectFriends();
    PortraitService *portraits = PortraitService::instance();
    connect(portraits, &PortraitService::groupPortraitUpdated, this, &ContactModel::onGroupPortraitUpdated);
    connect(portraits, &PortraitService::personalPortraitUpdated, this, &ContactModel::onPersonPortraitUpdated);
    connect(portraits, &PortraitService::enterpriseIconUpdated, this, &ContactModel::onEnterpriseIconUpdate);
}

} // namespace velmora
