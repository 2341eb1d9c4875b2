// The address-book tree against the real services over real SQLCipher files, with a
// generated 10,000-staff book served by the fake IM service over TLS: Qt's model tester
// watches every change while the tree expands the sections, the enterprise and its sectors,
// collapses them and follows enterprise, friend and group changes, logout and login. The
// tree holds only visible sectors and staff, and placeholders where there is more.

#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "BookSignIn.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/Dialog.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupDB.h"
#include "models/AddGroupModel.h"
#include "models/AddressBookModel.h"
#include "models/ContactModel.h"
#include "models/ForwardModel.h"
#include "models/SelectModel.h"
#include "GroupRecords.h"
#include "ThreadSpy.h"
#include "models/AddressbookItem.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QQmlEngine>
#include <QStringList>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;
constexpr int kSections = 4;

// The smallest concrete tree: every section and every signal the trees follow.
class TreeModel : public AddressBookModel {
public:
    void init() override
    {
        createRoot(QStringLiteral("TreeModel"));
        addSection(QStringLiteral("New Friend"), AddressbookItem::NewFriends, false);
        addSection(QStringLiteral("Group Chat"), AddressbookItem::GroupChats, true);
        addSection(QStringLiteral("Extern Contact"), AddressbookItem::Friends, true);
        addSection(QStringLiteral("Recent Contact "), AddressbookItem::RecentConversations, true);
        connectAddressBook();
        connectFriends();
        ChatGroupService *groups = ChatGroupService::instance();
        connect(groups, &ChatGroupService::joinGroup, this, &TreeModel::onJoinGroup);
        connect(groups, &ChatGroupService::leftGroup, this, &TreeModel::onLeftGroup);
    }
};

bool holdsOnlyAPlaceholderIn(AddressBookModel &tree, const QModelIndex &index)
{
    return tree.rowCount(index) == 1 && tree.getProperty(tree.index(0, 0, index)) == -1
        && tree.getName(tree.index(0, 0, index)) == QLatin1String("defalut");
}

class AddressBookModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (im)
            return; // one service and book for every suite of the process
        im = new FakeImService;
        ASSERT_TRUE(im->start()) << im->error();
        AddressBookGenerator generator(52);
        BookShape shape;
        shape.sectors = 400;
        shape.topSectors = 4;
        shape.staff = 10000;
        book = new GeneratedBook(generator.book(shape));
        // Only the first top sector's subtree is shown.
        top = book->book.sectors(1);
        *book->book.mutable_rule() = proto::AddressBookRule();
        book->book.mutable_rule()->mutable_customized()->add_sector_ids(top.sector_id());
        im->routeFile<AddressBookRoutes>()->putBook(book->enterprise, book->book, {im->account(1).id});
        team = im->imRoutes().createGroup(im->account(1).id, "team", {im->account(1).id, im->account(2).id});
        ASSERT_NE(team, 0);
        // The conversation list loads at sign-in, as the program's services do.
        DatabaseService::instance();
        MessageService::instance();
        DialogService::instance();
    }

    // The program follows this service, whichever service an earlier suite of the process
    // pointed it at.
    void SetUp() override
    {
        ASSERT_TRUE(prepareServiceProcess(*im));
        model.init();
        tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void signIn() { signInWithBook(*im, im->account(1), kWaitMs); }
    void signOut() { signOutAndDrain(); }

    QModelIndex child(const QModelIndex &parent, int row) { return model.index(row, 0, parent); }
    QModelIndex enterpriseIndex(int64_t id)
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.getProperty(child({}, row)) == AddressbookItem::Enterprise && model.getEnterpriseId(child({}, row)) == id)
                return child({}, row);
        }
        return {};
    }
    bool holdsOnlyAPlaceholder(const QModelIndex &index) { return holdsOnlyAPlaceholderIn(model, index); }

    static FakeImService *im;
    static GeneratedBook *book;
    static proto::Sector top;
    static int64_t team; // a group of the first two accounts
    TreeModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

FakeImService *AddressBookModelTest::im = nullptr;
GeneratedBook *AddressBookModelTest::book = nullptr;
proto::Sector AddressBookModelTest::top;
int64_t AddressBookModelTest::team = 0;

