// The login object's state machine: state announcements, reset, the login modes and the
// remembered user, error texts by state, and replies of abandoned and in-flight sends.

#include "LogCapture.h"
#include "LoginFixture.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "app/UserDirectories.h"
#include "app/UserInfoSettings.h"
#include "app/VmSignal.h"
#include "business/workbench/WorkBenchService.h"
#include "network/HttpController.h"
#include "util/Encoding.h"

#include <QLoggingCategory>
#include <QSignalSpy>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace velmora {
namespace {

using test::FakeResponse;

const char kRedirectPath[] = "/oauth/redirect";

// The token is spliced into the JSON unescaped, so it must hold no quote or backslash. The refresh
// token is derived from it: "token-new" comes with "refresh-token-new", which lets a test tell
// from either field which reply was taken.
FakeResponse accessCodeReply(const std::string &accessToken)
{
    return FakeResponse::json(200, R"({"extra":{"access_token":")" + accessToken + R"(","refresh_token":"refresh-)" +
                                       accessToken + R"(","expires_in":"7200","timestamp":1709971200123}})");
}

class VmLoginTest : public test::LoginFixture {
protected:
    // The query is part of the address only; handlers and request counts in these tests name the
    // bare path kRedirectPath.
    QString redirectUri() { return baseUrl() + kRedirectPath + "?code=one-time"; }
};

// Entering a state announces it once: the five calls below make two real changes, INITIAL to
// LOGGING and LOGGING to LOGGED, and so two signals.
TEST_F(VmLoginTest, SettingTheCurrentStateAnnouncesNothing)
{
    QSignalSpy changes(VmSignal::instance(), &VmSignal::loginStateChange);
    QSignalSpy appLogins(AppSignals::instance(), &AppSignals::appLogin);
    ASSERT_EQ(login->state(), VmLogin::INITIAL);

    access->setState(VmLogin::INITIAL);
    EXPECT_EQ(changes.count(), 0);
    access->setState(VmLogin::LOGGING);
    access->setState(VmLogin::LOGGING);
    EXPECT_EQ(changes.count(), 1);

    // Set before LOGGED, because the appLogin signal sent on that change carries the account id.
    access->accountId() = 1001;
    access->setState(VmLogin::LOGGED);
    access->setState(VmLogin::LOGGED);
    EXPECT_EQ(changes.count(), 2);
    // Stops the test here on a wrong count, since the next line indexes the first recorded signal.
    ASSERT_EQ(appLogins.count(), 1);
    EXPECT_EQ(appLogins.at(0).at(0).value<int64_t>(), 1001);
}

// Every field gets a value that differs from its cleared one, so a field that reset skips shows up
// below. The first group of checks is what must survive, the second what must go.
TEST_F(VmLoginTest, ResetClearsTheAttemptAndKeepsTheTypedEntries)
{
    login->setAccountPhoneNum("13800000000");
    login->setAccountPassWord("typed password");
    login->setAccountSMScode("123456");
    login->setAuthPhoneNum("13900000000");
    login->setAuthCode("654321");
    access->cid() = "cid-1";
    access->userId() = "user-1";
    access->nickName() = "Alice";
    access->avatarPath() = "/portraits/alice";
    access->mqttClientId() = "pc-1";
    access->accessToken() = "token";
    access->mqttPassword() = "secret";
    access->accountId() = 1001;
    access->loginTime() = 5;
    access->errorInfo() = "last failure";
    access->errorType() = 1;
    access->errorCode() = 500;
    access->retryTimes() = 2;
    access->mqttLoggedIn() = true;
    access->addressBookLoaded() = true;
    access->backToInitial() = true;
    access->setState(VmLogin::LOGGING);
    HttpController::instance()->setTokens("token", "refresh");

    access->reset();

    EXPECT_EQ(login->accountPhoneNum(), "13800000000");
    EXPECT_EQ(login->accountPassWord(), "typed password");
    EXPECT_EQ(login->authPhoneNum(), "13900000000");
    EXPECT_EQ(login->authCode(), "654321");
    // The country codes are not set in this test; they are the defaults, which reset must leave in
    // place.
    EXPECT_EQ(login->accountCountryCode(), "86");
    EXPECT_EQ(login->authCountryCode(), "86");
    EXPECT_EQ(access->avatarPath(), "/portraits/alice");
    EXPECT_EQ(access->mqttClientId(), "pc-1");
    // The text outlives the code and type it came from, so a failure can still be shown after the
    // attempt is cleared.
    EXPECT_EQ(login->errorInfo(), "last failure");
    // Reset does not move the state machine; a caller that wants INITIAL has to set it as well.
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
    EXPECT_FALSE(access->deviceIdentity().isEmpty());

    EXPECT_TRUE(login->accountSMScode().isEmpty());
    EXPECT_TRUE(access->cid().isEmpty());
    EXPECT_TRUE(access->userId().isEmpty());
    EXPECT_TRUE(login->nickName().isEmpty());
    EXPECT_TRUE(access->accessToken().isEmpty());
    EXPECT_TRUE(access->mqttPassword().isEmpty());
    // Cleared means -1 for the account id and the error code, but 0 for the login time, error type
    // and retry count.
    EXPECT_EQ(login->accountId(), -1);
    EXPECT_EQ(access->loginTime(), 0);
    EXPECT_EQ(access->errorCode(), -1);
    EXPECT_EQ(login->errorType(), 0);
    EXPECT_EQ(access->retryTimes(), 0);
    EXPECT_FALSE(access->mqttLoggedIn());
    EXPECT_FALSE(access->addressBookLoaded());
    EXPECT_FALSE(access->backToInitial());
    EXPECT_FALSE(access->hasPendingRequest());
    // Work handed to the HTTP threads is finished before the tokens are read, so the two checks do
    // not race with it.
    test::drainHttpThreads();
    EXPECT_FALSE(HttpController::instance()->hasAccessToken());
    EXPECT_FALSE(HttpController::instance()->hasRefreshToken());
}

