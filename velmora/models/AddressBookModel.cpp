/*
 * Turns address-book nodes into a lazily filled, one-column Qt tree and keeps it in step with the
 * account, group, dialog and address-book services. createRoot must run first, as the nodes hang
 * under m_root, and addSection remembers the section nodes that the slots later update. Expandable
 * nodes start with a placeholder child; expand swaps it for nodes read from the services, and
 * collapsed throws those away again. Service signals change single rows through appendChildren,
 * removeChildAnnounced and rowChanged, or reset the model. m_currentAccount, set by onAppLogin and
 * -1 after onAppLogout, gates data and many of the slots.
 */
#include "models/AddressBookModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/dialog/Dialog.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "models/AddressbookItem.h"
#include "util/DisplayName.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

namespace {

const char kPlaceholderName[] = "defalut";

// An unexpanded node gets this dummy child so that rowCount answers 1 and a view offers to expand
// it. It stays under its node until removeChildren drops it.
AddressbookItem *placeholder()
{
    return new AddressbookItem(QLatin1String(kPlaceholderName), AddressbookItem::RootOrPlaceholder);
}

} // namespace

AddressBookModel::AddressBookModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

AddressBookModel::~AddressBookModel()
{
    qCDebug(sensitiveCategory) << m_modelName << "~AddressBookModel";
    delete m_root;
}

// Run it once, before anything is added. While m_root is null, index and rowCount present an empty
// model and the enterprise slots return early, but addSection and rebuildTree do not test for it.
void AddressBookModel::createRoot(const QString &modelName)
{
    m_modelName = modelName;
    m_roleNames = {{NodeNameRole, QByteArrayLiteral("nodeName")}};
    m_root = new AddressbookItem(QStringLiteral("RootItem"), AddressbookItem::RootOrPlaceholder);
}

AddressbookItem *AddressBookModel::addSection(const QString &name, int32_t property, bool expandable)
{
    auto *section = new AddressbookItem(name, property);
    if (expandable)
        section->appendChild(placeholder());
    appendChildren(m_root, {section});
    // The slots reach these four sections through the stored pointers and skip a section whose
    // pointer is null. A section with another property is just returned to the caller.
    switch (property) {
    case AddressbookItem::NewFriends:
        m_newFriendsSection = section;
        break;
    case AddressbookItem::GroupChats:
        m_groupSection = section;
        break;
    case AddressbookItem::Friends:
        m_friendsSection = section;
        break;
    case AddressbookItem::RecentConversations:
        m_recentSection = section;
        break;
    default:
        break;
    }
    return section;
}

// ---- The item-model interface --------------------------------------------------------------

AddressbookItem *AddressBookModel::itemOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<AddressbookItem *>(index.internalPointer()) : nullptr;
}

QModelIndex AddressBookModel::indexOf(AddressbookItem *item) const
{
    // Qt names the top level with an invalid index, so the root has none of its own. That lets
    // callers announce changes under m_root and under deeper nodes in the same way.
    if (!item || item == m_root)
        return QModelIndex();
    return createIndex(item->row(), 0, item);
}

QModelIndex AddressBookModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!m_root || !hasIndex(row, column, parent))
        return QModelIndex();
    AddressbookItem *node = parent.isValid() ? itemOf(parent) : m_root;
    AddressbookItem *child = node->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex AddressBookModel::parent(const QModelIndex &index) const
{
    AddressbookItem *item = itemOf(index);
    if (!item)
        return QModelIndex();
    AddressbookItem *up = item->parentItem();
    if (!up || up == m_root)
        return QModelIndex();
    return createIndex(up->row(), 0, up);
}

int AddressBookModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0 || !m_root)
        return 0;
    const AddressbookItem *node = parent.isValid() ? itemOf(parent) : m_root;
    return node->childCount();
}

int AddressBookModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant AddressBookModel::data(const QModelIndex &index, int role) const
{
    const AddressbookItem *item = itemOf(index);
    if (!item || m_currentAccount == -1 || role != NodeNameRole)
        return QVariant();
    return DisplayName::cut(item->name());
}

Qt::ItemFlags AddressBookModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QHash<int, QByteArray> AddressBookModel::roleNames() const
{
    return m_roleNames;
}

void AddressBookModel::setAddressName(const QString &name)
{
    m_addressName = name;
    emit addressnameChange();
}