TEST_F(AddressBookModelTest, TheTreeFollowsExpansionsChangesAndSignIns)
{
    // Before the sign-in the sections are counted but show nothing.
    ASSERT_EQ(model.rowCount(), kSections);
    EXPECT_FALSE(model.data(child({}, 1), AddressBookModel::NodeNameRole).isValid());

    // The enterprise nodes come as inserted rows.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    signIn();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_FALSE(inserted.at(0).at(0).value<QModelIndex>().isValid());
    EXPECT_EQ(inserted.at(0).at(1).toInt(), kSections);
    const int64_t enterpriseId = book->enterprise.enterprise_id();
    const QModelIndex enterprise = enterpriseIndex(enterpriseId);
    ASSERT_TRUE(enterprise.isValid());
    EXPECT_EQ(model.data(enterprise, AddressBookModel::NodeNameRole).toString(),
              QString::fromStdString(book->enterprise.name()));
    EXPECT_TRUE(holdsOnlyAPlaceholder(enterprise));

    // The visible subtree's top is all the enterprise shows.
    model.expand(enterprise);
    ASSERT_EQ(model.rowCount(enterprise), 1);
    const QModelIndex sector = child(enterprise, 0);
    EXPECT_EQ(model.getSectorId(sector), top.sector_id());
    EXPECT_EQ(model.getType(sector), AddressbookItem::Sector);
    EXPECT_TRUE(model.checkExpand(sector));

    // Its members, then its child sectors, each with a placeholder when it has more.
    QSet<int64_t> members;
    for (const proto::Staff &staff : book->book.staffs()) {
        for (const proto::SectorStaff &membership : staff.sectors()) {
            if (membership.sector_id() == top.sector_id())
                members.insert(staff.staff_id());
        }
    }
    QSet<int64_t> children;
    QSet<int64_t> filled; // child sectors that have children or members
    for (const proto::Sector &s : book->book.sectors()) {
        if (s.parent_sector_id() == top.sector_id())
            children.insert(s.sector_id());
    }
    for (const proto::Sector &s : book->book.sectors()) {
        if (children.contains(s.parent_sector_id()))
            filled.insert(s.parent_sector_id());
    }
    for (const proto::Staff &staff : book->book.staffs()) {
        for (const proto::SectorStaff &membership : staff.sectors()) {
            if (children.contains(membership.sector_id()))
                filled.insert(membership.sector_id());
        }
    }
    model.expand(sector);
    ASSERT_EQ(model.rowCount(sector), members.size() + children.size());
    QSet<int64_t> shownStaff;
    QSet<int64_t> shownSectors;
    for (int row = 0; row < model.rowCount(sector); ++row) {
        const QModelIndex node = child(sector, row);
        if (model.getType(node) == AddressbookItem::Staff) {
            EXPECT_TRUE(shownSectors.isEmpty()) << "staff after sectors at row " << row;
            shownStaff.insert(model.getStaffId(node));
            EXPECT_EQ(model.rowCount(node), 0);
            continue;
        }
        shownSectors.insert(model.getSectorId(node));
        EXPECT_EQ(holdsOnlyAPlaceholder(node), filled.contains(model.getSectorId(node))) << model.getSectorId(node);
    }
    EXPECT_EQ(shownStaff, members);
    EXPECT_EQ(shownSectors, children);

    // Collapsing leaves one placeholder.
    model.collapsed(sector);
    EXPECT_TRUE(holdsOnlyAPlaceholder(sector));
    EXPECT_FALSE(model.isExpand(sector));
    model.collapsed(enterprise);
    EXPECT_TRUE(holdsOnlyAPlaceholder(enterprise));

    // Friends (every fake account is a friend of every other) and groups, as the services
    // announce them; a group that is not stored still gets its node, after the stored one.
    ThreadSpy friendList(AccountService::instance(), &AccountService::friendListUpdated);
    AccountService::instance()->requestFriendList();
    ASSERT_TRUE(waitForSignal(friendList, 1, kWaitMs));
    const QModelIndex groups = child({}, 1);
    const QModelIndex friends = child({}, 2);
    EXPECT_TRUE(model.checkExpand(friends));
    model.expand(groups);
    model.expand(friends);
    const int64_t bob = im->account(2).id;
    ASSERT_EQ(model.rowCount(friends), int(im->accountList().size()) - 1);
    emit AccountService::instance()->deleteFriend(bob);
    ASSERT_EQ(model.rowCount(friends), int(im->accountList().size()) - 2);
    emit AccountService::instance()->joinFriend(bob);
    ASSERT_EQ(model.rowCount(friends), int(im->accountList().size()) - 1);
    const QModelIndex bobNode = child(friends, model.rowCount(friends) - 1);
    EXPECT_EQ(model.getAccountId(bobNode), bob);
    // The screens' scripts get the id as a number they can compare.
    QJSEngine script;
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    const QJSValue scriptId = script.evaluate(QStringLiteral("(function(tree, node) { return tree.getAccountId(node) })"))
                                  .call({script.newQObject(&model), script.toScriptValue(bobNode)});
    EXPECT_TRUE(scriptId.isNumber()) << scriptId.toString().toStdString();
    EXPECT_EQ(scriptId.toNumber(), double(bob));
    EXPECT_EQ(model.getType(bobNode), AddressbookItem::Friend);
    EXPECT_EQ(model.getDialogType(bobNode), DialogTypeP2P);
    ASSERT_EQ(model.rowCount(groups), 1);
    EXPECT_EQ(model.getAccountId(child(groups, 0)), team);
    EXPECT_EQ(model.getName(child(groups, 0)), QStringLiteral("team"));
    EXPECT_EQ(model.getCount(child(groups, 0)), 2);
    emit ChatGroupService::instance()->joinGroup(777);
    emit ChatGroupService::instance()->joinGroup(777);
    ASSERT_EQ(model.rowCount(groups), 2);
    EXPECT_EQ(model.getAccountId(child(groups, 1)), 777);
    EXPECT_EQ(model.getDialogType(child(groups, 1)), DialogTypeGroup);
    emit ChatGroupService::instance()->leftGroup(777);
    EXPECT_EQ(model.rowCount(groups), 1);

    // A second enterprise joins, is renamed and quits.
    AddressBookDB db;
    ASSERT_TRUE(db.createTables(im->account(1).id));
    const auto storeEnterprise = [&db](int64_t version, const std::string &name) {
        EnterpriseInfo info;
        info.enterpriseId = 9;
        info.enterprise.set_enterprise_id(9);
        info.enterprise.set_name(name);
        info.fullData.set_enterprise_id(9);
        info.fullData.set_version(version);
        return db.storeFullEnterpriseData(info);
    };
    ASSERT_TRUE(storeEnterprise(1, "nine"));
    emit AddressBookService::instance()->joinEnterprise(9);
    ASSERT_TRUE(enterpriseIndex(9).isValid());
    EXPECT_EQ(model.getName(enterpriseIndex(9)), QStringLiteral("nine"));
    ASSERT_TRUE(storeEnterprise(2, "renamed"));
    emit AddressBookService::instance()->updateEnterprise(9);
    EXPECT_EQ(model.getName(enterpriseIndex(9)), QStringLiteral("renamed"));
    ASSERT_TRUE(db.deleteEnterprise(9));
    emit AddressBookService::instance()->quitEnterprise(9);
    EXPECT_FALSE(enterpriseIndex(9).isValid());
    EXPECT_EQ(model.rowCount(), kSections + 1);

    // Logout drops the enterprises and keeps the sections; a second synchronisation of the
    // same sign-in adds no second node.
    signOut();
    EXPECT_EQ(model.rowCount(), kSections);
    EXPECT_FALSE(model.data(child({}, 1), AddressBookModel::NodeNameRole).isValid());
    signIn();
    emit AddressBookService::instance()->addressBookUpdated();
    EXPECT_EQ(model.rowCount(), kSections + 1);
    EXPECT_TRUE(enterpriseIndex(enterpriseId).isValid());
    EXPECT_EQ(model.data(child({}, 1), AddressBookModel::NodeNameRole).toString(), QStringLiteral("Group Chat"));
    EXPECT_EQ(model.rowCount(friends), int(im->accountList().size()) - 1); // loaded children stay
}

