// The replies that carry tokens and key material, against the fake service and the key
// service's kit: what each reply kind stores and where it goes (crypto library, HTTP client,
// workbench), unusable key material, and that no secret reaches the log.

#include "CryptoOutcomes.h"
#include "FakeKeyService.h"
#include "LogCapture.h"
#include "LoginFixture.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "app/DeviceId.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/ServerInfo.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <openssl/evp.h>

namespace velmora {
namespace {

using test::accessCodeReply;
using test::FakeResponse;

const char kMqttPassword[] = "mqtt-pass-4c1d";
const qint64 kAccountId = 4000000001234; // beyond 32 bits

// SM3 by OpenSSL, apart from the crypto library under test.
QByteArray sm3(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.constData(), size_t(data.size()), digest, &length, EVP_sm3(), nullptr))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

QJsonObject baseKeyJson(const mirocrypt::ServerKit::BaseKey &key)
{
    return {{"cPuk", QString::fromStdString(key.cPuk)},
            {"eKdk", QString::fromStdString(key.eKdk)},
            {"ecPrk", QString::fromStdString(key.ecPrk)},
            {"espk", QString::fromStdString(key.espk)}};
}

class LoginRepliesTest : public test::LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        keys = std::make_unique<test::FakeKeyService>(bed->fake());
        access->cid() = "alice-cid";
        ASSERT_TRUE(login->loginCrypto());
        signingKey = SecureService::instance()->signingPublicKey().toStdString();
        ASSERT_TRUE(keys->addMember("token-1", signingKey, baseKey));
        mqttPasswordCipher = keys->kit().encryptMqttPassword(baseKey.keyDecryptionKey, kMqttPassword);
        ASSERT_FALSE(mqttPasswordCipher.empty());
    }
    void TearDown() override
    {
        keys.reset();
        LoginFixture::TearDown();
    }

    // "extra" of a reply with key material, as the service sends it for this member.
    QJsonObject keyMaterial(const QJsonObject &baseKeyObject, const std::string &passwordCipher) const
    {
        const QJsonObject mqttInfo{{"password", QString::fromStdString(passwordCipher)},
                                   {"accountId", kAccountId},
                                   {"clientId", "pc-alice"},
                                   {"userName", "mqtt-alice"},
                                   {"topic", "user/alice"},
                                   {"syncPubTopic", "sync/alice/pc"},
                                   {"syncSubTopic", "sync/alice/phone"}};
        return {{"baseKey", baseKeyObject}, {"mqttInfo", mqttInfo}};
    }
    QJsonObject goodKeyMaterial() const { return keyMaterial(baseKeyJson(baseKey), mqttPasswordCipher); }

    static FakeResponse replyWith(const QJsonObject &extra)
    {
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"extra", extra}}).toJson().toStdString());
    }

    void expectMqttCredentials()
    {
        EXPECT_EQ(access->mqttPassword(), kMqttPassword);
        EXPECT_EQ(login->accountId(), kAccountId);
        EXPECT_EQ(access->mqttClientId(), "pc-alice");
        EXPECT_EQ(access->mqttUserName(), "mqtt-alice");
        EXPECT_EQ(access->mqttTopic(), "user/alice");
        EXPECT_EQ(access->syncPubTopic(), "sync/alice/pc");
        EXPECT_EQ(access->syncSubTopic(), "sync/alice/phone");
    }

    // The base key took: a group key pushed for this member opens, with no pull needed.
    void expectGroupKeyImports()
    {
        // The crypto worker takes message jobs once the account is announced.
        emit AppSignals::instance()->accountLogin(kAccountId);
        QMetaObject::invokeMethod(EncDecThread::instance(), [] {}, Qt::BlockingQueuedConnection);
        keys->rotateGroupKey("g1");
        SecureService *secure = SecureService::instance();
        secure->importPushGroupKey(QByteArray::fromStdString(keys->blobFor("token-1", "g1")));
        test::CryptoOutcomes outcomes;
        secure->encryptGroupMessage(CipherLibrary, "g1", "to the group", outcomes.encrypt("sealed"));
        ASSERT_TRUE(outcomes.waitFor(1));
        ASSERT_EQ(outcomes.at(0).code, 0);
        secure->decryptGroupMessage(CipherLibrary, "g1", outcomes.at(0).result, outcomes.decrypt("opened"));
        ASSERT_TRUE(outcomes.waitFor(2));
        EXPECT_EQ(outcomes.at(1).result, "to the group");
        EXPECT_EQ(keys->pullCount(), 0u);
    }

    // The bearer token of the next request that asks for one.
    std::string nextBearer()
    {
        const size_t before = requestCount("GET", "/api/v1/user/userinfo");
        bed->fake().on("GET", "/api/v1/user/userinfo", FakeResponse::json(200, "{}"));
        HttpRequest request(ServerInfo::instance().accountUrl(), ApiUserInfo);
        request.get(nullptr, nullptr);
        EXPECT_TRUE(test::waitUntil([&] { return requestCount("GET", "/api/v1/user/userinfo") > before; }, 20000));
        return bed->fake().requests().back().header("Authorization");
    }

    std::unique_ptr<test::FakeKeyService> keys;
    std::string signingKey;
    mirocrypt::ServerKit::BaseKey baseKey;
    std::string mqttPasswordCipher;
};