// ---- Announced changes -----------------------------------------------------------------------

bool AddressBookModel::removeChildren(AddressbookItem *node)
{
    const int count = node->childCount();
    // An empty node returns early because the announced range would run from 0 to -1. Three
    // children give rows 0 to 2, as Qt counts the last row in.
    if (count == 0)
        return false;
    beginRemoveRows(indexOf(node), 0, count - 1);
    node->removeAllChildren();
    endRemoveRows();
    return true;
}

void AddressBookModel::appendChildren(AddressbookItem *node, const QList<AddressbookItem *> &children)
{
    if (children.isEmpty())
        return;
    // A node with 2 children that gets 3 more announces rows 2 to 4. While rebuildTree runs
    // nothing is announced, since the surrounding reset already covers the new rows and row
    // insertions must not be nested in it.
    const int first = node->childCount();
    if (!m_rebuilding)
        beginInsertRows(indexOf(node), first, first + children.size() - 1);
    for (AddressbookItem *child : children) {
        node->appendChild(child);
        // The index is recorded after the append, because indexOf asks the child for its row,
        // which it has only under a parent.
        child->setIndex(indexOf(child));
    }
    if (!m_rebuilding)
        endInsertRows();
}

void AddressBookModel::rebuildTree(const std::function<void()> &build)
{
    beginResetModel();
    m_rebuilding = true;
    m_root->removeAllChildren();
    // The nodes behind these pointers have just been dropped; addSection sets them again as build
    // adds sections, and the slots skip a section that is not rebuilt. build should add nodes and
    // not call removeChildren, which announces rows without looking at m_rebuilding.
    m_recentSection = m_groupSection = m_friendsSection = m_newFriendsSection = nullptr;
    build();
    m_rebuilding = false;
    endResetModel();
}

// Meant for one call per model: Qt would connect a second time, and each slot would then run twice
// per signal.
void AddressBookModel::connectAddressBook()
{
    AddressBookService *book = AddressBookService::instance();
    connect(book, &AddressBookService::addressBookUpdated, this, &AddressBookModel::onAddressBookUpdated);
    connect(book, &AddressBookService::joinEnterprise, this, &AddressBookModel::onJoinEnter);
    connect(book, &AddressBookService::updateEnterprise, this, &AddressBookModel::onUpdateEnter);
    connect(book, &AddressBookService::quitEnterprise, this, &AddressBookModel::onQuitEnter);
    connect(book, &AddressBookService::addressBookChange, this, &AddressBookModel::onChangeEnter);
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &AddressBookModel::onAppLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &AddressBookModel::onAppLogout);
}

// An unregistered user leaves the tree as a deleted friend does, and a refreshed account is read
// again as a changed friend is.
void AddressBookModel::connectFriends()
{
    AccountService *accounts = AccountService::instance();
    connect(accounts, &AccountService::joinFriend, this, &AddressBookModel::onJoinFriend);
    connect(accounts, &AccountService::deleteFriend, this, &AddressBookModel::onDeleteFriend);
    connect(accounts, &AccountService::unregisterUser, this, &AddressBookModel::onDeleteFriend);
    connect(accounts, &AccountService::updateFriend, this, &AddressBookModel::onUpdateFriend);
    connect(accounts, &AccountService::accountRefreshed, this, &AddressBookModel::onUpdateFriend);
}

bool AddressBookModel::removeChildAnnounced(AddressbookItem *node, int64_t id)
{
    AddressbookItem *child = node->findChild(id);
    if (!child)
        return false;
    // The row is taken before the removal, as the child is gone from the node afterwards; first
    // and last are equal for a single row.
    const int row = child->row();
    beginRemoveRows(indexOf(node), row, row);
    node->removeChild(id);
    endRemoveRows();
    return true;
}

void AddressBookModel::rowChanged(AddressbookItem *item)
{
    const QModelIndex index = indexOf(item);
    emit dataChanged(index, index);
}

// Renews the stored indexes after rows have shifted. If row 1 of 4 goes, the nodes at 2 and 3 now
// sit at 1 and 2, and their old indexes would name the wrong rows. It covers direct children, not
// deeper levels.
void AddressBookModel::recordIndexes(AddressbookItem *node)
{
    for (AddressbookItem *child : node->children())
        child->setIndex(indexOf(child));
}

// ---- Expanding and collapsing ------------------------------------------------------------------