// The recent conversations are the dialog service's: the own conversation first, then a
// staff member (as staff, listed under no sector), a friend, a stranger (an empty friend
// record: nothing is stored of it) and the group; broadcasts and notifications count but
// get no node.
TEST_F(AddressBookModelTest, RecentConversationsListEachKindAndCountEveryOne)
{
    signOut();
    signIn();
    ThreadSpy friendList(AccountService::instance(), &AccountService::friendListUpdated);
    AccountService::instance()->requestFriendList();
    ASSERT_TRUE(waitForSignal(friendList, 1, kWaitMs));
    const int64_t self = im->account(1).id;
    int64_t staffAccount = 0;
    for (const proto::Staff &staff : book->book.staffs()) {
        if (staff.account_id() != 0 && staff.account_id() != self) {
            staffAccount = staff.account_id();
            break;
        }
    }
    ASSERT_NE(staffAccount, 0);
    const FakeAccount &bob = im->account(2);
    DialogService *dialogs = DialogService::instance();
    for (const auto &[type, id] : {std::pair<int, int64_t>{DialogTypeP2P, staffAccount}, {DialogTypeP2P, bob.id},
                                   {DialogTypeP2P, 5151}, {DialogTypeGroup, team}, {DialogTypeBroadcast, 3},
                                   {DialogTypeNotification, 4}}) {
        Dialog dialog;
        dialog.type = type;
        dialog.id = id;
        dialogs->activateDialog(dialog, true);
    }

    const QModelIndex recent = child({}, 3);
    EXPECT_EQ(model.getCount(recent), 7);
    EXPECT_TRUE(model.checkExpand(recent));
    model.expand(recent);
    ASSERT_EQ(model.rowCount(recent), 5);
    const QModelIndex own = child(recent, 0);
    EXPECT_EQ(model.getType(own), AddressbookItem::FileTransfer);
    EXPECT_EQ(model.getAccountId(own), self);
    EXPECT_EQ(model.getName(own), QStringLiteral("File Transferer"));
    EXPECT_EQ(model.getProtimg(own), QStringLiteral("qrc:/filehelper.svg"));
    EXPECT_EQ(model.getDialogType(own), DialogTypeP2P);
    // The others in the order of their last touch, which may share a millisecond:
    // "type account enterprise sector name".
    QStringList rows;
    for (int row = 1; row < 5; ++row) {
        const QModelIndex node = child(recent, row);
        rows.append(QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(model.getType(node))
                        .arg(model.getAccountId(node))
                        .arg(model.getEnterpriseId(node))
                        .arg(model.getSectorId(node))
                        .arg(model.getName(node)));
    }
    rows.sort();
    QString staffName;
    for (const proto::Staff &staff : book->book.staffs()) {
        if (staff.account_id() == staffAccount)
            staffName = QString::fromStdString(staff.real_name());
    }
    QStringList expected{QStringLiteral("0 %1 %2 0 %3").arg(staffAccount).arg(book->enterprise.enterprise_id()).arg(staffName),
                         QStringLiteral("2 %1 0 0 team").arg(team),
                         QStringLiteral("3 %1 0 0 %2").arg(bob.id).arg(QString::fromStdString(bob.nickName)),
                         QStringLiteral("3 0 0 0 ")};
    expected.sort();
    EXPECT_EQ(rows, expected);
}

