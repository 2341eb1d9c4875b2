// The replies that carry tokens and key material, against the fake IM service and its
// sign-in routes: what each reply kind stores and where it goes (crypto library, HTTP
// client, workbench), polling and counted failures, unusable key material, the lock-out
// failure body, and that no secret reaches the log.

#include "CryptoOutcomes.h"
#include "FakeImAccounts.h"
#include "FakeKeyService.h"
#include "LogCapture.h"
#include "LoginFixture.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "app/DeviceId.h"
#include "business/workbench/WorkBenchService.h"
#include "network/HttpController.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QUrl>

namespace velmora {
namespace {

using test::FakeAccount;
using test::FakeResponse;
using test::LoginRoutes;

QJsonObject bodyOf(const HttpApiResult &result)
{
    return QJsonDocument::fromJson(result.payload.data).object();
}

class LoginRepliesTest : public test::LoginServiceFixture {
protected:
    void SetUp() override
    {
        LoginServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        alice = im->account(1);
        signInToCrypto(alice);
    }

    // What the account's reply gave, and that the MQTT password opens to the account's.
    void expectMqttCredentials()
    {
        EXPECT_EQ(access->mqttPassword().toStdString(), alice.mqttPassword);
        EXPECT_EQ(login->accountId(), alice.id);
        EXPECT_EQ(access->mqttUserName().toStdString(), alice.mqttUser);
        EXPECT_TRUE(access->mqttClientId().startsWith(QString::fromStdString(alice.mqttUser)));
        EXPECT_EQ(access->mqttTopic().toStdString(), alice.noticeTopic(test::FakeDevice::Pc));
        EXPECT_EQ(access->syncPubTopic().toStdString(), alice.syncPublishTopic(test::FakeDevice::Pc));
        EXPECT_EQ(access->syncSubTopic().toStdString(), alice.syncSubscribeTopic(test::FakeDevice::Pc));
    }

    // The base key took: a group key the service pushes for the member under its token
    // opens, with no pull needed.
    void expectGroupKeyImports(const std::string &token)
    {
        // The crypto worker takes message jobs once the account is announced.
        emit AppSignals::instance()->accountLogin(alice.id);
        QMetaObject::invokeMethod(EncDecThread::instance(), [] {}, Qt::BlockingQueuedConnection);
        im->keys().rotateGroupKey("g1");
        const std::string blob = im->keys().blobFor(token, "g1");
        ASSERT_FALSE(blob.empty());
        SecureService *secure = SecureService::instance();
        secure->importPushGroupKey(QByteArray::fromStdString(blob));
        test::CryptoOutcomes outcomes;
        secure->encryptGroupMessage(CipherLibrary, "g1", "to the group", outcomes.encrypt("sealed"));
        ASSERT_TRUE(outcomes.waitFor(1));
        ASSERT_EQ(outcomes.at(0).code, 0);
        secure->decryptGroupMessage(CipherLibrary, "g1", outcomes.at(0).result, outcomes.decrypt("opened"));
        ASSERT_TRUE(outcomes.waitFor(2));
        EXPECT_EQ(outcomes.at(1).result, "to the group");
        EXPECT_EQ(im->keys().pullCount(), 0u);
    }

    // The QR road up to the tokens: the redirect URI of a confirmed scan, and its reply.
    void takeAccessCode()
    {
        access->redirectUri() = QString::fromStdString(routes().issueRedirectUri(alice.id));
        login->getAccessCode();
        ASSERT_TRUE(test::waitUntil([this] { return !access->hasPendingRequest(); }, 20000));
        ASSERT_FALSE(access->accessToken().isEmpty());
    }

    FakeAccount alice;
};

TEST_F(LoginRepliesTest, DeviceIdentityIsTheDigestOfTheDeviceIdInTheUserAgent)
{
    const QString expected = QString::fromLatin1(test::opensslSm3(deviceId().toUtf8()).toBase64());
    EXPECT_EQ(access->deviceIdentity(), expected);
    EXPECT_TRUE(HttpController::instance()->userAgent().contains(expected));
}

// The QR road's two replies: the access code brings the tokens, with which the MQTT-info
// request goes out (the QR step sends it, the user id being known) and brings the key
// material and the MQTT credentials.
TEST_F(LoginRepliesTest, AccessCodeAndMqttInfoRepliesStoreTokensKeysAndCredentials)
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    test::LogCapture logs;
    access->userId() = QString::fromStdString(alice.cid);
    access->accountId() = -1;
    access->setState(VmLogin::LOGGING);

