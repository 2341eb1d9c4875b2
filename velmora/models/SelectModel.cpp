/*
 * Builds the picker's tree on init, root and friends section first and the signal hookups after
 * them, and answers whether a row or an account is barred from being picked.
 */
#include "models/SelectModel.h"

#include "business/addressbook/PortraitService.h"
#include "models/AddressbookItem.h"

namespace velmora {

void SelectModel::init()
{
    createRoot(QStringLiteral("SelectModel"));
    addSection(tr("Extern Contact"), AddressbookItem::Friends, true);
    connectAddressBook();
    connectFriends();
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &SelectModel::onPersonPortraitUpdated);
}

bool SelectModel::isUnSelectable(const QModelIndex &parent)
{
    // An invalid index stops at the first test and counts as selectable, so no account is looked
    // up for it.
    return parent.isValid() && isUnSelectable(getAccountId(parent));
}

bool SelectModel::isUnSelectable(int64_t accountId)
{
    return accountId == currentAccount() || cannotBeAdded(accountId);
}

} // namespace velmora