// The four trees of the screens: their sections, the enterprises after the book, the
// selection rules of each, and the add-group tree rebuilt per group.
class ScreenTreesTest : public AddressBookModelTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prepareServiceProcess(*im));
        for (AddressBookModel *tree : trees()) {
            tree->init();
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                tree, QAbstractItemModelTester::FailureReportingMode::Fatal));
        }
        signOut();
        signIn();
    }
    std::vector<AddressBookModel *> trees() { return {&contacts, &addGroup, &select, &forward}; }
    static QStringList namesOf(AddressBookModel &tree)
    {
        QStringList names;
        for (int row = 0; row < tree.rowCount(); ++row)
            names.append(tree.getName(tree.index(row, 0)));
        return names;
    }
    // The first child of the node in row of the root whose type is type, after expanding.
    static QModelIndex firstOfType(AddressBookModel &tree, const QModelIndex &node, int type)
    {
        tree.expand(node);
        for (int row = 0; row < tree.rowCount(node); ++row) {
            if (tree.getType(tree.index(row, 0, node)) == type)
                return tree.index(row, 0, node);
        }
        return {};
    }

    ContactModel contacts;
    AddGroupModel addGroup;
    SelectModel select;
    ForwardModel forward;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(ScreenTreesTest, SectionsThenEnterprisesAndTheSelectionRules)
{
    const QString enterprise = QString::fromStdString(book->enterprise.name());
    EXPECT_EQ(namesOf(contacts), (QStringList{"New Friend", "Group Chat", "Extern Contact", enterprise}));
    EXPECT_EQ(namesOf(addGroup), (QStringList{"Extern Contact", enterprise}));
    EXPECT_EQ(namesOf(select), (QStringList{"Extern Contact", enterprise}));
    EXPECT_EQ(namesOf(forward), (QStringList{"Recent Contact ", "Group Chat", "Extern Contact", enterprise}));
    EXPECT_EQ(contacts.rowCount(contacts.index(0, 0)), 0);
    EXPECT_TRUE(holdsOnlyAPlaceholderIn(forward, forward.index(0, 0)));

    const int64_t self = im->account(1).id;
    const int64_t bob = im->account(2).id;
    // By account id: contacts, add-group (no members yet), select, forward.
    struct Rule {
        int64_t account;
        bool contacts, addGroup, select, forward;
    };
    for (const Rule &rule : {Rule{self, true, false, true, true}, Rule{bob, true, false, false, false},
                             Rule{0, true, true, true, false}}) {
        EXPECT_EQ(contacts.isUnSelectable(rule.account), rule.contacts) << rule.account;
        EXPECT_EQ(addGroup.isUnSelectable(rule.account), rule.addGroup) << rule.account;
        EXPECT_EQ(select.isUnSelectable(rule.account), rule.select) << rule.account;
        EXPECT_EQ(forward.isUnSelectable(rule.account), rule.forward) << rule.account;
    }
    // By node: invalid, a sector (no account), a staff member, a friend, the own conversation.
    EXPECT_TRUE(contacts.isUnSelectable(QModelIndex()));
    EXPECT_FALSE(select.isUnSelectable(QModelIndex()));
    EXPECT_FALSE(forward.isUnSelectable(QModelIndex()));
    EXPECT_FALSE(addGroup.isUnSelectable(QModelIndex()));
    const QModelIndex enterpriseNode = select.index(1, 0);
    const QModelIndex sector = firstOfType(select, enterpriseNode, AddressbookItem::Sector);
    ASSERT_TRUE(sector.isValid());
    EXPECT_EQ(select.getAccountId(sector), -1);
    EXPECT_FALSE(select.isUnSelectable(sector));
    EXPECT_TRUE(contacts.isUnSelectable(sector));
    const QModelIndex staff = firstOfType(select, sector, AddressbookItem::Staff);
    ASSERT_TRUE(staff.isValid());
    EXPECT_FALSE(select.isUnSelectable(staff));
    ThreadSpy friendList(AccountService::instance(), &AccountService::friendListUpdated);
    AccountService::instance()->requestFriendList();
    ASSERT_TRUE(waitForSignal(friendList, 1, kWaitMs));
    const QModelIndex bobNode = firstOfType(select, select.index(0, 0), AddressbookItem::Friend);
    ASSERT_TRUE(bobNode.isValid());
    EXPECT_FALSE(select.isUnSelectable(bobNode));
    const QModelIndex own = firstOfType(forward, forward.index(0, 0), AddressbookItem::FileTransfer);
    ASSERT_TRUE(own.isValid());
    EXPECT_EQ(forward.getAccountId(own), self);
    EXPECT_FALSE(forward.isUnSelectable(own));
    EXPECT_TRUE(select.isUnSelectable(self));
}

