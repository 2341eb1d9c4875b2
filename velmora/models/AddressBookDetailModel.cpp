/*
 * Keeps a private copy of one chosen address-book node and derives from it what the detail panel
 * shows. activatePanel fills the copy, the active id and the panel type, then announces them with
 * panelChange; the getters read the copy or ask the services at call time. Service signals arrive
 * with an id, which the slots compare with the copy's account id or with m_activeId before they
 * refresh or close that subject. deactivate sets m_activeId and m_panelType to -1 but leaves the
 * copy and the rows as they are.
 */
#include "models/AddressBookDetailModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "models/AddressBookModel.h"
#include "models/AddressbookItem.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

AddressBookDetailModel::AddressBookDetailModel(QObject *parent)
    : DetailRowsModel(parent), m_item(std::make_unique<AddressbookItem>())
{
    using Self = AddressBookDetailModel;
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &Self::onAppLogout);
    PortraitService *portraits = PortraitService::instance();
    connect(portraits, &PortraitService::personalPortraitUpdated, this, &Self::onPersonPortraitUpdated);
    connect(portraits, &PortraitService::personalHqPortraitUpdated, this, &Self::onPersonHqPortraitUpdated);
    connect(portraits, &PortraitService::groupPortraitUpdated, this, &Self::onGroupPortraitUpdated);
    AccountService *accounts = AccountService::instance();
    // accountRefreshed shares the portrait slot because that slot just emits panelChange for a
    // matching id, which is enough to make bindings read the names and the number again.
    connect(accounts, &AccountService::accountRefreshed, this, &Self::onPersonPortraitUpdated);
    connect(accounts, &AccountService::joinFriend, this, &Self::onJoinFriend);
    connect(accounts, &AccountService::updateFriend, this, &Self::onUpdateFriend);
    connect(accounts, &AccountService::deleteFriend, this, &Self::onDeleteFriend);
    connect(accounts, &AccountService::unregisterUser, this, &Self::onDeleteFriend);
    ChatGroupService *groups = ChatGroupService::instance();
    connect(groups, &ChatGroupService::groupUpdated, this, &Self::onGroupUpdated);
    connect(groups, &ChatGroupService::joinGroup, this, &Self::onJoinGroup);
    connect(groups, &ChatGroupService::leftGroup, this, &Self::onLeftGroup);
    connect(groups, &ChatGroupService::quitGroup, this, &Self::onLeftGroup);
    AddressBookService *book = AddressBookService::instance();
    connect(book, &AddressBookService::addressBookChange, this, &Self::onAddressBookChange);
    connect(book, &AddressBookService::registerInfoUpdate, this, &Self::onRegisterAccount);
    connect(book, &AddressBookService::modifyAccountPhone, this, &Self::onModifyAccountPhone);
}

// Defined here because the header only forward-declares AddressbookItem, and unique_ptr needs the
// complete type to delete it.
AddressBookDetailModel::~AddressBookDetailModel() = default;

void AddressBookDetailModel::setPanelType(int type)
{
    m_panelType = type;
    emit panelChange();
}

QString AddressBookDetailModel::enterpriseName() const
{
    return AddressBookService::instance()->enterpriseName(m_item->enterpriseId());
}

QString AddressBookDetailModel::mainName() const
{
    // A friend's remark name is read from the account service at each call, so a changed remark
    // needs no refill of the copy; other nodes use the name copied with them.
    if (m_item->type() == AddressbookItem::Friend)
        return DisplayName::cut(AccountService::instance()->remarkName(m_item->accountId()));
    return DisplayName::cut(m_item->name());
}

QString AddressBookDetailModel::otherName() const
{
    return DisplayName::cut(AccountService::instance()->nickName(m_item->accountId()));
}

int AddressBookDetailModel::count() const
{
    return m_item->count();
}

QString AddressBookDetailModel::portrait() const
{
    return m_item->portrait();
}

QString AddressBookDetailModel::phoneNumber() const
{
    return AccountService::instance()->number(m_item->accountId());
}

qint64 AddressBookDetailModel::accountId() const
{
    return m_item->accountId();
}

bool AddressBookDetailModel::accountActive() const
{
    return m_item->accountActive();
}

int AddressBookDetailModel::groupType() const
{
    return m_item->groupType();
}

QString AddressBookDetailModel::hqPortrait() const
{
    return PortraitService::instance()->personalHqPortrait(m_item->accountId());
}

int AddressBookDetailModel::panelTypeOfItem() const
{
    // The property settles sections and enterprises; an Entity leaves this switch by its break and
    // is told apart by its type. An enterprise whose count is 0 gives 8, one with 5 gives 0, and
    // an Entity of type Sector gives 1.
    switch (m_item->property()) {
    case AddressbookItem::NewFriends: return 7;
    case AddressbookItem::GroupChats: return 3;
    case AddressbookItem::Friends: return 5;
    case AddressbookItem::Enterprise: return m_item->count() != 0 ? 0 : 8;
    case AddressbookItem::Entity: break;
    default: return -1;
    }
    switch (m_item->type()) {
    case AddressbookItem::Staff: return 2;
    case AddressbookItem::Sector: return 1;
    case AddressbookItem::Group: return 4;
    case AddressbookItem::Friend: return 6;
    default: return -1;
    }
}

