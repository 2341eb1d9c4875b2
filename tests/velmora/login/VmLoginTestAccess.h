#pragma once
// What the login tests reach inside VmLogin: the fields the roads fill in before a request,
// the state setter, reset, the retry bookkeeping, the account announcement, the bound of
// the sign-out's waits and the portrait lookup, and the return to a fresh process's login
// object after each test.

#include "login/VmLogin.h"

#include <QTimer>

#include <functional>
#include <utility>

namespace velmora {

class VmLoginTestAccess {
public:
    explicit VmLoginTestAccess(VmLogin *login)
        : l(*login)
    {
        // The program's own lookup, before any test replaced it.
        static const std::function<QString(qint64)> programPortraitOf = l.m_portraitOf;
        m_programPortraitOf = programPortraitOf;
    }

    // The login object as a fresh process makes it: no attempt under way (replies still on
    // their way are dropped), the QR mode, nothing typed, no account, no error, the program's
    // bound of the sign-out's waits and its portrait lookup. A sign-in is the caller's to end
    // first, the way the program ends it.
    void startAfresh()
    {
        l.reset();
        l.m_loginMode = VmLogin::QrLogin;
        l.m_accountCountryCode = l.m_authCountryCode = QStringLiteral("86");
        for (QString *typed : {&l.m_accountPhoneNum, &l.m_accountPassWord, &l.m_authPhoneNum, &l.m_authCode})
            typed->clear();
        l.m_avatarPath.clear();
        l.m_mqttClientId.clear();
        l.m_errorInfo.clear();
        l.m_errorCode = 0;
        l.m_accountId = 0;
        l.m_logoutWaitMs = VmLogin::kLogoutWaitMs;
        l.m_portraitOf = m_programPortraitOf;
        l.setState(VmLogin::INITIAL);
    }

    void setState(VmLogin::LoginState state) { l.setState(state); }
    void reset() { l.reset(); }
    void notifyLoggedIn(qint64 accountId) { l.notifyLoggedIn(accountId); }
    void setLogoutWaitMs(int msecs) { l.m_logoutWaitMs = msecs; }
    void setPortraitOf(std::function<QString(qint64)> portraitOf) { l.m_portraitOf = std::move(portraitOf); }

    QString &redirectUri() { return l.m_redirectUri; }
    QString &cid() { return l.m_cid; }
    QString &userId() { return l.m_userId; }
    QString &nickName() { return l.m_nickName; }
    QString &accessToken() { return l.m_accessToken; }
    QString &refreshToken() { return l.m_refreshToken; }
    QString &expiresIn() { return l.m_expiresIn; }
    QString &mqttPassword() { return l.m_mqttPassword; }
    QString &mqttUserName() { return l.m_mqttUserName; }
    QString &mqttClientId() { return l.m_mqttClientId; }
    QString &mqttTopic() { return l.m_mqttTopic; }
    QString &syncPubTopic() { return l.m_syncPubTopic; }
    QString &syncSubTopic() { return l.m_syncSubTopic; }
    QString &deviceIdentity() { return l.m_deviceIdentity; }
    QString &avatarPath() { return l.m_avatarPath; }
    QString &clientId() { return l.m_clientId; }
    QString &qrCode() { return l.m_qrCode; }
    QString &qrText() { return l.m_qrText; }
    QString &headImgUrl() { return l.m_headImgUrl; }
    QString &qrImagePath() { return l.m_qrImagePath; }
    QString &errorInfo() { return l.m_errorInfo; }
    qint64 &accountId() { return l.m_accountId; }
    qint64 &loginTime() { return l.m_loginTime; }
    int &errorCode() { return l.m_errorCode; }
    int &errorType() { return l.m_errorType; }
    qint8 &retryTimes() { return l.m_retryTimes; }
    bool &mqttLoggedIn() { return l.m_mqttLoggedIn; }
    bool &accountLoginDone() { return l.m_accountLoginDone; }
    bool &qrExpired() { return l.m_qrExpired; }
    bool &backToInitial() { return l.m_backToInitial; }
    bool &addressBookLoaded() { return l.m_addressBookLoaded; }

    bool hasPendingRequest() const { return l.m_pendingRequest != nullptr; }
    bool requestInFlight() const { return l.m_requestInFlight; }
    quint64 requestSerial() const { return l.m_requestSerial; }
    bool retryTimerActive() const { return l.m_retryTimer->isActive(); }

private:
    VmLogin &l;
    std::function<QString(qint64)> m_programPortraitOf;
};

} // namespace velmora