TEST_F(LoginRepliesTest, DeviceIdentityIsTheDigestOfTheDeviceIdInTheUserAgent)
{
    const QString expected = QString::fromLatin1(sm3(deviceId().toUtf8()).toBase64());
    EXPECT_EQ(access->deviceIdentity(), expected);
    EXPECT_TRUE(HttpController::instance()->userAgent().contains(expected));
}

// The QR road's two replies: the access code brings the tokens, with which the MQTT-info
// request goes out and brings the key material and the MQTT credentials.
TEST_F(LoginRepliesTest, AccessCodeAndMqttInfoRepliesStoreTokensKeysAndCredentials)
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    test::LogCapture logs;
    serve("GET", kRedirectPath, {accessCodeReply("token-1")});
    serve("POST", kMqttInfoPath, {replyWith(goodKeyMaterial())});
    access->redirectUri() = redirectUri();
    access->userId() = "alice";
    access->accountId() = -1;
    access->setState(VmLogin::LOGGING);

    login->getAccessCode();
    ASSERT_TRUE(test::waitUntil([] { return WorkBenchService::instance()->accessToken() == "token-1"; }, 20000));
    EXPECT_EQ(access->refreshToken(), "refresh-token-1");
    EXPECT_EQ(access->expiresIn(), "7200");
    EXPECT_EQ(access->loginTime(), 1709971200123);
    EXPECT_FALSE(access->hasPendingRequest());
    const test::FakeRequest redirect = bed->fake().requests().back();
    EXPECT_EQ(redirect.target, std::string(kRedirectPath) + "?code=one-time-7f3a");
    EXPECT_FALSE(redirect.hasHeader("Authorization"));

    login->getMqttInfo();
    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == kAccountId; }, 20000));
    EXPECT_FALSE(access->hasPendingRequest());
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
    expectMqttCredentials();

    const test::FakeRequest mqttInfo = bed->fake().requests().back();
    EXPECT_EQ(mqttInfo.header("Authorization"), "Bearer token-1");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(mqttInfo.body)).object();
    const QString sPuk = QString::fromLatin1(QByteArray::fromStdString(signingKey).toBase64());
    EXPECT_EQ(body.value("userId").toString(), "alice");
    EXPECT_EQ(body.value("sPuk").toString(), sPuk);
    EXPECT_EQ(body.value("hash").toString(),
              QString::fromLatin1(sm3(("alice" + sPuk + access->deviceIdentity()).toUtf8()).toBase64()));

    expectGroupKeyImports();
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
    for (const std::string &secret : {std::string("token-1"), std::string(kMqttPassword), mqttPasswordCipher,
                                      baseKey.ecPrk, baseKey.eKdk, std::string("one-time-7f3a")})
        EXPECT_FALSE(logs.contains(QString::fromStdString(secret))) << secret;
}