void AddressBookDetailModel::activatePanel(const QModelIndex &parent)
{
    // Only the address-book trees carry nodes behind their indexes.
    if (parent.row() < 0 || parent.column() < 0 || !qobject_cast<const AddressBookModel *>(parent.model()))
        return;
    // The old subject and its rows go first, so a sector chosen after a staff member does not keep
    // that member's phone rows.
    m_item->clear();
    resetRows({});
    // The cast relies on the model check above: an AddressBookModel stores its item pointer in the
    // index. The node still belongs to the tree, which drops it on a collapse, so its contents are
    // copied.
    const auto *node = static_cast<const AddressbookItem *>(parent.internalPointer());
    AddressBookService *book = AddressBookService::instance();
    if (node->type() == AddressbookItem::Friend && book->isStaffAccount(node->accountId()))
        m_item->setStaffEntry(book->staffEntry(node->accountId()));
    else
        m_item->copyFrom(*node);
    // Id and type are set before the signal, because bindings read them while panelChange is being
    // emitted.
    m_activeId = m_item->accountId();
    m_panelType = panelTypeOfItem();
    emit panelChange();
    if (m_item->type() == AddressbookItem::Staff)
        loadPhoneRows();
}

void AddressBookDetailModel::loadPhoneRows()
{
    QVector<EnterpriseStaffId> keys = AddressBookService::instance()->staffOfAccount(m_item->accountId());
    const int64_t enterpriseId = m_item->enterpriseId();
    // Moves the chosen node's enterprise to the front and keeps the order of the others: keys for
    // enterprises 10, 20, 30 with 30 chosen become 30, 10, 20. The search starts at 1 because a
    // match at 0 is already in place, and enterprise id 0 leaves the order as it came.
    if (keys.size() > 1 && enterpriseId != 0) {
        for (int i = 1; i < keys.size(); ++i) {
            if (keys.at(i).enterpriseId == enterpriseId) {
                keys.prepend(keys.takeAt(i));
                break;
            }
        }
    }
    resetRows(staffRows(keys, m_item->accountId(), false));
}

// A caller that wants the panel closed on screen emits deleteAddressDetail itself after this call;
// onAppLogout does not.
void AddressBookDetailModel::deactivate()
{
    qDebug() << "deactivate Panel";
    m_activeId = -1;
    m_panelType = -1;
}

bool AddressBookDetailModel::showsSection(int32_t property) const
{
    return m_item->property() == property;
}

void AddressBookDetailModel::onAppLogout()
{
    deactivate();
}

void AddressBookDetailModel::onAddressBookChange(EnterpriseStatus status)
{
    // Once the change has finished, whatever is shown is closed without comparing ids, because the
    // copied node may no longer match the address book.
    if (status != EnterpriseFinish)
        return;
    qCDebug(sensitiveCategory) << "update addressbookdetail model";
    deactivate();
    emit deleteAddressDetail();
}

void AddressBookDetailModel::onPersonPortraitUpdated(int64_t id)
{
    if (id == m_item->accountId())
        emit panelChange();
}

void AddressBookDetailModel::onPersonHqPortraitUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "onPersonHqPortraitUpdated" << m_item->accountId() << id;
    if (id == m_item->accountId())
        emit hqPortraitChange();
}

void AddressBookDetailModel::onGroupPortraitUpdated(int64_t id)
{
    if (id != m_item->accountId())
        return;
    emit panelChange();
    // No row is changed here; the empty reset makes attached views read the rows again.
    beginResetModel();
    endResetModel();
}

void AddressBookDetailModel::onGroupUpdated(int64_t id)
{
    if (id != m_activeId)
        return;
    qCDebug(sensitiveCategory) << "update group " << id;
    m_item->setGroupInfo(ChatGroupService::instance()->groupInfo(id));
    emit panelChange();
}

void AddressBookDetailModel::onJoinGroup(int64_t)
{
    if (showsSection(AddressbookItem::GroupChats))
        emit panelChange();
}

// Serves both leftGroup and quitGroup. While the group section is shown its panel is announced
// again, since its count may differ; the panel closes when the group that went is the active one.
void AddressBookDetailModel::onLeftGroup(int64_t id)
{
    if (showsSection(AddressbookItem::GroupChats))
        emit panelChange();
    if (id != m_activeId)
        return;
    qCDebug(sensitiveCategory) << "left group " << id;
    deactivate();
    emit deleteAddressDetail();
}

void AddressBookDetailModel::refreshFriend(int64_t id)
{
    if (id != m_activeId || AddressBookService::instance()->isStaffAccount(id))
        return;
    qCDebug(sensitiveCategory) << "update friend " << id;
    // Cleared first so that no field of the earlier contents outlives setFriendInfo.
    m_item->clear();
    m_item->setFriendInfo(AccountService::instance()->friendInfo(id));
    emit panelChange();
}

void AddressBookDetailModel::onJoinFriend(int64_t id)
{
    if (showsSection(AddressbookItem::Friends)) {
        emit panelChange();
        return;
    }
    refreshFriend(id);
}

void AddressBookDetailModel::onUpdateFriend(int64_t id)
{
    refreshFriend(id);
}

void AddressBookDetailModel::onDeleteFriend(int64_t id)
{
    if (showsSection(AddressbookItem::Friends))
        emit panelChange();
    if (id != m_activeId)
        return;
    qCDebug(sensitiveCategory) << "left friend " << id;
    deactivate();
    emit deleteAddressDetail();
}

void AddressBookDetailModel::onRegisterAccount(int64_t id)
{
    if (id != m_item->accountId())
        return;
    qDebug() << "new Register account id update";
    // The rows are rebuilt before the signal, so that whoever reacts to panelChange finds the new
    // ones.
    loadPhoneRows();
    emit panelChange();
}

void AddressBookDetailModel::onModifyAccountPhone(int64_t id)
{
    if (id != m_item->accountId())
        return;
    qDebug() << "cancel Register account id update";
    loadPhoneRows();
}

// Nothing connects to it; it answers its own account as its twins do.
void AddressBookDetailModel::onCancelRegisterAccount(int64_t id)
{
    if (id != m_item->accountId())
        return;
    qDebug() << "cancel Register account id  update";
    loadPhoneRows();
}

} // namespace velmora
