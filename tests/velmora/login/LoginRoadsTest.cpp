// The sign-in roads against the fake IM service: the QR road (scan and confirm, a
// remembered user confirmed on the phone, expired and renewed codes, refused remembered
// users, the drawn code read back with zbar) and the mobile roads (password, SMS code, the
// new-device SMS step, refusals), up to tokens, key material and MQTT credentials.

#include "FakeImAccounts.h"
#include "LogCapture.h"
#include "LoginFixture.h"
#include "QrReader.h"
#include "SignalWait.h"
#include "app/UserDirectories.h"
#include "app/UserInfoSettings.h"
#include "app/VmSignal.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "secure/SecureService.h"
#include "util/Encoding.h"

#include <QImageReader>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>

namespace velmora {
namespace {

using test::FakeAccount;
using test::FakeRequest;
using test::FakeResponse;
using test::LoginRoutes;

const char kSettingsPath[] = "/api/v1/qr/settings";
const char kBindingPath[] = "/api/v1/qr/check_binding";
const char kLoginCheckPath[] = "/api/v1/qr/check_login_with_qr";
const char kAppLoginPath[] = "/api/login/login_with_app";
const char kCancelPath[] = "/api/v1/qr/expire";
const char kStatusPath[] = "/api/v1/user/check_mobileWithSuccess";
const char kCidPath[] = "/api/v1/user/cid";
const char kSmsPath[] = "/api/v1/user/send_sms_code";

// SM3 in Base64: the digests the client must never log.
QString sm3Base64(const QString &text)
{
    return QString::fromLatin1(test::opensslSm3(text.toUtf8()).toBase64());
}

QJsonObject jsonOf(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class LoginRoadsTest : public test::LoginServiceFixture {
protected:
    void SetUp() override
    {
        LoginServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        captureLogs();
        alice = im->account(1);
    }

    bool waitForState(VmLogin::LoginState state)
    {
        return test::waitUntil([this, state] { return login->state() == state; }, 20000);
    }

    // The QR code the client shows: the fake's last code, drawn and polled.
    std::string waitForShownQrCode()
    {
        const bool shown = test::waitUntil(
            [this] {
                return login->state() == VmLogin::QRREADY && !login->qrCodeImg().isEmpty() &&
                       requestCount("GET", kBindingPath) > 0;
            },
            20000);
        EXPECT_TRUE(shown);
        return routes().lastQrCode();
    }

    QString qrImageFile() const { return dataRoot() + "/qrcode.jpg"; }
    QString qrText(const std::string &code) const
    {
        return baseUrl() + "/qr/app?from=vpc&c=" + QString::fromStdString(code);
    }

    // Waits for requests of a polled route beyond those seen so far, none counted.
    void expectPolled(const char *method, const char *path)
    {
        const size_t before = requestCount(method, path);
        ASSERT_TRUE(test::waitUntil([&] { return requestCount(method, path) >= before + 2; }, 20000)) << path;
        EXPECT_EQ(access->retryTimes(), 0) << path;
    }

    void remember(const FakeAccount &account)
    {
        UserInfoSettings *remembered = UserInfoSettings::instance();
        remembered->setValue(UserInfoUserId, QString::fromStdString(account.cid));
        remembered->setValue(UserInfoNickname, QString::fromStdString(account.nickName));
        remembered->setValue(UserInfoCid, QString::fromStdString(account.cid));
    }

    // The account's MQTT credentials and key material arrived: its MQTT password opened.
    void expectSignedInAs(const FakeAccount &account)
    {
        EXPECT_EQ(login->accountId(), account.id);
        EXPECT_EQ(access->mqttPassword().toStdString(), account.mqttPassword);
        EXPECT_EQ(access->mqttUserName().toStdString(), account.mqttUser);
        EXPECT_EQ(access->mqttTopic().toStdString(), account.noticeTopic(test::FakeDevice::Pc));
        const auto session = im->accounts().session(access->accessToken().toStdString());
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->accountId, account.id);
        EXPECT_NE(login->state(), VmLogin::FAILED);
        EXPECT_TRUE(checkStateOnlyOnGuiThread());
    }

    void expectNotLogged(const QStringList &secrets)
    {
        for (const QString &secret : secrets) {
            ASSERT_FALSE(secret.isEmpty());
            EXPECT_FALSE(logs->contains(secret)) << secret.toStdString();
        }
    }

    void typeNumber(VmLogin::LoginMode mode, const FakeAccount &account)
    {
        // "+86" and the number: the country code is the mode's default.
        const QString number = QString::fromStdString(account.mobile).mid(3);
        if (mode == VmLogin::AcountLogin)
            login->setAccountPhoneNum(number);
        else
            login->setAuthPhoneNum(number);
    }

    FakeAccount alice;
};

TEST(QrCodeRule, TheCodeFollowsTheFirstMarkerOrDropsFiveCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {"https://host/app?from=vpc&c=4f2a", "4f2a"},
        {"x?vpc&c=1&vpc&c=2", "1&vpc&c=2"},
        {"QRCD:abc123", "abc123"},
        {"x?VPC&C=9", "&C=9"},
        {"abc", ""},
    };
    for (const auto &[text, code] : cases)
        EXPECT_EQ(VmLogin::qrCodeOf(text), code) << text.toStdString();
}

// A first sign-in: the code is drawn and polled, the phone scans it (nick name, head image,
// crypto id) and confirms; the redirect brings the tokens, the MQTT info the keys.
TEST_F(LoginRoadsTest, AScannedAndConfirmedQrCodeSignsIn)
{
    login->setLoginMode(VmLogin::QrLogin);
    EXPECT_EQ(login->avatarImg(), "qrc:/defaultport.png");
    const std::string code = waitForShownQrCode();
    EXPECT_EQ(login->qrCodeImg(), "file:///" + qrImageFile());
    const QImage image(qrImageFile());
    EXPECT_EQ(image.size(), QSize(160, 160));
    EXPECT_EQ(test::readQrCodes(image), QStringList{qrText(code)});
    EXPECT_EQ(access->qrCode().toStdString(), code);
    expectPolled("GET", kBindingPath);
    EXPECT_EQ(login->state(), VmLogin::QRREADY);

    routes().scanQr(code, alice.id);
    ASSERT_TRUE(waitForState(VmLogin::SCANNED));
    EXPECT_EQ(login->nickName().toStdString(), alice.nickName);
    const QString avatar = portraitDir() + "/" + fileNameFromText(QString::fromStdString(alice.nickName));
    EXPECT_EQ(login->avatarImg(), "file:///" + avatar);
    QImageReader avatarReader(avatar);
    EXPECT_EQ(avatarReader.format(), "png");
    const QImage round = avatarReader.read();
    EXPECT_EQ(round.size(), QSize(100, 100));
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(round.pixelColor(50, 50).rgb(), LoginRoutes::headImage(alice.id).pixelColor(0, 0).rgb());
    expectPolled("GET", kLoginCheckPath);

    routes().confirmQr(code);
    ASSERT_TRUE(test::waitUntil([] { return HttpController::instance()->hasAccessToken(); }, 20000));
    ASSERT_TRUE(test::waitUntil([this] { return !access->hasPendingRequest(); }, 20000));
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
    EXPECT_EQ(WorkBenchService::instance()->accessToken(), access->accessToken());
    const std::vector<FakeRequest> redirects = requestsTo("GET", "/oauth/pc/redirect");
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_FALSE(redirects[0].hasHeader("Authorization"));

    // The user id comes with the sign-in completion; given here, the MQTT info follows.
    access->userId() = QString::fromStdString(alice.cid);
    emit login->checkState();
    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == alice.id; }, 20000));
    expectSignedInAs(alice);
    EXPECT_EQ(requestsTo("POST", "/api/login/pc/baseKey_and_mqttInfo").back().bearerToken(),
              access->accessToken().toStdString());
    expectNotLogged({QString::fromStdString(redirects[0].queryValue("code")), access->accessToken(),
                     access->refreshToken(), access->mqttPassword()});
}

