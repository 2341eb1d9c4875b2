/*
 * Drives a sign-in as a chain of server requests, by QR code, by password or by SMS code. Each
 * reply stores its fields and emits checkState; the step that follows picks the next request from
 * the login mode, the state and the fields filled so far. One slot holds the pending request,
 * which is sent again after a pause until it is settled or the retry limit ends the sign-in.
 * Replies are queued into this object's thread and dropped when their request or attempt has been
 * replaced. The roads meet at the push connection and the account announcement, and LOGGED follows
 * once the address book and the group list have both loaded.
 */
#include "VmLogin.h"

#include "LoginErrorText.h"

#include "app/AppSignals.h"
#include "app/DeviceId.h"
#include "app/UserDirectories.h"
#include "app/UserInfoSettings.h"
#include "app/VmSignal.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/addressbook/RoundAvatar.h"
#include "business/db/DatabaseService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/MessageSigSlots.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpSignals.h"
#include "network/HttpWorker.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/ServerInfo.h"
#include "network/restapi/AccountApi.h"
#include "network/restapi/ApiReply.h"
#include "qrencode/QQREncode.h"
#include "secure/SecureService.h"
#include "util/Encoding.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDate>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <memory>

namespace velmora {

namespace {

// The stores the user's own portrait is looked up in.
const QStringList kPortraitStores = {QStringLiteral("addressbook"), QStringLiteral("account")};

// Default pause before a pending request is sent again, which is also the polling pace of the QR
// road; setRetryInterval replaces it.
constexpr int kRetryIntervalMs = 2000;
constexpr int kQrImageSide = 160;

// Server codes of the QR road, apart from the error codes of LoginError.
constexpr int kAppConfirmed = 10000000;
// Handled like the next code: either one sets m_qrExpired and stops the polling.
constexpr int kQrExpired = 10000502;
constexpr int kQrExpiredToo = 10000503;
// Leads to a full reset and a new code, where the two codes above lead to the QREXPIRED state.
constexpr int kQrRefresh = 10000504;
constexpr int kNoDeviceInfo = 10000703;

// An array, not a pointer, because qrCodeOf takes its length from sizeof, which counts the closing
// zero too: 7 for these 6 characters.
const char kQrCodeMarker[] = "vpc&c=";
// Sent as "alg" and also part of the signed text in passwordBody, so the two uses must stay the
// same.
const char kPasswordAlg[] = "V6VMPWD";
const char kSmsAlg[] = "V6VMSMS";

// Indexed by the LoginState value, so the order must follow the enum from INITIAL to FAILED; a new
// state needs its name at the same place.
const char *const kStateNames[] = {"INITIAL", "QRREADY", "QREXPIRED", "SCANNED", "LOGGING", "LOGGED", "FAILED"};

// An absent member or one that is not text gives empty bytes, without an error.
QByteArray utf8Member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toUtf8();
}

// Goes through QVariant so that a number and a number written as text both work: 42 and "42" each
// give 42. An absent member gives 0.
qint64 int64Member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toVariant().toLongLong();
}

// Writes member key of object into field when present; false when absent.
bool takeText(const QJsonObject &object, const char *key, QString &field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return false;
    // A member of another type, such as null or a number, counts as present and leaves the field
    // empty; callers that need a text must test for that themselves.
    field = value.toString();
    return true;
}

// Besides log lines this builds the inner sign-in body that sendSignIn sends as text.
QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString base64Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The server code of a refusal: a 400 reply whose body is a JSON object with a number
// "code".
bool refusalCode(const HttpApiResult &result, int *code)
{
    const QJsonValue value = result.payload.toJsonObject().value(QLatin1String("code"));
    // A code sent as text does not count. On false the caller's variable keeps its value.
    if (result.status != 400 || !value.isDouble())
        return false;
    *code = value.toInt();
    return true;
}

// Overwrites the text where this object alone holds it, then empties it.
void wipe(QString &secret)
{
    // When another QString shares the data, fill first makes a private copy, so the other holder
    // keeps its text.
    secret.fill(QChar(0));
    secret.clear();
}

// One callback serves success and failure, so it has to test isApiSuccess itself. The token is
// switched off because these calls come before the sign-in has brought one.
void getFromAccountServer(int apiId, const QString &argument, const HttpResultCallback &callback)
{
    HttpRequest request(ServerInfo::instance().accountUrl(), apiId, argument);
    request.worker->needsToken = false;
    request.get(callback, callback);
}

// POST counterpart of getFromAccountServer, with the same single callback and no token.
void postToAccountServer(int apiId, const QJsonObject &body, const HttpResultCallback &callback)
{
    HttpRequest request(ServerInfo::instance().accountUrl(), apiId);
    request.worker->needsToken = false;
    request.send(HttpPayload(body), callback, callback, nullptr, &httpPostMethod);
}

void warnFailedReply(const char *warning, const HttpApiResult &result)
{
    qWarning() << warning << "Status code:" << result.status;
}

} // namespace

// The thread of the first call becomes this object's thread: queued replies, the retry timer and
// the steps run there. The first call must therefore come from a thread with an event loop that
// lasts as long as the process needs sign-ins.
VmLogin *VmLogin::instance()
{
    // Never destroyed: replies and timers may reach it until the process ends.
    static VmLogin *login = new VmLogin;
    return login;
}

// Takes a plain int and checks both ends, so a value outside the enum gives "UNKNOWN" instead of a
// read past the table.
const char *VmLogin::stateName(int state)
{
    if (state < INITIAL || state > FAILED)
        return "UNKNOWN";
    return kStateNames[state];
}

VmLogin::VmLogin()
{
    m_mqttThread = MqttThread::instance();
    // The client may still be on its way: taken when the MQTT thread has built it.
    connect(m_mqttThread, &MqttThread::clientReady, this, &VmLogin::connectMqttClient, Qt::DirectConnection);
    // Queued because it touches sign-in fields, which belong to this object's thread. The direct
    // connection above runs in the emitting thread and only joins signals.
    connect(m_mqttThread, &MqttThread::clientReady, this, &VmLogin::onMqttClientReady, Qt::QueuedConnection);
    // Checked after the connects, so a client built in between is not missed. If both ways find
    // the same client, the unique connections in connectMqttClient make the second call do
    // nothing.
    if (MqttClient *client = m_mqttThread->client())
        connectMqttClient(client);
    m_portraitOf = [](qint64 accountId) { return PortraitService::instance()->personalPortrait(accountId); };
    connect(AddressBookService::instance(), &AddressBookService::addressBookUpdated, this,
            &VmLogin::onAddressBookUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupListUpdated, this, &VmLogin::onGroupListUpdated);
    connect(AddressBookService::instance(), &AddressBookService::addressBookError, this,
            &VmLogin::onAddressBookError);
    connect(ChatGroupService::instance(), &ChatGroupService::groupListError, this, &VmLogin::onGroupListError);
    connect(DatabaseService::instance(), &DatabaseService::storeUnusable, this, &VmLogin::onStoreUnusable);
    connect(HttpSignals::instance(), &HttpSignals::tokenRefreshError, this, &VmLogin::onTokenRefreshError);
    connect(AppSignals::instance(), &AppSignals::peerLogout, this, &VmLogin::onPeerLogout);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &VmLogin::onAppQuit);
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &VmLogin::onPersonPortraitUpdated);
    // Emitted in this object's thread, the signal runs the next step before emit returns. A
    // handler must therefore store all its fields first, and lines after its emit run when the
    // step is already done.
    connect(this, &VmLogin::checkState, this, &VmLogin::checkStateChange);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &VmLogin::retryTimerExpired);

    // Gives the HTTP client a device identity before the first request; loginCrypto renews it for
    // the user.
    refreshDeviceIdentity();
}

void VmLogin::setRetryInterval(int msecs)
{
    m_retryTimer->setInterval(msecs);
}

// May be called twice for one client, from the constructor and on clientReady, and from the MQTT
// thread. The slots still run in this object's thread, since the connection type is left
// automatic.
void VmLogin::connectMqttClient(MqttClient *client)
{
    connect(client, &MqttClient::logStateChange, this, &VmLogin::onMqttStateChange, Qt::UniqueConnection);
    connect(client, &MqttClient::mqttPassiveLogout, this, &VmLogin::onPassiveLogout, Qt::UniqueConnection);
}

// The same text goes out as the HTTP user agent and into the digest of mqttInfoRequestBody, so
// field and user agent are always changed together here.
void VmLogin::refreshDeviceIdentity()
{
    m_deviceIdentity = QString::fromLatin1(SecureService::instance()->mac(deviceId().toUtf8()).toBase64());
    HttpController::instance()->setUserAgent(m_deviceIdentity);
}

// Opens the crypto library for m_cid, which the caller must have filled. On false the state is
// already FAILED, so callers just return without emitting checkState.
bool VmLogin::loginCrypto()
{
    const bool ok = SecureService::instance()->login(m_cid);
    // Renewed after a failed login as well, so the identity is computed anew whatever the outcome.
    refreshDeviceIdentity();
    if (!ok) {
        qWarning() << "Fail to initialise the crypto library for the user";
        // Set before the state: setState(FAILED) turns m_errorCode into the text shown to the
        // person.
        m_errorCode = KeyMaterialError;
        setState(FAILED);
    }
    return ok;
}