// A mobile road's sign-in reply is read whole; its tokens go out once handed on.
TEST_F(LoginRepliesTest, SignInReplyStoresKeysCredentialsAndTokens)
{
    QJsonObject extra = goodKeyMaterial();
    extra.insert("access_token", "token-2");
    extra.insert("refresh_token", "refresh-2");
    extra.insert("expires_in", "3600");
    extra.insert("timestamp", qint64(1709971200456));

    ASSERT_TRUE(login->parseLoginReply(QJsonObject{{"extra", extra}}));
    expectMqttCredentials();
    EXPECT_EQ(access->accessToken(), "token-2");
    EXPECT_EQ(access->refreshToken(), "refresh-2");
    EXPECT_EQ(access->expiresIn(), "3600");
    EXPECT_EQ(access->loginTime(), 1709971200456);

    login->storeTokens();
    EXPECT_EQ(WorkBenchService::instance()->accessToken(), "token-2");
    EXPECT_EQ(nextBearer(), "Bearer token-2");
    expectGroupKeyImports();
}

// Key material the library cannot take ends the attempt with its own text, and nothing is
// asked again.
TEST_F(LoginRepliesTest, UnusableKeyMaterialEndsFailed)
{
    mirocrypt::ServerKit::BaseKey otherMembers;
    ASSERT_TRUE(keys->kit().makeBaseKey(keys->kit().servicePublicKey(), otherMembers));
    const std::string otherPassword = keys->kit().encryptMqttPassword(otherMembers.keyDecryptionKey, kMqttPassword);
    struct Case {
        const char *name;
        QJsonObject extra;
    };
    const Case cases[] = {
        {"base key of another member", keyMaterial(baseKeyJson(otherMembers), mqttPasswordCipher)},
        {"MQTT password for another key", keyMaterial(baseKeyJson(baseKey), otherPassword)},
        {"no key material", QJsonObject{{"mqttInfo", QJsonObject{{"accountId", 5}}}}},
    };
    const QString text = "the keys of this account could not be loaded, please login again";
    // Keys of an earlier reply stay in the library: a bad base key must not pass on them.
    ASSERT_TRUE(login->parseLoginReply(QJsonObject{{"extra", goodKeyMaterial()}}));
    for (const Case &c : cases) {
        access->reset();
        HttpController::instance()->setTokens("token-1", QString());
        access->setState(VmLogin::LOGGING);
        serve("POST", kMqttInfoPath, {replyWith(c.extra)});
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
        EXPECT_EQ(login->errorInfo(), text) << c.name;
    }

    access->setState(VmLogin::LOGGING);
    access->cid().clear();
    EXPECT_FALSE(login->loginCrypto());
    EXPECT_EQ(login->state(), VmLogin::FAILED);
    EXPECT_EQ(login->errorInfo(), text);
}

// Only some good replies clear the count: two failures, a good MQTT-info reply, and one
// more failure of the next request end the attempt.
TEST_F(LoginRepliesTest, AGoodReplyThatDoesNotClearTheCountKeepsIt)
{
    HttpController::instance()->setTokens("token-1", QString());
    const FakeResponse failure = FakeResponse::codedError(503, 99999999, "busy");
    serve("POST", kMqttInfoPath, {failure, failure, replyWith(goodKeyMaterial())});
    serve("GET", kRedirectPath, {failure});
    access->setState(VmLogin::LOGGING);

    login->getMqttInfo();
    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == kAccountId; }, 20000));
    EXPECT_EQ(access->retryTimes(), 2);

    access->redirectUri() = redirectUri();
    login->getAccessCode();
    ASSERT_TRUE(test::waitUntil([this] { return login->state() == VmLogin::FAILED; }, 20000));
    EXPECT_EQ(requestCount("GET", kRedirectPath), 1u);
    EXPECT_EQ(login->errorInfo(), "server access failed");
}

} // namespace
} // namespace velmora
