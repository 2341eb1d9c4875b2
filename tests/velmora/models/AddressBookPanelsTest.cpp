// The search box, the detail panel and the contact card against the real services over
// real SQLCipher files, with small generated books served by the fake IM service over TLS.
// One account is staff of enterprises 3, 9 and the unnamed 11 (nothing of 11 is shown)
// and a friend; another is a friend only; a third is neither. Qt's model tester watches
// every model.

#include "AddressBookGenerator.h"
#include "AddressBookRoutes.h"
#include "BookSignIn.h"
#include "FakeImAccounts.h"
#include "FakeImService.h"
#include "GroupRecords.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "ThreadSpy.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupDB.h"
#include "models/AddressBookDetailModel.h"
#include "models/AddressbookItem.h"
#include "models/ContactDetailModel.h"
#include "models/ContactModel.h"
#include "models/ForwardModel.h"
#include "models/GroupSearchingModel.h"
#include "models/StaffSearchingModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;
constexpr int64_t kTeam = 8801;      // an ordinary group of the user, bob and carol
constexpr int64_t kStaffGroup = 8802; // an enterprise group of enterprise 9
const QString kOn = QStringLiteral("<font color=\"#FF5722\">");
const QString kOff = QStringLiteral("</font>");
const QString kBobStaffName = QStringLiteral("维Vq<b>&vq");
const QString kBobMobile = QStringLiteral("13899990001");

using Tester = std::unique_ptr<QAbstractItemModelTester>;
Tester watch(QAbstractItemModel *model)
{
    return std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
}

// Bob is the first staff member of the book, in its root sector, with names no generated
// member has ("v" is in no pinyin the generator uses).
GeneratedBook bookWithBob(AddressBookGenerator &generator, int64_t enterpriseId, int64_t bob, int ruleType,
                          const std::string &mobile)
{
    BookShape shape;
    shape.enterpriseId = enterpriseId;
    shape.sectors = 6;
    shape.topSectors = 2;
    shape.staff = 8;
    shape.accounts = {bob};
    shape.rule.set_type(ruleType);
    GeneratedBook book = generator.book(shape);
    proto::Staff *staff = book.book.mutable_staffs(0);
    staff->set_real_name(kBobStaffName.toStdString());
    staff->set_short_name("vkx");
    staff->set_full_name("vqvikoxu");
    staff->set_mobile_number(mobile);
    staff->set_mobile_hide(false);
    staff->set_active_status(1);
    staff->clear_sectors();
    staff->add_sectors()->set_sector_id(book.book.sectors(0).sector_id());
    return book;
}

class AddressBookPanelsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startService("Vq three"); }

    // The fake with its accounts, carol under that nick name.
    static void startService(const std::string &carolNick)
    {
        FakeImService::Options options = FakeImService::withAccounts(4);
        options.accounts[1].nickName = "Vq two";
        options.accounts[2].nickName = carolNick;
        im = new FakeImService(options);
        ASSERT_TRUE(im->start()) << im->error();
        const int64_t self = im->account(1).id;
        im->accounts().setFriends(self, bob(), true);
        im->accounts().setFriends(self, carol(), true);
        AddressBookGenerator generator(54);
        AddressBookRoutes *routes = im->routeFile<AddressBookRoutes>();
        GeneratedBook unnamed = bookWithBob(generator, 11, bob(), 0, "13700000011");
        unnamed.enterprise.set_name("");
        // The user is staff of enterprise 3 too, in its root sector.
        GeneratedBook three = bookWithBob(generator, 3, bob(), 1, kBobMobile.toStdString());
        proto::Staff *own = three.book.mutable_staffs(1);
        own->set_account_id(self);
        own->clear_sectors();
        own->add_sectors()->set_sector_id(three.book.sectors(0).sector_id());
        for (const GeneratedBook &book : {three, bookWithBob(generator, 9, bob(), 1, kBobMobile.toStdString()), unnamed})
            routes->putBook(book.enterprise, book.book, {self});
        DatabaseService::instance();
        AccountService::instance();
        PortraitService::instance();
    }

    static void TearDownTestSuite()
    {
        delete im;
        im = nullptr;
    }

    // Each suite has its own service: the program follows the one of the running test,
    // whichever service an earlier suite of the process pointed it at.
    void SetUp() override
    {
        ASSERT_TRUE(prepareServiceProcess(*im));
        signInWithBook(*im, im->account(1), kWaitMs);
        ThreadSpy friendList(AccountService::instance(), &AccountService::friendListUpdated);
        AccountService::instance()->requestFriendList();
        ASSERT_TRUE(waitForSignal(friendList, 1, kWaitMs));
        GroupDB groups;
        ASSERT_TRUE(groups.createTables());
        const int64_t self = im->account(1).id;
        ASSERT_TRUE(groups.storeGroup(groupRecord(kTeam, "Vq team", {{self, "me"}, {bob(), "Vq two"}, {carol(), "carol"}})));
        proto::GroupContext staffGroup = groupRecord(kStaffGroup, "staff group", {{self, "me"}, {bob(), "bob"}});
        staffGroup.set_group_type(1);
        staffGroup.set_enterprise_id(9);
        ASSERT_TRUE(groups.storeGroup(staffGroup));
    }

    static int64_t bob() { return im->account(2).id; }
    static int64_t carol() { return im->account(3).id; }

    static FakeImService *im;
};

