#pragma once
// One node of an address-book tree: the root, a fixed section (new friends, group chats,
// friends, recent conversations), an enterprise, a sector, a staff member, a friend, a
// group, the file-transfer node or an expander placeholder. A plain holder of its fields
// and of its children, which it owns: destroying a node destroys its subtree, and a child
// leaves the tree only destroyed. It notifies nobody; the models announce changes.
//
// Thread: the GUI thread only (the count, portrait and activity read the services from
// there). No failure path: lookups that find nothing give empty values.

#include <QList>
#include <QObject>
#include <QModelIndex>
#include <QString>

#include <cstdint>

namespace velmora {

struct AddressBookEntry;
struct VmFriendInfo;
struct VmGroupInfo;

class AddressbookItem : public QObject {
    Q_OBJECT
public:
    // Kind of entity.
    enum Type : int8_t { NoType = -1, Staff = 0, Sector = 1, Group = 2, Friend = 3, FileTransfer = 4 };
    // Kind of node.
    enum Property : int32_t {
        RootOrPlaceholder = -1,
        NewFriends = 0,
        GroupChats = 1,
        Friends = 2,
        Enterprise = 3,
        Entity = 4,
        RecentConversations = 5,
    };

    AddressbookItem();
    AddressbookItem(const QString &name, int32_t property);
    ~AddressbookItem() override;

    void appendChild(AddressbookItem *child);
    AddressbookItem *child(int row) const;
    int childCount() const { return m_children.size(); }
    const QList<AddressbookItem *> &children() const { return m_children; }
    AddressbookItem *parentItem() const { return m_parent; }
    // Position in the parent's children; 0 without a parent, -1 when the parent lacks it.
    int row() const;
    // The first child that is an entity with this account id or an enterprise with this id.
    AddressbookItem *findChild(int64_t id) const;
    // Destroys the child findChild finds, if any.
    void removeChild(int64_t id);
    void removeAllChildren();
    // Resets every field but parent, index and expanded, and destroys the children.
    void clear();
    // Copies the entity fields (not children, parent, index or expanded).
    void copyFrom(const AddressbookItem &other);

    void setFriendInfo(const VmFriendInfo &info);
    void setGroupInfo(const VmGroupInfo &info);
    void setStaffEntry(const AddressBookEntry &entry);

    // "account-staff-sector-enterprise-type-property".
    QString uuid() const;
    // The number shown beside the node.
    int count() const;
    QString portrait() const;
    // False only for a staff member whose account is inactive.
    bool accountActive() const;

    int64_t enterpriseId() const { return m_enterpriseId; }
    int64_t sectorId() const { return m_sectorId; }
    int64_t accountId() const { return m_accountId; }
    int64_t staffId() const { return m_staffId; }
    QString name() const { return m_name; }
    int8_t type() const { return m_type; }
    int32_t property() const { return m_property; }
    int32_t groupType() const { return m_groupType; }
    QModelIndex index() const { return m_index; }
    bool expanded() const { return m_expanded; }

    void setEnterpriseId(int64_t id) { m_enterpriseId = id; }
    void setSectorId(int64_t id) { m_sectorId = id; }
    void setAccountId(int64_t id) { m_accountId = id; }
    void setStaffId(int64_t id) { m_staffId = id; }
    void setName(const QString &name) { m_name = name; }
    void setType(int8_t type) { m_type = type; }
    void setProperty(int32_t property) { m_property = property; }
    void setGroupType(int32_t type) { m_groupType = type; }
    void setIndex(const QModelIndex &index) { m_index = index; }
    void setExpanded(bool expanded) { m_expanded = expanded; }

private:
    AddressbookItem *m_parent = nullptr;
    QList<AddressbookItem *> m_children;
    int64_t m_enterpriseId = 0;
    int64_t m_sectorId = 0;
    int64_t m_accountId = -1;
    int64_t m_staffId = 0;
    QString m_name;
    int8_t m_type = NoType;
    int32_t m_property = Entity;
    int32_t m_groupType = -1;
    QModelIndex m_index;
    bool m_expanded = false;
};

} // namespace velmora
