#pragma once
// The member search of one chat group ("groupSearchingModel"): the members of the active
// group whose names or pinyin contain the keyword, searched synchronously (member lists
// are small).
//
// Thread: the GUI thread only. No failure path: a failed search gives no rows.

#include "business/group/VmGroupMemberInfo.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

namespace velmora {

class ChatGroupService;

class GroupSearchingModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { SearchNameRole = Qt::UserRole + 1, AccountIdRole, PortraitRole, DialogTypeRole, ActiveRole };

    explicit GroupSearchingModel(ChatGroupService *service, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void search(const QString &name);
    Q_INVOKABLE void activateGroup(int64_t groupId) { m_groupId = groupId; }

private:
    QString m_keyword;
    int64_t m_groupId = -1;
    QList<VmGroupMemberInfo> m_members;
    ChatGroupService *m_service;
};

} // namespace velmora