// The QR mode takes up the remembered user; a mobile mode forgets it.
TEST_F(VmLoginTest, OnlyTheMobileModesForgetTheRememberedUser)
{
    UserInfoSettings *remembered = UserInfoSettings::instance();
    remembered->setValue(UserInfoUserId, "user-7");
    remembered->setValue(UserInfoNickname, QString::fromUtf8("小明"));
    remembered->setValue(UserInfoCid, "cid-7");
    // The mode change needs a state to leave: from INITIAL the return to INITIAL would announce
    // nothing and the count below would be 0.
    access->setState(VmLogin::FAILED);
    QSignalSpy changes(VmSignal::instance(), &VmSignal::loginStateChange);

    login->setLoginMode(VmLogin::QrLogin);
    EXPECT_EQ(login->mode(), VmLogin::QrLogin);
    EXPECT_EQ(login->state(), VmLogin::INITIAL);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(login->userId(), "user-7");
    EXPECT_EQ(login->nickName(), QString::fromUtf8("小明"));
    EXPECT_EQ(access->cid(), "cid-7");
    // No path was stored above; taking up the remembered user works it out under the portrait
    // directory.
    EXPECT_EQ(access->avatarPath(), portraitDir() + "/" + QString::fromLatin1("5bCP5piO"));
    EXPECT_EQ(remembered->value(UserInfoUserId).toString(), "user-7");

    login->setLoginMode(VmLogin::AcountLogin);
    EXPECT_EQ(login->mode(), VmLogin::AcountLogin);
    // Both copies must go: the stored values here, and the login object's own fields below.
    for (UserInfoKey key : {UserInfoUserId, UserInfoNickname, UserInfoCid})
        EXPECT_TRUE(remembered->value(key).toString().isEmpty()) << userInfoKeyName(key).toStdString();
    EXPECT_TRUE(login->userId().isEmpty());
    EXPECT_TRUE(access->cid().isEmpty());
}

TEST_F(VmLoginTest, ChangeUserForgetsTheRememberedUserAndStartsOver)
{
    // The user is put in the settings and in the object. Were only the object cleared, choosing
    // the QR mode would bring the user back.
    UserInfoSettings::instance()->setValue(UserInfoUserId, "user-7");
    access->userId() = "user-7";
    access->setState(VmLogin::FAILED);

    login->changeUser();

    EXPECT_EQ(login->state(), VmLogin::INITIAL);
    EXPECT_TRUE(UserInfoSettings::instance()->value(UserInfoUserId).toString().isEmpty());
    EXPECT_TRUE(login->userId().isEmpty());
}

// FAILED shows the text of the error code as it stands then.
TEST_F(VmLoginTest, FailedShowsTheTextOfTheCurrentCode)
{
    struct Case {
        const char *name;
        VmLogin::LoginMode mode;
        QJsonObject failureBody; // empty: a good reply was the last outcome
        const char *text;
        int type;
    };
    // One code can give two texts: 10000200 blames the password or the SMS code depending on the
    // mode. For the locked account, 5 allowed less 4 failed leaves the "one chance" of the text,
    // and 15 is its minutes; the counts arrive both as numbers and as strings.
    const Case cases[] = {
        {"password refused", VmLogin::AcountLogin, {{"code", 10000200}},
         "account or password error, please re-enter", 0},
        {"SMS code refused", VmLogin::AuthCodeLogin, {{"code", 10000200}}, "auth code error, please re-enter", 0},
        {"no code in the body", VmLogin::AcountLogin, {{"message", "?"}}, "network error", 0},
        {"after a good reply", VmLogin::QrLogin, {}, "server access failed", 0},
        {"locked account", VmLogin::AcountLogin,
         {{"code", 10000201},
          {"extra", QJsonObject{{"maximum_login_attempts", 5},
                                {"failed_login_attempts", "4"},
                                {"lockout_duration", "15"},
                                {"unlock_date", "2030-01-01T00:00:00"}}}},
         "there are too many password errors. You only have one chance to input. Please try again or retrieve your "
         "password in 15 minutes",
         1},
    };
    for (const Case &c : cases) {
        login->setLoginMode(c.mode);
        // Stands for an earlier good reply. With an empty body it stays and gives "server access
        // failed"; a body without a code must replace it, or that case would show the same text
        // instead of "network error".
        access->errorCode() = 200;
        if (!c.failureBody.isEmpty())
            login->errorFromReply(c.failureBody);
        access->setState(VmLogin::FAILED);
        EXPECT_EQ(login->errorInfo(), c.text) << c.name;
        EXPECT_EQ(login->errorType(), c.type) << c.name;
    }
}