void AddressBookModel::expand(const QModelIndex &parent)
{
    AddressbookItem *node = itemOf(parent);
    if (!node)
        return;
    node->setExpanded(true);
    qCDebug(sensitiveCategory) << m_modelName << "expand node:" << node->name();
    // This leans on the order of the enum's values: a node whose property is outside the range is
    // marked expanded but keeps the children it has. A new property with children to load must lie
    // inside it.
    if (node->property() < AddressbookItem::NewFriends || node->property() > AddressbookItem::RecentConversations)
        return;
    // The placeholder, or what an earlier expand left, must go first, or the fresh nodes would be
    // appended after it. A node that then loads nothing ends without children.
    if (!removeChildren(node))
        qCDebug(sensitiveCategory) << "del  node failed , current node num:" << 0;
    appendChildren(node, loadChildren(node));
}

void AddressBookModel::collapsed(const QModelIndex &parent)
{
    AddressbookItem *node = itemOf(parent);
    if (!node)
        return;
    node->setExpanded(false);
    if (!removeChildren(node))
        qCDebug(sensitiveCategory) << "del  node failed , current node num:" << 0;
    // With the loaded nodes dropped, the next expand reads the services anew. The placeholder goes
    // back even if there was nothing to drop, so the node can be expanded again.
    appendChildren(node, {placeholder()});
}

// Builds nodes without linking them into the tree, so nothing is announced here; expand passes the
// list on to appendChildren. NewFriends has no case and gives an empty list.
QList<AddressbookItem *> AddressBookModel::loadChildren(AddressbookItem *node) const
{
    QList<AddressbookItem *> children;
    AddressBookService *addressBook = AddressBookService::instance();
    switch (node->property()) {
    case AddressbookItem::GroupChats: {
        const QList<VmGroupInfo> groups = ChatGroupService::instance()->activeGroups();
        qCDebug(sensitiveCategory) << "add group num:" << groups.size();
        for (const VmGroupInfo &group : groups) {
            children.append(new AddressbookItem);
            children.last()->setGroupInfo(group);
        }
        break;
    }
    case AddressbookItem::Friends: {
        const QList<VmFriendInfo> friends = AccountService::instance()->friends();
        qCDebug(sensitiveCategory) << "add friend num:" << friends.size();
        for (const VmFriendInfo &info : friends) {
            children.append(new AddressbookItem);
            children.last()->setFriendInfo(info);
        }
        break;
    }
    case AddressbookItem::Enterprise:
        // The node's sector id is the enterprise's root sector, stored by enterpriseNode.
        children = entryNodes(node, addressBook->enterpriseTopLevel(node->enterpriseId(), node->sectorId()));
        break;
    case AddressbookItem::Entity:
        children = entryNodes(node, addressBook->sectorChildren(node->enterpriseId(), node->sectorId()));
        break;
    case AddressbookItem::RecentConversations: {
        const QVector<Dialog> dialogs = DialogService::instance()->dialogs();
        qCDebug(sensitiveCategory) << "add contact num:" << dialogs.size();
        for (const Dialog &dialog : dialogs) {
            // Dialogs of a type that dialogNode does not know give null and are left out.
            if (AddressbookItem *item = dialogNode(dialog))
                children.append(item);
        }
        break;
    }
    default:
        break;
    }
    return children;
}

QList<AddressbookItem *> AddressBookModel::entryNodes(AddressbookItem *node, const QList<AddressBookEntry> &entries) const
{
    if (entries.isEmpty())
        qWarning() << "expand data is invalid " << node->enterpriseId() << node->sectorId();
    QList<AddressbookItem *> children;
    for (const AddressBookEntry &entry : entries) {
        auto *item = new AddressbookItem;
        if (entry.kind == 0) {
            item->setStaffEntry(entry);
        } else {
            item->setType(AddressbookItem::Sector);
            item->setEnterpriseId(entry.enterpriseId);
            item->setName(entry.name);
            item->setSectorId(entry.id);
            // A sector gets a placeholder only if the service reports something below it. An empty
            // one therefore shows as a leaf, and checkExpand can go by the child count.
            if (AddressBookService::instance()->sectorHasChildren(node->enterpriseId(), entry.id))
                item->appendChild(placeholder());
        }
        children.append(item);
    }
    return children;
}

