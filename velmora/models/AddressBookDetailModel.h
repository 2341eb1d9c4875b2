#pragma once
// The detail panel beside the address-book tree ("addressbookDetailModel"): activatePanel
// copies the chosen tree node into the model's own item, picks the panel the screens show
// (panelType) and exposes the node's names, portrait, number and counts. For a staff member
// the rows are its detail lines in every enterprise it belongs to, the enterprise of the
// chosen node first. The panel follows the services: it refreshes when its subject changes
// and closes (deleteAddressDetail) when its subject goes away.
//
// Panel types: 0 an enterprise with staff, 1 a sector, 2 a staff member (also a friend who
// is staff), 3 the group-chats section, 4 a group, 5 the friends section, 6 a friend who is
// not staff, 7 the new-friends section, 8 an enterprise without staff, -1 none.
//
// Thread: the GUI thread only; the services are read there synchronously and their signals
// arrive queued. No failure path: lookups that find nothing give empty values.

#include "business/addressbook/EnterpriseMessage.h"
#include "models/DetailRowsModel.h"

#include <QModelIndex>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

class AddressbookItem;

class AddressBookDetailModel : public DetailRowsModel {
    Q_OBJECT
    Q_PROPERTY(int panelType READ panelType WRITE setPanelType NOTIFY panelChange)
    Q_PROPERTY(QString enterpriseName READ enterpriseName NOTIFY panelChange)
    Q_PROPERTY(QString mainName READ mainName NOTIFY panelChange)
    Q_PROPERTY(QString otherName READ otherName NOTIFY panelChange)
    Q_PROPERTY(int count READ count NOTIFY panelChange)
    Q_PROPERTY(QString portrait READ portrait NOTIFY panelChange)
    Q_PROPERTY(QString phonenumber READ phoneNumber NOTIFY panelChange)
    // qint64: scripts get a long as an opaque value, not a number.
    Q_PROPERTY(qint64 accountId READ accountId NOTIFY panelChange)
    Q_PROPERTY(bool accountActive READ accountActive NOTIFY panelChange)
    Q_PROPERTY(int groupType READ groupType NOTIFY panelChange)
    Q_PROPERTY(QString hqPortrait READ hqPortrait NOTIFY hqPortraitChange)
public:
    explicit AddressBookDetailModel(QObject *parent = nullptr);
    ~AddressBookDetailModel() override;

    int panelType() const { return m_panelType; }
    void setPanelType(int type);
    QString enterpriseName() const;
    QString mainName() const;
    QString otherName() const;
    int count() const;
    QString portrait() const;
    QString phoneNumber() const;
    qint64 accountId() const;
    bool accountActive() const;
    int groupType() const;
    QString hqPortrait() const;

    Q_INVOKABLE void activatePanel(const QModelIndex &parent);
    Q_INVOKABLE bool recordActivate() const { return m_panelType != -1; }

signals:
    void panelChange();
    void deleteAddressDetail();
    void hqPortraitChange();

public slots:
    void onAppLogout();
    void onPersonPortraitUpdated(int64_t id);
    void onPersonHqPortraitUpdated(int64_t id);
    void onGroupPortraitUpdated(int64_t id);
    void onGroupUpdated(int64_t id);
    void onLeftGroup(int64_t id);
    void onJoinGroup(int64_t id);
    void onJoinFriend(int64_t id);
    void onDeleteFriend(int64_t id);
    void onUpdateFriend(int64_t id);
    void onAddressBookChange(velmora::EnterpriseStatus status);
    void onRegisterAccount(int64_t id);
    void onModifyAccountPhone(int64_t id);
    void onCancelRegisterAccount(int64_t id);

private:
    void loadPhoneRows();
    // No panel: active id and panel type -1, announced by nothing.
    void deactivate();
    // The shown friend refilled from the account service, unless it is staff.
    void refreshFriend(int64_t id);
    bool showsSection(int32_t property) const;
    int panelTypeOfItem() const;

    std::unique_ptr<AddressbookItem> m_item;
    int m_panelType = -1;
    int64_t m_activeId = -1;
};

} // namespace velmora
