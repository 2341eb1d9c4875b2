// The end of a sign-in and every sign-out, over the fake IM service and its real broker:
// the user info, the push connection, the announcement of the account (once, also across
// a reconnect), readiness by the address book and the group list in either order, the
// user's logout, the other device's logout sync, the passive logout the fake stages, a
// failed token renewal, a failed load, the bounded waits of logout and quit, and the
// avatar kept after the portrait and the nick name.

#include "FakeImAccounts.h"
#include "LoginFixture.h"
#include "MqttBroker.h"
#include "MqttPeer.h"
#include "ProgramReset.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "app/UserDirectories.h"
#include "app/UserInfoSettings.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/db/DatabaseService.h"
#include "business/group/ChatGroupService.h"
#include "network/HttpController.h"
#include "network/HttpSignals.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/ServerInfo.h"
#include "util/Encoding.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <thread>

namespace velmora {
namespace {

using test::FakeAccount;
using test::FakeDevice;
using test::FakeRequest;
using test::FakeResponse;

constexpr int kWaitMs = 20000 * test::kSlowdown;
const char kNotifyPath[] = "/accounts/multi_clients/notify";
const char kLogoutPath[] = "/api/login/logout";
const char kUserInfoPath[] = "/api/v1/user/userinfo";
const char kGroupListPath[] = "/v1/groups/get/all/-1";
const char kLastDevicePath[] = "/api/v1/user/device/last_login_device";
const char kEnterprisesPath[] = "/api/org/enterprises";

class SignInCompletionTest : public test::LoginServiceFixture {
protected:
    void startServer() override
    {
        LoginServiceFixture::startServer();
        // Once the server settings are written and read. The push thread builds its client
        // while the login object is made: the login takes it when it is ready. A client
        // made for an earlier test's server goes first.
        ServerInfo::instance().reload();
        test::ProgramReset::stopPushThread();
        MqttThread::instance()->start();
    }

    void SetUp() override
    {
        LoginServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        captureLogs();
        ASSERT_TRUE(test::waitUntil([] { return MqttThread::instance()->client() != nullptr; }));
        client = MqttThread::instance()->client();
        QMetaObject::invokeMethod(client, [c = client] { c->setRetryUnitMs(20); }, Qt::BlockingQueuedConnection);
        QObject::connect(client, &MqttClient::logStateChange, &counter, [this](quint8 state) {
            if (state == MqttClient::LoggedIn)
                ++mqttLogins;
        });
        alice = im->account(1);
        accountLogins = std::make_unique<QSignalSpy>(AppSignals::instance(), &AppSignals::accountLogin);
        appLogins = std::make_unique<QSignalSpy>(AppSignals::instance(), &AppSignals::appLogin);
        appLogouts = std::make_unique<QSignalSpy>(AppSignals::instance(), &AppSignals::appLogout);
        prompts = std::make_unique<QSignalSpy>(AppSignals::instance(), &AppSignals::prompt);
        groupLists = std::make_unique<QSignalSpy>(ChatGroupService::instance(), &ChatGroupService::groupListUpdated);
        pushDrops = std::make_unique<QSignalSpy>(client->protocolClient(), &QMQTT::Client::disconnected);
    }

    void startPasswordSignIn()
    {
        login->setLoginMode(VmLogin::AcountLogin);
        login->setAccountPhoneNum(QString::fromStdString(alice.mobile).mid(3));
        login->setAccountPassWord(QString::fromStdString(alice.password));
        login->login();
    }

    // The password road up to the announcement of the account.
    void signInUntilAnnounced()
    {
        startPasswordSignIn();
        ASSERT_TRUE(test::waitForSignal(*accountLogins, 1, kWaitMs))
            << login->errorInfo().toStdString() << logs->messages().join("\n").toStdString();
        EXPECT_EQ(accountLogins->at(0).at(0).value<int64_t>(), alice.id);
        EXPECT_EQ(login->state(), VmLogin::LOGGING);
    }