FakeImService *AddressBookPanelsTest::im = nullptr;

class StaffSearchTest : public AddressBookPanelsTest {
protected:
    // Runs one search to its shown result.
    void search(const QString &text, int panelType)
    {
        QSignalSpy updated(&model, &StaffSearchingModel::updateSearchModel);
        model.search(text, panelType);
        ASSERT_TRUE(waitForSignal(updated, 1, kWaitMs)) << text.toStdString() << " " << panelType;
    }
    QVariant at(int row, const char *role)
    {
        return model.data(model.index(row), model.roleNames().key(role));
    }
    // "dialog type:title:account" per row.
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row)
            texts.append(QStringLiteral("%1:%2:%3")
                             .arg(at(row, "dialog_type").toInt())
                             .arg(at(row, "title").toString())
                             .arg(at(row, "account_id").toLongLong()));
        return texts;
    }
    // Lets every search still running on the pool deliver.
    static void drainSearches()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    StaffSearchingModel model;
    Tester tester = watch(&model);
};

TEST_F(StaffSearchTest, PanelTypesListStaffThenFriendsThenGroups)
{
    const QString bobRow3 = QStringLiteral("1:企业3:%1").arg(bob());
    const QString bobRow9 = QStringLiteral("1:企业9:%1").arg(bob());
    const QStringList friends{QStringLiteral("1:my friend:%1").arg(bob()), QStringLiteral("1:my friend:%1").arg(carol())};
    const QString team = QStringLiteral("2:my Group:%1").arg(kTeam);
    // Staff rows come by enterprise in no promised order; friends by the table's order.
    const auto sorted = [](QStringList list, int from, int count) {
        QStringList part = list.mid(from, count);
        part.sort();
        return part;
    };

    struct Case {
        int panelType;
        int64_t group;
        bool withFriends, withGroups;
    };
    for (const Case &c : {Case{0, -1, true, true}, Case{1, -1, true, false}, Case{5, -1, true, false},
                          Case{3, kTeam, true, false}}) {
        model.activateGroup(c.group);
        search(QStringLiteral("Vq"), c.panelType);
        const QStringList shown = rows();
        ASSERT_EQ(shown.size(), 2 + (c.withFriends ? 2 : 0) + (c.withGroups ? 1 : 0)) << c.panelType << " " << shown.join(",").toStdString();
        EXPECT_EQ(sorted(shown, 0, 2), (QStringList{bobRow3, bobRow9})) << c.panelType;
        EXPECT_EQ(sorted(shown, 2, 2), friends) << c.panelType;
        if (c.withGroups) {
            EXPECT_EQ(shown.at(4), team);
        }
        EXPECT_EQ(model.searchStatus(), StaffSearchingModel::UPDATE);
        EXPECT_EQ(model.chooseIndex(), 0);
    }
    // An enterprise group: that enterprise's staff alone.
    model.activateGroup(kStaffGroup);
    search(QStringLiteral("Vq"), 3);
    EXPECT_EQ(rows(), QStringList{bobRow9});

    // Name, initials, full pinyin and the number find bob's staff rows alone.
    for (const QString &keyword : {QStringLiteral("维Vq"), QStringLiteral("vkx"), QStringLiteral("vikoxu"), kBobMobile}) {
        search(keyword, 0);
        EXPECT_EQ(sorted(rows(), 0, 5), (QStringList{bobRow3, bobRow9})) << keyword.toStdString();
        EXPECT_EQ(model.getIsNumberStr(), keyword == kBobMobile);
    }
    EXPECT_EQ(at(0, "mobile").toString(), kOn + kBobMobile + kOff);
    EXPECT_EQ(at(0, "name").toString(), kBobStaffName);
    EXPECT_TRUE(at(0, "mobile_show").toBool());
    EXPECT_TRUE(at(0, "active").toBool());
    EXPECT_FALSE(at(0, "sector").toString().isEmpty());
    EXPECT_EQ(model.id(0), bob());
    EXPECT_EQ(model.id(model.rowCount()), 0);
}

