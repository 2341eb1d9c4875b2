#pragma once
// The @-mention picker of a group conversation ("groupAtModel"): the group's members but
// the user, after an "all members" row (account id -1) that load puts first, or the members
// a search finds. One row is highlighted; keys and clicks move it, and atAgreement gives the
// text to insert: the mention markup "@name\x06(id)\x05", or "@" + "all members".
//
// Thread: the GUI thread only; the chat-group and account services are read there
// synchronously. No failure path: an invalid highlighted row gives empty text.

#include "business/group/VmGroupMemberInfo.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace velmora {

class GroupAtModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int activeItem READ getActiveItem WRITE setActivateItem NOTIFY activeItemChanged)
public:
    enum Roles { IdRole = Qt::UserRole + 1, NameRole, ActiveRole };
    static constexpr qint64 kAllMembersId = -1;

    explicit GroupAtModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void load(int64_t groupId);
    Q_INVOKABLE void search(const QString &name);
    Q_INVOKABLE void clickItemByMouse(int index);
    Q_INVOKABLE void clickItemByKey();
    Q_INVOKABLE void prev();
    Q_INVOKABLE void next();
    Q_INVOKABLE QString atAgreement() const;
    Q_INVOKABLE QString atAgreement(int64_t groupId, int64_t accountId) const;
    Q_INVOKABLE QString atName(const QVariant &groupIdVar, const QVariant &accountIdVar) const;
    Q_INVOKABLE int getMemberCount() const { return m_entries.size(); }
    Q_INVOKABLE int getSearchTextStr() const { return m_searchText.size(); }

signals:
    void activeItemChanged();
    void groupAtCompleted();

public slots:
    void onAppLogin(int64_t account);
    void onAppLogout();
    // The list is rebuilt only by load and search.
    void onGroupMemberUpdated(int64_t groupId);
    void onGroupAtUpdated();
    int getActiveItem() const { return m_activeItem; }
    void setActivateItem(int index);

private:
    // Removes the user's own entry, if listed.
    void dropOwnEntry();
    // Ends the reset of the rows with the last row highlighted, and announces it.
    void showFromLast();

    int64_t m_account = -1;
    int64_t m_groupId = 0;
    QList<VmGroupMemberInfo> m_entries;
    QString m_searchText;
    int m_activeItem = 0;
};

} // namespace velmora
