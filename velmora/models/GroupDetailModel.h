#pragma once
// The group settings screen (context property "groupDetailModel"): the members of the open
// group in the order the chat-group service sorts them, the owner first, as rows with name,
// portrait, owner mark, index letter and activation; and the group's settings as
// properties, read live from the service: name, the user's remark name in the group, invite
// mode, owner-only renaming, address-book visibility, enterprise flag. The invite mode and
// owner-only renaming can be changed here; each change touches only its own configuration
// bits (0x100 and 0x200, or 0x10) and reaches the properties once the service announces it
// (groupManageUpdated).
//
// Threads: GUI thread only; the service's signals arrive queued, and the configuration
// callbacks only log. Failures: logged; events for another group or a closed model are
// ignored.

#include "business/group/VmGroupMemberInfo.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <cstdint>

namespace velmora {

class GroupDetailModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool isOwner READ isOwner WRITE setIsOwner NOTIFY groupManageChange)
    Q_PROPERTY(bool isOwnerModifyName READ isOwnerModifyName NOTIFY groupManageChange)
    Q_PROPERTY(int groupInviteMode READ groupInviteMode NOTIFY groupManageChange)
    Q_PROPERTY(bool isGroupShow READ isGroupShow NOTIFY groupManageChange)
    Q_PROPERTY(QString remarkName READ remarkName NOTIFY groupManageChange)
    Q_PROPERTY(bool isEnterpriseGroup READ isEnterpriseGroup NOTIFY groupManageChange)
    Q_PROPERTY(bool isGroupOwnerConfirm READ isGroupOwnerConfirm NOTIFY groupManageChange)
    Q_PROPERTY(QString groupName READ groupName NOTIFY groupNameChange)
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        IdRole,
        OwnerRole,
        PortraitRole,
        DialogTypeRole,
        LetterRole,
        ActiveRole,
    };

    // Configuration bits: only the owner renames; invite modes 1 (0x200) and 0 (0x100).
    static constexpr quint64 kOwnerRenameBit = 0x10;
    static constexpr quint64 kInviteModeBits = 0x300;
    static constexpr quint64 kInviteConfirmBit = 0x200;

    explicit GroupDetailModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isOwner() const { return m_isOwner; }
    // Stores the flag; announces nothing.
    void setIsOwner(bool owner) { m_isOwner = owner; }
    bool isOwnerModifyName() const;
    int groupInviteMode() const;
    bool isGroupShow() const;
    QString remarkName() const;
    bool isEnterpriseGroup() const;
    bool isGroupOwnerConfirm() const;
    QString groupName() const;

    qint64 groupId() const { return m_groupId; }
    qint64 ownerId() const { return m_ownerId; }

    // The configuration after a setter: only the setter's own bits change.
    static quint64 withInviteMode(quint64 configuration, bool confirm);
    static quint64 withOwnerRename(quint64 configuration, bool ownerOnly);

signals:
    void groupManageChange();
    void groupNameChange();

public slots:
    void onAppLogin(int64_t account);
    void onAppLogout();
    // force has no effect.
    void loadGroupDetail(qint64 groupId, bool force = false);
    void closeGroupDetail();
    void onGroupDetailUpdated();
    void onGroupMemberUpdated(int64_t groupId);
    void onPersonalPortraitUpdated(int64_t accountId);
    void onGroupManageUpdated(int64_t groupId);
    void onGroupNameUpdated(int64_t groupId);
    void onGroupMemberSortFinish(int64_t groupId, QList<velmora::VmGroupMemberInfo> members);
    void setGroupInviteMode(bool status);
    void setOnlyOwnerModify(bool status);
    // Only logs: the address-book visibility is the group's, and nothing here changes it.
    void setGroupShow(bool status);

private:
    bool isOpenGroup(qint64 groupId) const { return m_open && groupId == m_groupId; }
    void resetMembers(const QList<VmGroupMemberInfo> &members);
    void refresh();
    // Sends the new configuration; what and the result lines name the change in the log.
    void updateConfiguration(quint64 configuration, quint64 updated, const char *success, const char *failure);

    qint64 m_groupId = -1;
    QList<VmGroupMemberInfo> m_members;
    bool m_isOwner = false;
    qint64 m_ownerId = -1;
    qint64 m_account = -1;
    bool m_open = false;
};

} // namespace velmora