TEST_F(StaffSearchTest, NamesAreTextWithLiteralMatchesMarked)
{
    search(QStringLiteral("Vq"), 0);
    ASSERT_EQ(model.rowCount(), 5);
    // The real name holds "<b>", "&" and a lower-case "vq", which stays plain.
    EXPECT_EQ(at(0, "search_name").toString(), QStringLiteral("维") + kOn + "Vq" + kOff + "&lt;b&gt;&amp;vq");
    EXPECT_EQ(at(0, "mobile").toString(), "") << "bob's mobile number does not hold the keyword";
    // A friend row shows its number whether it matches or not.
    EXPECT_EQ(at(2, "search_name").toString().left(kOn.size() + 2), kOn + "Vq");
    EXPECT_FALSE(at(2, "mobile").toString().isEmpty());
    EXPECT_EQ(at(4, "search_name").toString(), kOn + "Vq" + kOff + " team");
    EXPECT_FALSE(model.data(model.index(5), StaffSearchingModel::NameRole).isValid());
}

TEST_F(StaffSearchTest, OnlyTheLastSearchShowsAndOddInputsAreHandled)
{
    // Two searches before the event loop runs: only the second's hits, once.
    QSignalSpy updated(&model, &StaffSearchingModel::updateSearchModel);
    model.search(QStringLiteral("Vq"), 0);
    model.search(QStringLiteral("vikoxu"), 0);
    ASSERT_TRUE(waitForSignal(updated, 1, kWaitMs));
    drainSearches();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);

    // A text that cleans down to nothing: no rows, UPDATE, at once.
    model.search(QStringLiteral("!?"), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.searchStatus(), StaffSearchingModel::UPDATE);
    model.next();
    EXPECT_EQ(model.chooseIndex(), 0);

    // An unknown panel type: a warning, nothing searched, still searching.
    LogCapture log;
    updated.clear();
    model.search(QStringLiteral("Vq"), 2);
    drainSearches();
    EXPECT_TRUE(log.contains(QStringLiteral("unknow search panel type: 2")));
    EXPECT_EQ(model.searchStatus(), StaffSearchingModel::SEARCHING);
    EXPECT_EQ(updated.count(), 0);
}

TEST_F(StaffSearchTest, TheHighlightMovesWithinTheRowsAndPortraitsRefreshOneStaffRow)
{
    search(QStringLiteral("Vq"), 0);
    ASSERT_EQ(model.rowCount(), 5);
    QSignalSpy moved(&model, &StaffSearchingModel::activateIndexChange);
    model.prev();
    for (int i = 0; i < 6; ++i)
        model.next();
    EXPECT_EQ(model.chooseIndex(), 4);
    EXPECT_EQ(moved.count(), 4);

    // Bob is staff (rows 0 and 1) and a friend: only his first staff row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    emit PortraitService::instance()->personalPortraitUpdated(bob());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 0);
    emit PortraitService::instance()->personalPortraitUpdated(kTeam);
    EXPECT_EQ(changed.count(), 1) << "group rows are not looked at";
}

TEST_F(AddressBookPanelsTest, GroupSearchFindsMembersOfTheActiveGroupOnly)
{
    GroupSearchingModel model(ChatGroupService::instance());
    Tester tester = watch(&model);
    model.search(QStringLiteral("Vq"));
    EXPECT_EQ(model.rowCount(), 0) << "no group is active yet";
    model.activateGroup(kTeam);
    model.search(QStringLiteral("Vq"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), GroupSearchingModel::AccountIdRole).toLongLong(), bob());
    EXPECT_EQ(model.data(model.index(0), GroupSearchingModel::DialogTypeRole).toInt(), 1);
    EXPECT_FALSE(model.data(model.index(0), GroupSearchingModel::SearchNameRole).toString().isEmpty());
    model.search(QStringLiteral("\"\""));
    EXPECT_EQ(model.rowCount(), 0);
}