TEST_F(ScreenTreesTest, AddingToAGroupShowsItsEnterpriseOrFriendsAndEveryEnterpriseWithMembersFixed)
{
    const QString enterprise = QString::fromStdString(book->enterprise.name());
    const int64_t self = im->account(1).id;
    const int64_t bob = im->account(2).id;
    const int64_t carol = im->account(3).id;
    // An ordinary group: the friends section, collapsed whatever it was, then the enterprises.
    addGroup.expand(addGroup.index(0, 0));
    addGroup.tryAddGroupMember(DialogTypeGroup, team);
    EXPECT_EQ(namesOf(addGroup), (QStringList{"Extern Contact", enterprise}));
    EXPECT_TRUE(holdsOnlyAPlaceholderIn(addGroup, addGroup.index(0, 0)));
    EXPECT_TRUE(addGroup.isUnSelectable(self));
    EXPECT_TRUE(addGroup.isUnSelectable(bob));
    EXPECT_FALSE(addGroup.isUnSelectable(carol));
    ThreadSpy friendList(AccountService::instance(), &AccountService::friendListUpdated);
    AccountService::instance()->requestFriendList();
    ASSERT_TRUE(waitForSignal(friendList, 1, kWaitMs));
    addGroup.expand(addGroup.index(0, 0));
    for (int row = 0; row < addGroup.rowCount(addGroup.index(0, 0)); ++row) {
        const QModelIndex node = addGroup.index(row, 0, addGroup.index(0, 0));
        EXPECT_EQ(addGroup.isUnSelectable(node), addGroup.getAccountId(node) == bob) << addGroup.getAccountId(node);
    }

    // An enterprise group of the stored enterprise: that enterprise alone; of another one:
    // nothing; a group that is not stored counts as ordinary.
    GroupDB groups;
    ASSERT_TRUE(groups.createTables());
    const auto storeEnterpriseGroup = [&](int64_t id, int64_t enterpriseId) {
        proto::GroupContext record = groupRecord(id, "staff group", {{carol, "carol"}});
        record.set_group_type(1);
        record.set_enterprise_id(uint64_t(enterpriseId));
        return groups.storeGroup(record);
    };
    ASSERT_TRUE(storeEnterpriseGroup(8801, book->enterprise.enterprise_id()));
    ASSERT_TRUE(storeEnterpriseGroup(8802, 99));
    addGroup.tryAddGroupMember(DialogTypeGroup, 8801);
    EXPECT_EQ(namesOf(addGroup), QStringList{enterprise});
    EXPECT_TRUE(addGroup.isUnSelectable(carol));
    EXPECT_FALSE(addGroup.isUnSelectable(bob));
    addGroup.tryAddGroupMember(DialogTypeGroup, 8802);
    EXPECT_EQ(addGroup.rowCount(), 0);
    addGroup.tryAddGroupMember(DialogTypeGroup, 8803);
    EXPECT_EQ(namesOf(addGroup), (QStringList{"Extern Contact", enterprise}));
    EXPECT_FALSE(addGroup.isUnSelectable(carol));
    EXPECT_TRUE(addGroup.isUnSelectable(0));
}

