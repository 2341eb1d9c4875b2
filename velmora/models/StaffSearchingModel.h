#pragma once
// The search box of the screens ("staffSearchingModel"): as the user types it searches the
// address book's staff, the friends and the chat groups and shows one flat list, staff rows
// first, then friends, then groups, with the keyword highlighted in names and numbers. The
// panel type picks what is searched: 0 all three, 1 and 5 staff and friends, 3 the active
// group's enterprise alone for an enterprise group (else staff and friends).
//
// The three searches run on the global thread pool, one after another. Each result is
// handed to the GUI thread before it is compared with the current keyword: a result of an
// older keyword ends its chain, so only the last search shows. The staff search reads the
// keyword across threads through a shared SearchText.
//
// Thread: lives on the GUI thread; data() reads the services there, per visible row. It
// may be destroyed while searches still run: their results are then dropped. No failure
// path: a failed search gives no rows.

#include "business/account/AccountBrief.h"
#include "business/addressbook/AddressBookQueries.h"
#include "business/group/VmGroupInfo.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

class SearchText;

class StaffSearchingModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int chooseIndex READ chooseIndex WRITE setChooseIndex NOTIFY activateIndexChange)
    Q_PROPERTY(Status searchStatus READ searchStatus WRITE setSearchStatus NOTIFY statusChanged)
public:
    enum Status { SEARCHING = 0, UPDATE = 1 };
    Q_ENUM(Status)

    enum Roles {
        NameRole = Qt::UserRole + 1,
        SearchNameRole,
        AccountIdRole,
        StaffIdRole,
        PortraitRole,
        SectorRole,
        MobileRole,
        TitleRole,
        DialogTypeRole,
        MobileShowRole,
        ActiveRole,
    };

    explicit StaffSearchingModel(QObject *parent = nullptr);
    ~StaffSearchingModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int chooseIndex() const { return m_chooseIndex; }
    void setChooseIndex(int index);
    Status searchStatus() const { return m_status; }
    void setSearchStatus(Status status);

    Q_INVOKABLE void activateGroup(int64_t groupId) { m_activeGroup = groupId; }
    Q_INVOKABLE void search(const QString &name, int panelType);
    Q_INVOKABLE bool getIsNumberStr() const { return m_isNumber; }
    Q_INVOKABLE void prev();
    Q_INVOKABLE void next();
    Q_INVOKABLE qint64 id(int index) const; // qint64: scripts get a long as an opaque value

signals:
    void updateSearchModel();
    void activateIndexChange();
    void statusChanged();

public slots:
    void onUpdateSearchModel();
    void onPersonalPortraitUpdated(int64_t id);

private:
    // What a chain has gathered so far and what is still to search.
    struct Chain {
        QString keyword;
        bool friends = false;
        bool groups = false;
        QList<StaffInfo> staff;
        QList<VmFriendInfo> friendHits;
        QList<VmGroupInfo> groupHits;
    };
    // Hands a pool thread's result to the GUI thread, unless the model is gone.
    class Handoff;

    void searchStaff(const std::shared_ptr<Chain> &chain, qint64 enterpriseId);
    void searchFriends(const std::shared_ptr<Chain> &chain);
    void searchGroups(const std::shared_ptr<Chain> &chain);
    // The chain's next step, or its end; nothing when keyword is no longer current.
    void carryOn(const std::shared_ptr<Chain> &chain, const QString &keyword);
    void finish(const Chain &chain);
    QVariant staffData(const StaffInfo &staff, int role) const;
    QVariant friendData(const VmFriendInfo &info, int role) const;
    QVariant groupData(const VmGroupInfo &group, int role) const;

    int64_t m_activeGroup = -1;
    QString m_keyword;
    bool m_isNumber = false;
    QList<StaffInfo> m_staff;
    QList<VmFriendInfo> m_friends;
    QList<VmGroupInfo> m_groups;
    int m_chooseIndex = 0;
    Status m_status = SEARCHING;
    std::shared_ptr<SearchText> m_sharedKeyword;
    std::shared_ptr<Handoff> m_handoff;
};

} // namespace velmora
