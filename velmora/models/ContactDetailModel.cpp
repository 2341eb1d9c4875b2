/*
 * Builds the contact card of one account from what the services hold at that moment. Activation
 * stores the id, requests a refresh and builds at once; a later profile or portrait signal for the
 * same id builds again. Building settles the panel type, on which both name getters depend, before
 * contactChanged makes bindings read them. Names, portraits and activity are not cached but looked
 * up on each read.
 */
#include "models/ContactDetailModel.h"

#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

ContactDetailModel::ContactDetailModel(QObject *parent) : DetailRowsModel(parent)
{
    connect(AccountService::instance(), &AccountService::accountRefreshed, this, &ContactDetailModel::onRefreshAccount);
    PortraitService *portraits = PortraitService::instance();
    // A new portrait shares the profile's slot because the portrait property is announced by
    // contactChanged. The high-quality portrait has its own signal and needs no rebuild.
    connect(portraits, &PortraitService::personalPortraitUpdated, this, &ContactDetailModel::onRefreshAccount);
    connect(portraits, &PortraitService::personalHqPortraitUpdated, this,
            &ContactDetailModel::onPersonHqPortraitUpdated);
}

QString ContactDetailModel::mainName() const
{
    if (m_panelType == StaffPanel)
        return DisplayName::cut(AddressBookService::instance()->staffName(m_accountId, -1));
    if (m_panelType == FriendPanel || m_panelType == StrangerPanel)
        return DisplayName::cut(AccountService::instance()->displayName(m_accountId));
    return {};
}

QString ContactDetailModel::otherName() const
{
    AccountService *accounts = AccountService::instance();
    if (m_panelType == StaffPanel)
        return DisplayName::cut(accounts->nickName(m_accountId));
    // A friend's nickname appears as the second name only when a remark is set; without one, and
    // for a stranger, it stays empty.
    if (m_panelType == FriendPanel && !accounts->remarkName(m_accountId).isEmpty())
        return DisplayName::cut(accounts->nickName(m_accountId));
    return {};
}

QString ContactDetailModel::portrait() const
{
    return PortraitService::instance()->personalPortrait(m_accountId);
}

QString ContactDetailModel::hqPortrait() const
{
    return PortraitService::instance()->personalHqPortrait(m_accountId);
}

bool ContactDetailModel::active() const
{
    return AccountService::instance()->isActive(m_accountId);
}

void ContactDetailModel::activateContactPanel(int64_t accountId)
{
    qCDebug(sensitiveCategory) << "activate contact detail panel , activate Id:" << accountId;
    // The id is stored before the refresh is requested, since onRefreshAccount drops signals for
    // any other account.
    m_accountId = accountId;
    AccountService::instance()->refreshAccount(accountId);
    buildCard();
}

void ContactDetailModel::buildCard()
{
    AddressBookService *book = AddressBookService::instance();
    QList<DetailRow> rows;
    // Staff is tested first, so an account that is both staff and a friend gets the staff panel.
    if (book->isStaffAccount(m_accountId)) {
        m_panelType = StaffPanel;
        rows = staffRows(book->staffOfAccount(m_accountId), m_accountId, true);
    } else {
        AccountService *accounts = AccountService::instance();
        m_panelType = accounts->isFriend(m_accountId) ? FriendPanel : StrangerPanel;
        const QString number = accounts->number(m_accountId);
        // Without a known number the card has no rows, and resetRows below still runs with the
        // empty list to replace those of the previous account.
        if (!number.isEmpty())
            rows.append({tr("mobile phone"), number});
    }
    // The rows are in place before the properties are read again.
    resetRows(rows);
    emit contactChanged();
}

void ContactDetailModel::onRefreshAccount(int64_t accountId)
{
    // The services signal for any account, while the card shows one.
    if (accountId != m_accountId)
        return;
    qCDebug(sensitiveCategory) << "refresh account" << accountId;
    buildCard();
}

void ContactDetailModel::onPersonHqPortraitUpdated(int64_t id)
{
    // Only the high-quality portrait is announced; rows and panel type stay as they are.
    if (id == m_accountId)
        emit hqPortraitChange();
}

} // namespace velmora