// A nick name too long for a file name keeps its avatar under a digest.
TEST_F(LoginRoadsTest, TheAvatarOfALongNickNameIsKeptUnderADigest)
{
    FakeAccount longNamed = alice;
    longNamed.nickName = QString(100, QChar(0x540D)).toStdString(); // 300 UTF-8 bytes
    im->accounts().add(longNamed);
    login->setLoginMode(VmLogin::QrLogin);
    routes().scanQr(waitForShownQrCode(), alice.id);
    ASSERT_TRUE(waitForState(VmLogin::SCANNED));

    EXPECT_EQ(login->nickName().toStdString(), longNamed.nickName);
    const QString avatar = login->avatarImg();
    ASSERT_TRUE(avatar.startsWith("file:///" + portraitDir() + "/~")) << avatar.toStdString();
    EXPECT_EQ(QImage(avatar.mid(8)).size(), QSize(100, 100));
}

// A remembered user is not shown a code: the phone confirms, and the sign-in goes on with
// the remembered user id and crypto id.
TEST_F(LoginRoadsTest, ARememberedUserConfirmedOnThePhoneSignsIn)
{
    remember(alice);
    login->setLoginMode(VmLogin::QrLogin);
    EXPECT_EQ(login->nickName().toStdString(), alice.nickName);
    test::drainHttpThreads();
    EXPECT_EQ(requestCount("GET", kSettingsPath), 0u);

    login->login();
    ASSERT_TRUE(test::waitUntil([this] { return requestCount("POST", kAppLoginPath) > 0; }, 20000));
    EXPECT_EQ(login->state(), VmLogin::QRREADY);
    EXPECT_TRUE(login->qrCodeImg().isEmpty());
    expectPolled("POST", kAppLoginPath);
    const QJsonObject asked = jsonOf(requestsTo("POST", kAppLoginPath).back().body);
    EXPECT_EQ(asked.value("qrCode").toString().toStdString(), routes().lastQrCode());
    EXPECT_EQ(asked.value("userId").toString().toStdString(), alice.cid);

    routes().confirmQr(routes().lastQrCode());
    ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == alice.id; }, 20000));
    expectSignedInAs(alice);
    EXPECT_EQ(requestCount("GET", kBindingPath), 0u);
    EXPECT_EQ(requestCount("GET", "/oauth/pc/redirect"), 1u);
}

