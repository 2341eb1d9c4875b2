#include "VmLogin.h"

#include "LoginErrorText.h"

#include "app/AppSignals.h"
#include "app/DeviceId.h"
#include "app/UserDirectories.h"
#include "app/UserInfoSettings.h"
#include "app/VmSignal.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/group/ChatGroupService.h"
#include "business/workbench/WorkBenchService.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpSignals.h"
#include "network/HttpWorker.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/ServerInfo.h"
#include "network/restapi/ApiReply.h"
#include "secure/SecureService.h"
#include "util/Encoding.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimer>

namespace velmora {

namespace {

constexpr int kRetryIntervalMs = 2000;

const char *const kStateNames[] = {"INITIAL", "QRREADY", "QREXPIRED", "SCANNED", "LOGGING", "LOGGED", "FAILED"};

QByteArray utf8Member(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toUtf8();
}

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
    field = value.toString();
    return true;
}

} // namespace

VmLogin *VmLogin::instance()
{
    // Never destroyed: replies and timers may reach it until the process ends.
    static VmLogin *login = new VmLogin;
    return login;
}

const char *VmLogin::stateName(int state)
{
    if (state < INITIAL || state > FAILED)
        return "UNKNOWN";
    return kStateNames[state];
}

VmLogin::VmLogin()
{
    m_mqttThread = MqttThread::instance();
    m_mqttClient = m_mqttThread->client();

    if (m_mqttClient) {
        connect(m_mqttClient, &MqttClient::logStateChange, this, &VmLogin::onMqttStateChange);
        connect(m_mqttClient, &MqttClient::mqttPassiveLogout, this, &VmLogin::onPassiveLogout);
    } else {
        qWarning() << "MQTT client not built yet: its state changes will not reach login";
    }
    connect(AddressBookService::instance(), &AddressBookService::addressBookUpdated, this,
            &VmLogin::onAddressBookUpdated);
    connect(ChatGroupService::instance(), &ChatGroupService::groupListUpdated, this, &VmLogin::onGroupListUpdated);
    connect(AddressBookService::instance(), &AddressBookService::addressBookError, this,
            &VmLogin::onAddressBookError);
    connect(ChatGroupService::instance(), &ChatGroupService::groupListError, this, &VmLogin::onGroupListError);
    connect(HttpSignals::instance(), &HttpSignals::tokenRefreshError, this, &VmLogin::onTokenRefreshError);
    connect(AppSignals::instance(), &AppSignals::peerLogout, this, &VmLogin::onPeerLogout);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &VmLogin::onAppQuit);
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &VmLogin::onPersonPortraitUpdated);
    connect(this, &VmLogin::checkState, this, &VmLogin::checkStateChange);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &VmLogin::retryTimerExpired);

    refreshDeviceIdentity();
}

void VmLogin::setRetryInterval(int msecs)
{
    m_retryTimer->setInterval(msecs);
}

void VmLogin::refreshDeviceIdentity()
{
    m_deviceIdentity = QString::fromLatin1(SecureService::instance()->mac(deviceId().toUtf8()).toBase64());
    HttpController::instance()->setUserAgent(m_deviceIdentity);
}

bool VmLogin::loginCrypto()
{
    const bool ok = SecureService::instance()->login(m_cid);
    refreshDeviceIdentity();
    if (!ok) {
        qWarning() << "Fail to initialise the crypto library for the user";
        m_errorCode = KeyMaterialError;
        setState(FAILED);
    }
    return ok;
}

void VmLogin::setAvatarPathFrom(const QString &nickName)
{
    m_avatarPath = portraitDir() + QLatin1Char('/') + toBase64Utf8(nickName);
}

void VmLogin::updateNickName(const QString &nickName)
{
    // The fields and userinfo.ini are written in this object's thread, where they are read.
    QMetaObject::invokeMethod(this, [this, nickName] { applyNickName(nickName); });
}

void VmLogin::applyNickName(const QString &nickName)
{
    if (nickName == m_nickName)
        return;
    m_nickName = nickName;
    UserInfoSettings::instance()->setValue(UserInfoNickname, nickName);
    setAvatarPathFrom(nickName);
    if (QFileInfo::exists(m_avatarPath))
        QFile::remove(m_avatarPath);
    const QString portrait = PortraitService::instance()->personalPortrait(m_accountId);
    if (portrait.isEmpty())
        return;
    const QString prefix = QStringLiteral("file:///");
    const QString source = portrait.mid(portrait.lastIndexOf(prefix) + prefix.size());
    if (!QFile::copy(source, m_avatarPath))
        qWarning() << "copy file failed!";
}

// --- state ------------------------------------------------------------------------------

