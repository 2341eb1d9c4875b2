#pragma once
// The base of the address-book tree models the screens bind their tree views to: a
// QAbstractItemModel over AddressbookItem nodes whose only data role is the node's name
// ("nodeName"), with invokable getters for everything else. The tree starts with the
// subclass's sections and one node per enterprise; a node's children are read from the
// services when the screens expand it and dropped when they collapse it (a placeholder
// child marks what may be expanded). The slots keep the enterprise nodes, the friends and
// group sections and the rows on screen in step with the services; every change of the
// tree's rows is announced to views (rows inserted or removed, a row's data, or a reset).
//
// Subclasses decide the sections and which service signals they follow (init) and what
// may not be chosen (isUnSelectable). While nobody is signed in, data() serves nothing and
// the slots but onAddressBookUpdated, onChangeEnter, onPersonPortraitUpdated, onAppLogin
// and onAppLogout do nothing.
//
// Thread: the GUI thread only; the services are read there, synchronously, and their
// signals arrive there queued. No failure path: lookups that find nothing give nodes with
// empty names, and an expansion that finds nothing logs a warning and stays empty.

#include "business/addressbook/EnterpriseMessage.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

class AddressbookItem;
struct AddressBookEntry;
struct Dialog;

class AddressBookModel : public QAbstractItemModel {
    Q_OBJECT
    Q_PROPERTY(QString addressname READ addressName WRITE setAddressName NOTIFY addressnameChange)
public:
    static constexpr int NodeNameRole = Qt::UserRole + 1;

    explicit AddressBookModel(QObject *parent = nullptr);
    ~AddressBookModel() override;

    // Builds the root, the sections and the connections.
    virtual void init() = 0;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString addressName() const { return m_addressName; }
    void setAddressName(const QString &name);

    Q_INVOKABLE QAbstractItemModel *model() { return this; }
    Q_INVOKABLE void expand(const QModelIndex &parent);
    Q_INVOKABLE void collapsed(const QModelIndex &parent);
    Q_INVOKABLE QString getUUId(const QModelIndex &parent) const;
    Q_INVOKABLE int getType(const QModelIndex &parent) const;
    Q_INVOKABLE int getProperty(const QModelIndex &parent) const;
    Q_INVOKABLE int getGroupType(const QModelIndex &parent) const;
    Q_INVOKABLE QString getName(const QModelIndex &parent) const;
    Q_INVOKABLE QString getProtimg(const QModelIndex &parent) const;
    // Ids reach scripts as qint64: int64_t is long on this platform, which a script gets as
    // an opaque value rather than a number.
    Q_INVOKABLE qint64 getEnterpriseId(const QModelIndex &parent) const;
    Q_INVOKABLE qint64 getStaffId(const QModelIndex &parent) const;
    Q_INVOKABLE qint64 getAccountId(const QModelIndex &parent) const;
    Q_INVOKABLE int getCount(const QModelIndex &parent) const;
    Q_INVOKABLE qint64 getSectorId(const QModelIndex &parent) const;
    Q_INVOKABLE bool isExpand(const QModelIndex &parent) const;
    Q_INVOKABLE void setEnterInterface(bool isEnterInterface);
    Q_INVOKABLE bool isEnterUpdate() const { return m_updating; }
    Q_INVOKABLE int getDialogType(const QModelIndex &parent) const;
    Q_INVOKABLE bool checkExpand(const QModelIndex &parent) const;
    Q_INVOKABLE bool accountActive(const QModelIndex &parent) const;
    Q_INVOKABLE virtual bool isUnSelectable(const QModelIndex &parent);
    Q_INVOKABLE virtual bool isUnSelectable(int64_t accountId);

signals:
    void addressnameChange();

public slots:
    void onUpdateEnterContact();
    void onAddressBookUpdated();
    void onGroupUpdated(int64_t groupId);
    void onJoinGroup(int64_t groupId);
    void onLeftGroup(int64_t groupId);
    void onJoinFriend(int64_t accountId);
    void onDeleteFriend(int64_t accountId);
    void onUpdateFriend(int64_t accountId);
    void onPersonPortraitUpdated(int64_t id);
    void onGroupPortraitUpdated(int64_t id);
    void onJoinEnter(int64_t entId);
    void onQuitEnter(int64_t entId);
    void onUpdateEnter(int64_t entId);
    void onChangeEnter(velmora::EnterpriseStatus status);
    void onEnterpriseIconUpdate(int64_t entId);
    void onAppLogin(int64_t user);
    void onAppLogout();

protected:
    // For init: the root ("RootItem") and the model's name for its log lines.
    void createRoot(const QString &modelName);
    // For init: appends a section under the root, with a placeholder when the screens may
    // expand it, and remembers it by its property.
    AddressbookItem *addSection(const QString &name, int32_t property, bool expandable);
    AddressbookItem *root() const { return m_root; }
    const QString &modelName() const { return m_modelName; }
    int64_t currentAccount() const { return m_currentAccount; }
    // Whether the account can be added to a group at all: 0 is no account, and a staff
    // member whose account is not activated (shown "Unactivated") is refused by the server.
    static bool cannotBeAdded(int64_t accountId);
    // For init: the connections every tree makes (the address book's signals, login and
    // logout).
    void connectAddressBook();
    // For init: the friends section follows the account service.
    void connectFriends();
    // Rebuilds the tree inside one reset: the root's children are destroyed and the section
    // pointers cleared, then build appends sections and enterprise nodes unannounced.
    void rebuildTree(const std::function<void()> &build);
    // A new enterprise node with its placeholder.
    AddressbookItem *enterpriseNode(int64_t enterpriseId) const;
    // Appends the nodes as children, announced (outside a rebuild), and records their
    // indexes.
    void appendChildren(AddressbookItem *node, const QList<AddressbookItem *> &children);

private:
    AddressbookItem *itemOf(const QModelIndex &index) const;
    QModelIndex indexOf(AddressbookItem *item) const;
    // Destroys the node's children, announced; false when it had none.
    bool removeChildren(AddressbookItem *node);
    // Destroys node's child findChild finds, announced; false when there is none.
    bool removeChildAnnounced(AddressbookItem *node, int64_t id);
    // While signed in: the section's node for id removed (logged), then the section's row
    // refreshed.
    void removeFromSection(AddressbookItem *section, int64_t id, const char *logText);
    void rowChanged(AddressbookItem *item);
    QList<AddressbookItem *> loadChildren(AddressbookItem *node) const;
    QList<AddressbookItem *> entryNodes(AddressbookItem *node, const QList<AddressBookEntry> &entries) const;
    AddressbookItem *dialogNode(const Dialog &dialog) const;
    AddressbookItem *enterpriseNodeOf(int64_t enterpriseId) const;
    void recordIndexes(AddressbookItem *node);

    AddressbookItem *m_root = nullptr;
    QHash<int, QByteArray> m_roleNames;
    QString m_addressName;
    AddressbookItem *m_recentSection = nullptr;
    AddressbookItem *m_groupSection = nullptr;
    AddressbookItem *m_friendsSection = nullptr;
    AddressbookItem *m_newFriendsSection = nullptr;
    int64_t m_currentAccount = -1;
    QString m_modelName;
    bool m_updating = false;
    bool m_rebuilding = false;
};

} // namespace velmora
