// The user's own profile for the screens, read from the real account and address-book
// stores: which account it reads before, during and after a sign-in, the two notices it
// passes on, and the ones it must not.

#include "AddressBookProtoBuilders.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/account/ProfileModel.h"
#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::test {
namespace {

// The id also decides the mobile number: record() puts a "1" in front of it, so 7600 becomes the
// "17600" that the first test expects.
constexpr int64_t kOwn = 7600;
constexpr int64_t kOther = 7601;

proto::PBAccount record(qint64 id, const QString &nick)
{
    proto::PBAccount account;
    account.set_id(id);
    account.set_number(QStringLiteral("1%1").arg(id).toStdString());
    account.set_nick_name(nick.toStdString());
    account.set_state_bits(1);
    account.set_active_status(1);
    return account;
}

// The services are singletons that outlive each test, so a logout is sent both before and after
// one, and no sign-in carries over to the next.
class ProfileModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is not used; the call makes the database service exist before the account
        // service is asked for.
        DatabaseService::instance();
        service = AccountService::instance();
        emit AppSignals::instance()->appLogout();
        settle();
        model = std::make_unique<ProfileModel>();
    }

    void TearDown() override
    {
        // The model goes first, so it no longer listens when the logout below is sent.
        model.reset();
        emit AppSignals::instance()->appLogout();
        settle();
    }

    // Runs an empty call in the service's thread and waits for it. What was queued to the service
    // earlier from this thread is handled first, so its effects can be checked afterwards. Calling
    // this from the service's own thread would deadlock.
    void settle() { QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection); }

    // Stores a record as a fetch of this sign-in delivers it.
    void deliver(const proto::PBAccount &account, AccountType type)
    {
        emit service->DBUpdated(account, type, SignInGeneration::current());
        settle();
    }

    // Two enterprises, stored out of id order; the user is staff of the second.
    void storeBook()
    {
        AddressBookDB book;
        ASSERT_TRUE(book.createTables(kOwn));
        // The test expects 20 before 30, so a list in the order of storing would fail.
        for (const int64_t enterprise : {int64_t(30), int64_t(20)}) {
            EnterpriseInfo info;
            info.enterpriseId = enterprise;
            info.enterprise.set_enterprise_id(enterprise);
            info.enterprise.set_name("enterprise " + std::to_string(enterprise));
            info.fullData.set_enterprise_id(enterprise);
            info.fullData.set_version(1);
            *info.fullData.add_sectors() = makeSector(enterprise * 10, enterprise, 0, "0001");
            if (enterprise == 20)
                *info.fullData.add_staffs() = makeStaff(501, enterprise, kOwn, {enterprise * 10});
            *info.fullData.mutable_rule() = ruleOfType(1);
            ASSERT_TRUE(book.storeFullEnterpriseData(info));
        }
    }

    AccountService *service = nullptr;
    std::unique_ptr<ProfileModel> model;
};

TEST_F(ProfileModelTest, ReadsTheSignedInAccountAndNobodyBeforeAndAfter)
{
    // Before any sign-in the account reads -1, but after the logout at the end of this test it
    // reads 0. The texts are empty in both states.
    EXPECT_EQ(model->account(), -1);
    EXPECT_EQ(model->nickName(), QString());
    EXPECT_EQ(model->name(), QString());
    EXPECT_EQ(model->mobile(), QString());

    // Signing in notifies nothing: QML reads again when it next evaluates.
    std::vector<std::unique_ptr<QSignalSpy>> notifies;
    const QMetaObject *meta = model->metaObject();
    // Starting at propertyOffset() leaves out what QObject itself declares, such as objectName,
    // and takes in properties added to the model later.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        notifies.push_back(std::make_unique<QSignalSpy>(model.get(), meta->property(i).notifySignal()));
    emit AppSignals::instance()->accountLogin(kOwn);
    settle();
    for (const auto &spy : notifies)
        EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
    EXPECT_EQ(model->account(), kOwn);

    deliver(record(kOwn, QStringLiteral("Own nick")), StoreOnly);
    storeBook();
    EXPECT_EQ(model->nickName(), QStringLiteral("Own nick"));
    EXPECT_EQ(model->mobile(), QStringLiteral("17600"));
    EXPECT_EQ(model->name(), QStringLiteral("staff 501"));
    EXPECT_EQ(model->organizations(), (QVariantList{QStringLiteral("enterprise 20"), QStringLiteral("enterprise 30")}));
    // Checks the type of the element itself, since the comparison above does not show what QML
    // gets through the property system.
    EXPECT_EQ(model->property("organizations").toList().at(0).userType(), int(QMetaType::QString));

    emit AppSignals::instance()->appLogout();
    settle();
    EXPECT_EQ(model->account(), 0);
    EXPECT_EQ(model->nickName(), QString());
    EXPECT_EQ(model->name(), QString());
    EXPECT_EQ(model->mobile(), QString());
}

TEST_F(ProfileModelTest, PassesOnOnlyTheOwnAccountsRefreshAndPortrait)
{
    emit AppSignals::instance()->accountLogin(kOwn);
    settle();
    QSignalSpy nickNames(model.get(), &ProfileModel::nickNameChanged);
    QSignalSpy portraits(model.get(), &ProfileModel::portraitChanged);

    // The other account's notices are sent first. If one were passed on, it would be the first
    // entry of its spy, and the checks of at(0) below would see the wrong value.
    deliver(record(kOther, QStringLiteral("Other")), RefreshAccount);
    emit PortraitService::instance()->personalPortraitUpdated(kOther);
    QCoreApplication::processEvents();

    deliver(record(kOwn, QStringLiteral("Renamed")), RefreshAccount);
    // The notice may still be on its way from the service's thread when deliver() returns, so the
    // test waits for it.
    ASSERT_TRUE(waitForSignal(nickNames));
    EXPECT_EQ(nickNames.at(0).at(0).toString(), QStringLiteral("Renamed"));

    emit PortraitService::instance()->personalPortraitUpdated(kOwn);
    ASSERT_TRUE(waitForSignal(portraits));
    EXPECT_EQ(portraits.at(0).at(0).toString(), PortraitService::instance()->personalPortrait(kOwn));

    // One more round of events lets a late or repeated notice arrive before the counts are
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(nickNames.count(), 1);
    EXPECT_EQ(portraits.count(), 1);
}

} // namespace
} // namespace velmora::test