// Expiry is not a failure: the code is shown expired and a refresh draws a new one; a
// server that asks for a new code gets one at once. Neither counts an attempt.
TEST_F(LoginRoadsTest, ExpiredCodesWaitForARefreshAndRenewedCodesAreRedrawn)
{
    struct Case {
        const char *name;
        int serverCode;
        bool expired; // QREXPIRED until the user refreshes
    };
    const Case cases[] = {
        {"expired", 10000502, true},
        {"expired too", 10000503, true},
        {"renewed", 10000504, false},
    };
    login->setLoginMode(VmLogin::QrLogin);
    for (const Case &c : cases) {
        const std::string code = waitForShownQrCode();
        routes().expireQr(code, c.serverCode);
        if (c.expired) {
            ASSERT_TRUE(waitForState(VmLogin::QREXPIRED)) << c.name;
            EXPECT_EQ(access->retryTimes(), 0) << c.name;
            EXPECT_FALSE(access->hasPendingRequest()) << c.name;
            // A late step shows the same code again and asks once more.
            const size_t asked = requestCount("GET", kBindingPath);
            emit login->checkState();
            ASSERT_TRUE(test::waitUntil([&] { return requestCount("GET", kBindingPath) > asked; }, 20000)) << c.name;
            EXPECT_EQ(access->qrCode().toStdString(), code) << c.name;
            ASSERT_TRUE(waitForState(VmLogin::QREXPIRED)) << c.name;
            login->refreshQr();
        }
        ASSERT_TRUE(test::waitUntil([&] { return routes().lastQrCode() != code; }, 20000)) << c.name;
        const std::string renewed = waitForShownQrCode();
        EXPECT_EQ(test::readQrCodes(qrImageFile()), QStringList{qrText(renewed)}) << c.name;
        EXPECT_EQ(access->retryTimes(), 0) << c.name;
    }
}

