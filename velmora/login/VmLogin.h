#pragma once
// The sign-in controller: it signs a user in by QR code, by mobile number and password or
// by mobile number and SMS code (the login mode), obtains tokens, key material and MQTT
// credentials over HTTP, and signs out again. One step function decides the next action
// after every event; requests whose reply is awaited are re-sent by one retry timer.
//
// The QR road: the QR settings give a client id, the generator a QR text, drawn into
// "qrcode.jpg" in the data root; the binding check is polled until the phone scanned the
// code (nick name, head image, crypto id), the login check until the phone confirmed it
// (redirect URI), whose access code brings the tokens; the MQTT-info request then brings
// the key material and the MQTT credentials. A remembered user (userinfo.ini) is asked to
// confirm on the phone instead of scanning. The mobile roads: the number's status, the
// crypto id, then one sign-in request (password, SMS code, or the new-device SMS step
// after a password refusal) whose reply carries tokens, key material and MQTT credentials.
//
// Lives in the GUI thread for the life of the process (never destroyed). Reply callbacks
// arrive in "HTTP Control Thread" and are handed, untouched, to the GUI thread: every field
// is written there, so the getters need no lock. A reply that belongs to an abandoned send
// (a request no longer pending, or a mobile-road request sent before the last reset) is
// dropped. Failure is reported by the state FAILED, with the user-facing text errorInfo()
// and how to show it, errorType(); each state change is announced on
// VmSignal::loginStateChange(). Passwords, SMS codes, their digests and sign-in request
// bodies are never logged.
//
// Sign-in completion: with tokens and key material in hand the step learns the user id
// (user info) when it lacks it, starts the push connection, and once that is up announces
// the account (AppSignals::accountLogin, once per sign-in) to the server and the program;
// the state becomes LOGGED, with AppSignals::appLogin, when both the address book and the
// group list have loaded. Every sign-out ends in AppSignals::appLogout: the user's logout,
// the other device's logout sync, the broker's passive logout, a failed token renewal and
// a failed load during sign-in (a list that did not load, or a database of the account
// that cannot be opened: StoreError, also when found just after LOGGED, which signs out
// with the error on a notice; the file is left as it is). The logout's read-position flush and its logout request
// block the GUI thread at most logoutWaitMs() each, by a deadline of their own (the
// application tick cannot run meanwhile); their replies arrive on other threads, so these
// waits are only ever entered on this object's thread.

#include "network/HttpCallbacks.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <string>

class QTimer;

namespace velmora {

class AccountService;
class MqttClient;
class MqttThread;

class VmLogin : public QObject {
    Q_OBJECT
public:
    enum LoginMode { QrLogin = 0, AcountLogin = 1, AuthCodeLogin = 2 };
    Q_ENUM(LoginMode)

    enum LoginState : qint8 {
        INITIAL = 0,
        QRREADY = 1,
        QREXPIRED = 2,
        SCANNED = 3,
        LOGGING = 4,
        LOGGED = 5,
        FAILED = 6,
    };
    Q_ENUM(LoginState)

    // The server's error codes, and two that no server sends: KeyMaterialError, the reply's
    // key material or MQTT password could not be taken into the crypto library, and
    // StoreError, a database of the account could not be opened or prepared.
    enum LoginError {
        StoreError = -3,
        KeyMaterialError = -2,
        NetWorkError = 0,
        ServerError1 = 401,
        ServerError2 = 415,
        PhoneNumberInvalid = 10000001,
        VerificationCodeError = 10000100,
        RequestTooManyError = 10000101,
        PhoneNumberError = 10000102,
        VerificationCodeHasEndError = 10000103,
        VerificationCodeFailedError = 10000104,
        VerificationCodeExpiredError = 10000105,
        VerificationCodeRetrievedError = 10000106,
        AccountOrPassWordError = 10000200,
        AccountLockedError = 10000201,
        LoginFailureError1 = 10000203,
        LoginFailureError2 = 10000204,
        LoginFailureError3 = 10000205,
        CheckLoginDeviceError = 10000210,
        CheckSignatureError = 10000211,
        OAUTHSPUKError = 10000212,
        EmptyPassWordError = 10000300,
        ConfirmPassWordInconsistentError = 10000301,
        PassWordError = 10000302,
        UnsupportedCryptoAlgorithmError = 10000303,
        PassWordShortError = 10000304,
        AccountUsed = 10000400,
        AccountUnregisteredError = 10000401,
        AccountUnactivatedError = 10000403,
        AuthorizeInvalidError1 = 10000600,
        LinkInvalidError = 10000601,
        ClientUnverifiedError = 10000602,
        OperationFailureError = 10000603,
        AuthorizeInvalidError2 = 10000604,
        LoginExpiredError = 10000605,
        RedirectionMismatchError = 10000607,
        UnsupportedTypeError = 10000608,
        UnsupportedResponseError = 10000609,
        AccountRefusedError = 10000610,
        VerificationCodeInvalidError = 10000613,
        CheckHashError = 10000616,
        QrLoginHashError = 10000617,
        DeviceHasAuthorizedError = 10000702,
        IllegalStateError = 10000801,
        ServerError3 = 99999999,
    };
    Q_ENUM(LoginError)