// Must be called after each change of the nick name, because the file name is derived from it.
// Without a portrait directory the path is empty, which copyPortrait and avatarImg treat as no
// avatar.
void VmLogin::setAvatarPathFrom(const QString &nickName)
{
    const QString dir = portraitDir();
    m_avatarPath = dir.isEmpty() ? QString() : dir + QLatin1Char('/') + fileNameFromText(nickName);
}

// Callable from any thread: the change runs at once when already in this object's thread and is
// queued otherwise.
void VmLogin::updateNickName(const QString &nickName)
{
    // The fields and userinfo.ini are written in this object's thread, where they are read.
    QMetaObject::invokeMethod(this, [this, nickName] { applyNickName(nickName); });
}

// Direct, because updateNickName changes threads by itself; unique, so following the same service
// twice does not double the updates.
void VmLogin::followNickNameOf(AccountService *accounts)
{
    connect(accounts, &AccountService::ownNickNameFetched, this, &VmLogin::updateNickName,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

void VmLogin::applyNickName(const QString &nickName)
{
    // An unchanged name stops here, which spares the settings write and the removal and copy of
    // the portrait file.
    if (nickName == m_nickName)
        return;
    m_nickName = nickName;
    UserInfoSettings::instance()->setValue(UserInfoNickname, nickName);
    setAvatarPathFrom(nickName);
    // The portrait is looked up in the address book and the accounts: at a sign-in, once
    // their services have made their tables.
    DatabaseService::instance()->whenTablesMade(kPortraitStores, this, [this] {
        // Runs when the tables exist, perhaps much later, and uses the account id of that moment
        // rather than the one current when the name arrived.
        const QString portrait = m_portraitOf(m_accountId);
        // Having no portrait is normal and stays silent; the warning is for a portrait that was
        // found but could not be copied.
        if (!copyPortrait(portrait) && !portrait.isEmpty())
            qWarning() << "copy file failed!";
    });
}

// Replaces the avatar file with the given portrait. On false no copy was made, and once the old
// file is gone avatarImg falls back to the default picture.
bool VmLogin::copyPortrait(const QString &portraitUrl)
{
    if (m_avatarPath.isEmpty())
        return false;
    // QFile::copy does not overwrite, so the old file has to go first. Removing it before the test
    // for an empty URL also clears the picture of a user who no longer has one.
    if (QFileInfo::exists(m_avatarPath))
        QFile::remove(m_avatarPath);
    if (portraitUrl.isEmpty())
        return false;
    const QString prefix = QStringLiteral("file:///");
    const int marker = portraitUrl.lastIndexOf(prefix);
    const QString source = marker < 0 ? portraitUrl : portraitUrl.mid(marker + prefix.size());
    // "file:///" swallowed the leading "/" of an absolute path.
    const QString path = marker < 0 || QFileInfo(source).isAbsolute() ? source : QLatin1Char('/') + source;
    return QFile::copy(path, m_avatarPath);
}

// --- state ------------------------------------------------------------------------------

void VmLogin::setState(LoginState state)
{
    // Entering the current state again has no effect: no signal goes out, and a second FAILED does
    // not build a new error text.
    if (state == m_loginState)
        return;
    qCDebug(sensitiveCategory).nospace() << "login state change from: " << stateName(m_loginState)
                                         << " to: " << stateName(state);
    // Stored before any signal is emitted, so slots that run directly already read the new state.
    m_loginState = state;
    if (state == FAILED) {
        // Comes before loginStateChange, so that listeners find the text and type that belong to
        // this failure.
        errorText(m_errorCode);
        if (m_mqttLoggedIn)
            emit m_mqttThread->mqttLogout();
    }
    if (state == LOGGED) {
        qDebug() << "app login";
        emit AppSignals::instance()->appLogin(m_accountId);
    }
    emit VmSignal::instance()->loginStateChange();
}

// Runs one step of the road chosen by m_loginMode. Any other mode does nothing at all, not even
// the retry check.
void VmLogin::checkStateChange()
{
    qCDebug(sensitiveCategory) << "m_loginState:" << int(m_loginState);
    switch (m_loginMode) {
    case QrLogin:
        qrStep();
        break;
    case AcountLogin:
    case AuthCodeLogin:
        mobileStep();
        break;
    default:
        return;
    }
    // Comes after the step: a request the step has just sent is in flight and needs no timer,
    // while one that failed or was left unanswered is still pending and gets one.
    retryCheck();
}

// Decides what becomes of the pending request. Replies that succeed without the awaited field
// mostly leave it pending and uncounted, so polling for a scan or a confirmation goes on at the
// retry interval, while failed replies count towards the limit.
void VmLogin::retryCheck()
{
    if (!m_pendingRequest)
        return;
    qCDebug(sensitiveCategory) << "m_retryTimes:" << m_retryTimes;
    // Tested before the in-flight flag, so at the limit the sign-in ends without another send. The
    // error text then comes from m_errorCode, which countFailedReply set to the last status.
    if (m_retryTimes >= m_maxRetryTimes) {
        setState(FAILED);
        return;
    }
    // A request in flight is re-sent only after its reply asked for it.
    if (!m_requestInFlight)
        m_retryTimer->start();
}

void VmLogin::retryTimerExpired()
{
    qCDebug(sensitiveCategory) << "retryTimerExpired";
    qCDebug(sensitiveCategory) << "state = " << int(m_loginState);
    // The timer repeats by default; stopping it gives one send per start, and retryCheck starts it
    // again if the next reply leaves the request pending.
    m_retryTimer->stop();
    // The request may have been settled, or sent again by another way, while the timer ran.
    if (m_pendingRequest && !m_requestInFlight)
        (this->*m_pendingRequest)();
}

// Claims the single request slot and must precede replyTo. The same request already in flight
// gives false and nothing may be sent; a different request takes the slot over, and the reply of
// the former one is dropped later.
bool VmLogin::beginRequest(Request request)
{
    if (m_pendingRequest == request && m_requestInFlight) {
        qCDebug(sensitiveCategory) << "Request still in flight, not sent again";
        return false;
    }
    m_pendingRequest = request;
    m_requestInFlight = true;
    // Tells a new send from an earlier one of the same method. If send 4 is given up and send 5
    // takes its place, the late reply 4 no longer matches.
    ++m_requestSerial;
    return true;
}

// clearSignIn empties the slot but leaves the serial counting on, so a reply from before it cannot
// match a request begun after it.
bool VmLogin::ownsReply(Request request, quint64 serial) const
{
    return m_requestInFlight && m_pendingRequest == request && m_requestSerial == serial;
}

// Wraps a handler for the HTTP thread: the result is copied and the handler queued into this
// object's thread. Being queued, it never runs inside the call that sent the request.
HttpResultCallback VmLogin::inGuiThread(ReplyHandler handler)
{
    return [this, handler](const HttpApiResult &result) {
        QMetaObject::invokeMethod(this, [handler, result] { handler(result); }, Qt::QueuedConnection);
    };
}

HttpResultCallback VmLogin::replyTo(Request request, ReplyHandler handler)
{
    // Read when the callback is built, so beginRequest must already have raised it for this send.
    const quint64 serial = m_requestSerial;
    return inGuiThread([this, request, handler, serial](const HttpApiResult &result) {
        if (takeReply(request, serial))
            handler(result);
    });
}

// Clears the in-flight mark before the handler runs, so the checkState it emits can start the
// timer or send the next request. The request itself stays pending until the handler finds the
// awaited answer and clears it.
bool VmLogin::takeReply(Request request, quint64 serial)
{
    if (!ownsReply(request, serial)) {
        qCDebug(sensitiveCategory) << "Reply of an abandoned request dropped";
        return false;
    }
    m_requestInFlight = false;
    return true;
}

// For requests outside the retry slot, such as those of the mobile roads. They are tied to the
// attempt, not to a serial: two of them in one attempt are both accepted, and clearSignIn makes
// both stale.
HttpResultCallback VmLogin::replyToAttempt(ReplyHandler handler)
{
    const quint64 attempt = m_attempt;
    return inGuiThread([this, handler, attempt](const HttpApiResult &result) {
        if (attempt != m_attempt) {
            qCDebug(sensitiveCategory) << "Reply of an abandoned request dropped";
            return;
        }
        handler(result);
    });
}

// Builds the common reply handler. On success the reader does everything, including the emit of
// checkState; on failure the reply is counted, a known server code may go to the refusal reader,
// and checkState is emitted here.
VmLogin::ReplyHandler VmLogin::jsonReply(const char *failureWarning, ReplyReader read, RefusalReader refused)
{
    return [this, failureWarning, read, refused](const HttpApiResult &result) {
        if (isApiSuccess(result)) {
            (this->*read)(result.payload.toJsonObject());
            return;
        }
        // Counted before the refusal reader runs, because qrCodeRefused and appLoginRefused take
        // the count back for codes that are not failures of the request.
        countFailedReply(failureWarning, result);
        int code = 0;
        if (refused && refusalCode(result, &code))
            (this->*refused)(code);
        emit checkState();
    };
}

// The HTTP status becomes the error code, so it decides the error text if this failure reaches the
// retry limit.
void VmLogin::countFailedReply(const char *warning, const HttpApiResult &result)
{
    warnFailedReply(warning, result);
    ++m_retryTimes;
    m_errorCode = result.status;
}

// Ends the current attempt without touching the login state, which each caller sets itself. User
// id, nick name, crypto id and typed credentials survive; logout relies on this to keep the user
// remembered in memory.
void VmLogin::clearSignIn()
{
    m_clientId.clear();
    m_qrCode.clear();
    m_qrText.clear();
    m_headImgUrl.clear();
    m_redirectUri.clear();
    wipe(m_accessToken);
    wipe(m_refreshToken);
    m_expiresIn.clear();
    m_mqttUserName.clear();
    wipe(m_mqttPassword);
    m_mqttTopic.clear();
    m_syncPubTopic.clear();
    m_syncSubTopic.clear();
    m_qrImagePath.clear();
    // Stands for an account id not yet received; qrLoggingStep asks for the MQTT data while it
    // finds this value.
    m_accountId = -1;
    m_loginTime = 0;
    m_appConfirmed = false;
    m_avatarReady = false;
    m_qrExpired = false;
    m_qrRefresh = false;
    m_mqttLoggedIn = false;
    m_mqttStarted = false;
    m_mqttAwaitingClient = false;
    m_accountAnnounced = false;
    m_accountLoginDone = false;
    m_smsLoginDone = false;
    m_groupListLoaded = false;
    m_addressBookLoaded = false;
    m_backToInitial = false;
    m_errorCode = -1;
    m_errorType = 0;
    m_retryTimes = 0;
    // With the slot empty and nothing in flight, takeReply drops whatever still arrives from the
    // earlier attempt.
    m_pendingRequest = nullptr;
    m_requestInFlight = false;
    // Does the same for the replies wrapped by replyToAttempt.
    ++m_attempt;
    m_retryTimer->stop();
}

// Goes further than clearSignIn and forgets who the user is, but leaves the stored user info and
// the typed number, password and login code alone. login calls it just before it uses these.
void VmLogin::reset()
{
    clearSignIn();
    m_nickName.clear();
    m_userId.clear();
    m_accountSMScode.clear();
    m_cid.clear();
    HttpController::instance()->logout();
}

// Expects cleared fields. On the QR road it loads the remembered user; without one a code must be
// shown, so the first request goes out at once, while a remembered user waits for login().
void VmLogin::initLoginMode()
{
    qDebug() << "init Login mode:" << m_loginMode;
    if (m_loginMode == QrLogin) {
        UserInfoSettings *remembered = UserInfoSettings::instance();
        m_userId = remembered->value(UserInfoUserId).toString();
        m_nickName = remembered->value(UserInfoNickname).toString();
        m_cid = remembered->value(UserInfoCid).toString();
        setAvatarPathFrom(m_nickName);
        if (m_userId.isEmpty())
            requestQrSettings();
    }
    // Set after the fields are loaded, so listeners can show the remembered name and avatar.
    setState(INITIAL);
}

// --- operations ----------------------------------------------------------------------------

void VmLogin::login()
{
    if (m_loginMode == QrLogin) {
        // No reset on this road: it would drop the remembered user that initLoginMode has loaded.
        requestQrSettings();
        return;
    }
    // Also empties m_cid, which makes the INITIAL step of the mobile roads ask for it again.
    reset();
    checkUserStatus();
}

void VmLogin::setLoginMode(LoginMode mode)
{
    // Has to come before the reset, which empties the QR code and the pending request this call
    // depends on.
    cancelQrLogin();
    m_loginMode = mode;
    // Choosing a mobile road forgets the stored user, so a later return to the QR road begins with
    // a code to scan.
    if (mode != QrLogin)
        UserInfoSettings::instance()->clear();
    reset();
    initLoginMode();
}

// Drops the stored user and starts the QR road afresh. With an empty user id the road shows a code
// instead of asking the phone of the earlier user to confirm.
void VmLogin::changeUser()
{
    qCDebug(sensitiveCategory) << "changeUser is called ";
    cancelQrLogin();
    UserInfoSettings::instance()->clear();
    reset();
    setState(INITIAL);
    requestQrSettings();
}

// The stored user is not loaded again here, so the new code is one to be scanned even if a user
// was remembered before.
void VmLogin::refreshQr()
{
    reset();
    setState(INITIAL);
    requestQrSettings();
}

QString VmLogin::userId() const
{
    qCDebug(sensitiveCategory) << "user id" << m_userId;
    return m_userId;
}

QString VmLogin::avatarImg() const
{
    // A file: the path of an empty nick name is the portrait directory itself.
    if (!m_avatarPath.isEmpty() && QFileInfo(m_avatarPath).isFile())
        return QStringLiteral("file:///") + m_avatarPath;
    return QStringLiteral("qrc:/defaultport.png");
}

// Empty when no image could be written; drawQrCode clears the path before each try.
QString VmLogin::qrCodeImg() const
{
    if (m_qrImagePath.isEmpty())
        return QString();
    return QStringLiteral("file:///") + m_qrImagePath;
}

void VmLogin::onConnDown(int code, std::string description)
{
    qCDebug(sensitiveCategory) << "Connection down" << code << QString::fromStdString(description);
}

// --- replies carrying tokens and key material --------------------------------------------

void VmLogin::getAccessCode()
{
    // Tested before the request slot is claimed, so nothing is sent over another scheme. An empty
    // URI has no scheme and is refused as well.
    if (QUrl(m_redirectUri).scheme() != QLatin1String("https")) {
        refuseRedirectUri();
        return;
    }
    if (!beginRequest(&VmLogin::getAccessCode))
        return;
    // The redirect URI is a ready URL that carries its own one-time code: no bearer token.
    HttpRequest request{QUrl(m_redirectUri)};
    request.worker->needsToken = false;
    const HttpResultCallback handler = replyTo(
        &VmLogin::getAccessCode, jsonReply("http api getAccessCode return error!", &VmLogin::parseAccessCodeReply));
    request.get(handler, handler);
}

// Settles the request only when an access token is present. Otherwise it stays pending and is
// asked again after the retry interval.
void VmLogin::parseAccessCodeReply(const QJsonObject &reply)
{
    // Replaces the status an earlier failed try may have left behind.
    m_errorCode = 200;
    const QJsonValue extraValue = reply.value(QLatin1String("extra"));
    if (extraValue.isUndefined()) {
        qWarning() << "No extra in reply message";
    } else {
        const QJsonObject extra = extraValue.toObject();
        if (takeText(extra, "access_token", m_accessToken)) {
            m_pendingRequest = nullptr;
            m_retryTimes = 0;
        } else {
            qWarning() << "No access_token in reply message";
        }
        if (!takeText(extra, "refresh_token", m_refreshToken))
            qWarning() << "No refresh_token in reply message";
        // Must come before checkState: the requests of the following steps do not switch the token
        // off, so the HTTP client needs it by then.
        storeTokens();
        if (!takeText(extra, "expires_in", m_expiresIn))
            qWarning() << "No expires_in in reply message";
        if (extra.contains(QLatin1String("timestamp")))
            m_loginTime = int64Member(extra, "timestamp");
        else
            qWarning() << "No timestamp in reply message";
    }
    emit checkState();
    qCDebug(sensitiveCategory) << "http api getAccessCode return success!";
}

// Needs m_userId. The digest covers user id, signing key and device identity joined in this order
// without separators; the first two also travel in the body, the identity does not.
QJsonObject VmLogin::mqttInfoRequestBody()
{
    SecureService *secure = SecureService::instance();
    const QString signingKey = base64Text(secure->signingPublicKey());
    const QByteArray digest = secure->mac((m_userId + signingKey + m_deviceIdentity).toUtf8());
    return QJsonObject{{QStringLiteral("userId"), m_userId},
                       {QStringLiteral("sPuk"), signingKey},
                       {QStringLiteral("hash"), base64Text(digest)}};
}

// Used on the QR road while m_accountId is -1. The mobile roads get the same key and MQTT data
// with their sign-in reply.
void VmLogin::getMqttInfo()
{
    if (!beginRequest(&VmLogin::getMqttInfo))
        return;
    const QJsonObject body = mqttInfoRequestBody();
    qCDebug(sensitiveCategory) << "send qr data: " << compactText(body);
    HttpRequest request(ServerInfo::instance().accountUrl(), ApiBaseKeyAndMqttInfo);
    const HttpResultCallback handler = replyTo(
        &VmLogin::getMqttInfo, jsonReply("http api GET_MQTT_INFO return error!", &VmLogin::parseMqttInfoReply));
    request.send(HttpPayload(body), handler, handler, nullptr, &httpPostMethod);
}

void VmLogin::parseMqttInfoReply(const QJsonObject &reply)
{
    m_errorCode = 200;
    // Answered either way: unusable keys end the sign-in instead of asking again.
    m_pendingRequest = nullptr;
    // readKeyMaterial has already set FAILED, so no further step is started.
    if (!readKeyMaterial(reply.value(QLatin1String("extra")).toObject()))
        return;
    emit checkState();
}

// Reads the sign-in reply of the mobile roads. Keys come first: if they are unusable, none of the
// tokens is taken over. A missing token here leaves an empty text, without a warning.
bool VmLogin::parseLoginReply(const QJsonObject &reply)
{
    const QJsonObject extra = reply.value(QLatin1String("extra")).toObject();
    if (!readKeyMaterial(extra))
        return false;
    m_accessToken = extra.value(QLatin1String("access_token")).toString();
    m_expiresIn = extra.value(QLatin1String("expires_in")).toString();
    m_refreshToken = extra.value(QLatin1String("refresh_token")).toString();
    m_loginTime = int64Member(extra, "timestamp");
    return true;
}

// Takes the base key and the MQTT account out of a reply, for the QR road and the mobile roads
// alike. Both failure paths go through failKeyMaterial, so false means that the state is FAILED.
bool VmLogin::readKeyMaterial(const QJsonObject &extra)
{
    const QJsonObject baseKey = extra.value(QLatin1String("baseKey")).toObject();
    SecureService *secure = SecureService::instance();
    if (!secure->importBaseKey(utf8Member(baseKey, "cPuk"), utf8Member(baseKey, "ecPrk"), utf8Member(baseKey, "eKdk"),
                               utf8Member(baseKey, "espk"))) {
        failKeyMaterial("base key does not import");
        return false;
    }

    const QJsonObject mqttInfo = extra.value(QLatin1String("mqttInfo")).toObject();
    // A missing id reads as 0, which is not the -1 of an id not yet asked for; notifyLoggedIn
    // later refuses it.
    m_accountId = int64Member(mqttInfo, "accountId");
    m_mqttClientId = mqttInfo.value(QLatin1String("clientId")).toString();
    m_mqttUserName = mqttInfo.value(QLatin1String("userName")).toString();
    m_mqttTopic = mqttInfo.value(QLatin1String("topic")).toString();
    m_syncPubTopic = mqttInfo.value(QLatin1String("syncPubTopic")).toString();
    m_syncSubTopic = mqttInfo.value(QLatin1String("syncSubTopic")).toString();
    QByteArray password;
    if (!secure->decryptMqttPassword(utf8Member(mqttInfo, "password"), password)) {
        failKeyMaterial("MQTT password does not decrypt");
        return false;
    }
    m_mqttPassword = QString::fromUtf8(password);
    // The password is left out of this log line on purpose of the list: only ids, name and topics
    // are joined.
    qCDebug(sensitiveCategory).noquote() << m_mqttClientId + QLatin1Char(';') + m_mqttUserName + QLatin1Char(';') +
                                                m_mqttTopic + QLatin1Char(';') + m_syncPubTopic + QLatin1Char(';') +
                                                m_syncSubTopic;
    return true;
}

// Ends the sign-in for good, without a retry. The error code has to be in place before the state
// changes.
void VmLogin::failKeyMaterial(const char *what)
{
    qWarning() << "Login reply unusable:" << what;
    m_errorCode = KeyMaterialError;
    setState(FAILED);
}

// The HTTP client and the workbench each hold their own token, so both are set from here to keep
// them equal.
void VmLogin::storeTokens()
{
    HttpController::instance()->setTokens(m_accessToken, m_refreshToken);
    WorkBenchService::instance()->setAccessToken(m_accessToken);
}

// Takes the server's own code from the body, whatever the HTTP status was. A body without one
// gives 0.
void VmLogin::errorFromReply(const QJsonObject &body)
{
    const QJsonValue code = body.value(QLatin1String("code"));
    if (code.isUndefined()) {
        qDebug() << "parse error code failed";
        m_errorCode = 0;
    } else {
        m_errorCode = code.toInt();
    }
    // The lock-out text needs details from this reply, so it is built here; errorText leaves it
    // alone for this code.
    if (m_errorCode == AccountLockedError)
        m_errorInfo = lockoutText(body.value(QLatin1String("extra")).toObject(), QDate::currentDate());
}

void VmLogin::errorText(int code)
{
    const LoginErrorText text = loginErrorText(code, m_loginMode == AcountLogin);
    // Keeps the text errorFromReply has already made. The type is still taken from the table.
    if (code != AccountLockedError)
        m_errorInfo = text.text;
    m_errorType = text.type;
    qCDebug(sensitiveCategory) << "error text:" << m_errorInfo;
}

// --- the QR road ----------------------------------------------------------------------------

void VmLogin::qrStep()
{
    switch (m_loginState) {
    case INITIAL:
        qrInitialStep();
        break;
    case QRREADY:
        qrReadyStep();
        break;
    case QREXPIRED:
        // The step found the code again: it is shown anew and polled.
        if (!m_qrCode.isEmpty())
            showQrCode();
        break;
    case SCANNED:
        qrScannedStep();
        break;
    case LOGGING:
        qrLoggingStep();
        break;
    case LOGGED:
        qCDebug(sensitiveCategory) << "user id:" << m_userId;
        break;
    default:
        break;
    }
}

// Falls through its conditions as the road advances: first a client id, then the QR text, then
// either a code to scan or a confirmation by a remembered user. Each early return waits for a
// reply that emits checkState again.
void VmLogin::qrInitialStep()
{
    if (m_clientId.isEmpty())
        return;
    if (m_qrText.isEmpty()) {
        requestQrCode();
        return;
    }
    if (m_userId.isEmpty()) {
        showQrCode();
        return;
    }
    // A remembered user confirms on the phone. The scan road initialises the crypto library
    // with the binding's crypto id; this road has the remembered one.
    if (!m_cid.isEmpty() && !loginCrypto())
        return;
    // The state changes before the request, so the confirming reply finds qrReadyStep in charge.
    setState(QRREADY);
    loginWithApp();
}

void VmLogin::qrReadyStep()
{
    // Looked at first because the refresh throws away everything the other branches would use.
    if (m_qrRefresh) {
        refreshQr();
        return;
    }
    if (m_userId.isEmpty()) {
        // No nick name means that the code has not been scanned; retryCheck goes on polling
        // checkBinding unless the code has expired.
        if (m_nickName.isEmpty()) {
            if (m_qrExpired) {
                // Consumed here, so that the code is not found expired again the next time it is
                // shown.
                m_qrExpired = false;
                setState(QREXPIRED);
            }
        } else if (m_headImgUrl.isEmpty() || m_avatarReady) {
            setState(SCANNED);
            checkLoginWithQr();
        } else {
            // Comes back to this step through avatarDownloaded, which sets m_avatarReady whatever
            // the result, so the road cannot stay here.
            downloadAvatar();
        }
        return;
    }
    // From here on a remembered user is being confirmed by phone: either it has happened, the code
    // has expired, or the road begins again.
    if (m_appConfirmed) {
        setState(SCANNED);
        checkLoginWithQr();
    } else if (m_qrExpired) {
        m_qrExpired = false;
        setState(QREXPIRED);
    } else if (m_backToInitial) {
        // The stored id is emptied before initLoginMode reads the settings back, so it finds no
        // user and asks for a new code.
        UserInfoSettings::instance()->setValue(UserInfoUserId, QString());
        reset();
        initLoginMode();
    }
}

// Without a redirect URI, an expiry or a refresh nothing changes, and the pending login check is
// polled again.
void VmLogin::qrScannedStep()
{
    if (!m_redirectUri.isEmpty()) {
        setState(LOGGING);
        getAccessCode();
    } else if (m_qrExpired || m_qrRefresh) {
        refreshQr();
    }
}

// The order matters: getMqttInfo hashes the user id, so that comes first, then the MQTT data, then
// the connection, then the announcement. A remembered user already has an id and skips the first
// request.
void VmLogin::qrLoggingStep()
{
    if (m_pendingRequest)
        return; // the retry check decides
    if (m_userId.isEmpty()) {
        getSensitiveUserInfo();
    } else if (!m_mqttLoggedIn) {
        if (m_accountId == -1)
            getMqttInfo();
        else
            mqttLogin();
    } else {
        notifyLoggedIn(m_accountId);
        qCDebug(sensitiveCategory) << "notifyLoggedIn";
    }
}

// The image is drawn before the state changes, so listeners of loginStateChange can load it; then
// polling for a scan begins.
void VmLogin::showQrCode()
{
    drawQrCode();
    setState(QRREADY);
    checkBinding();
}

void VmLogin::drawQrCode()
{
    // Cleared first, so a failed drawing leaves no image instead of the previous code.
    m_qrImagePath.clear();
    QQREncode encoder;
    if (!encoder.encode(m_qrText, true)) {
        qWarning() << "The QR text does not fit a QR code";
        return;
    }
    // Fast scaling does not blend neighbouring pixels, which keeps the edges between dark and
    // light squares hard.
    const QImage image =
        encoder.toQImage(0).scaled(kQrImageSide, kQrImageSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QString root = dataRoot();
    const QString path = root + QStringLiteral("/qrcode.jpg");
    if (root.isEmpty() || !image.save(path, "JPG")) {
        qWarning() << "QR image not written";
        return;
    }
    m_qrImagePath = path;
}

// Returns what follows the marker. For "abcvpc&c=XY" the marker is at 3, and 3 + 7 - 1 = 9 is
// where "XY" begins.
QString VmLogin::qrCodeOf(const QString &qrText)
{
    // Without the marker its position is -1: the code drops the first five characters.
    return qrText.mid(qrText.indexOf(QLatin1String(kQrCodeMarker)) + int(sizeof kQrCodeMarker) - 1);
}

// First request of the QR road, started from several places, among them login and initLoginMode;
// while one is in flight a second call sends nothing.
void VmLogin::requestQrSettings()
{
    if (!beginRequest(&VmLogin::requestQrSettings))
        return;
    getFromAccountServer(ApiQrSettings, QString(),
                         replyTo(&VmLogin::requestQrSettings,
                                 jsonReply("http api LOGIN_GET_CLIENT_ID return error!", &VmLogin::readQrSettings)));
}

// Needs the client id from readQrSettings.
void VmLogin::requestQrCode()
{
    if (!beginRequest(&VmLogin::requestQrCode))
        return;
    getFromAccountServer(ApiQrGenerator, m_clientId,
                         replyTo(&VmLogin::requestQrCode,
                                 jsonReply("http api LOGIN_GENERATOR_QR_CODE return error!", &VmLogin::readQrCode)));
}

// Polled until readBinding finds a nick name, the sign that somebody has scanned the code.
void VmLogin::checkBinding()
{
    if (!beginRequest(&VmLogin::checkBinding))
        return;
    getFromAccountServer(ApiQrCheckBinding, m_qrCode,
                         replyTo(&VmLogin::checkBinding,
                                 jsonReply("http api LOGIN_CHECK_BINDING return error!", &VmLogin::readBinding,
                                           &VmLogin::bindingRefused)));
}

// Polled until readLoginCheck finds the redirect URI.
void VmLogin::checkLoginWithQr()
{
    if (!beginRequest(&VmLogin::checkLoginWithQr))
        return;
    getFromAccountServer(ApiQrCheckLogin, m_qrCode,
                         replyTo(&VmLogin::checkLoginWithQr,
                                 jsonReply("http api LOGIN_CHECK_LOGIN return error!", &VmLogin::readLoginCheck,
                                           &VmLogin::loginCheckRefused)));
}

// The remembered user's way around the scan: asks for a confirmation on the phone and is polled
// until readAppLogin sees it.
void VmLogin::loginWithApp()
{
    if (!beginRequest(&VmLogin::loginWithApp))
        return;
    const QJsonObject body{{QStringLiteral("qrCode"), m_qrCode}, {QStringLiteral("userId"), m_userId}};
    postToAccountServer(ApiLoginWithApp, body,
                        replyTo(&VmLogin::loginWithApp,
                                jsonReply("http api LOGIN_WITH_APP return error!", &VmLogin::readAppLogin,
                                          &VmLogin::appLoginRefused)));
}

void VmLogin::downloadAvatar()
{
    if (!beginRequest(&VmLogin::downloadAvatar))
        return;
    // Braces are needed: with parentheses the line would declare a function.
    HttpRequest request{QUrl(m_headImgUrl)};
    request.worker->needsToken = false;
    // Copied for the callback, so the picture is rounded in the file it was written to even if
    // m_avatarPath has changed since.
    const QString path = m_avatarPath;
    const HttpResultCallback done = replyTo(
        &VmLogin::downloadAvatar, [this, path](const HttpApiResult &result) { avatarDownloaded(path, result); });
    request.download(path, done, done);
}

// Tells the server to expire a code that is still being polled and does nothing otherwise. Callers
// must run it before reset, since it reads the code and the pending request.
void VmLogin::cancelQrLogin()
{
    if (m_pendingRequest != &VmLogin::checkBinding && m_pendingRequest != &VmLogin::checkLoginWithQr)
        return;
    qCDebug(sensitiveCategory) << "notify cancel login";
    // Only logged: it touches no field, so it may run in the HTTP thread.
    postToAccountServer(ApiQrExpire, {{QStringLiteral("qrCode"), m_qrCode}}, [](const HttpApiResult &result) {
        if (isApiSuccess(result))
            qCDebug(sensitiveCategory) << compactText(result.payload.toJsonObject());
        else
            warnFailedReply("http api cancel qr code return error!", result);
    });
}

// Without a client id the request stays pending and is repeated after the interval, without being
// counted as a failure.
void VmLogin::readQrSettings(const QJsonObject &reply)
{
    m_errorCode = 200;
    if (takeText(reply, "clientId", m_clientId)) {
        qCDebug(sensitiveCategory) << "m_clientId: " << m_clientId;
        m_pendingRequest = nullptr;
    } else {
        qWarning() << "No clientId in reply message";
    }
    emit checkState();
}

void VmLogin::readQrCode(const QJsonObject &reply)
{
    m_errorCode = 200;
    if (takeText(reply, "qr", m_qrText)) {
        // Derived together with the text: the image shows the whole text, while the later requests
        // send just the code.
        m_qrCode = qrCodeOf(m_qrText);
        qCDebug(sensitiveCategory) << "m_qrCode: " << m_qrCode;
        m_pendingRequest = nullptr;
    } else {
        qWarning() << "No qr in reply message";
    }
    emit checkState();
}

// Reads one poll of the scan check. The nick name decides whether polling ends; the picture URL
// and the crypto id are taken over whenever they are present.
void VmLogin::readBinding(const QJsonObject &reply)
{
    m_errorCode = 200;
    if (takeText(reply, "nickname", m_nickName)) {
        setAvatarPathFrom(m_nickName);
        // An empty nick name: not scanned yet, asked again.
        if (!m_nickName.isEmpty())
            m_pendingRequest = nullptr;
        qCDebug(sensitiveCategory) << "nickName =" << m_nickName;
    } else {
        qWarning() << "No nickname in reply message";
    }
    if (takeText(reply, "headimgurl", m_headImgUrl))
        qCDebug(sensitiveCategory) << "headImgUrl =" << m_headImgUrl;
    else
        qWarning() << "No headimgurl in reply message";

    const QJsonValue cid = reply.value(QLatin1String("cid"));
    if (cid.isUndefined()) {
        qWarning() << "No cid in reply message";
    } else {
        m_cid = cid.toString();
        qCDebug(sensitiveCategory) << "cid =" << m_cid;
        // A crypto id that is not text cannot be used, so the sign-in ends here instead of polling
        // on.
        if (!cid.isString()) {
            setState(FAILED);
            return;
        }
        // The crypto library is opened as soon as the id is known, because the later MQTT request
        // signs and decrypts with it. A failure has already set FAILED.
        if (!m_cid.isEmpty() && !loginCrypto())
            return;
    }
    // In another mode checkState would run a mobile step on the fields of the QR road.
    if (m_loginMode != QrLogin)
        return;
    emit checkState();
    qCDebug(sensitiveCategory) << "http api LOGIN_CHECK_BINDING return success!";
}

void VmLogin::readLoginCheck(const QJsonObject &reply)
{
    m_errorCode = 200;
    // The redirect URI's query is a one-time code that brings the tokens: never logged.
    QJsonObject loggable = reply;
    const QJsonValue uri = reply.value(QLatin1String("redirectUri"));
    if (uri.isString())
        loggable.insert(QStringLiteral("redirectUri"), loggableUrl(uri.toString()));
    qCDebug(sensitiveCategory) << "message: " << compactText(loggable);
    if (uri.isString()) {
        m_redirectUri = uri.toString();
        // The next request starts with a fresh retry count, so failures while polling do not
        // shorten its chances.
        m_retryTimes = 0;
        m_pendingRequest = nullptr;
        qCDebug(sensitiveCategory) << "http api LOGIN_CHECK_LOGIN success, redirectUrl is: "
                                   << loggableUrl(m_redirectUri);
    }
    emit checkState();
}

// Only the confirmation code ends the polling. Another code, or none, leaves the request pending
// and uncounted.
void VmLogin::readAppLogin(const QJsonObject &reply)
{
    m_errorCode = 200;
    const QJsonValue code = reply.value(QLatin1String("code"));
    if (code.isUndefined()) {
        qWarning() << "No userId in reply message";
    } else if (code.toInt() == kAppConfirmed) {
        m_appConfirmed = true;
        m_retryTimes = 0;
        m_pendingRequest = nullptr;
    }
    emit checkState();
    qCDebug(sensitiveCategory) << "http api LOGIN_WITH_APP return success!";
}

void VmLogin::avatarDownloaded(const QString &path, const HttpApiResult &result)
{
    const bool downloaded = isApiSuccess(result);
    // Rounded in place: source and target are the same file.
    if (downloaded)
        roundAvatar(path, path);
    else
        warnFailedReply("download avatar return error!", result);
    // Either way the login window goes on, with the default avatar when none came.
    m_avatarReady = true;
    // Cleared after a failure too, so a missing picture is not retried and does not count against
    // the sign-in.
    m_pendingRequest = nullptr;
    emit checkState();
    if (downloaded)
        qCDebug(sensitiveCategory) << "download avatar success!";
}

// Translates a refusal into the flag that the next QR step reads. False means that the code was
// not one of these and the reply stays an ordinary counted failure.
bool VmLogin::qrCodeRefused(int serverCode)
{
    if (serverCode == kQrExpired || serverCode == kQrExpiredToo)
        m_qrExpired = true;
    else if (serverCode == kQrRefresh)
        m_qrRefresh = true;
    else
        return false;
    // Takes back the count jsonReply has just made: from 0 to 1 there, back to 0 here. An expired
    // code is an answer, not a failed request.
    --m_retryTimes;
    m_pendingRequest = nullptr;
    return true;
}

void VmLogin::bindingRefused(int serverCode)
{
    qrCodeRefused(serverCode);
}

// A demanded refresh at this point also drops the stored user, which bindingRefused does not do.
void VmLogin::loginCheckRefused(int serverCode)
{
    if (qrCodeRefused(serverCode) && serverCode == kQrRefresh)
        UserInfoSettings::instance()->clear();
}

void VmLogin::appLoginRefused(int serverCode)
{
    if (serverCode == LoginFailureError2) {
        qWarning() << "Login on new device, will jump to initial page!";
    } else if (serverCode == kNoDeviceInfo) {
        qWarning() << "LOGIN_WITH_APP but there is no device info!";
        m_userId.clear();
    } else {
        // Other codes remain counted failures, and the request is sent again until the limit.
        return;
    }
    m_backToInitial = true;
    // Also removes the count of this very reply, since the refusal settles the request.
    m_retryTimes = 0;
    m_pendingRequest = nullptr;
}

void VmLogin::refuseRedirectUri()
{
    qWarning() << "Redirect URI refused: not HTTPS" << loggableUrl(m_redirectUri);
    // With the slot empty, the retryCheck that follows the step does not start the timer for a
    // sign-in that has ended.
    m_pendingRequest = nullptr;
    m_errorCode = RedirectionMismatchError;
    setState(FAILED);
}

// --- the mobile roads -----------------------------------------------------------------------

void VmLogin::mobileStep()
{
    switch (m_loginState) {
    case INITIAL:
        // login empties the crypto id through reset, so each sign-in asks for it. Its reply moves
        // the state on to LOGGING.
        if (m_cid.isEmpty())
            requestCid();
        break;
    case LOGGING: {
        // Each mobile road has its own flag, set by acceptSignIn. From there both go the same way:
        // push connection, user id, announcement. The MQTT data came with the sign-in reply, so
        // getMqttInfo is not needed.
        const bool signedIn = m_loginMode == AcountLogin ? m_accountLoginDone : m_smsLoginDone;
        if (!signedIn) {
            if (m_loginMode == AcountLogin)
                loginWithPassword();
            else
                loginWithSmsCode();
        } else if (!m_mqttLoggedIn) {
            // May be reached again by later steps; m_mqttStarted keeps the connection from being
            // started twice, and storing the same tokens again changes nothing.
            mqttLogin();
            storeTokens();
        } else if (m_pendingRequest) {
            // The retry check decides.
        } else if (m_userId.isEmpty()) {
            getSensitiveUserInfo();
        } else {
            notifyLoggedIn(m_accountId);
        }
        break;
    }
    case LOGGED:
        qDebug() << "login success";
        break;
    default:
        break;
    }
}

// Country code and number joined: "49" and "123" give "49123" here and "+49123" from fullMobile,
// so the country code is held without its "+". Any mode but AcountLogin reads the SMS fields.
QString VmLogin::plainMobile(LoginMode road) const
{
    return road == AcountLogin ? m_accountCountryCode + m_accountPhoneNum : m_authCountryCode + m_authPhoneNum;
}

QString VmLogin::fullMobile(LoginMode road) const
{
    return QLatin1Char('+') + plainMobile(road);
}

// The password leaves only as a digest. The signature covers mobile, digest, signing key and alg,
// joined in this order without separators; a change to one member must reach the signed text too.
// loginWithPassword opens the crypto library beforehand.
QJsonObject VmLogin::passwordBody(const QString &mobile, const QString &password)
{
    SecureService *secure = SecureService::instance();
    const QString digest = base64Text(secure->mac(password.toUtf8()));
    const QString signingKey = base64Text(secure->signingPublicKey());
    const QString alg = QLatin1String(kPasswordAlg);
    return QJsonObject{
        {QStringLiteral("mobile"), mobile},
        {QStringLiteral("password"), digest},
        {QStringLiteral("sPuk"), signingKey},
        {QStringLiteral("alg"), alg},
        {QStringLiteral("signature"), base64Text(secure->sm2Signature((mobile + digest + signingKey + alg).toUtf8()))}};
}

// The typed code is not sent itself but hashed together with the number and the signing key, in
// this order. Unlike passwordBody there is no signature.
QJsonObject VmLogin::smsCodeBody(const QString &mobile, const QString &smsCode)
{
    SecureService *secure = SecureService::instance();
    const QString signingKey = base64Text(secure->signingPublicKey());
    return QJsonObject{{QStringLiteral("mobile"), mobile},
                       {QStringLiteral("alg"), QLatin1String(kSmsAlg)},
                       {QStringLiteral("hash"), base64Text(secure->mac((smsCode + mobile + signingKey).toUtf8()))},
                       {QStringLiteral("sPuk"), signingKey}};
}

// First request of both mobile roads, sent by login after the reset. Only a registered number goes
// on; a successful reply with another code ends the sign-in just like a refusal.
void VmLogin::checkUserStatus()
{
    // The success path emits checkState, and mobileStep asks for the crypto id only in this state.
    setState(INITIAL);
    const QJsonObject body{{QStringLiteral("mobile"), fullMobile(m_loginMode)}};
    qCDebug(sensitiveCategory) << "check user status data: " << compactText(body);
    postToAccountServer(ApiCheckMobile, body, replyToAttempt([this](const HttpApiResult &result) {
                            if (!isApiSuccess(result)) {
                                qWarning().nospace() << "Fail to get user status(" << result.status << ")";
                                qCDebug(sensitiveCategory) << "user status refused:" << result.payload.data;
                                failFromBody(result);
                                return;
                            }
                            const QJsonObject reply = result.payload.toJsonObject();
                            qCDebug(sensitiveCategory) << "user status:" << compactText(reply);
                            // 10000400: the number is registered.
                            if (reply.value(QLatin1String("code")).toInt() == AccountUsed) {
                                emit checkState();
                                return;
                            }
                            errorFromReply(reply);
                            setState(FAILED);
                        }));
}

void VmLogin::requestCid()
{
    setState(INITIAL);
    // The number's "+" must reach the server encoded: a plain "+" reads as a space.
    const QUrl url(ServerInfo::instance().accountUrl() + QLatin1String(apiPath(ApiUserCid)) +
                   QStringLiteral("?create=false&mobile=") + encodeUrlArgument(fullMobile(m_loginMode)));
    HttpRequest request(ApiUserCid, url);
    request.worker->needsToken = false;
    const HttpResultCallback handler = replyToAttempt([this](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            qWarning().nospace() << "Fail to get user cid(" << result.status << ")";
            qCDebug(sensitiveCategory) << "user cid refused:" << result.payload.data;
            failFromBody(result);
            return;
        }
        const QJsonObject reply = result.payload.toJsonObject();
        qCDebug(sensitiveCategory) << "user cid:" << compactText(reply);
        const QJsonValue cid = reply.value(QLatin1String("cid"));
        // A reply without a textual id is reported as an unregistered account. An empty text
        // passes here, but the sign-in methods then fail on their own test of m_cid.
        if (!cid.isString()) {
            m_errorCode = AccountUnregisteredError;
            setState(FAILED);
            return;
        }
        m_cid = cid.toString();
        // The state has to change first: the step started by checkState sends the sign-in request
        // only in LOGGING.
        setState(LOGGING);
        emit checkState();
    });
    request.get(handler, handler);
}

// Called by mobileStep until m_accountLoginDone is set. Empty input fails at once, before the
// crypto library is opened or anything is sent.
void VmLogin::loginWithPassword()
{
    if (m_accountPhoneNum.isEmpty() || m_accountPassWord.isEmpty() || m_cid.isEmpty()) {
        setState(FAILED);
        return;
    }
    // Needed before passwordBody, which uses the keys of the user's crypto id.
    if (!loginCrypto())
        return;
    setState(LOGGING);
    const QString mobile = fullMobile(AcountLogin);
    sendSignIn(mobile, passwordBody(mobile, m_accountPassWord),
               [this](const HttpApiResult &result) { passwordSignInReplied(result); });
}

// Counterpart of loginWithPassword for a typed SMS code. It also insists on a country code and
// sets m_smsLoginDone on success.
void VmLogin::loginWithSmsCode()
{
    if (m_authCountryCode.isEmpty() || m_authPhoneNum.isEmpty() || m_authCode.isEmpty() || m_cid.isEmpty()) {
        setState(FAILED);
        return;
    }
    if (!loginCrypto())
        return;
    setState(LOGGING);
    const QString mobile = fullMobile(AuthCodeLogin);
    sendSignIn(mobile, smsCodeBody(mobile, m_authCode), [this](const HttpApiResult &result) {
        if (isApiSuccess(result)) {
            acceptSignIn(result, m_smsLoginDone);
            return;
        }
        warnFailedReply("http api enhance sms return error!", result);
        failFromBody(result);
    });
}

// Second half of a password sign-in that the server answered with a demand for an SMS code. The
// crypto library was opened by loginWithPassword, and success sets the same flag, so mobileStep
// goes on as after a plain password sign-in.
void VmLogin::authorizeNewDevice()
{
    if (m_accountPhoneNum.isEmpty() || m_accountPassWord.isEmpty() || m_cid.isEmpty() || m_accountSMScode.isEmpty()) {
        setState(FAILED);
        return;
    }
    setState(LOGGING);
    // The outer number without "+", the inner with it.
    sendSignIn(plainMobile(AcountLogin), smsCodeBody(fullMobile(AcountLogin), m_accountSMScode),
               [this](const HttpApiResult &result) {
                   if (isApiSuccess(result)) {
                       acceptSignIn(result, m_accountLoginDone);
                       return;
                   }
                   warnFailedReply("http api new devcie authorization return error!", result);
                   failFromBody(result);
               });
}

// The state is set according to the road: a password sign-in is already under way and stays in
// LOGGING, while on the SMS road the sign-in proper has yet to start.
void VmLogin::sendSmsCode()
{
    QString phoneNumber;
    if (m_loginMode == AcountLogin) {
        phoneNumber = m_accountPhoneNum;
        setState(LOGGING);
    } else if (m_loginMode == AuthCodeLogin) {
        phoneNumber = m_authPhoneNum;
        setState(INITIAL);
    } else {
        // The number stays empty in this mode, so the test below ends the call without a request.
        qWarning() << "error function";
    }
    if (phoneNumber.isEmpty()) {
        qWarning() << "phoneNo. is empty";
        return;
    }
    const QJsonObject body{{QStringLiteral("mobile"), plainMobile(m_loginMode)}, {QStringLiteral("voiceSms"), false}};
    qCDebug(sensitiveCategory) << "send sms code data: " << compactText(body);
    postToAccountServer(ApiSendSmsCode, body, replyToAttempt([this](const HttpApiResult &result) {
                            if (isApiSuccess(result)) {
                                qCDebug(sensitiveCategory) << compactText(result.payload.toJsonObject());
                                // Success changes no field: the road waits for the person to type
                                // the code.
                                return;
                            }
                            warnFailedReply("http api send sms code return error!", result);
                            failFromBody(result);
                        }));
}

// The inner object travels as compact JSON text in the "password" member, for password and SMS
// sign-ins alike. The reply is tied to the attempt, so it has no automatic retry.
void VmLogin::sendSignIn(const QString &outerMobile, const QJsonObject &inner, ReplyHandler handler)
{
    // The bodies carry the digests of the password or the SMS code: never logged.
    const QJsonObject body{{QStringLiteral("mobile"), outerMobile}, {QStringLiteral("password"), compactText(inner)}};
    postToAccountServer(ApiLoginWithPhone, body, replyToAttempt(std::move(handler)));
}

// Sorts the answers to a password: accepted, refused for good, or a further SMS step demanded.
void VmLogin::passwordSignInReplied(const HttpApiResult &result)
{
    if (isApiSuccess(result)) {
        acceptSignIn(result, m_accountLoginDone);
        return;
    }
    warnFailedReply("http api login with password return error!", result);
    const QJsonObject body = result.payload.toJsonObject();
    const int code = body.value(QLatin1String("code")).toInt();
    // These two codes may ask for another step; all others end the sign-in with the code from the
    // body.
    if (code != CheckLoginDeviceError && code != OAUTHSPUKError) {
        failFromBody(result);
        return;
    }
    // The server asks for the SMS step: the road waits in LOGGING, the error code unchanged.
    const QJsonObject extra = body.value(QLatin1String("extra")).toObject();
    // If both members are true, the first wins and a single signal goes out. With neither the
    // sign-in fails.
    if (extra.value(QLatin1String("needLoginEnhanceSms")).toBool())
        emit VmSignal::instance()->needLoginEnhanceSms();
    else if (extra.value(QLatin1String("needNewDeviceAuthorization")).toBool())
        emit VmSignal::instance()->needNewDeviceAuthorization();
    else
        setState(FAILED);
}

// doneFlag is the flag of the calling road and must be set before checkState, or the step would
// send the sign-in again. If the reply is unusable, the state is already FAILED.
void VmLogin::acceptSignIn(const HttpApiResult &result, bool &doneFlag)
{
    if (!parseLoginReply(result.payload.toJsonObject()))
        return;
    doneFlag = true;
    // Signed in: nothing needs the typed password any more.
    wipe(m_accountPassWord);
    emit checkState();
}

// The code is read first, because setState derives the error text from it.
void VmLogin::failFromBody(const HttpApiResult &result)
{
    errorFromReply(result.payload.toJsonObject());
    setState(FAILED);
}

// --- the sign-in completion ---------------------------------------------------------------

void VmLogin::getSensitiveUserInfo()
{
    // Follows the steps of replyTo by hand, since this callback has a second argument: claim the
    // slot, remember the serial, queue into this object's thread, then take the reply.
    if (!beginRequest(&VmLogin::getSensitiveUserInfo))
        return;
    const quint64 serial = m_requestSerial;
    fetchSensitiveProfile([this, serial](const HttpApiResult &result, const SensitiveProfile &profile) {
        // Just the id is carried over to the other thread; the rest of the profile stays behind.
        const QString userId = profile.userId;
        QMetaObject::invokeMethod(
            this,
            [this, serial, result, userId] {
                if (takeReply(&VmLogin::getSensitiveUserInfo, serial))
                    readUserInfo(result, userId);
            },
            Qt::QueuedConnection);
    });
}

void VmLogin::readUserInfo(const HttpApiResult &result, const QString &userId)
{
    if (!isApiSuccess(result)) {
        countFailedReply("http api GET_SENSITIVE_USER_INFO return error!", result);
        emit checkState();
        return;
    }
    m_errorCode = 200;
    if (userId.isEmpty()) {
        // Still pending: asked again after the retry interval, and counted like a failed
        // reply, so that a server that never names the user ends the sign-in.
        qWarning() << "No user ID in user info reply";
        ++m_retryTimes;
    } else {
        m_userId = userId;
        m_pendingRequest = nullptr;
        m_retryTimes = 0;
        // What initLoginMode reads at the next start. With these three values a QR sign-in can ask
        // the phone for a confirmation instead of showing a code to scan.
        UserInfoSettings *remembered = UserInfoSettings::instance();
        remembered->setValue(UserInfoUserId, m_userId);
        remembered->setValue(UserInfoNickname, m_nickName);
        remembered->setValue(UserInfoCid, m_cid);
    }
    emit checkState();
    qDebug() << "Get user info success";
}

void VmLogin::mqttLogin()
{
    qCDebug(sensitiveCategory) << "VmLogin::mqttLogin()";
    // The client's settings are written from here: never while it is connecting.
    if (m_mqttStarted)
        return;
    // Start-up starts the MQTT thread, which builds the client in its own time: on a busy
    // machine a quick sign-in can get here first, and then goes on once the client is ready.
    MqttClient *client = m_mqttThread->client();
    if (!client) {
        qWarning() << "No MQTT client yet: the push connection starts once it is built";
        m_mqttAwaitingClient = true;
        return;
    }
    MqttInfo info;
    info.setHost(ServerInfo::instance().mqttHost());
    info.setPort(ServerInfo::instance().mqttPort());
    info.setClientId(m_mqttClientId);
    info.setUserName(m_mqttUserName);
    info.setPassword(m_mqttPassword);
    info.setTopics({m_mqttTopic, m_syncSubTopic, QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    client->setMqttInfo(info);
    client->setSyncTopics(m_syncPubTopic, m_syncSubTopic);
    client->setAccount(m_accountId);
    client->setLoginTime(m_loginTime);
    // Set before the signal, with all settings already handed over, so that a step which comes
    // while the client connects returns at the guard above.
    m_mqttStarted = true;
    emit m_mqttThread->mqttLogin();
}

void VmLogin::onMqttClientReady()
{
    if (!m_mqttAwaitingClient)
        return;
    m_mqttAwaitingClient = false;
    // The sign-in may have failed or been reset while the client was being built; then no
    // connection is wanted.
    if (m_loginState == LOGGING)
        mqttLogin();
}

void VmLogin::onMqttStateChange(quint8 state)
{
    qCDebug(sensitiveCategory) << "onMqttStateChange: " << state;
    switch (state) {
    case MqttClient::LoggedIn:
        // Must precede checkState, whose LOGGING step would otherwise try to connect instead of
        // going on.
        m_mqttLoggedIn = true;
        qDebug() << "mqtt login.";
        emit checkState();
        break;
    case MqttClient::LoggedOut:
        // Only logged: m_mqttLoggedIn keeps its value, so a dropped connection does not undo a
        // sign-in.
        qDebug() << "mqtt logout.";
        break;
    case MqttClient::LoginFailed:
        qDebug() << "mqtt fail.";
        setState(FAILED);
        break;
    default:
        break;
    }
}

// Announces the account so that its lists get loaded; LOGGED comes later, from listLoaded.
void VmLogin::notifyLoggedIn(qint64 accountId)
{
    // Once per sign-in: a reconnect of the push connection while still signing in must not
    // make every service load its state (and queue unsent messages) a second time.
    if (m_accountAnnounced)
        return;
    // Catches both the 0 of a reply without an account id and the -1 of a cleared sign-in.
    if (accountId <= 0) {
        setState(FAILED);
        qWarning() << "account is invalid !";
        return;
    }
    // Only logged: the sign-in does not wait for it. Touches no field, so it stays in the
    // HTTP thread.
    HttpRequest request(ServerInfo::instance().imUrl(), ApiMultiClientsNotify);
    request.get([](const HttpApiResult &) { qWarning() << "multiClientsNotify success"; },
                [](const HttpApiResult &result) { warnFailedReply("multiClientsNotify error!", result); });
    qDebug() << "account login";
    // Set before the signal, because listLoaded ignores lists while the account is not announced,
    // and a slot may deliver one at once.
    m_accountAnnounced = true;
    emit AppSignals::instance()->accountLogin(accountId);
}

void VmLogin::onAddressBookUpdated()
{
    qDebug() << "get address book info success";
    listLoaded(m_addressBookLoaded);
}

void VmLogin::onGroupListUpdated()
{
    qDebug() << "get group info success";
    listLoaded(m_groupListLoaded);
}

// The lists may come in either order: the first just sets its flag, the second completes the
// sign-in.
void VmLogin::listLoaded(bool &loadedFlag)
{
    // A list of no announced account (a late one) counts for nothing.
    if (!m_accountAnnounced)
        return;
    loadedFlag = true;
    // LOGGED again later does nothing; a failed sign-in stays failed.
    if (!m_addressBookLoaded || !m_groupListLoaded || m_loginState != LOGGING)
        return;
    // A store reported unusable whose report has not reached this thread yet still ends
    // the sign-in: it never completes on a store found unusable.
    if (DatabaseService::instance()->storeReportedUnusable()) {
        // Set before loadFailed, which enters FAILED and thereby fixes the error text.
        m_errorCode = StoreError;
        loadFailed("database unusable on state");
        return;
    }
    setState(LOGGED);
}

void VmLogin::onAddressBookError(bool localStore)
{
    // The person is sent to their disk, not to the network.
    if (localStore && m_loginState == LOGGING)
        m_errorCode = StoreError;
    loadFailed("get address book failed on state");
}

void VmLogin::onGroupListError()
{
    loadFailed("get group list failed on state");
}

void VmLogin::onStoreUnusable(qint64 accountId, const QString &name)
{
    // A report of an earlier sign-in concerns nobody now.
    if (accountId != m_accountId)
        return;
    qWarning() << "Database" << name << "cannot be used";
    if (m_loginState == LOGGED) {
        // Found only after the lists loaded: the sign-in ends all the same, its text shown
        // on a notice.
        logout();
        // After logout the state is INITIAL, not FAILED, so no error text has been prepared and it
        // is looked up here directly.
        emit AppSignals::instance()->prompt(tr("Notice"), loginErrorText(StoreError, false).text, true);
        return;
    }
    if (m_loginState == LOGGING)
        m_errorCode = StoreError;
    loadFailed("database unusable on state");
}

// Ends a sign-in whose data could not be loaded. In any other state the failure is just logged, so
// a list error after LOGGED does not sign the person out.
void VmLogin::loadFailed(const char *warning)
{
    qWarning() << warning << int(m_loginState);
    if (m_loginState != LOGGING)
        return;
    setState(FAILED);
    // Sent before appLogout, while the HTTP client still has its tokens; it may block this thread
    // for up to m_logoutWaitMs.
    logoutRequest();
    qDebug() << "app logout";
    emit AppSignals::instance()->appLogout();
}

// Sends the logout and waits a limited time for its answer. True means answered, be it success or
// error; false means timed out or called from another thread, though the request has been sent in
// both cases.
bool VmLogin::logoutRequest()
{
    // The replies come in the HTTP thread; the waiter takes them under the latch's lock.
    struct Latch {
        QMutex mutex;
        QWaitCondition answered;
        bool done = false;
    };
    // Shared with the callbacks, because after a time-out the reply can still arrive when this
    // function has returned.
    const auto latch = std::make_shared<Latch>();
    const auto release = [latch] {
        QMutexLocker lock(&latch->mutex);
        latch->done = true;
        latch->answered.wakeAll();
    };
    HttpRequest request(ServerInfo::instance().accountUrl(), ApiLogout);
    request.get(
        [release](const HttpApiResult &) {
            qCDebug(sensitiveCategory) << "http api LOGIN_LOGOUT return success!";
            release();
        },
        [release](const HttpApiResult &result) {
            warnFailedReply("http api LOGIN_LOGOUT return error!", result);
            release();
        });
    if (QThread::currentThread() != thread()) {
        qWarning() << "Logout request not waited for outside the login thread";
        return false;
    }
    // The HTTP time-out counts application ticks, which this blocked thread would give.
    QMutexLocker lock(&latch->mutex);
    // A fixed end point, so waking up early does not lengthen the total wait.
    const QDeadlineTimer deadline(m_logoutWaitMs);
    // The flag is tested before each wait: an answer that came before the lock was taken is not
    // missed, and a wake-up without an answer goes back to waiting.
    while (!latch->done) {
        if (!latch->answered.wait(&latch->mutex, deadline))
            break;
    }
    if (!latch->done)
        qWarning() << "Logout request not answered in" << m_logoutWaitMs << "ms";
    return latch->done;
}

// Callable from any thread; outside this object's thread it queues itself. The order inside
// matters, since several steps need what later ones drop.
void VmLogin::logout()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &VmLogin::logout, Qt::QueuedConnection);
        return;
    }
    // Also makes a repeated call harmless, as the first one has left LOGGED by then.
    if (m_loginState != LOGGED) {
        qCWarning(sensitiveCategory) << "Wrong login state:" << int(m_loginState);
        return;
    }
    // Comes first, while the push connection and the tokens are still there, and waits no longer
    // than the logout request does.
    MessageSigSlots::instance()->flushReadSync(true, m_logoutWaitMs);
    emit m_mqttThread->mqttLogout();
    // Not reset: user id, nick name and crypto id stay, so the next QR sign-in can ask this user's
    // phone for a confirmation.
    clearSignIn();
    wipe(m_accountPassWord);
    m_accountSMScode.clear();
    m_authCode.clear();
    m_loginMode = QrLogin;
    // Sent with the tokens the HTTP client still holds; appLogout then drops them.
    logoutRequest();
    qDebug() << "app logout";
    emit AppSignals::instance()->appLogout();
    setState(INITIAL);
    qCDebug(sensitiveCategory) << "logout is called, state = " << int(m_loginState);
}

void VmLogin::onPeerLogout()
{
    logout();
}

void VmLogin::onPassiveLogout()
{
    // Every refusal of the broker asks the server again, and retries may be refused before
    // the first answer comes: only the first answer finds a sign-in to end.
    if (m_loginState != LOGGING && m_loginState != LOGGED) {
        qDebug() << "passive logout without a sign-in, ignored";
        return;
    }
    qDebug() << "passive logout";
    // The broker refuses these credentials now: the push client must stop retrying them.
    emit m_mqttThread->mqttLogout();
    // reset drops the fields and initLoginMode sets up the current mode again, reading the stored
    // user back on the QR road. Unlike logout, the login mode is kept and no logout request is
    // sent.
    reset();
    initLoginMode();
    qDebug() << "app logout";
    emit AppSignals::instance()->appLogout();
    emit AppSignals::instance()->prompt(tr("Notice"), tr("logged on another device, please login again."), true);
}

void VmLogin::onTokenRefreshError()
{
    qDebug() << "refresh token fail";
    // During a sign-in this is ignored; failures there end it through the replies of its own
    // requests.
    if (m_loginState != LOGGED)
        return;
    logout();
    emit AppSignals::instance()->prompt(tr("Notice"), tr("login expired, please login again."), false);
}

// The code is cancelled without waiting. The logout request does wait, which gives it a chance to
// be answered before the process ends.
void VmLogin::onAppQuit()
{
    cancelQrLogin();
    if (m_loginState == LOGGED)
        logoutRequest();
}

void VmLogin::onPersonPortraitUpdated(int64_t accountId)
{
    // The avatar file belongs to the account signing in or signed in, so updates for other
    // accounts must not overwrite it.
    if (accountId != m_accountId)
        return;
    // A failed copy leaves the default portrait.
    copyPortrait(m_portraitOf(accountId));
}

} // namespace velmora
