/*
 * Keeps one tree node's fields and its owned children, and works out the count, portrait and
 * activity from the services each time they are asked for. Lookups branch on the property first
 * and on the type only for entities, so both must be set before they answer usefully. The setters
 * that take a service record overwrite only the fields that record supplies; the others keep their
 * former values.
 */
#include "models/AddressbookItem.h"

#include "business/account/AccountBrief.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookQueries.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/VmGroupInfo.h"

#include <QCoreApplication>

namespace velmora {

AddressbookItem::AddressbookItem() = default;

AddressbookItem::AddressbookItem(const QString &name, int32_t property)
    : m_name(name)
    , m_property(property)
{
}

AddressbookItem::~AddressbookItem()
{
    removeAllChildren();
}

void AddressbookItem::appendChild(AddressbookItem *child)
{
    // The child must not be null or already in another node's list: a former parent is not told,
    // and both lists would then delete it.
    child->m_parent = this;
    m_children.append(child);
}

AddressbookItem *AddressbookItem::child(int row) const
{
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

int AddressbookItem::row() const
{
    // The list stores non-const pointers, so the search needs the cast; nothing is modified. The
    // search is linear in the number of siblings.
    return m_parent ? m_parent->m_children.indexOf(const_cast<AddressbookItem *>(this)) : 0;
}

AddressbookItem *AddressbookItem::findChild(int64_t id) const
{
    // Sectors are entities too and are compared by account id, not sector id. An id of -1
    // therefore matches the first entity whose account id was never set.
    for (AddressbookItem *item : m_children) {
        if ((item->m_property == Entity && item->m_accountId == id)
            || (item->m_property == Enterprise && item->m_enterpriseId == id))
            return item;
    }
    return nullptr;
}

void AddressbookItem::removeChild(int64_t id)
{
    AddressbookItem *item = findChild(id);
    if (!item)
        return;
    // The destructor does not touch the parent's list, so the pointer has to leave it here or it
    // would dangle.
    m_children.removeOne(item);
    delete item;
}

void AddressbookItem::removeAllChildren()
{
    // The member list is already empty while the children are destroyed. Each child's destructor
    // comes back here for its own children, which takes down the whole subtree.
    const QList<AddressbookItem *> children = std::exchange(m_children, {});
    qDeleteAll(children);
}

void AddressbookItem::clear()
{
    m_enterpriseId = 0;
    m_sectorId = 0;
    m_staffId = 0;
    m_accountId = -1;
    m_name.clear();
    m_type = NoType;
    // A cleared node ends as a placeholder, whereas a default-constructed one starts as Entity.
    m_property = RootOrPlaceholder;
    m_groupType = -1;
    removeAllChildren();
}

void AddressbookItem::copyFrom(const AddressbookItem &other)
{
    m_enterpriseId = other.m_enterpriseId;
    m_sectorId = other.m_sectorId;
    m_accountId = other.m_accountId;
    m_staffId = other.m_staffId;
    m_name = other.m_name;
    m_type = other.m_type;
    m_property = other.m_property;
    m_groupType = other.m_groupType;
}

void AddressbookItem::setFriendInfo(const VmFriendInfo &info)
{
    m_property = Entity;
    m_type = Friend;
    m_accountId = info.id;
    // The remark wins over the nickname: remark "Bob" with nickname "rob77" shows "Bob", and an
    // empty remark shows "rob77".
    m_name = info.remarkName.isEmpty() ? info.nickName : info.remarkName;
}

void AddressbookItem::setGroupInfo(const VmGroupInfo &info)
{
    m_property = Entity;
    m_type = Group;
    // The group's id is kept in the account id field, which is where findChild, count and portrait
    // look for it.
    m_accountId = info.id;
    m_name = info.name;
    m_groupType = info.groupType;
}

void AddressbookItem::setStaffEntry(const AddressBookEntry &entry)
{
    m_property = Entity;
    m_type = Staff;
    m_enterpriseId = entry.enterpriseId;
    m_sectorId = entry.sectorId;
    m_accountId = entry.accountId;
    m_staffId = entry.id;
    m_name = entry.name;
}

QString AddressbookItem::uuid() const
{
    // A friend with account 42 gives "42-0-0-0-3-4"; a group with the same id gives
    // "42-0-0-0-2-4", so the type keeps them apart.
    return QStringLiteral("%1-%2-%3-%4-%5-%6")
        .arg(m_accountId)
        .arg(m_staffId)
        .arg(m_sectorId)
        .arg(m_enterpriseId)
        .arg(int(m_type))
        .arg(m_property);
}

int AddressbookItem::count() const
{
    switch (m_property) {
    case GroupChats:
        return ChatGroupService::instance()->activeGroupCount();
    case Friends:
        return AccountService::instance()->friendCount();
    case Enterprise:
        return AddressBookService::instance()->visibleStaffCount(m_enterpriseId);
    case Entity:
        if (m_type == Sector)
            return AddressBookService::instance()->sectorStaffCount(m_enterpriseId, m_sectorId);
        if (m_type == Group)
            return ChatGroupService::instance()->memberCount(m_accountId);
        return 0;
    case RecentConversations:
        return DialogService::instance()->dialogs().size();
    default:
        return 0;
    }
}

QString AddressbookItem::portrait() const
{
    PortraitService *portraits = PortraitService::instance();
    if (m_property == Enterprise)
        return portraits->enterpriseIcon(m_enterpriseId, AddressBookService::instance()->enterpriseLogoPath(m_enterpriseId));
    // Sections and placeholders have no picture; below, sectors get none either.
    if (m_property != Entity)
        return QString();
    switch (m_type) {
    case Staff:
    case Friend:
        return portraits->personalPortrait(m_accountId);
    case Group:
        return portraits->groupPortrait(m_accountId);
    case FileTransfer:
        return QStringLiteral("qrc:/filehelper.svg");
    default:
        return QString();
    }
}

bool AddressbookItem::accountActive() const
{
    // The service is asked only about staff; every other node counts as active.
    return m_type != Staff || AddressBookService::instance()->isAccountActive(m_accountId);
}

} // namespace velmora