    static VmLogin *instance();

    // The names of the states, as log lines show them.
    static const char *stateName(int state);

    // Starts the road of the current mode.
    void login();
    // Forgets the remembered user and starts over with a fresh QR code.
    void changeUser();
    void setLoginMode(LoginMode mode);
    // Signs the user out (LOGGED only; otherwise only warns): flushes the read positions,
    // stops the push connection, clears the sign-in but keeps the remembered user, tells the
    // server and announces AppSignals::appLogout. Called from another thread, it runs
    // queued in this object's thread.
    void logout();
    // Asks the server to send an SMS code to the current road's number.
    void sendSmsCode();
    // The password road's new-device step, with the SMS code the user typed.
    void authorizeNewDevice();
    // The signed-in user's nick name as the account service fetched it; callable from any
    // thread, applied in this object's. A new name is remembered in userinfo.ini and renames
    // the avatar file after it.
    void updateNickName(const QString &nickName);
    // Takes the user's own nick name from the account service whenever it fetches the
    // user's record (updateNickName, called in the service's thread); once per service.
    void followNickNameOf(AccountService *accounts);

    LoginState state() const { return m_loginState; }
    LoginMode mode() const { return m_loginMode; }
    qint64 accountId() const { return m_accountId; }
    QString nickName() const { return m_nickName; }
    QString userId() const;
    QString errorInfo() const { return m_errorInfo; }
    int errorType() const { return m_errorType; }
    QString accountCountryCode() const { return m_accountCountryCode; }
    QString accountPhoneNum() const { return m_accountPhoneNum; }
    QString accountPassWord() const { return m_accountPassWord; }
    QString accountSMScode() const { return m_accountSMScode; }
    QString authCountryCode() const { return m_authCountryCode; }
    QString authPhoneNum() const { return m_authPhoneNum; }
    QString authCode() const { return m_authCode; }
    // "file:///" + the avatar file when it exists, else the default portrait.
    QString avatarImg() const;
    // "file:///" + the drawn QR image, or empty while none is drawn.
    QString qrCodeImg() const;

    void setAccountCountryCode(const QString &code) { m_accountCountryCode = code; }
    void setAccountPhoneNum(const QString &number) { m_accountPhoneNum = number; }
    void setAccountPassWord(const QString &password) { m_accountPassWord = password; }
    void setAccountSMScode(const QString &code) { m_accountSMScode = code; }
    void setAuthCountryCode(const QString &code) { m_authCountryCode = code; }
    void setAuthPhoneNum(const QString &number) { m_authPhoneNum = number; }
    void setAuthCode(const QString &code) { m_authCode = code; }

    // How long the retry timer waits before it re-sends the pending request (2000 ms).
    void setRetryInterval(int msecs);
    // The bound of each wait of a sign-out: the read-position flush and the logout request.
    static constexpr int kLogoutWaitMs = 5000;
    int logoutWaitMs() const { return m_logoutWaitMs; }

    // The requests whose replies carry tokens and key material. Each records itself as the
    // pending request; while an earlier send of it is unanswered it sends nothing.
    void getAccessCode();
    void getMqttInfo();
    QJsonObject mqttInfoRequestBody();

    // The inner bodies of the sign-in request, for the full-form mobile number: the
    // password's digest signed with the user's key, or the SMS code's digest bound to the
    // number and the signing public key. The crypto library must be initialised for the user.
    QJsonObject passwordBody(const QString &mobile, const QString &password);
    QJsonObject smsCodeBody(const QString &mobile, const QString &smsCode);
    // The code that QR requests carry: the QR text after "vpc&c=", or without its first
    // five characters when the marker is missing.
    static QString qrCodeOf(const QString &qrText);