// Asked for a new code after the scan, the client forgets the remembered user and starts
// over with a new code.
TEST_F(LoginRoadsTest, ANewCodeAskedForByTheLoginCheckForgetsTheRememberedUser)
{
    login->setLoginMode(VmLogin::QrLogin);
    const std::string code = waitForShownQrCode();
    routes().scanQr(code, alice.id);
    ASSERT_TRUE(waitForState(VmLogin::SCANNED));
    remember(alice);
    routes().expireQr(code, 10000504);

    ASSERT_TRUE(test::waitUntil([&] { return routes().lastQrCode() != code; }, 20000));
    waitForShownQrCode();
    for (UserInfoKey key : {UserInfoUserId, UserInfoNickname, UserInfoCid})
        EXPECT_TRUE(UserInfoSettings::instance()->value(key).toString().isEmpty())
            << userInfoKeyName(key).toStdString();
    EXPECT_TRUE(login->nickName().isEmpty());
}

// A remembered user the server refuses goes back to a code to scan: on a new device at
// once; without a device record after the unshown code was given up.
TEST_F(LoginRoadsTest, ARefusedRememberedUserStartsOverWithACodeToScan)
{
    remember(alice);
    routes().stageAnswer(kAppLoginPath, LoginRoutes::failureBody(10000204));
    login->setLoginMode(VmLogin::QrLogin);
    login->login();

    const std::string code = waitForShownQrCode();
    EXPECT_TRUE(UserInfoSettings::instance()->value(UserInfoUserId).toString().isEmpty());
    EXPECT_EQ(UserInfoSettings::instance()->value(UserInfoNickname).toString().toStdString(), alice.nickName);
    EXPECT_EQ(test::readQrCodes(qrImageFile()), QStringList{qrText(code)});
    expectPolled("GET", kBindingPath);
    EXPECT_EQ(login->state(), VmLogin::QRREADY);
}

TEST_F(LoginRoadsTest, ARememberedUserWithoutADeviceRecordPollsTheUnshownCodeUntilItIsRenewed)
{
    remember(alice);
    routes().stageAnswer(kAppLoginPath, LoginRoutes::failureBody(10000703));
    login->setLoginMode(VmLogin::QrLogin);
    login->login();

    ASSERT_TRUE(waitForState(VmLogin::SCANNED));
    EXPECT_TRUE(login->userId().isEmpty());
    EXPECT_EQ(login->nickName().toStdString(), alice.nickName);
    EXPECT_TRUE(login->qrCodeImg().isEmpty());
    const std::string unshown = routes().lastQrCode();
    expectPolled("GET", kLoginCheckPath);

    routes().expireQr(unshown, 10000504);
    ASSERT_TRUE(test::waitUntil([&] { return routes().lastQrCode() != unshown; }, 20000));
    const std::string code = waitForShownQrCode();
    EXPECT_EQ(test::readQrCodes(qrImageFile()), QStringList{qrText(code)});
    EXPECT_TRUE(login->nickName().isEmpty());
}