// A staff member whose account is not activated (the book says so) cannot be added to a
// group: the new-group and add-member trees refuse the account and its node; forwarding,
// which names no member, keeps it.
TEST_F(ScreenTreesTest, StaffWhoseAccountIsNotActivatedCannotBeChosenForAGroup)
{
    QSet<int64_t> inactive;
    int64_t active = 0;
    for (const proto::Staff &staff : book->book.staffs()) {
        if (staff.account_id() == 0 || staff.account_id() == im->account(1).id)
            continue;
        if (staff.active_status() != 1)
            inactive.insert(staff.account_id());
        else if (active == 0)
            active = staff.account_id();
    }
    ASSERT_FALSE(inactive.isEmpty());
    ASSERT_NE(active, 0);
    addGroup.tryAddGroupMember(DialogTypeGroup, team);
    const int64_t someInactive = *inactive.cbegin();
    EXPECT_TRUE(select.isUnSelectable(someInactive));
    EXPECT_TRUE(addGroup.isUnSelectable(someInactive));
    EXPECT_FALSE(forward.isUnSelectable(someInactive));
    EXPECT_FALSE(select.isUnSelectable(active));
    EXPECT_FALSE(addGroup.isUnSelectable(active));
    // The search hits ask by the number their account role gives the script.
    QJSEngine script;
    QJSValue ask = script.evaluate(QStringLiteral("(function(tree, account) { return tree.isUnSelectable(account) })"));
    for (AddressBookModel *tree : std::initializer_list<AddressBookModel *>{&select, &addGroup}) {
        QQmlEngine::setObjectOwnership(tree, QQmlEngine::CppOwnership);
        for (const int64_t account : {someInactive, active, int64_t(0), im->account(1).id}) {
            const QJSValue answer =
                ask.call({script.newQObject(tree), script.toScriptValue(QVariant::fromValue<qint64>(account))});
            EXPECT_EQ(answer.toBool(), tree->isUnSelectable(account))
                << tree->metaObject()->className() << " " << account << ": " << answer.toString().toStdString();
        }
    }

    // The first staff node of an inactive account in the shown part of the book, in both
    // trees; the screens tick by node.
    for (AddressBookModel *tree : std::initializer_list<AddressBookModel *>{&select, &addGroup}) {
        SCOPED_TRACE(tree->metaObject()->className());
        QList<QModelIndex> pending{tree->index(tree->rowCount() - 1, 0)};
        QModelIndex found;
        while (!pending.isEmpty() && !found.isValid()) {
            const QModelIndex node = pending.takeFirst();
            tree->expand(node);
            for (int row = 0; row < tree->rowCount(node) && !found.isValid(); ++row) {
                const QModelIndex child = tree->index(row, 0, node);
                if (tree->getType(child) == AddressbookItem::Sector)
                    pending.append(child);
                else if (tree->getType(child) == AddressbookItem::Staff && inactive.contains(tree->getAccountId(child)))
                    found = child;
            }
        }
        ASSERT_TRUE(found.isValid()) << "no node of an inactive account is shown";
        EXPECT_FALSE(tree->accountActive(found));
        EXPECT_TRUE(tree->isUnSelectable(found));
    }
}