    // Readers of the replies. parseLoginReply returns false when the reply's key material or
    // MQTT password is unusable; the state is then FAILED.
    bool parseLoginReply(const QJsonObject &reply);
    void parseMqttInfoReply(const QJsonObject &reply);
    void parseAccessCodeReply(const QJsonObject &reply);
    // Hands the tokens to the HTTP client and the workbench service.
    void storeTokens();
    // Takes a failure body's code into the error code and builds the lock-out text.
    void errorFromReply(const QJsonObject &body);
    // Sets errorInfo() and errorType() for a code.
    void errorText(int code);

    // Initialises the crypto library for the user's crypto id and renews the device
    // identity in the user agent; false, with the state FAILED, when the library refuses.
    bool loginCrypto();

signals:
    void checkState();

public slots:
    void checkStateChange();
    void refreshQr();
    void retryTimerExpired();
    void onConnDown(int code, std::string description);
    void onPassiveLogout();
    void onPeerLogout();
    void onTokenRefreshError();
    void onAppQuit();
    void onAddressBookUpdated();
    void onGroupListUpdated();
    void onAddressBookError(bool localStore);
    void onGroupListError();
    // A database of the account cannot be used (DatabaseService::storeUnusable).
    void onStoreUnusable(qint64 accountId, const QString &name);
    void onMqttStateChange(quint8 state);
    // The MQTT thread built its client: a sign-in that reached the push connection before
    // it goes on.
    void onMqttClientReady();
    void onPersonPortraitUpdated(int64_t accountId);

private:
    friend class VmLoginTestAccess;

    // A request operation of this object, as recorded for the retry timer.
    using Request = void (VmLogin::*)();
    // Runs in the GUI thread with a reply of the pending request.
    using ReplyHandler = std::function<void(const HttpApiResult &)>;
    // Reads a good reply's JSON object.
    using ReplyReader = void (VmLogin::*)(const QJsonObject &);
    // Takes a server code of a 400 reply's failure body, after the attempt was counted.
    using RefusalReader = void (VmLogin::*)(int serverCode);

    VmLogin();

    void setState(LoginState state);
    void reset();
    void initLoginMode();
    void retryCheck();
    void refreshDeviceIdentity();
    void setAvatarPathFrom(const QString &nickName);
    void applyNickName(const QString &nickName);

    // Records request as pending and in flight; false while it is in flight already.
    bool beginRequest(Request request);
    // In the GUI thread, with a reply of request's send serial: true, and no longer in
    // flight, while that send is still the pending one; false (logged) for an abandoned one.
    bool takeReply(Request request, quint64 serial);
    // A reply callback that hands the result to the GUI thread, where handler runs only
    // while request is still pending with the send that this callback belongs to.
    HttpResultCallback replyTo(Request request, ReplyHandler handler);
    bool ownsReply(Request request, quint64 serial) const;
    // The same for a request that is not recorded as pending (the mobile roads): handler
    // runs only while no reset came between the send and the reply.
    HttpResultCallback replyToAttempt(ReplyHandler handler);
    HttpResultCallback inGuiThread(ReplyHandler handler);

    // The handler of a request whose good reply is a JSON object for read: a failed reply
    // logs failureWarning, counts an attempt and, when refused is given, hands it the
    // server code of a 400 failure body.
    ReplyHandler jsonReply(const char *failureWarning, ReplyReader read, RefusalReader refused = nullptr);
    // A failed reply of a pending request: one more attempt counted.
    void countFailedReply(const char *warning, const HttpApiResult &result);

    // Steps of reading key material; false, with the state FAILED, when unusable.
    bool readKeyMaterial(const QJsonObject &extra);
    void failKeyMaterial(const char *what);

    // The QR road: the step by state, its requests and their reply readers.
    void qrStep();
    void qrInitialStep();
    void qrReadyStep();
    void qrScannedStep();
    void qrLoggingStep();
    // Draws the QR code, shows it and polls the binding.
    void showQrCode();
    void drawQrCode();
    void requestQrSettings();
    void requestQrCode();
    void checkBinding();
    void checkLoginWithQr();
    void loginWithApp();
    void downloadAvatar();
    void cancelQrLogin();
    void readQrSettings(const QJsonObject &reply);
    void readQrCode(const QJsonObject &reply);
    void readBinding(const QJsonObject &reply);
    void readLoginCheck(const QJsonObject &reply);
    void readAppLogin(const QJsonObject &reply);
    void avatarDownloaded(const QString &path, const HttpApiResult &result);
    void bindingRefused(int serverCode);
    void loginCheckRefused(int serverCode);
    void appLoginRefused(int serverCode);
    // An expired or renewed QR code: not counted, nothing pending; false for other codes.
    bool qrCodeRefused(int serverCode);
    // A redirect URI that is not HTTPS is never followed: its reply carries the tokens.
    void refuseRedirectUri();