// The fake's answers in call order, each held until the test lets it go.
class GatedAnswers {
public:
    explicit GatedAnswers(std::vector<FakeResponse> answers)
        : m_answers(std::move(answers))
    {
    }
    // Each call takes the next index under the lock, so the first caller gets answer 0 and the
    // second answer 1, whichever is released first. A call beyond the list throws from at().
    FakeResponse answer()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t i = m_next++;
        // Waiting frees the mutex, so other calls and release() can get in. An index released
        // early is found in m_open at once. After 30 seconds the answer goes out anyway, so a
        // failed test cannot block the fake for good.
        m_opened.wait_for(lock, std::chrono::seconds(30), [&] { return m_open.count(i) > 0; });
        return m_answers.at(i);
    }
    void release(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.insert(i);
        // All waiters wake because each waits for its own index; waking just one could pick the
        // wrong one and leave the right one asleep.
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    std::set<size_t> m_open;
    std::vector<FakeResponse> m_answers;
    size_t m_next = 0;
};

// A reply that arrives after its request was given up, even while the same request is in
// flight again, neither writes a field nor steps the machine.
TEST_F(VmLoginTest, ALateReplyOfAnAbandonedRequestChangesNothing)
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    test::LogCapture logs;
    // Shared with the handler, which holds its own reference and may outlive this test's scope.
    auto answers = std::make_shared<GatedAnswers>(
        std::vector<FakeResponse>{accessCodeReply("token-late"), accessCodeReply("token-new")});
    fake().on("GET", kRedirectPath, [answers](const test::FakeRequest &) { return answers->answer(); });
    access->redirectUri() = redirectUri();

    login->getAccessCode();
    // The first request must have reached the fake before the second is sent, or the two could
    // swap their answers.
    ASSERT_TRUE(test::waitUntil([this] { return requestCount("GET", kRedirectPath) == 1; }, 20000));
    access->reset();
    access->redirectUri() = redirectUri();
    login->getAccessCode();
    ASSERT_TRUE(test::waitUntil([this] { return requestCount("GET", kRedirectPath) == 2; }, 20000));
    // Taken after the second send, so steps made by sending are not mistaken for steps made by the
    // late reply.
    const int steps = checkStateCount();

    answers->release(0);
    // A reply that changes nothing leaves only this line to wait for; checking the fields sooner
    // would pass before the reply had even arrived.
    ASSERT_TRUE(test::waitUntil([&logs] { return logs.contains("Reply of an abandoned request dropped"); }, 20000));
    EXPECT_TRUE(access->accessToken().isEmpty());
    EXPECT_TRUE(WorkBenchService::instance()->accessToken().isEmpty());
    EXPECT_EQ(checkStateCount(), steps);
    // The late reply must not end the newer request's flight, or its own answer would be dropped
    // or the request sent again.
    EXPECT_TRUE(access->requestInFlight());

    answers->release(1);
    ASSERT_TRUE(test::waitUntil([] { return WorkBenchService::instance()->accessToken() == "token-new"; }, 20000));
    EXPECT_EQ(access->refreshToken(), "refresh-token-new");
    EXPECT_EQ(requestCount("GET", kRedirectPath), 2u);
}

// While a send is unanswered, neither the step, nor the timer, nor a direct call sends it
// again: its reply decides what comes next.
TEST_F(VmLoginTest, NothingIsSentAgainWhileARequestIsInFlight)
{
    FakeResponse held = accessCodeReply("token-1");
    held.hang = true;
    fake().on("GET", kRedirectPath, held);
    access->redirectUri() = redirectUri();

    login->getAccessCode();
    ASSERT_TRUE(test::waitUntil([this] { return fake().heldCount() == 1; }, 20000));
    // Read once the send is under way; an unchanged value afterwards shows that none of the
    // attempts below started another.
    const quint64 serial = access->requestSerial();
    for (int i = 0; i < 3; ++i)
        emit login->checkState();
    EXPECT_FALSE(access->retryTimerActive());
    // The timer is not running, so its handler is called directly to cover an expiry that comes
    // during the flight.
    login->retryTimerExpired();
    login->getAccessCode();
    EXPECT_EQ(access->requestSerial(), serial);
    EXPECT_TRUE(access->requestInFlight());

    fake().releaseHeld();
    ASSERT_TRUE(test::waitUntil([] { return WorkBenchService::instance()->accessToken() == "token-1"; }, 20000));
    // Counted after the answer was taken, so a send merely postponed until then would show here
    // too.
    EXPECT_EQ(requestCount("GET", kRedirectPath), 1u);
}

} // namespace
} // namespace velmora