    takeAccessCode();
    const std::string token = access->accessToken().toStdString();
    EXPECT_TRUE(im->accounts().session(token).has_value());
    EXPECT_FALSE(access->refreshToken().isEmpty());
    EXPECT_EQ(access->expiresIn(), "7200");
    EXPECT_GT(access->loginTime(), 1700000000000);
    EXPECT_EQ(WorkBenchService::instance()->accessToken().toStdString(), token);
    const std::vector<test::FakeRequest> redirects = requestsTo("GET", kRedirectPath);
    ASSERT_EQ(redirects.size(), 1u);
    const test::FakeRequest redirect = redirects[0];
    EXPECT_FALSE(redirect.hasHeader("Authorization"));

    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == alice.id; }, 20000));
    EXPECT_FALSE(access->hasPendingRequest());
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
    expectMqttCredentials();

    const std::vector<test::FakeRequest> mqttInfos = requestsTo("POST", kMqttInfoPath);
    ASSERT_EQ(mqttInfos.size(), 1u);
    const test::FakeRequest mqttInfo = mqttInfos[0];
    EXPECT_EQ(mqttInfo.bearerToken(), token);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(mqttInfo.body)).object();
    const QString sPuk = QString::fromLatin1(SecureService::instance()->signingPublicKey().toBase64());
    EXPECT_EQ(body.value("userId").toString().toStdString(), alice.cid);
    EXPECT_EQ(body.value("sPuk").toString(), sPuk);
    const QString hashed = QString::fromStdString(alice.cid) + sPuk + access->deviceIdentity();
    EXPECT_EQ(body.value("hash").toString(), QString::fromLatin1(test::opensslSm3(hashed.toUtf8()).toBase64()));

    expectGroupKeyImports(token);
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
    const QString redirectCode = QString::fromStdString(redirect.queryValue("code"));
    const QString secrets[] = {access->accessToken(), access->refreshToken(), access->mqttPassword(), redirectCode};
    for (const QString &secret : secrets) {
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logs.contains(secret)) << secret.toStdString();
    }
}

// A mobile road's sign-in reply is read whole; its tokens go out once handed on.
TEST_F(LoginRepliesTest, SignInReplyStoresKeysCredentialsAndTokens)
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    test::LogCapture logs;
    const HttpApiResult reply = signInWithPassword(alice, alice.password);
    ASSERT_EQ(reply.status, 200);
    const QJsonObject extra = bodyOf(reply).value("extra").toObject();

    ASSERT_TRUE(login->parseLoginReply(bodyOf(reply)));
    expectMqttCredentials();
    EXPECT_EQ(access->accessToken(), extra.value("access_token").toString());
    EXPECT_EQ(access->refreshToken(), extra.value("refresh_token").toString());
    EXPECT_EQ(access->expiresIn(), "7200");
    EXPECT_EQ(access->loginTime(), extra.value("timestamp").toVariant().toLongLong());

    login->storeTokens();
    const std::string token = access->accessToken().toStdString();
    EXPECT_EQ(WorkBenchService::instance()->accessToken().toStdString(), token);
    access->userId() = QString::fromStdString(alice.cid);
    login->getMqttInfo();
    ASSERT_TRUE(test::waitUntil([this] { return !access->hasPendingRequest(); }, 20000));
    EXPECT_EQ(fake().requests().back().bearerToken(), token);
    expectGroupKeyImports(token);

    const QJsonObject baseKey = extra.value("baseKey").toObject();
    QStringList secrets{access->accessToken(), access->refreshToken(), access->mqttPassword(),
                        extra.value("mqttInfo").toObject().value("password").toString()};
    for (const char *part : {"cPuk", "eKdk", "ecPrk", "espk"})
        secrets << baseKey.value(part).toString();
    for (const QString &secret : secrets) {
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logs.contains(secret)) << secret.toStdString();
    }
}

