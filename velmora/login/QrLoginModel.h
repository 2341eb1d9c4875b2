#pragma once
// The login window's facade over the sign-in controller (VmLogin): its state and entry
// fields as Qt properties, the user's actions forwarded to it, its notifications
// (VmSignal) re-emitted to QML, and the login window's utilities: the version details,
// opening the log and data folders, and switching the server.
//
// Lives in the GUI thread (the context property "qrLoginModel"); holds nothing but the
// login object, which it does not own. VmSignal notifications raised on another thread
// arrive queued and are re-emitted in the GUI thread. Failures of the forwarded actions
// are the login object's: its state FAILED with errorInfo and errorType. The password
// reads back empty: it is written one way, to the login object, and never shown again.

#include <QObject>
#include <QString>

namespace velmora {

class VmLogin;

class QrLoginModel : public QObject {
    Q_OBJECT
    // An int, not the login object's qint8: QML reads a signed char as a character.
    Q_PROPERTY(int state READ state NOTIFY stateChange)
    Q_PROPERTY(QString qrCodeImg READ qrCodeImg CONSTANT)
    Q_PROPERTY(QString avatarImg READ avatarImg CONSTANT)
    Q_PROPERTY(QString nickName READ nickName NOTIFY modeChanged)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(QString errorInfo READ errorInfo CONSTANT)
    Q_PROPERTY(int errorType READ errorType CONSTANT)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    // The tab the login window opens on (AppSettings::loginMode).
    Q_PROPERTY(int startMode READ startMode CONSTANT)
    Q_PROPERTY(QString accountPhoneNum READ accountPhoneNum WRITE setAccountPhoneNum NOTIFY modeChanged)
    Q_PROPERTY(QString accountCountryCode READ accountCountryCode WRITE setAccountCountryCode NOTIFY modeChanged)
    Q_PROPERTY(QString authPhoneNum READ authPhoneNum WRITE setAuthPhoneNum NOTIFY modeChanged)
    Q_PROPERTY(QString authCountryCode READ authCountryCode WRITE setAuthCountryCode NOTIFY modeChanged)
    Q_PROPERTY(QString accountPassWord READ accountPassWord WRITE setAccountPassWord NOTIFY modeChanged)
    Q_PROPERTY(QString accountSMScode READ accountSMScode WRITE setAccountSMScode NOTIFY modeChanged)
    Q_PROPERTY(QString authCode READ authCode WRITE setAuthCode NOTIFY modeChanged)

public:
    explicit QrLoginModel(VmLogin *login, QObject *parent = nullptr, int startMode = 0);

    int state() const;
    QString qrCodeImg() const;
    QString avatarImg() const;
    QString nickName() const;
    QString userId() const;
    QString errorInfo() const;
    int errorType() const;
    int mode() const;
    void setMode(int mode);
    int startMode() const { return m_startMode; }

    QString accountPhoneNum() const;
    void setAccountPhoneNum(const QString &number);
    QString accountCountryCode() const;
    void setAccountCountryCode(const QString &code);
    QString authPhoneNum() const;
    void setAuthPhoneNum(const QString &number);
    QString authCountryCode() const;
    void setAuthCountryCode(const QString &code);
    // Always empty: a property needs a getter, the password is not to be read back.
    QString accountPassWord() const { return QString(); }
    void setAccountPassWord(const QString &password);
    QString accountSMScode() const;
    void setAccountSMScode(const QString &code);
    QString authCode() const;
    void setAuthCode(const QString &code);

    Q_INVOKABLE void refreshQrcode();
    Q_INVOKABLE void confirmLogin();
    Q_INVOKABLE void changeUser();
    Q_INVOKABLE void logout();
    Q_INVOKABLE void sendSMSCode();
    Q_INVOKABLE void accountLoginSMSCode();
    // Version, build, revision, build date, server file and address as rich text; the
    // account id is added once signed in.
    Q_INVOKABLE QString versionDetail() const;
    Q_INVOKABLE void enterLogPath();
    // Opens the signed-in account's data folder; nothing while nobody is signed in.
    Q_INVOKABLE void enterDataPath();
    // Writes the private server's host and restarts the program; a refused host writes
    // nothing and keeps it running.
    Q_INVOKABLE void updateServerInfo(const QString &serverIp);

signals:
    void stateChange();
    void modeChanged();
    void phoneNumChanged();
    void countryCodeChanged();
    void passWordChanged();
    void needLoginEnhanceSms();
    void needNewDeviceAuthorization();

public slots:
    void onLoginStateChange();
    void onNeedLoginEnhanceSms();
    void onNeedNewDeviceAuthorization();

private:
    VmLogin *m_login;
    int m_startMode = 0;
};

} // namespace velmora