AddressbookItem *AddressBookModel::dialogNode(const Dialog &dialog) const
{
    auto *item = new AddressbookItem;
    switch (dialog.type) {
    case DialogTypeSelf:
        item->setType(AddressbookItem::FileTransfer);
        item->setAccountId(dialog.id);
        item->setName(AddressbookItem::tr("File Transferer"));
        return item;
    case DialogTypeP2P:
        // Staff is tested before friend, so an account that is both is shown with its staff entry.
        if (AddressBookService::instance()->isStaffAccount(dialog.id))
            item->setStaffEntry(AddressBookService::instance()->staffEntry(dialog.id));
        else
            item->setFriendInfo(AccountService::instance()->friendInfo(dialog.id));
        return item;
    case DialogTypeGroup:
        item->setGroupInfo(ChatGroupService::instance()->groupInfo(dialog.id));
        return item;
    default:
        delete item;
        return nullptr;
    }
}

bool AddressBookModel::checkExpand(const QModelIndex &parent) const
{
    const AddressbookItem *node = itemOf(parent);
    if (!node)
        return false;
    // For sections and enterprises the services are asked, because a collapsed node holds one
    // placeholder and its child count would be 1 even with no friends or groups to show.
    switch (node->property()) {
    case AddressbookItem::GroupChats:
        return ChatGroupService::instance()->activeGroupCount() > 0;
    case AddressbookItem::Friends:
        return AccountService::instance()->friendCount() > 0;
    case AddressbookItem::Enterprise:
        return AddressBookService::instance()->visibleStaffCount(node->enterpriseId()) > 0;
    case AddressbookItem::Entity:
        return node->type() == AddressbookItem::Sector && node->childCount() > 0;
    case AddressbookItem::RecentConversations:
        return !DialogService::instance()->dialogs().isEmpty();
    default:
        return false;
    }
}

// ---- Getters ---------------------------------------------------------------------------------

QString AddressBookModel::getUUId(const QModelIndex &parent) const
{
    // The getters answer an invalid index with a neutral value: an empty string for texts, -1 for
    // types and the property, 0 for ids and the count.
    const AddressbookItem *item = itemOf(parent);
    return item ? item->uuid() : QString();
}

int AddressBookModel::getType(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->type() : -1;
}

int AddressBookModel::getProperty(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->property() : -1;
}

int AddressBookModel::getGroupType(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->groupType() : -1;
}

QString AddressBookModel::getName(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->name() : QString();
}

QString AddressBookModel::getProtimg(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->portrait() : QString();
}

qint64 AddressBookModel::getEnterpriseId(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->enterpriseId() : 0;
}

qint64 AddressBookModel::getStaffId(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->staffId() : 0;
}

qint64 AddressBookModel::getAccountId(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->accountId() : 0;
}

int AddressBookModel::getCount(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    if (!item)
        return 0;
    qDebug() << m_modelName << "get count";
    return item->count();
}

qint64 AddressBookModel::getSectorId(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item ? item->sectorId() : 0;
}

bool AddressBookModel::isExpand(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item && item->expanded();
}

void AddressBookModel::setEnterInterface(bool isEnterInterface)
{
    AddressBookService::instance()->setEnterInterface(isEnterInterface);
}

int AddressBookModel::getDialogType(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    if (!item)
        return -1;
    // A file-transfer node is answered as P2P although dialogNode builds it from a DialogTypeSelf
    // dialog, so this value alone does not tell the two apart.
    switch (item->type()) {
    case AddressbookItem::Staff:
    case AddressbookItem::Friend:
    case AddressbookItem::FileTransfer:
        return DialogTypeP2P;
    case AddressbookItem::Group:
        return DialogTypeGroup;
    default:
        return -1;
    }
}

bool AddressBookModel::cannotBeAdded(int64_t accountId)
{
    return accountId == 0 || !AddressBookService::instance()->isAccountActive(accountId);
}

bool AddressBookModel::accountActive(const QModelIndex &parent) const
{
    const AddressbookItem *item = itemOf(parent);
    return item && item->accountActive();
}

// The base answer refuses every node; a model that offers a choice overrides both overloads, as
// AddGroupModel does.
bool AddressBookModel::isUnSelectable(const QModelIndex &)
{
    return true;
}

bool AddressBookModel::isUnSelectable(int64_t)
{
    return true;
}

// ---- Enterprises -------------------------------------------------------------------------------