class DetailPanelTest : public AddressBookPanelsTest {
protected:
    void SetUp() override
    {
        tree.init();
        AddressBookPanelsTest::SetUp();
    }
    // The first node under parent (expanded) that matches.
    QModelIndex find(const QModelIndex &parent, const std::function<bool(const QModelIndex &)> &matches)
    {
        tree.expand(parent);
        for (int row = 0; row < tree.rowCount(parent); ++row) {
            if (matches(tree.index(row, 0, parent)))
                return tree.index(row, 0, parent);
        }
        return {};
    }
    QModelIndex enterprise(int64_t id)
    {
        return find({}, [&](const QModelIndex &node) {
            return tree.getProperty(node) == AddressbookItem::Enterprise && tree.getEnterpriseId(node) == id;
        });
    }
    QModelIndex ofType(const QModelIndex &parent, int type, int64_t account = 0)
    {
        return find(parent, [&](const QModelIndex &node) {
            return tree.getType(node) == type && (account == 0 || tree.getAccountId(node) == account);
        });
    }
    QStringList titles()
    {
        QStringList texts;
        for (int row = 0; row < panel.rowCount(); ++row)
            texts.append(panel.data(panel.index(row), DetailRowsModel::TitleRole).toString());
        return texts;
    }
    QStringList lines()
    {
        QStringList texts;
        for (int row = 0; row < panel.rowCount(); ++row)
            texts.append(panel.data(panel.index(row), DetailRowsModel::DataRole).toString());
        return texts;
    }

    ContactModel tree;
    Tester treeTester = watch(&tree);
    AddressBookDetailModel panel;
    Tester panelTester = watch(&panel);
};

TEST_F(DetailPanelTest, EachNodeShowsItsPanel)
{
    // An expansion rebuilds the node's children: each index is found right before use.
    const auto groupChats = [&] { return tree.index(1, 0); };
    const auto friends = [&] { return tree.index(2, 0); };
    struct Case {
        std::function<QModelIndex()> node;
        int panelType;
    };
    const Case cases[] = {
        {[&] { return tree.index(0, 0); }, 7},
        {groupChats, 3},
        {friends, 5},
        {[&] { return enterprise(3); }, 0},
        {[&] { return enterprise(11); }, 8},
        {[&] { return ofType(enterprise(3), AddressbookItem::Sector); }, 1},
        {[&] { return ofType(enterprise(3), AddressbookItem::Staff, bob()); }, 2},
        {[&] { return ofType(groupChats(), AddressbookItem::Group); }, 4},
        {[&] { return ofType(friends(), AddressbookItem::Friend, carol()); }, 6},
        {[&] { return ofType(friends(), AddressbookItem::Friend, bob()); }, 2}, // a friend who is staff
        {[] { return QModelIndex(); }, 2},                                      // ignored: the panel stays
    };
    for (const Case &c : cases) {
        const QModelIndex node = c.node();
        QSignalSpy changed(&panel, &AddressBookDetailModel::panelChange);
        panel.activatePanel(node);
        EXPECT_EQ(panel.panelType(), c.panelType) << tree.getName(node).toStdString();
        EXPECT_EQ(changed.count(), node.isValid() ? 1 : 0);
        EXPECT_TRUE(panel.recordActivate());
    }
    // The friend opened as staff: its first enterprise's name and lines.
    EXPECT_EQ(panel.mainName(), kBobStaffName);
    EXPECT_EQ(panel.enterpriseName(), QStringLiteral("企业3"));
    EXPECT_EQ(titles().first(), QStringLiteral("企业3"));

    panel.activatePanel(ofType(friends(), AddressbookItem::Friend, carol()));
    EXPECT_EQ(panel.mainName(), "") << "carol has no remark name";
    EXPECT_EQ(panel.otherName(), QStringLiteral("Vq three"));
    EXPECT_EQ(panel.rowCount(), 0);
    panel.activatePanel(ofType(groupChats(), AddressbookItem::Group));
    EXPECT_GT(panel.accountId(), 0);
}

