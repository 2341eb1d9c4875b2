/*
 * Fills a contact tree for choosing people to add to a group and marks those who cannot be chosen.
 * init builds the root and a first section; tryAddGroupMember then loads the group's members into
 * m_memberIds and rebuilds the tree to suit the group, and the isUnSelectable overloads read that
 * set.
 */
#include "models/AddGroupModel.h"

#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "models/AddressbookItem.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

void AddGroupModel::init()
{
    createRoot(QStringLiteral("AddGroupModel"));
    addSection(tr("Extern Contact"), AddressbookItem::Friends, true);
    connectAddressBook();
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &AddGroupModel::onPersonPortraitUpdated);
}

bool AddGroupModel::isUnSelectable(const QModelIndex &parent)
{
    return parent.isValid() && isUnSelectable(getAccountId(parent));
}

bool AddGroupModel::isUnSelectable(int64_t accountId)
{
    return cannotBeAdded(accountId) || m_memberIds.contains(accountId);
}

void AddGroupModel::tryAddGroupMember(int type, int64_t dialogId)
{
    Q_UNUSED(type)
    ChatGroupService *groups = ChatGroupService::instance();
    // Emptied first, or members of the group asked about before would stay unselectable.
    m_memberIds.clear();
    for (const VmGroupMemberInfo &member : groups->storedGroupMembers(dialogId))
        m_memberIds.insert(member.accountId);
    qDebug() << "member size:" << m_memberIds.size();
    const VmGroupInfo group = groups->groupInfo(dialogId);
    // group is captured by reference, so the lambda must run before this method returns.
    rebuildTree([this, &group] {
        const auto enterprises = AddressBookService::instance()->enterprises();
        // A group of type 1 gets only the enterprise whose id matches its own, and nothing if none
        // does; other types get the friends section and every enterprise.
        if (group.groupType == 1) {
            for (const auto &enterprise : enterprises) {
                if (enterprise.first == group.enterpriseId)
                    appendChildren(root(), {enterpriseNode(enterprise.first)});
            }
            return;
        }
        addSection(tr("Extern Contact"), AddressbookItem::Friends, true);
        for (const auto &enterprise : enterprises)
            appendChildren(root(), {enterpriseNode(enterprise.first)});
    });
    qCDebug(sensitiveCategory) << modelName() << "Address Book Updated";
}

} // namespace velmora