AddressbookItem *AddressBookModel::enterpriseNode(int64_t enterpriseId) const
{
    AddressBookService *addressBook = AddressBookService::instance();
    auto *item = new AddressbookItem(addressBook->enterpriseName(enterpriseId), AddressbookItem::Enterprise);
    item->setEnterpriseId(enterpriseId);
    item->setSectorId(addressBook->rootSectorId(enterpriseId));
    // Added without asking for staff, so even an enterprise without staff has a child row;
    // checkExpand does the asking.
    item->appendChild(placeholder());
    return item;
}

AddressbookItem *AddressBookModel::enterpriseNodeOf(int64_t enterpriseId) const
{
    for (AddressbookItem *item : m_root->children()) {
        // The property is compared as well, so that a section whose enterprise id happens to equal
        // the argument is not taken for an enterprise.
        if (item->property() == AddressbookItem::Enterprise && item->enterpriseId() == enterpriseId)
            return item;
    }
    return nullptr;
}

void AddressBookModel::onAddressBookUpdated()
{
    if (!m_root)
        return;
    // Inserted rows, so views hear of them; an enterprise that has its node (a sign-in
    // synchronised again) keeps it.
    QList<AddressbookItem *> nodes;
    // Missing nodes are gathered first and inserted as one block, so views get a single insertion.
    // Existing nodes keep their old name here; onJoinEnter renews names.
    for (const auto &enterprise : AddressBookService::instance()->enterprises()) {
        if (!enterpriseNodeOf(enterprise.first))
            nodes.append(enterpriseNode(enterprise.first));
    }
    appendChildren(m_root, nodes);
    qCDebug(sensitiveCategory) << m_modelName << "Address Book Updated";
}

void AddressBookModel::onJoinEnter(int64_t entId)
{
    if (m_currentAccount == -1 || !m_root)
        return;
    const QString name = AddressBookService::instance()->enterpriseName(entId);
    // A known enterprise is renamed in place if the name differs, and an unknown one is added if
    // the service gives a name. An empty name for an unknown id adds nothing.
    if (AddressbookItem *node = enterpriseNodeOf(entId)) {
        if (node->name() != name) {
            node->setName(name);
            rowChanged(node);
        }
    } else if (!name.isEmpty()) {
        AddressbookItem *added = enterpriseNode(entId);
        appendChildren(m_root, {added});
        rowChanged(added);
    }
    onUpdateEnterContact();
}

void AddressBookModel::onUpdateEnter(int64_t entId)
{
    onJoinEnter(entId);
}

void AddressBookModel::onQuitEnter(int64_t entId)
{
    if (m_currentAccount == -1 || !m_root)
        return;
    // The node is looked up first so that an unknown id causes no reset. Removing a node shifts
    // the later top-level rows, hence recordIndexes before the reset ends.
    AddressbookItem *node = enterpriseNodeOf(entId);
    if (!node)
        return;
    beginResetModel();
    m_root->removeChild(entId);
    recordIndexes(m_root);
    endResetModel();
}

void AddressBookModel::onEnterpriseIconUpdate(int64_t entId)
{
    if (m_currentAccount == -1 || !m_root)
        return;
    if (AddressbookItem *node = enterpriseNodeOf(entId)) {
        rowChanged(node);
        qDebug() << "update enterprise id:" << entId << "icon";
    }
}

void AddressBookModel::onChangeEnter(EnterpriseStatus status)
{
    if (status != EnterpriseUpdate && status != EnterpriseFinish)
        return;
    m_updating = status == EnterpriseUpdate;
    qCDebug(sensitiveCategory) << "address model status:" << (m_updating ? "update" : "finish");
}

// ---- Sections ----------------------------------------------------------------------------------

void AddressBookModel::onJoinFriend(int64_t accountId)
{
    if (m_currentAccount == -1 || !m_friendsSection)
        return;
    // Friend nodes are loaded when the section expands and dropped when it collapses, so a
    // collapsed section is left alone and the next expand reads the new friend from the service. A
    // repeated join finds the existing node and refreshes it, so the friend does not appear twice.
    if (m_friendsSection->expanded()) {
        const VmFriendInfo info = AccountService::instance()->friendInfo(accountId);
        if (AddressbookItem *node = m_friendsSection->findChild(accountId)) {
            node->setFriendInfo(info);
            rowChanged(node);
            qDebug() << "friend:" << accountId << "update from " << m_modelName;
        } else {
            auto *added = new AddressbookItem;
            added->setFriendInfo(info);
            appendChildren(m_friendsSection, {added});
            qDebug() << "join friend :" << accountId << " from " << m_modelName;
        }
    }
    // The section row itself is announced in both states, for what views derive from it, such as
    // its count.
    rowChanged(m_friendsSection);
}

