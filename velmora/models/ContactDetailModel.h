#pragma once
// The contact card of one account ("contactDetailModel"), opened by account id: whether
// the account is staff (panel type 0), a friend who is not staff (1) or neither (2), its
// names, portraits and activity, and its rows: a staff member's detail lines in each named
// enterprise, else the mobile number when known. Opening a card asks the account service
// for the profile afresh; the card rebuilds when the profile or the portrait arrives.
//
// Thread: the GUI thread only; the services are read there synchronously and their signals
// arrive queued. No failure path: lookups that find nothing give empty values.

#include "models/DetailRowsModel.h"

#include <QString>

#include <cstdint>

namespace velmora {

class ContactDetailModel : public DetailRowsModel {
    Q_OBJECT
    Q_PROPERTY(int panelType READ panelType NOTIFY contactChanged)
    Q_PROPERTY(QString mainName READ mainName NOTIFY contactChanged)
    Q_PROPERTY(QString otherName READ otherName NOTIFY contactChanged)
    Q_PROPERTY(QString portrait READ portrait NOTIFY contactChanged)
    Q_PROPERTY(int count READ count NOTIFY contactChanged)
    Q_PROPERTY(QString hqPortrait READ hqPortrait NOTIFY hqPortraitChange)
    Q_PROPERTY(bool active READ active NOTIFY contactChanged)
public:
    enum PanelType { NoPanel = -1, StaffPanel = 0, FriendPanel = 1, StrangerPanel = 2 };

    explicit ContactDetailModel(QObject *parent = nullptr);

    int panelType() const { return m_panelType; }
    QString mainName() const;
    QString otherName() const;
    QString portrait() const;
    int count() const { return rowTotal(); }
    QString hqPortrait() const;
    bool active() const;

    Q_INVOKABLE void activateContactPanel(int64_t accountId);

signals:
    void contactChanged();
    void hqPortraitChange();

public slots:
    void onRefreshAccount(int64_t accountId);
    void onPersonHqPortraitUpdated(int64_t id);

private:
    // Fills panel type and rows, announces them.
    void buildCard();

    int64_t m_accountId = -1;
    int m_panelType = NoPanel;
};

} // namespace velmora