TEST(AddressbookItem, KeysLookupsAndRemovalFollowTheirRules)
{
    AddressbookItem plain;
    EXPECT_EQ(plain.uuid(), QStringLiteral("-1-0-0-0--1-4"));
    EXPECT_EQ(AddressbookItem(QStringLiteral("defalut"), -1).uuid(), QStringLiteral("-1-0-0-0--1--1"));
    EXPECT_EQ(plain.row(), 0);

    AddressbookItem parent;
    auto *person = new AddressbookItem;
    person->setAccountId(7);
    auto *enterprise = new AddressbookItem(QStringLiteral("e"), AddressbookItem::Enterprise);
    enterprise->setEnterpriseId(7);
    auto *other = new AddressbookItem;
    other->setAccountId(8);
    parent.appendChild(person);
    parent.appendChild(enterprise);
    parent.appendChild(other);
    EXPECT_EQ(parent.findChild(7), person);
    EXPECT_EQ(enterprise->row(), 1);
    parent.removeChild(99);
    EXPECT_EQ(parent.childCount(), 3);
    parent.removeChild(7);
    EXPECT_EQ(parent.findChild(7), enterprise);
    EXPECT_EQ(other->row(), 1);

    enterprise->appendChild(new AddressbookItem);
    enterprise->clear();
    EXPECT_EQ(enterprise->childCount(), 0);
    EXPECT_EQ(enterprise->row(), 0);
    EXPECT_EQ(enterprise->uuid(), QStringLiteral("-1-0-0-0--1--1"));

    VmFriendInfo info;
    info.id = 5;
    info.nickName = QStringLiteral("nick");
    AddressbookItem friendNode;
    friendNode.setFriendInfo(info);
    EXPECT_EQ(friendNode.name(), QStringLiteral("nick"));
    info.remarkName = QStringLiteral("remark");
    friendNode.setFriendInfo(info);
    EXPECT_EQ(friendNode.name(), QStringLiteral("remark"));
}

} // namespace
} // namespace velmora::test