void AddressBookModel::onUpdateFriend(int64_t accountId)
{
    if (m_currentAccount == -1 || !m_friendsSection)
        return;
    if (AddressbookItem *node = m_friendsSection->findChild(accountId)) {
        node->setFriendInfo(AccountService::instance()->friendInfo(accountId));
        rowChanged(node);
        qDebug() << "friend:" << accountId << "update from " << m_modelName;
    }
}

void AddressBookModel::onDeleteFriend(int64_t accountId)
{
    removeFromSection(m_friendsSection, accountId, "delete friend :");
}

void AddressBookModel::removeFromSection(AddressbookItem *section, int64_t id, const char *logText)
{
    if (m_currentAccount == -1 || !section)
        return;
    if (removeChildAnnounced(section, id))
        qDebug() << logText << id << "from " << m_modelName;
    // Announced even when no child was found, as with a collapsed section, whose count may still
    // have changed.
    rowChanged(section);
}

void AddressBookModel::onJoinGroup(int64_t groupId)
{
    if (m_currentAccount == -1 || !m_groupSection)
        return;
    // Unlike in onJoinFriend, an entry already in the list is left as it is.
    if (m_groupSection->expanded() && !m_groupSection->findChild(groupId)) {
        auto *added = new AddressbookItem;
        added->setGroupInfo(ChatGroupService::instance()->groupInfo(groupId));
        appendChildren(m_groupSection, {added});
        qDebug() << "join group :" << groupId << " from " << m_modelName;
    }
    rowChanged(m_groupSection);
}

void AddressBookModel::onLeftGroup(int64_t groupId)
{
    removeFromSection(m_groupSection, groupId, "left group :");
}

void AddressBookModel::onGroupUpdated(int64_t groupId)
{
    if (m_currentAccount == -1 || !m_groupSection)
        return;
    if (AddressbookItem *node = m_groupSection->findChild(groupId)) {
        // Only the name is renewed; the node's other group fields stay as they were loaded until
        // the next expand.
        node->setName(ChatGroupService::instance()->groupInfo(groupId).name);
        rowChanged(node);
        qDebug() << "group:" << groupId << "update from " << m_modelName;
    }
}

void AddressBookModel::onGroupPortraitUpdated(int64_t id)
{
    if (m_currentAccount == -1 || !m_groupSection)
        return;
    if (AddressbookItem *node = m_groupSection->findChild(id)) {
        rowChanged(node);
        qCDebug(sensitiveCategory) << "group:" << id << "portrait update from addressbook";
    }
}

void AddressBookModel::onPersonPortraitUpdated(int64_t id)
{
    qCDebug(sensitiveCategory) << "person:" << id << "portrait update from " << m_modelName << "not support";
}

// ---- Sign-in state -----------------------------------------------------------------------------

void AddressBookModel::onAppLogin(int64_t user)
{
    // Set before onUpdateEnterContact, which returns early while the account is -1.
    m_currentAccount = user;
    m_updating = false;
    onUpdateEnterContact();
}

void AddressBookModel::onUpdateEnterContact()
{
    if (m_currentAccount == -1)
        return;
    qDebug() << "update entercontact model" << m_modelName;
    // The tree itself is unchanged. The empty reset makes views read everything again, which
    // matters because data depends on m_currentAccount.
    beginResetModel();
    endResetModel();
}

void AddressBookModel::onAppLogout()
{
    // Cleared first, so a view that reads when the reset ends already gets no names.
    m_currentAccount = -1;
    beginResetModel();
    if (m_root) {
        // A copy of the list is walked, because removeChild changes the root's own list.
        // Enterprises go and sections stay, so the stored section pointers remain valid.
        const QList<AddressbookItem *> children = m_root->children();
        for (AddressbookItem *item : children) {
            if (item->property() == AddressbookItem::Enterprise)
                m_root->removeChild(item->enterpriseId());
        }
        recordIndexes(m_root);
    }
    endResetModel();
    qCDebug(sensitiveCategory) << "addressboob model log out" << m_modelName;
}

} // namespace velmora