TEST_F(DetailPanelTest, StaffRowsPutTheChosenEnterpriseFirstAndReloadOnce)
{
    AddressBookService *book = AddressBookService::instance();
    const QModelIndex underNine = ofType(enterprise(9), AddressbookItem::Staff, bob());
    ASSERT_TRUE(underNine.isValid());
    panel.activatePanel(underNine);
    ASSERT_EQ(panel.panelType(), 2);

    // 9 first, then the account's other enterprises in the service's order; the unnamed 11
    // with empty titles.
    QVector<EnterpriseStaffId> keys = book->staffOfAccount(bob());
    ASSERT_EQ(keys.size(), 3);
    std::stable_partition(keys.begin(), keys.end(), [](const EnterpriseStaffId &key) { return key.enterpriseId == 9; });
    QStringList expectedTitles;
    QStringList expectedLines;
    for (const EnterpriseStaffId &key : keys) {
        const QStringList detail = book->staffDetailLines(key.enterpriseId, key.staffId, bob());
        ASSERT_FALSE(detail.isEmpty()) << key.enterpriseId;
        for (const QString &line : detail) {
            expectedTitles.append(key.enterpriseId == 11 ? QString() : QStringLiteral("企业%1").arg(key.enterpriseId));
            expectedLines.append(line);
        }
    }
    EXPECT_EQ(expectedTitles.first(), QStringLiteral("企业9"));
    EXPECT_EQ(titles(), expectedTitles);
    EXPECT_EQ(lines(), expectedLines);
    EXPECT_TRUE(lines().contains(QStringLiteral("mobile phone:") + kBobMobile));

    // Two reloads leave each line once.
    panel.onModifyAccountPhone(bob());
    panel.onModifyAccountPhone(bob());
    EXPECT_EQ(lines(), expectedLines);

    // The cancelled-registration slot answers the shown account only.
    QSignalSpy reset(&panel, &QAbstractItemModel::modelReset);
    panel.onCancelRegisterAccount(carol());
    panel.onCancelRegisterAccount(0);
    EXPECT_EQ(reset.count(), 0);
    panel.onCancelRegisterAccount(bob());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(lines(), expectedLines);
}

TEST_F(DetailPanelTest, ThePanelClosesWhenItsSubjectGoes)
{
    const auto friends = [&] { return tree.index(2, 0); };
    QSignalSpy deleted(&panel, &AddressBookDetailModel::deleteAddressDetail);
    QSignalSpy changed(&panel, &AddressBookDetailModel::panelChange);

    // Another friend going while the friends section shows: only a refresh.
    panel.activatePanel(friends());
    changed.clear();
    emit AccountService::instance()->deleteFriend(bob());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(deleted.count(), 0);

    // The shown friend going closes the panel.
    panel.activatePanel(ofType(friends(), AddressbookItem::Friend, carol()));
    ASSERT_EQ(panel.panelType(), 6);
    emit AccountService::instance()->deleteFriend(carol());
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_FALSE(panel.recordActivate());

    // An address-book update leaves the panel, a finished refresh closes it; logout says
    // nothing.
    const auto sector = [&] { return ofType(enterprise(3), AddressbookItem::Sector); };
    panel.activatePanel(sector());
    emit AddressBookService::instance()->addressBookChange(EnterpriseUpdate);
    EXPECT_TRUE(panel.recordActivate());
    emit AddressBookService::instance()->addressBookChange(EnterpriseFinish);
    EXPECT_EQ(deleted.count(), 2);
    EXPECT_FALSE(panel.recordActivate());
    panel.activatePanel(sector());
    EXPECT_TRUE(panel.recordActivate());
    changed.clear();
    panel.onAppLogout();
    EXPECT_FALSE(panel.recordActivate());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(deleted.count(), 2);
    EXPECT_FALSE(panel.data(panel.index(panel.rowCount()), DetailRowsModel::TitleRole).isValid());
}