// A locked account's refusal carries the lock-out details, from which the text is built.
TEST_F(LoginRepliesTest, ALockedAccountsRefusalShowsItsLockoutText)
{
    LoginRoutes::Lockout lockout;
    lockout.maximumAttempts = 5;
    lockout.failedAttempts = 5;
    lockout.lastFailedLoginDate = "2024-03-09T10:00:00";
    lockout.unlockDate = "2099-12-31T23:30:00";
    routes().stageAnswer(kSignInPath, LoginRoutes::lockedAccount(lockout));
    login->setLoginMode(VmLogin::AcountLogin);

    const HttpApiResult refused = signInWithPassword(alice, alice.password);
    EXPECT_EQ(refused.status, 400);
    login->errorFromReply(bodyOf(refused));
    access->setState(VmLogin::FAILED);

    EXPECT_EQ(login->errorInfo(), "the number of password errors exceeds the limit. In order to ensure the user's "
                                  "security, the account will be locked. Please try again after 2099-12-31 23:30:00 "
                                  "or retrieve the password immediately");
    EXPECT_EQ(login->errorType(), 1);
}

TEST_F(LoginRepliesTest, AReplyWithoutTheAccessTokenIsPolledWithoutCounting)
{
    for (int i = 0; i < 4; ++i)
        routes().stageMissingMembers(kRedirectPath, {i == 3 ? "extra" : "access_token"});

    takeAccessCode();

    EXPECT_EQ(requestCount("GET", kRedirectPath), 5u);
    EXPECT_EQ(access->retryTimes(), 0);
    EXPECT_NE(login->state(), VmLogin::FAILED);
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
}

// Each failed reply counts; the third ends the attempt with the text of the last failure.
TEST_F(LoginRepliesTest, ThreeCountedFailuresEndFailed)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString unreachable = QStringLiteral("https://127.0.0.1:%1/oauth/pc/redirect").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char *name;
        QString uri;
        const char *text;
    };
    const Case cases[] = {
        {"failure bodies", QString::fromStdString(routes().issueRedirectUri(alice.id)), "server access failed"},
        {"no connection", unreachable, "network error"},
    };
    for (int i = 0; i < 3; ++i)
        routes().stageAnswer(kRedirectPath, LoginRoutes::failureBody(99999999));
    for (const Case &c : cases) {
        access->reset();
        access->setState(VmLogin::INITIAL);
        access->redirectUri() = c.uri;
        login->getAccessCode();
        ASSERT_TRUE(test::waitUntil([this] { return login->state() == VmLogin::FAILED; }, 20000)) << c.name;
        EXPECT_EQ(access->retryTimes(), 3) << c.name;
        EXPECT_EQ(login->errorInfo(), c.text) << c.name;
        EXPECT_FALSE(access->retryTimerActive()) << c.name;
    }
    EXPECT_EQ(requestCount("GET", kRedirectPath), 3u);
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
}

// Only some good replies clear the count: two failures, a good MQTT-info reply, and one
// more failure of the next request end the attempt.
TEST_F(LoginRepliesTest, AGoodReplyThatDoesNotClearTheCountKeepsIt)
{
    takeAccessCode();
    access->userId() = QString::fromStdString(alice.cid);
    access->setState(VmLogin::LOGGING);
    routes().stageAnswer(kMqttInfoPath, LoginRoutes::failureBody(99999999));
    routes().stageAnswer(kMqttInfoPath, FakeResponse::codedError(503, 99999999, "busy"));

    login->getMqttInfo();
    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == alice.id; }, 20000));
    EXPECT_EQ(access->retryTimes(), 2);

    routes().stageAnswer(kRedirectPath, LoginRoutes::failureBody(10000601));
    access->redirectUri() = QString::fromStdString(routes().issueRedirectUri(alice.id));
    login->getAccessCode();
    ASSERT_TRUE(test::waitUntil([this] { return login->state() == VmLogin::FAILED; }, 20000));
    EXPECT_EQ(login->errorInfo(), "server access failed");
}