    // Signed in up to LOGGED: the group list loads by itself, the address book is told.
    void signIn()
    {
        signInUntilAnnounced();
        ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
        emit AddressBookService::instance()->addressBookUpdated();
        ASSERT_TRUE(waitForState(VmLogin::LOGGED));
        session = access->accessToken().toStdString();
    }

    // The announcement's own notice to the other clients goes out on the network's time.
    bool waitForNotice()
    {
        return test::waitUntil([this] { return requestCount("GET", kNotifyPath) >= 1; }, kWaitMs);
    }

    bool waitForState(VmLogin::LoginState state)
    {
        return test::waitUntil([this, state] { return login->state() == state; }, kWaitMs);
    }

    bool sessionOpen() const { return im->accounts().session(session).has_value(); }

    // The state every sign-out leaves: announced once, nothing of the sign-in held.
    void expectSignedOut()
    {
        EXPECT_EQ(appLogouts->count(), 1);
        EXPECT_EQ(login->state(), VmLogin::INITIAL);
        EXPECT_TRUE(access->accessToken().isEmpty());
        EXPECT_TRUE(access->mqttPassword().isEmpty());
        EXPECT_EQ(login->accountId(), -1);
        EXPECT_TRUE(test::waitUntil([] { return !HttpController::instance()->hasAccessToken(); }));
    }

    MqttClient *client = nullptr;
    QObject counter;
    std::atomic<int> mqttLogins{0};
    FakeAccount alice;
    std::string session;
    std::unique_ptr<QSignalSpy> accountLogins, appLogins, appLogouts, prompts, groupLists, pushDrops;
};

class ReadinessOrderTest : public SignInCompletionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadinessOrderTest, LoggedOnceBothListsLoadedInEitherOrder)
{
    const bool addressBookFirst = GetParam();
    // The address book's own synchronisation is held: its readiness is the test's to give.
    fake().holdAnswers("GET", kEnterprisesPath);
    if (addressBookFirst)
        fake().holdAnswers("GET", kGroupListPath);
    signInUntilAnnounced();
    // The user info came before the account was announced, and is remembered.
    UserInfoSettings *remembered = UserInfoSettings::instance();
    EXPECT_EQ(remembered->value(UserInfoUserId).toString().toStdString(), alice.cid);
    EXPECT_EQ(remembered->value(UserInfoCid).toString().toStdString(), alice.cid);

    if (addressBookFirst) {
        emit AddressBookService::instance()->addressBookUpdated();
        ASSERT_TRUE(test::waitUntil([this] { return fake().heldCount() == 2; }, kWaitMs));
        EXPECT_EQ(login->state(), VmLogin::LOGGING);
        fake().releaseHeld();
        ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
    } else {
        ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(login->state(), VmLogin::LOGGING);
        emit AddressBookService::instance()->addressBookUpdated();
    }
    ASSERT_TRUE(waitForState(VmLogin::LOGGED));
    ASSERT_EQ(appLogins->count(), 1);
    EXPECT_EQ(appLogins->at(0).at(0).value<int64_t>(), alice.id);

