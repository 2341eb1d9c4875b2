/*
 * Builds the tree's three sections and has group signals drive the inherited handlers, then
 * decides which entries refuse selection.
 */
#include "models/ForwardModel.h"

#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "models/AddressbookItem.h"

namespace velmora {

// Call once per object: a second call would connect every slot again, running it twice per signal.
void ForwardModel::init()
{
    createRoot(QStringLiteral("ForwardModel"));
    addSection(tr("Recent Contact "), AddressbookItem::RecentConversations, true);
    addSection(tr("Group Chat"), AddressbookItem::GroupChats, true);
    addSection(tr("Extern Contact"), AddressbookItem::Friends, true);
    connectAddressBook();
    ChatGroupService *groups = ChatGroupService::instance();
    connect(groups, &ChatGroupService::groupUpdated, this, &ForwardModel::onGroupUpdated);
    connect(groups, &ChatGroupService::joinGroup, this, &ForwardModel::onJoinGroup);
    connect(groups, &ChatGroupService::leftGroup, this, &ForwardModel::onLeftGroup);
    connect(groups, &ChatGroupService::quitGroup, this, &ForwardModel::onLeftGroup);
    connect(PortraitService::instance(), &PortraitService::groupPortraitUpdated, this,
            &ForwardModel::onGroupPortraitUpdated);
}

bool ForwardModel::isUnSelectable(const QModelIndex &parent)
{
    // Only a staff entry can be refused; the same account under another entry type stays
    // selectable.
    return parent.isValid() && getType(parent) == AddressbookItem::Staff && getAccountId(parent) == currentAccount();
}

bool ForwardModel::isUnSelectable(int64_t accountId)
{
    // With no entry type to go by, the own account is always refused here.
    return accountId == currentAccount();
}

} // namespace velmora
