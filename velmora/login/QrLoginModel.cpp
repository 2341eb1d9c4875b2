/*
 * Connects the login window to the login object and the signal bus. Property reads and writes and
 * the user's actions go straight to m_login, with no copy kept here, so a getter returns whatever
 * the login object holds at that moment. News travels the other way: VmSignal raises a signal, a
 * slot here re-emits it, and QML reads the state again. The remaining methods build the version
 * text, open folders on the desktop and hand a new server address to ServerInfo.
 */
#include "login/QrLoginModel.h"

#include "app/AppDirectories.h"
#include "app/AppVersion.h"
#include "app/UserDirectories.h"
#include "app/VmSignal.h"
#include "login/VmLogin.h"
#include "network/ServerInfo.h"
#include "util/DesktopOpen.h"

#include <QUrl>

namespace velmora {

// The login object is used without a null check by nearly every method and is not owned, so it
// must be valid and outlive this model. The bus connections end by themselves when the model is
// destroyed.
QrLoginModel::QrLoginModel(VmLogin *login, QObject *parent, int startMode)
    : QObject(parent), m_login(login), m_startMode(startMode)
{
    VmSignal *bus = VmSignal::instance();
    connect(bus, &VmSignal::loginStateChange, this, &QrLoginModel::onLoginStateChange);
    connect(bus, &VmSignal::needLoginEnhanceSms, this, &QrLoginModel::onNeedLoginEnhanceSms);
    connect(bus, &VmSignal::needNewDeviceAuthorization, this, &QrLoginModel::onNeedNewDeviceAuthorization);
}

int QrLoginModel::state() const { return m_login->state(); }
QString QrLoginModel::qrCodeImg() const { return m_login->qrCodeImg(); }
QString QrLoginModel::avatarImg() const { return m_login->avatarImg(); }
QString QrLoginModel::nickName() const { return m_login->nickName(); }
QString QrLoginModel::userId() const { return m_login->userId(); }
QString QrLoginModel::errorInfo() const { return m_login->errorInfo(); }
int QrLoginModel::errorType() const { return m_login->errorType(); }
int QrLoginModel::mode() const { return m_login->mode(); }

void QrLoginModel::setMode(int mode)
{
    // The value is cast without a range check, so QML has to pass a LoginMode value. The login
    // object is changed before the signal because listeners read back at once and would otherwise
    // see the old mode.
    m_login->setLoginMode(VmLogin::LoginMode(mode));
    // Also the notify signal of the nickname and the entry fields, so QML reads those again too.
    // The field setters below emit nothing themselves.
    emit modeChanged();
}

QString QrLoginModel::accountPhoneNum() const { return m_login->accountPhoneNum(); }
void QrLoginModel::setAccountPhoneNum(const QString &number) { m_login->setAccountPhoneNum(number); }
QString QrLoginModel::accountCountryCode() const { return m_login->accountCountryCode(); }
void QrLoginModel::setAccountCountryCode(const QString &code) { m_login->setAccountCountryCode(code); }
QString QrLoginModel::authPhoneNum() const { return m_login->authPhoneNum(); }
void QrLoginModel::setAuthPhoneNum(const QString &number) { m_login->setAuthPhoneNum(number); }
QString QrLoginModel::authCountryCode() const { return m_login->authCountryCode(); }
void QrLoginModel::setAuthCountryCode(const QString &code) { m_login->setAuthCountryCode(code); }
void QrLoginModel::setAccountPassWord(const QString &password) { m_login->setAccountPassWord(password); }
QString QrLoginModel::accountSMScode() const { return m_login->accountSMScode(); }
void QrLoginModel::setAccountSMScode(const QString &code) { m_login->setAccountSMScode(code); }
QString QrLoginModel::authCode() const { return m_login->authCode(); }
void QrLoginModel::setAuthCode(const QString &code) { m_login->setAuthCode(code); }

void QrLoginModel::refreshQrcode() { m_login->refreshQr(); }
void QrLoginModel::confirmLogin() { m_login->login(); }
void QrLoginModel::changeUser() { m_login->changeUser(); }
void QrLoginModel::logout() { m_login->logout(); }
void QrLoginModel::sendSMSCode() { m_login->sendSmsCode(); }
// Goes to authorizeNewDevice, not to login(): it is the step for confirming a new device, while
// confirmLogin starts the sign-in.
void QrLoginModel::accountLoginSMSCode() { m_login->authorizeNewDevice(); }

QString QrLoginModel::versionDetail() const
{
    const ServerInfo &server = ServerInfo::instance();
    QString text = QStringLiteral("[正式版]") + QStringLiteral("<br/>版本号: ") + QLatin1String(version::kVersion)
        + QStringLiteral("<br/>编译号: ") + QLatin1String(version::kBuild) + QStringLiteral("<br/>代码版本: ")
        + QLatin1String(version::kRevision) + QStringLiteral("<br/>编译时间: ") + QLatin1String(version::kBuildDate)
        + QStringLiteral("<br/>配置文件: ") + server.serverName() + QStringLiteral("<br/>服务器地址: ")
        + server.imUrl();
    // In other states the account id may be 0 or -1, which would only mislead in the version text.
    if (m_login->state() == VmLogin::LOGGED)
        text += QStringLiteral("<br/>AccountId: ") + QString::number(m_login->accountId());
    return text;
}

void QrLoginModel::enterLogPath()
{
    const QString dir = logDir();
    // An empty path means there is no folder to show, and the call then ends without any notice to
    // the user.
    if (!dir.isEmpty())
        openOnDesktop(QUrl::fromLocalFile(dir));
}

void QrLoginModel::enterDataPath()
{
    // Before the first sign-in the login object holds account 0, afterwards -1: neither
    // has a folder, and asking for one would make it.
    const qint64 account = m_login->accountId();
    if (account <= 0)
        return;
    // The folder is keyed by the decimal account id, so account 1042 asks for accountDir("1042").
    // This must stay below the check above, since the call can create the folder.
    const QString dir = accountDir(QString::number(account));
    if (!dir.isEmpty())
        openOnDesktop(QUrl::fromLocalFile(dir));
}

void QrLoginModel::updateServerInfo(const QString &serverIp)
{
    // Checking the host, writing and restarting all happen inside write(); no result is passed
    // back to QML from here.
    ServerInfo::instance().write(serverIp);
}

// These slots carry no data: a receiver learns that something changed and fetches the current
// values through the getters.
void QrLoginModel::onLoginStateChange() { emit stateChange(); }
void QrLoginModel::onNeedLoginEnhanceSms() { emit needLoginEnhanceSms(); }
void QrLoginModel::onNeedNewDeviceAuthorization() { emit needNewDeviceAuthorization(); }

} // namespace velmora