    // A later update of either list announces nothing.
    emit AddressBookService::instance()->addressBookUpdated();
    emit ChatGroupService::instance()->groupListUpdated();
    QCoreApplication::processEvents();
    EXPECT_EQ(appLogins->count(), 1);
    EXPECT_EQ(accountLogins->count(), 1);
    ASSERT_TRUE(waitForNotice());
    EXPECT_EQ(requestCount("GET", kNotifyPath), 1u);
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
}

INSTANTIATE_TEST_SUITE_P(AddressBookFirst, ReadinessOrderTest, ::testing::Values(true, false));

TEST_F(SignInCompletionTest, AReconnectWhileSigningInAnnouncesTheAccountOnce)
{
    signInUntilAnnounced();
    ASSERT_TRUE(waitForNotice());
    ASSERT_EQ(mqttLogins.load(), 1);
    QSignalSpy subscribed(client->protocolClient(), &QMQTT::Client::subscribed);
    im->broker().stop();
    ASSERT_TRUE(test::waitUntil([this] { return client->retryPending(); }, kWaitMs));
    ASSERT_TRUE(im->broker().start());
    ASSERT_TRUE(test::waitForSignal(subscribed, 4, kWaitMs)) << "subscribed again after the restart";
    // A client that reports every connection as a login: counted in this thread after the
    // login object had the report.
    emit client->logStateChange(MqttClient::LoggedIn);
    ASSERT_TRUE(test::waitUntil([this] { return mqttLogins.load() >= 2; }, kWaitMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(accountLogins->count(), 1);
    EXPECT_EQ(requestCount("GET", kNotifyPath), 1u);
    // The address book may have finished its own synchronisation meanwhile: still signing
    // in or signed in, never signed out by the reconnect.
    EXPECT_TRUE(login->state() == VmLogin::LOGGING || login->state() == VmLogin::LOGGED);

    ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
    emit AddressBookService::instance()->addressBookUpdated();
    ASSERT_TRUE(waitForState(VmLogin::LOGGED));
    EXPECT_EQ(appLogins->count(), 1);
}

// A program that signs in as soon as it starts, on a busy machine, can reach the push
// connection before the MQTT thread has built its client: the sign-in goes on once it has.
TEST_F(SignInCompletionTest, ASignInAheadOfThePushClientGoesOnOnceTheClientIsBuilt)
{
    test::ProgramReset::stopPushThread();
    ASSERT_EQ(MqttThread::instance()->client(), nullptr);
    startPasswordSignIn();
    ASSERT_TRUE(test::waitUntil([this] { return logs->contains(QStringLiteral("No MQTT client yet")); }, kWaitMs));
    EXPECT_EQ(accountLogins->count(), 0);

    MqttThread::instance()->start();
    ASSERT_TRUE(test::waitForSignal(*accountLogins, 1, kWaitMs)) << logs->messages().join("\n").toStdString();
    EXPECT_EQ(accountLogins->at(0).at(0).value<int64_t>(), alice.id);
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
}

TEST_F(SignInCompletionTest, APushFailureOrAnInvalidAccountEndsFailed)
{
    access->setState(VmLogin::LOGGING);
    emit client->logStateChange(MqttClient::LoginFailed);
    ASSERT_TRUE(waitForState(VmLogin::FAILED));

    for (const qint64 account : {qint64(0), qint64(-1)}) {
        access->reset();
        access->setState(VmLogin::LOGGING);
        access->notifyLoggedIn(account);
        EXPECT_EQ(login->state(), VmLogin::FAILED) << account;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(accountLogins->count(), 0);
    EXPECT_EQ(requestCount("GET", kNotifyPath), 0u);
}

TEST_F(SignInCompletionTest, AUserInfoReplyWithoutUserIdIsAskedAgainAndCounted)
{
    std::atomic<int> asked{0};
    fake().on("GET", kUserInfoPath, [this, &asked](const FakeRequest &) {
        const bool withId = ++asked > 2;
        return FakeResponse::json(200, "{\"userId\":\"" + (withId ? alice.cid : std::string()) + "\"}");
    });
    signInUntilAnnounced();
    EXPECT_EQ(asked.load(), 3);
    EXPECT_TRUE(logs->contains("No user ID in user info reply"));
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoUserId).toString().toStdString(), alice.cid);
}

// A server that never names the user ends the sign-in after the retry count, with the
// server's error text, instead of asking for ever; a new sign-in is taken again.
TEST_F(SignInCompletionTest, AUserInfoReplyThatNeverNamesTheUserFailsTheSignIn)
{
    std::atomic<int> asked{0};
    fake().on("GET", kUserInfoPath, [&asked](const FakeRequest &) {
        ++asked;
        return FakeResponse::json(200, "{\"userId\":\"\"}");
    });
    login->setLoginMode(VmLogin::AcountLogin);
    login->setAccountPhoneNum(QString::fromStdString(alice.mobile).mid(3));
    login->setAccountPassWord(QString::fromStdString(alice.password));
    login->login();
    ASSERT_TRUE(waitForState(VmLogin::FAILED)) << "state " << int(login->state());
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(login->errorInfo().toStdString(), "server access failed");
    EXPECT_EQ(accountLogins->count(), 0);
    // Nothing is asked any more: with the event loop running, a later timer of several
    // retry intervals fires after the retry timer would have.
    logs->clear();
    bool later = false;
    QTimer::singleShot(5 * kRetryMs, [&later] { later = true; });
    ASSERT_TRUE(test::waitUntil([&later] { return later; }));
    EXPECT_FALSE(logs->contains("retryTimerExpired"));
    EXPECT_EQ(asked.load(), 3);

    fake().on("GET", kUserInfoPath, FakeResponse::json(200, "{\"userId\":\"" + alice.cid + "\"}"));
    signInUntilAnnounced();
}

TEST_F(SignInCompletionTest, TheUsersLogoutSignsOutAndKeepsTheRememberedUser)
{
    signIn();
    const QString userId = login->userId();
    login->updateNickName(QStringLiteral("Alice"));
    ASSERT_TRUE(test::waitUntil([this] { return login->nickName() == "Alice"; }));
    const QString avatar = access->avatarPath();
    ASSERT_FALSE(avatar.isEmpty());
    {
        QFile file(avatar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("avatar");
    }

    login->logout();
    expectSignedOut();
    ASSERT_EQ(requestsTo("GET", kLogoutPath).size(), 1u);
    EXPECT_FALSE(sessionOpen()) << "the logout request carried the session's token";
    EXPECT_EQ(login->mode(), VmLogin::QrLogin);
    EXPECT_TRUE(login->accountPassWord().isEmpty());
    EXPECT_EQ(login->userId(), userId);
    EXPECT_EQ(login->nickName(), "Alice");
    EXPECT_EQ(login->avatarImg(), "file:///" + avatar);
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoUserId).toString(), userId);
    EXPECT_TRUE(prompts->isEmpty());
    EXPECT_TRUE(test::waitForSignal(*pushDrops, 1, kWaitMs)) << "the push connection was closed";

    // Outside LOGGED a logout only warns.
    login->logout();
    EXPECT_TRUE(logs->contains("Wrong login state:"));
    EXPECT_EQ(appLogouts->count(), 1);
    EXPECT_EQ(requestsTo("GET", kLogoutPath).size(), 1u);
}

TEST_F(SignInCompletionTest, TheOtherDeviceSignsThisOneOut)
{
    signIn();
    auto phone = test::connectedPeer(im->mqttPort(), QString::fromStdString(alice.mqttUser),
                                     QString::fromStdString(alice.mqttPassword), "phone-of-alice");
    ASSERT_TRUE(phone);
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + 60000;
    ASSERT_TRUE(test::publishFrom(*phone, QString::fromStdString(alice.syncPublishTopic(FakeDevice::Phone)),
                                  test::syncPacket(1, test::loginSync(later, 1))));
    ASSERT_TRUE(test::waitForSignal(*appLogouts, 1, kWaitMs));
    expectSignedOut();
    EXPECT_EQ(requestsTo("GET", kLogoutPath).size(), 1u);
    EXPECT_TRUE(prompts->isEmpty());
}

TEST_F(SignInCompletionTest, APassiveLogoutShowsTheModalNoticeAndStopsThePushClient)
{
    signIn();
    // The broker refuses the push client's retries too: each refusal asks who signed in
    // last, and the second asks before the first is answered.
    fake().holdAnswers("GET", kLastDevicePath);
    ASSERT_TRUE(im->signInOnAnotherPc(1));
    ASSERT_TRUE(test::waitUntil([this] { return fake().heldCount() >= 2; }, kWaitMs));
    const int asked = int(fake().heldCount());
    fake().releaseHeld();
    ASSERT_TRUE(test::waitUntil(
        [&] { return logs->messages().filter("checkPassiveLogout, Status code").size() >= asked; }, kWaitMs));
    // What the answers announced has reached this thread.
    test::drainHttpThreads();
    QCoreApplication::processEvents();
    expectSignedOut();
    ASSERT_EQ(prompts->count(), 1);
    EXPECT_EQ(prompts->at(0).at(0).toString(), "Notice");
    EXPECT_EQ(prompts->at(0).at(1).toString(), "logged on another device, please login again.");
    EXPECT_TRUE(prompts->at(0).at(2).toBool());
    EXPECT_EQ(requestsTo("GET", kLogoutPath).size(), 0u);
    EXPECT_GE(requestCount("GET", kLastDevicePath), 1u);
    // The refused credentials are not tried again: a retry would come within 280 ms.
    QSignalSpy refusals(client->protocolClient(), &QMQTT::Client::error);
    EXPECT_FALSE(test::waitForSignal(refusals, 1, 1500));
}

TEST_F(SignInCompletionTest, AFailedTokenRenewalSignsOutOnlyWhenSignedIn)
{
    signInUntilAnnounced();
    emit HttpSignals::instance()->tokenRefreshError();
    QCoreApplication::processEvents();
    EXPECT_EQ(appLogouts->count(), 0);
    EXPECT_TRUE(logs->contains("refresh token fail"));

    ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
    emit AddressBookService::instance()->addressBookUpdated();
    ASSERT_TRUE(waitForState(VmLogin::LOGGED));
    session = access->accessToken().toStdString();
    emit HttpSignals::instance()->tokenRefreshError();
    ASSERT_TRUE(test::waitForSignal(*appLogouts, 1, kWaitMs));
    expectSignedOut();
    EXPECT_FALSE(sessionOpen());
    ASSERT_EQ(prompts->count(), 1);
    EXPECT_EQ(prompts->at(0).at(1).toString(), "login expired, please login again.");
    EXPECT_FALSE(prompts->at(0).at(2).toBool());
}

// A store is reported unusable on another thread while the news that the last list loaded
// waits in the queue ahead of the report: the sign-in ends FAILED with the store's error,
// never LOGGED.
TEST_F(SignInCompletionTest, ListsLoadedAfterAStoreWasReportedUnusableDoNotCompleteTheSignIn)
{
    // The address book's own synchronisation is held: its readiness is the test's to give.
    fake().holdAnswers("GET", kEnterprisesPath);
    signInUntilAnnounced();
    ASSERT_TRUE(test::waitForSignal(*groupLists, 1, kWaitMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(login->state(), VmLogin::LOGGING);
    QMetaObject::invokeMethod(
        qApp, [] { emit AddressBookService::instance()->addressBookUpdated(); }, Qt::QueuedConnection);
    std::thread reporter([] {
        DatabaseService *databases = DatabaseService::instance();
        {
            // The thread takes part in the current sign-in, as a service thread does.
            QSqlDatabase db = databases->database(QStringLiteral("account"));
        }
        databases->reportUnusable(QStringLiteral("account"));
        databases->closeThreadConnections();
    });
    reporter.join();
    ASSERT_TRUE(waitForState(VmLogin::FAILED));
    EXPECT_EQ(login->errorInfo(), "the local data of this account could not be opened");
    QCoreApplication::processEvents();
    EXPECT_EQ(appLogins->count(), 0);
}

class LoadErrorTest : public SignInCompletionTest, public ::testing::WithParamInterface<bool> {
protected:
    void failLoad()
    {
        if (GetParam())
            emit AddressBookService::instance()->addressBookError();
        else
            emit ChatGroupService::instance()->groupListError();
    }
};

TEST_P(LoadErrorTest, ALoadErrorWhileSigningInFailsAndSignsOut)
{
    signInUntilAnnounced();
    session = access->accessToken().toStdString();
    failLoad();
    ASSERT_TRUE(waitForState(VmLogin::FAILED));
    EXPECT_EQ(appLogouts->count(), 1);
    EXPECT_FALSE(sessionOpen()) << "the logout request was sent";
    EXPECT_TRUE(test::waitForSignal(*pushDrops, 1, kWaitMs)) << "the push connection was closed";

    // Only logged in another state.
    failLoad();
    QCoreApplication::processEvents();
    EXPECT_EQ(appLogouts->count(), 1);
    EXPECT_EQ(requestsTo("GET", kLogoutPath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AddressBook, LoadErrorTest, ::testing::Values(true, false));

// The user signs in again at once after a load error: the failed sign-in's leftovers on
// the service threads end nothing of the new one.
TEST_P(LoadErrorTest, ASignInRightAfterAFailedOneCompletes)
{
    signInUntilAnnounced();
    failLoad();
    ASSERT_TRUE(waitForState(VmLogin::FAILED));
    for (QSignalSpy *spy : {accountLogins.get(), appLogins.get(), appLogouts.get(), prompts.get(), groupLists.get()})
        spy->clear();

    signIn();
    EXPECT_EQ(login->state(), VmLogin::LOGGED);
    EXPECT_FALSE(logs->contains("cannot be used")) << logs->messages().join("\n").toStdString();
}

class UnansweredLogoutTest : public SignInCompletionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnansweredLogoutTest, WaitsNoLongerThanTheirBound)
{
    const bool quitting = GetParam();
    constexpr int kBoundMs = 400;
    signIn();
    access->setLogoutWaitMs(kBoundMs);
    fake().holdAnswers("GET", kLogoutPath);
    QElapsedTimer elapsed;
    elapsed.start();
    if (quitting)
        login->onAppQuit();
    else
        login->logout();
    const qint64 took = elapsed.elapsed();
    EXPECT_GE(took, kBoundMs - 50) << "the request was waited for";
    EXPECT_LT(took, kBoundMs + 5000);
    EXPECT_EQ(fake().heldCount(), 1u);
    EXPECT_TRUE(logs->contains("Logout request not answered in"));
    // Quitting changes no state and announces nothing.
    EXPECT_EQ(login->state(), quitting ? VmLogin::LOGGED : VmLogin::INITIAL);
    EXPECT_EQ(appLogouts->count(), quitting ? 0 : 1);
    fake().releaseHeld();
}

INSTANTIATE_TEST_SUITE_P(Quitting, UnansweredLogoutTest, ::testing::Values(true, false));

// The avatar needs no server: the portrait and the nick name come from other services.
class AvatarTest : public test::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        if (HasFatalFailure())
            return;
        portrait = dir.filePath("portrait.png");
        writeFile(portrait, "portrait bytes");
        access->setPortraitOf([this](qint64 account) {
            return account == kAccount ? "file:///" + portrait : QString();
        });
        access->accountId() = kAccount;
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static constexpr qint64 kAccount = 7001;
    QTemporaryDir dir;
    QString portrait;
};

TEST_F(AvatarTest, APortraitUpdateOfTheAccountReplacesTheAvatarFile)
{
    const QString avatar = dir.filePath("avatar");
    access->avatarPath() = avatar;
    writeFile(avatar, "old avatar");
    emit PortraitService::instance()->personalPortraitUpdated(kAccount + 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(readFile(avatar), "old avatar");

    emit PortraitService::instance()->personalPortraitUpdated(kAccount);
    ASSERT_TRUE(test::waitUntil([&] { return readFile(avatar) == "portrait bytes"; }));
}

TEST_F(AvatarTest, ANickNameFromAnotherThreadRenamesTheAvatarAndIsRemembered)
{
    const QString name = QStringLiteral("Renamed 名字");
    std::thread accountThread([this, name] { login->updateNickName(name); });
    accountThread.join();
    ASSERT_TRUE(test::waitUntil([&] { return login->nickName() == name; }));
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoNickname).toString(), name);
    const QString avatar = portraitDir() + QLatin1Char('/') + fileNameFromText(name);
    EXPECT_EQ(access->avatarPath(), avatar);
    EXPECT_EQ(readFile(avatar), "portrait bytes");
    EXPECT_EQ(login->avatarImg(), "file:///" + avatar);
}

} // namespace
} // namespace velmora