void VmLogin::setState(LoginState state)
{
    if (state == m_loginState)
        return;
    qCDebug(sensitiveCategory).nospace() << "login state change from: " << stateName(m_loginState)
                                         << " to: " << stateName(state);
    m_loginState = state;
    if (state == FAILED) {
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
    retryCheck();
}

void VmLogin::mobileStep()
{
    switch (m_loginState) {
    case INITIAL:
        if (m_cid.isEmpty())
            requestCid();
        break;
    case LOGGING: {
        const bool signedIn = m_loginMode == AcountLogin ? m_accountLoginDone : m_smsLoginDone;
        if (!signedIn) {
            if (m_loginMode == AcountLogin)
                loginWithPassword();
            else
                loginWithSmsCode();
        } else if (!m_mqttLoggedIn) {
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

void VmLogin::retryCheck()
{
    if (!m_pendingRequest)
        return;
    qCDebug(sensitiveCategory) << "m_retryTimes:" << m_retryTimes;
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
    m_retryTimer->stop();
    if (m_pendingRequest && !m_requestInFlight)
        (this->*m_pendingRequest)();
}

bool VmLogin::beginRequest(Request request)
{
    if (m_pendingRequest == request && m_requestInFlight) {
        qCDebug(sensitiveCategory) << "Request still in flight, not sent again";
        return false;
    }
    m_pendingRequest = request;
    m_requestInFlight = true;
    ++m_requestSerial;
    return true;
}

bool VmLogin::ownsReply(Request request, quint64 serial) const
{
    return m_requestInFlight && m_pendingRequest == request && m_requestSerial == serial;
}

HttpResultCallback VmLogin::replyTo(Request request, ReplyHandler handler)
{
    const quint64 serial = m_requestSerial;
    return [this, request, handler, serial](const HttpApiResult &result) {
        QMetaObject::invokeMethod(
            this,
            [this, request, handler, serial, result] {
                if (!ownsReply(request, serial)) {
                    qCDebug(sensitiveCategory) << "Reply of an abandoned request dropped";
                    return;
                }
                m_requestInFlight = false;
                handler(result);
            },
            Qt::QueuedConnection);
    };
}

VmLogin::ReplyHandler VmLogin::jsonReply(const char *failureWarning, void (VmLogin::*parse)(const QJsonObject &))
{
    return [this, failureWarning, parse](const HttpApiResult &result) {
        if (!isApiSuccess(result)) {
            countFailedReply(failureWarning, result);
            return;
        }
        (this->*parse)(result.payload.toJsonObject());
    };
}

void VmLogin::countFailedReply(const char *warning, const HttpApiResult &result)
{
    qWarning() << warning << "Status code:" << result.status;
    ++m_retryTimes;
    m_errorCode = result.status;
    emit checkState();
}

void VmLogin::reset()
{
    m_clientId.clear();
    m_qrCode.clear();
    m_qrText.clear();
    m_nickName.clear();
    m_headImgUrl.clear();
    m_redirectUri.clear();
    m_accessToken.clear();
    m_refreshToken.clear();
    m_expiresIn.clear();
    m_mqttUserName.clear();
    m_mqttPassword.clear();
    m_mqttTopic.clear();
    m_syncPubTopic.clear();
    m_syncSubTopic.clear();
    m_qrImagePath.clear();
    m_userId.clear();
    m_accountSMScode.clear();
    m_cid.clear();
    m_accountId = -1;
    m_loginTime = 0;
    m_appConfirmed = false;
    m_avatarReady = false;
    m_qrExpired = false;
    m_qrRefresh = false;
    m_mqttLoggedIn = false;
    m_accountLoginDone = false;
    m_smsLoginDone = false;
    m_groupListLoaded = false;
    m_addressBookLoaded = false;
    m_backToInitial = false;
    m_errorCode = -1;
    m_errorType = 0;
    m_retryTimes = 0;
    m_pendingRequest = nullptr;
    m_requestInFlight = false;
    m_retryTimer->stop();
    HttpController::instance()->logout();
}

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
    setState(INITIAL);
}

// --- operations ----------------------------------------------------------------------------

void VmLogin::login()
{
    if (m_loginMode == QrLogin) {
        requestQrSettings();
        return;
    }
    reset();
    checkUserStatus();
}

void VmLogin::setLoginMode(LoginMode mode)
{
    cancelQrLogin();
    m_loginMode = mode;
    if (mode != QrLogin)
        UserInfoSettings::instance()->clear();
    reset();
    initLoginMode();
}

void VmLogin::changeUser()
{
    qCDebug(sensitiveCategory) << "changeUser is called ";
    cancelQrLogin();
    UserInfoSettings::instance()->clear();
    reset();
    setState(INITIAL);
    requestQrSettings();
}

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
    if (!m_avatarPath.isEmpty() && QFileInfo::exists(m_avatarPath))
        return QStringLiteral("file:///") + m_avatarPath;
    return QStringLiteral("qrc:/defaultport.png");
}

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
    if (!beginRequest(&VmLogin::getAccessCode))
        return;
    // The redirect URI is a ready URL that carries its own one-time code: no bearer token.
    HttpRequest request{QUrl(m_redirectUri)};
    request.worker->needsToken = false;
    const HttpResultCallback handler = replyTo(
        &VmLogin::getAccessCode, jsonReply("http api getAccessCode return error!", &VmLogin::parseAccessCodeReply));
    request.get(handler, handler);
}

void VmLogin::parseAccessCodeReply(const QJsonObject &reply)
{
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

QJsonObject VmLogin::mqttInfoRequestBody()
{
    SecureService *secure = SecureService::instance();
    const QString signingKey = QString::fromLatin1(secure->signingPublicKey().toBase64());
    const QByteArray digest = secure->mac((m_userId + signingKey + m_deviceIdentity).toUtf8());
    return QJsonObject{{QStringLiteral("userId"), m_userId},
                       {QStringLiteral("sPuk"), signingKey},
                       {QStringLiteral("hash"), QString::fromLatin1(digest.toBase64())}};
}

void VmLogin::getMqttInfo()
{
    if (!beginRequest(&VmLogin::getMqttInfo))
        return;
    const QJsonObject body = mqttInfoRequestBody();
    qCDebug(sensitiveCategory) << "send qr data: " << QJsonDocument(body).toJson(QJsonDocument::Compact);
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
    if (!readKeyMaterial(reply.value(QLatin1String("extra")).toObject()))
        return;
    emit checkState();
}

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
    qCDebug(sensitiveCategory).noquote() << m_mqttClientId + QLatin1Char(';') + m_mqttUserName + QLatin1Char(';') +
                                                m_mqttTopic + QLatin1Char(';') + m_syncPubTopic + QLatin1Char(';') +
                                                m_syncSubTopic;
    return true;
}

void VmLogin::failKeyMaterial(const char *what)
{
    qWarning() << "Login reply unusable:" << what;
    m_errorCode = KeyMaterialError;
    setState(FAILED);
}

void VmLogin::storeTokens()
{
    HttpController::instance()->setTokens(m_accessToken, m_refreshToken);
    WorkBenchService::instance()->setAccessToken(m_accessToken);
}

void VmLogin::errorFromReply(const QJsonObject &body)
{
    const QJsonValue code = body.value(QLatin1String("code"));
    if (code.isUndefined()) {
        qDebug() << "parse error code failed";
        m_errorCode = 0;
    } else {
        m_errorCode = code.toInt();
    }
    if (m_errorCode == AccountLockedError)
        m_errorInfo = lockoutText(body.value(QLatin1String("extra")).toObject(), QDate::currentDate());
}

void VmLogin::errorText(int code)
{
    const LoginErrorText text = loginErrorText(code, m_loginMode == AcountLogin);
    if (code != AccountLockedError)
        m_errorInfo = text.text;
    m_errorType = text.type;
    qCDebug(sensitiveCategory) << "error text:" << m_errorInfo;
}

// --- the roads and the sign-in completion ---------------------------------------------------
// These fill in as their roads are built; until then nothing is sent.

void VmLogin::qrStep() {}
void VmLogin::requestQrSettings() {}
void VmLogin::cancelQrLogin() {}
void VmLogin::checkUserStatus() {}
void VmLogin::requestCid() {}
void VmLogin::loginWithPassword() {}
void VmLogin::loginWithSmsCode() {}
void VmLogin::sendSmsCode() {}
void VmLogin::authorizeNewDevice() {}
void VmLogin::getSensitiveUserInfo() {}
void VmLogin::mqttLogin() {}
void VmLogin::notifyLoggedIn(qint64 accountId) { Q_UNUSED(accountId) }
void VmLogin::logout() {}
void VmLogin::onPassiveLogout() {}
void VmLogin::onPeerLogout() {}
void VmLogin::onTokenRefreshError() {}
void VmLogin::onAppQuit() {}
void VmLogin::onAddressBookUpdated() {}
void VmLogin::onGroupListUpdated() {}
void VmLogin::onAddressBookError() {}
void VmLogin::onGroupListError() {}
void VmLogin::onMqttStateChange(quint8 state) { Q_UNUSED(state) }
void VmLogin::onPersonPortraitUpdated(int64_t accountId) { Q_UNUSED(accountId) }

} // namespace velmora