// A QR text without the marker: its code drops the first five characters, and the image
// shows the whole text.
TEST_F(LoginRoadsTest, AQrTextWithoutTheMarkerIsDrawnWholeAndPolledByItsCode)
{
    routes().setQrTextPrefix("VMQR:");
    login->setLoginMode(VmLogin::QrLogin);
    const std::string code = waitForShownQrCode();
    EXPECT_EQ(test::readQrCodes(qrImageFile()), QStringList{QString::fromStdString("VMQR:" + code)});
    expectPolled("GET", kBindingPath);
    for (const FakeRequest &request : requestsTo("GET", kBindingPath))
        EXPECT_EQ(request.queryValue("qrCode"), code);
    routes().scanQr(code, alice.id);
    ASSERT_TRUE(waitForState(VmLogin::SCANNED));
}

// Leaving the QR mode while the code is polled tells the server to drop it.
TEST_F(LoginRoadsTest, LeavingTheQrModeCancelsThePolledCode)
{
    login->setLoginMode(VmLogin::QrLogin);
    const std::string code = waitForShownQrCode();
    login->setLoginMode(VmLogin::AcountLogin);
    ASSERT_TRUE(test::waitUntil([this] { return requestCount("POST", kCancelPath) == 1; }, 20000));
    EXPECT_EQ(jsonOf(requestsTo("POST", kCancelPath)[0].body).value("qrCode").toString().toStdString(), code);
    EXPECT_EQ(login->state(), VmLogin::INITIAL);
}

// The password road: number check, crypto id (its "+" encoded), one signed sign-in.
TEST_F(LoginRoadsTest, APasswordSignsIn)
{
    login->setLoginMode(VmLogin::AcountLogin);
    typeNumber(VmLogin::AcountLogin, alice);
    login->setAccountPassWord(QString::fromStdString(alice.password));
    login->login();

    ASSERT_TRUE(test::waitUntil([] { return !WorkBenchService::instance()->accessToken().isEmpty(); }, 20000));
    expectSignedInAs(alice);
    EXPECT_EQ(login->state(), VmLogin::LOGGING);
    EXPECT_TRUE(login->accountPassWord().isEmpty());
    EXPECT_EQ(jsonOf(requestsTo("POST", kStatusPath)[0].body).value("mobile").toString().toStdString(), alice.mobile);
    const std::string cidTarget = requestsTo("GET", kCidPath)[0].target;
    EXPECT_NE(cidTarget.find("?create=false&mobile=%2B86"), std::string::npos) << cidTarget;
    const QJsonObject outer = jsonOf(requestsTo("POST", kSignInPath)[0].body);
    EXPECT_EQ(outer.value("mobile").toString().toStdString(), alice.mobile);
    const QJsonObject inner = QJsonDocument::fromJson(outer.value("password").toString().toUtf8()).object();
    const QString digest = sm3Base64(QString::fromStdString(alice.password));
    EXPECT_EQ(inner.value("password").toString(), digest);
    EXPECT_EQ(inner.value("alg").toString(), "V6VMPWD");
    expectNotLogged({QString::fromStdString(alice.password), digest, inner.value("signature").toString(),
                     access->accessToken(), access->mqttPassword()});
}

// The SMS-code road: the code is asked for with the number without "+", then signed in with.
TEST_F(LoginRoadsTest, AnSmsCodeSignsIn)
{
    login->setLoginMode(VmLogin::AuthCodeLogin);
    typeNumber(VmLogin::AuthCodeLogin, alice);
    login->sendSmsCode();
    ASSERT_TRUE(test::waitUntil([this] { return requestCount("POST", kSmsPath) == 1; }, 20000));
    EXPECT_EQ(jsonOf(requestsTo("POST", kSmsPath)[0].body),
              QJsonObject({{"mobile", QString::fromStdString(alice.plainMobile())}, {"voiceSms", false}}));
    EXPECT_EQ(login->state(), VmLogin::INITIAL);

    login->setAuthCode(QString::fromStdString(alice.smsCode));
    login->login();
    ASSERT_TRUE(test::waitUntil([] { return !WorkBenchService::instance()->accessToken().isEmpty(); }, 20000));
    expectSignedInAs(alice);
    const QJsonObject inner = QJsonDocument::fromJson(
        jsonOf(requestsTo("POST", kSignInPath)[0].body).value("password").toString().toUtf8()).object();
    EXPECT_EQ(inner.value("alg").toString(), "V6VMSMS");
    expectNotLogged({QString::fromStdString(alice.smsCode), inner.value("hash").toString()});
}