    // The mobile roads: the step by state, their requests and reply handlers.
    void mobileStep();
    void checkUserStatus();
    void requestCid();
    void loginWithPassword();
    void loginWithSmsCode();
    // Sends the sign-in request: outerMobile and the inner body as compact JSON text.
    void sendSignIn(const QString &outerMobile, const QJsonObject &inner, ReplyHandler handler);
    void passwordSignInReplied(const HttpApiResult &result);
    // A good sign-in reply: key material read, the road's flag set, the password wiped.
    void acceptSignIn(const HttpApiResult &result, bool &doneFlag);
    // The mobile roads' failure rule: the failure body's code decides the text; FAILED.
    void failFromBody(const HttpApiResult &result);
    // The road's number: country code and phone number, with or without "+".
    QString plainMobile(LoginMode road) const;
    QString fullMobile(LoginMode road) const;

    // The sign-in completion.
    void getSensitiveUserInfo();
    void readUserInfo(const HttpApiResult &result, const QString &userId);
    void mqttLogin();
    // Connects the push client's state changes to this object; callable from any thread,
    // once or more for the same client.
    void connectMqttClient(MqttClient *client);
    void notifyLoggedIn(qint64 accountId);
    // Readiness: a list loaded; LOGGED once both did after the account was announced.
    void listLoaded(bool &loadedFlag);
    // A list failed to load: during sign-in the sign-in ends FAILED and signed out.
    void loadFailed(const char *warning);
    // Sends the logout request; in this object's thread waits at most logoutWaitMs() for
    // its reply. False when it was not answered in time (or not waited for).
    bool logoutRequest();
    // Forgets what one sign-in attempt learnt; the remembered user, the typed entries and
    // the tokens held by the HTTP client stay.
    void clearSignIn();
    // Replaces the avatar file with the portrait file the URL names; false when no copy
    // was made.
    bool copyPortrait(const QString &portraitUrl);

    QString m_clientId;
    QString m_qrCode;
    QString m_qrText;
    QString m_nickName;
    QString m_headImgUrl;
    QString m_avatarPath;
    QString m_redirectUri;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_expiresIn;
    qint64 m_loginTime = 0;
    QString m_mqttUserName;
    QString m_mqttPassword;
    QString m_mqttClientId;
    QString m_mqttTopic;
    QString m_syncPubTopic;
    QString m_syncSubTopic;
    QString m_qrImagePath;
    QString m_userId;
    QString m_deviceIdentity;
    qint64 m_accountId = 0;
    LoginState m_loginState = INITIAL;
    qint8 m_retryTimes = 0;
    Request m_pendingRequest = nullptr;
    // Which send of the pending request a reply must belong to, and whether that send is
    // still unanswered.
    quint64 m_requestSerial = 0;
    bool m_requestInFlight = false;
    // Counts resets: a mobile-road reply of an earlier attempt is dropped.
    quint64 m_attempt = 0;
    QString m_errorInfo;
    QTimer *m_retryTimer = nullptr;
    quint8 m_maxRetryTimes = 3;
    bool m_appConfirmed = false;
    bool m_avatarReady = false;
    bool m_qrExpired = false;
    bool m_qrRefresh = false;
    bool m_mqttLoggedIn = false;
    bool m_accountLoginDone = false;
    bool m_smsLoginDone = false;
    int m_errorCode = 0;
    int m_errorType = 0;
    bool m_groupListLoaded = false;
    bool m_addressBookLoaded = false;
    bool m_backToInitial = false;
    MqttThread *m_mqttThread = nullptr;
    // The push connection was asked for in this sign-in; the account was announced in it.
    bool m_mqttStarted = false;
    // The push connection was asked for before the MQTT thread had built its client.
    bool m_mqttAwaitingClient = false;
    bool m_accountAnnounced = false;
    int m_logoutWaitMs = kLogoutWaitMs;
    // The account's cached portrait URL (PortraitService::personalPortrait); tests replace it.
    std::function<QString(qint64)> m_portraitOf;
    LoginMode m_loginMode = QrLogin;
    QString m_accountCountryCode = QStringLiteral("86");
    QString m_authCountryCode = QStringLiteral("86");
    QString m_accountPhoneNum;
    QString m_accountPassWord;
    QString m_accountSMScode;
    QString m_authPhoneNum;
    QString m_authCode;
    QString m_cid;
};

} // namespace velmora