// The redirect URI's reply carries the tokens: it is followed only over HTTPS.
TEST_F(LoginRepliesTest, APlainHttpRedirectUriIsRefused)
{
    test::LogCapture logs;
    const QString issued = QString::fromStdString(routes().issueRedirectUri(alice.id));
    access->redirectUri() = QString(issued).replace("https://", "http://");
    access->setState(VmLogin::LOGGING);

    login->getAccessCode();
    EXPECT_EQ(login->state(), VmLogin::FAILED);
    EXPECT_EQ(login->errorInfo(), "redirection mismatch");
    EXPECT_FALSE(access->hasPendingRequest());
    test::drainHttpThreads();
    EXPECT_EQ(requestCount("GET", kRedirectPath), 0u);
    EXPECT_TRUE(access->accessToken().isEmpty());
    EXPECT_FALSE(logs.contains(QUrl(issued).query()));
}

// Key material the library cannot take ends the attempt with its own text, and nothing is
// asked again.
TEST_F(LoginRepliesTest, UnusableKeyMaterialEndsFailed)
{
    // Another member's base key, and an MQTT password sealed for another member's key.
    mirocrypt::ServerKit::BaseKey other;
    const mirocrypt::ServerKit &kit = im->keys().kit();
    ASSERT_TRUE(kit.makeBaseKey(kit.servicePublicKey(), other));
    const QJsonObject otherBaseKey{{"cPuk", QString::fromStdString(other.cPuk)},
                                   {"eKdk", QString::fromStdString(other.eKdk)},
                                   {"ecPrk", QString::fromStdString(other.ecPrk)},
                                   {"espk", QString::fromStdString(other.espk)}};
    const QString otherPassword = QString::fromStdString(kit.encryptMqttPassword(other.keyDecryptionKey, "pw"));

    // Keys of an earlier reply stay in the library: a bad base key must not pass on them.
    const QJsonObject good = bodyOf(signInWithPassword(alice, alice.password));
    ASSERT_TRUE(login->parseLoginReply(good));
    const QJsonObject goodExtra = good.value("extra").toObject();
    QJsonObject badBaseKey = goodExtra;
    badBaseKey.insert("baseKey", otherBaseKey);
    QJsonObject badPassword = goodExtra;
    QJsonObject mqttInfo = goodExtra.value("mqttInfo").toObject();
    mqttInfo.insert("password", otherPassword);
    badPassword.insert("mqttInfo", mqttInfo);
    QJsonObject noKeys = goodExtra;
    noKeys.remove("baseKey");

    struct Case {
        const char *name;
        QJsonObject extra;
    };
    const Case cases[] = {
        {"base key of another member", badBaseKey},
        {"MQTT password for another member", badPassword},
        {"no base key", noKeys},
    };
    const QString text = "the keys of this account could not be loaded, please login again";
    const QString token = goodExtra.value("access_token").toString();
    for (const Case &c : cases) {
        access->reset();
        HttpController::instance()->setTokens(token, QString());
        access->setState(VmLogin::LOGGING);
        const QByteArray reply = QJsonDocument(QJsonObject{{"extra", c.extra}}).toJson();
        routes().stageAnswer(kMqttInfoPath, FakeResponse::json(200, reply.toStdString()));
        login->getMqttInfo();
        ASSERT_TRUE(test::waitUntil([this] { return login->state() == VmLogin::FAILED; }, 20000)) << c.name;
        EXPECT_EQ(login->errorInfo(), text) << c.name;
        EXPECT_EQ(login->errorType(), 1) << c.name;
        EXPECT_FALSE(access->hasPendingRequest()) << c.name;
        EXPECT_FALSE(access->retryTimerActive()) << c.name;
        EXPECT_TRUE(access->mqttPassword().isEmpty()) << c.name;

        access->setState(VmLogin::LOGGING);
        EXPECT_FALSE(login->parseLoginReply(QJsonObject{{"extra", c.extra}})) << c.name;
        EXPECT_EQ(login->state(), VmLogin::FAILED) << c.name;
    }

    access->setState(VmLogin::LOGGING);
    access->cid().clear();
    EXPECT_FALSE(login->loginCrypto());
    EXPECT_EQ(login->state(), VmLogin::FAILED);
    EXPECT_EQ(login->errorInfo(), text);
}

} // namespace
} // namespace velmora