// A device the server does not know: the password is refused with a request for the SMS
// step, which signs in with the number without "+" outside and with it inside.
TEST_F(LoginRoadsTest, APasswordWithTheNewDeviceSmsStepSignsIn)
{
    struct Case {
        const char *flag;
        const char *signal;
    };
    const Case cases[] = {
        {"needNewDeviceAuthorization", SIGNAL(needNewDeviceAuthorization())},
        {"needLoginEnhanceSms", SIGNAL(needLoginEnhanceSms())},
    };
    login->setLoginMode(VmLogin::AcountLogin);
    typeNumber(VmLogin::AcountLogin, alice);
    for (const Case &c : cases) {
        login->setAccountPassWord(QString::fromStdString(alice.password));
        routes().stageAnswer(kSignInPath, FakeResponse::json(400, R"({"code":10000210,"extra":{")" +
                                                                      std::string(c.flag) + R"(":true}})"));
        QSignalSpy asked(VmSignal::instance(), c.signal);
        fake().clearRequests();
        login->login();
        ASSERT_TRUE(asked.wait(20000)) << c.flag;
        EXPECT_EQ(login->state(), VmLogin::LOGGING) << c.flag;

        login->sendSmsCode();
        ASSERT_TRUE(test::waitUntil([this] { return requestCount("POST", kSmsPath) == 1; }, 20000));
        EXPECT_EQ(jsonOf(requestsTo("POST", kSmsPath)[0].body).value("mobile").toString().toStdString(),
                  alice.plainMobile());
        login->setAccountSMScode(QString::fromStdString(alice.smsCode));
        login->authorizeNewDevice();
        ASSERT_TRUE(test::waitUntil([this] { return login->accountId() == alice.id; }, 20000)) << c.flag;
        expectSignedInAs(alice);
        const std::vector<FakeRequest> signIns = requestsTo("POST", kSignInPath);
        ASSERT_EQ(signIns.size(), 2u);
        const QJsonObject outer = jsonOf(signIns[1].body);
        EXPECT_EQ(outer.value("mobile").toString().toStdString(), alice.plainMobile());
        const QJsonObject inner = QJsonDocument::fromJson(outer.value("password").toString().toUtf8()).object();
        EXPECT_EQ(inner.value("mobile").toString().toStdString(), alice.mobile);
        EXPECT_EQ(inner.value("alg").toString(), "V6VMSMS");
        EXPECT_TRUE(login->accountPassWord().isEmpty());
        expectNotLogged({QString::fromStdString(alice.password), QString::fromStdString(alice.smsCode),
                         inner.value("hash").toString()});
    }
}