// The forward tree never offers the user's own staff node; other staff may be chosen.
TEST_F(AddressBookPanelsTest, ForwardingOffersEveryStaffNodeButTheUsersOwn)
{
    ForwardModel forward;
    forward.init();
    Tester tester = watch(&forward);
    signOutAndDrain();
    signInWithBook(*im, im->account(1), kWaitMs);
    QModelIndex enterprise;
    for (int row = 0; row < forward.rowCount(); ++row) {
        if (forward.getProperty(forward.index(row, 0)) == AddressbookItem::Enterprise
            && forward.getEnterpriseId(forward.index(row, 0)) == 3)
            enterprise = forward.index(row, 0);
    }
    ASSERT_TRUE(enterprise.isValid());
    forward.expand(enterprise);
    int own = 0;
    int others = 0;
    for (int row = 0; row < forward.rowCount(enterprise); ++row) {
        const QModelIndex node = forward.index(row, 0, enterprise);
        if (forward.getType(node) != AddressbookItem::Staff)
            continue;
        const bool isOwn = forward.getAccountId(node) == im->account(1).id;
        (isOwn ? own : others) += 1;
        EXPECT_EQ(forward.isUnSelectable(node), isOwn) << forward.getAccountId(node);
    }
    EXPECT_EQ(own, 1);
    EXPECT_GE(others, 1) << "bob is at the top level too";
}

class ContactCardTest : public AddressBookPanelsTest {
protected:
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < card.rowCount(); ++row)
            texts.append(card.data(card.index(row), DetailRowsModel::TitleRole).toString() + "|"
                         + card.data(card.index(row), DetailRowsModel::DataRole).toString());
        return texts;
    }

    ContactDetailModel card;
    Tester tester = watch(&card);
};

TEST_F(ContactCardTest, StaffFriendsAndStrangersGetTheirCards)
{
    // Staff: the named enterprises' lines only, each card built afresh.
    card.activateContactPanel(bob());
    EXPECT_EQ(card.panelType(), ContactDetailModel::StaffPanel);
    EXPECT_EQ(card.mainName(), kBobStaffName);
    EXPECT_EQ(card.otherName(), QStringLiteral("Vq two"));
    const QStringList staffRows = rows();
    ASSERT_FALSE(staffRows.isEmpty());
    std::set<QString> titles;
    for (const QString &row : staffRows)
        titles.insert(row.section('|', 0, 0));
    EXPECT_EQ(titles, (std::set<QString>{QStringLiteral("企业3"), QStringLiteral("企业9")}));
    EXPECT_EQ(card.count(), staffRows.size());
    card.activateContactPanel(bob());
    EXPECT_EQ(rows(), staffRows);

    // A friend without a remark name: the nick name, and the number as its one row.
    ThreadSpy refreshed(AccountService::instance(), &AccountService::accountRefreshed);
    card.activateContactPanel(carol());
    EXPECT_EQ(card.panelType(), ContactDetailModel::FriendPanel);
    EXPECT_EQ(card.mainName(), QStringLiteral("Vq three"));
    EXPECT_EQ(card.otherName(), "");
    ASSERT_TRUE(waitForSignal(refreshed, 1, kWaitMs)) << "the profile is fetched afresh";
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), QStringList{"mobile phone|" + AccountService::instance()->number(carol())});
    EXPECT_FALSE(AccountService::instance()->number(carol()).isEmpty());

    // A refresh of the shown account rebuilds; of another does nothing.
    QSignalSpy changed(&card, &ContactDetailModel::contactChanged);
    QSignalSpy reset(&card, &QAbstractItemModel::modelReset);
    emit PortraitService::instance()->personalPortraitUpdated(bob());
    EXPECT_EQ(changed.count() + reset.count(), 0);
    emit PortraitService::instance()->personalPortraitUpdated(carol());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 1);

    // Neither staff nor friend, and nothing known: no rows.
    card.activateContactPanel(777);
    EXPECT_EQ(card.panelType(), ContactDetailModel::StrangerPanel);
    EXPECT_EQ(card.rowCount(), 0);
}

// Carol's own nick name is 1 MB long: her card names her by a bounded line.
class HugeNickCardTest : public AddressBookPanelsTest {
protected:
    static void SetUpTestSuite() { startService(QString(1024 * 1024 / 3, QChar(0x540D)).toStdString()); }

    ContactDetailModel card;
    Tester tester = watch(&card);
};

TEST_F(HugeNickCardTest, ACardShowsAHugeNickAsABoundedLine)
{
    card.activateContactPanel(carol());
    EXPECT_EQ(card.panelType(), ContactDetailModel::FriendPanel);
    EXPECT_EQ(card.mainName(), QString(128, QChar(0x540D)) + QChar(0x2026));
    // The account store keeps it whole.
    EXPECT_EQ(AccountService::instance()->displayName(carol()).size(), 1024 * 1024 / 3);
}

} // namespace
} // namespace velmora::test