// Refusals and missing entries end the road with the text of their code; an entry that is
// missing sends no sign-in.
TEST_F(LoginRoadsTest, RefusedRoadsFailWithTheirTexts)
{
    struct Case {
        const char *name;
        VmLogin::LoginMode mode;
        std::string number;
        std::string secret; // password or SMS code
        const char *stagedPath;
        FakeResponse staged;
        const char *text;
        size_t signIns;
    };
    const FakeResponse none;
    const std::string number = alice.mobile.substr(3);
    const Case cases[] = {
        {"wrong password", VmLogin::AcountLogin, number, "not-the-password", nullptr, none,
         "account or password error, please re-enter", 1},
        {"wrong SMS code", VmLogin::AuthCodeLogin, number, "999999", nullptr, none,
         "please enter the correct verification code", 1},
        {"unknown number", VmLogin::AcountLogin, "13999999999", "pw", nullptr, none,
         "the user is not registered, please register on the mobile phone", 0},
        {"other status", VmLogin::AuthCodeLogin, number, "1", kStatusPath,
         FakeResponse::json(200, R"({"code":10000403})"),
         "the user is not activated, please activate on the mobile phone", 0},
        {"no crypto id", VmLogin::AcountLogin, number, "pw", kCidPath, FakeResponse::json(200, R"({"code":0})"),
         "the user is not registered, please register on the mobile phone", 0},
        {"device check without a flag", VmLogin::AcountLogin, number, alice.password, kSignInPath,
         LoginRoutes::failureBody(10000210), "server access failed", 1},
        {"empty password", VmLogin::AcountLogin, number, "", nullptr, none, "server access failed", 0},
        {"empty SMS code", VmLogin::AuthCodeLogin, number, "", nullptr, none, "server access failed", 0},
    };
    for (const Case &c : cases) {
        login->setLoginMode(c.mode);
        fake().clearRequests();
        const QString typed = QString::fromStdString(c.number);
        const QString secret = QString::fromStdString(c.secret);
        if (c.mode == VmLogin::AcountLogin) {
            login->setAccountPhoneNum(typed);
            login->setAccountPassWord(secret);
        } else {
            login->setAuthPhoneNum(typed);
            login->setAuthCode(secret);
        }
        if (c.stagedPath)
            routes().stageAnswer(c.stagedPath, c.staged);
        login->login();
        ASSERT_TRUE(waitForState(VmLogin::FAILED)) << c.name;
        EXPECT_EQ(login->errorInfo(), c.text) << c.name;
        test::drainHttpThreads();
        EXPECT_EQ(requestCount("POST", kSignInPath), c.signIns) << c.name;
    }
    EXPECT_TRUE(checkStateOnlyOnGuiThread());
}

// A mobile-road reply that arrives after the road was left changes nothing.
TEST_F(LoginRoadsTest, AMobileReplyAfterLeavingTheRoadIsDropped)
{
    FakeResponse held = FakeResponse::json(200, R"({"code":10000401})");
    held.hang = true;
    fake().on("POST", kStatusPath, held);
    login->setLoginMode(VmLogin::AcountLogin);
    typeNumber(VmLogin::AcountLogin, alice);
    login->login();
    ASSERT_TRUE(test::waitUntil([this] { return fake().heldCount() == 1; }, 20000));

    login->setLoginMode(VmLogin::AuthCodeLogin);
    const int steps = checkStateCount();
    fake().releaseHeld();
    ASSERT_TRUE(test::waitUntil([this] { return logs->contains("Reply of an abandoned request dropped"); }, 20000));
    EXPECT_EQ(login->state(), VmLogin::INITIAL);
    EXPECT_EQ(checkStateCount(), steps);
}

// The fake checks what the client signs: a signature over other data is refused.
TEST_F(LoginRoadsTest, AForgedSignatureIsRefused)
{
    signInToCrypto(alice);
    const QString mobile = QString::fromStdString(alice.mobile);
    QJsonObject inner = login->passwordBody(mobile, QString::fromStdString(alice.password));
    const QJsonObject outer{{"mobile", mobile}, {"password", QString::fromUtf8(QJsonDocument(inner).toJson())}};
    EXPECT_EQ(post(ApiLoginWithPhone, outer).status, 200);

    inner.insert("signature", QString::fromLatin1(SecureService::instance()->sm2Signature("other data").toBase64()));
    const HttpApiResult forged =
        post(ApiLoginWithPhone, {{"mobile", mobile}, {"password", QString::fromUtf8(QJsonDocument(inner).toJson())}});
    EXPECT_EQ(forged.status, 400);
    EXPECT_EQ(QJsonDocument::fromJson(forged.payload.data).object().value("code").toInt(), 10000211);
}

} // namespace
} // namespace velmora
