// The login window's road through the real facade: a Qt Quick Test program whose QML
// drives "qrLoginModel" over the real login object against the fake IM service and its
// broker, and reads "profileModel" once signed in, its portrait included. The phone's side
// (scanning and confirming a QR code) and the accounts' expected values come from "phone".
// QML warnings fail the test that caused them ("gate").

#include "AddressBookGenerator.h"
#include "FakeImService.h"
#include "NetworkTestBed.h"
#include "QmlWarningGate.h"
#include "SignalWait.h"
#include "SolidPng.h"
#include "TestEnvironment.h"
#include "business/account/ProfileModel.h"
#include "business/addressbook/AddressBookService.h"
#include "business/group/ChatGroupService.h"
#include "fakeim/AddressBookRoutes.h"
#include "fakeim/FakeImRoutes.h"
#include "fakeim/LoginRoutes.h"
#include "login/QrLoginModel.h"
#include "login/VmLogin.h"
#include "network/MqttThread.h"
#include "secure/EncDecThread.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <memory>

namespace velmora::test {

// The phone and the service's view of the test accounts.
class FakePhone : public QObject {
    Q_OBJECT
public:
    explicit FakePhone(FakeImService &im) : m_im(im) {}

    Q_INVOKABLE QString number(int n) const { return QString::fromStdString(m_im.account(n).mobile).mid(3); }
    Q_INVOKABLE QString fullNumber(int n) const { return QString::fromStdString(m_im.account(n).mobile); }
    Q_INVOKABLE QString password(int n) const { return QString::fromStdString(m_im.account(n).password); }
    Q_INVOKABLE QString smsCode(int n) const { return QString::fromStdString(m_im.account(n).smsCode); }
    Q_INVOKABLE QString nickName(int n) const { return QString::fromStdString(m_im.account(n).nickName); }
    Q_INVOKABLE qint64 accountId(int n) const { return m_im.account(n).id; }
    Q_INVOKABLE QString staffName() const { return m_staffName; }
    Q_INVOKABLE QString enterpriseName() const { return m_enterpriseName; }

    // The account's phone scans the code on screen and confirms the sign-in; false while
    // no code was handed out.
    Q_INVOKABLE bool scanAndConfirm(int n)
    {
        const std::string code = m_im.loginRoutes().lastQrCode();
        if (code.empty())
            return false;
        m_im.loginRoutes().scanQr(code, m_im.account(n).id);
        m_im.loginRoutes().confirmQr(code);
        return true;
    }

    // The next password sign-in is refused until the new device passed the SMS step.
    Q_INVOKABLE void askForTheNewDeviceStep()
    {
        m_im.loginRoutes().stageAnswer("/api/login/login_with_phone",
                                       FakeResponse::json(400, R"({"code":10000210,"extra":{"needNewDeviceAuthorization":true}})"));
    }

    // The first account's portrait: a square of kPortraitColour larger than a thumbnail.
    void putPortrait()
    {
        const QByteArray png = solidPng(QSize(640, 480), kPortraitColour);
        const FakeAccount &account = m_im.account(1);
        proto::PBAccount record;
        record.set_id(account.id);
        record.set_number(account.mobile);
        record.set_nick_name(account.nickName);
        record.set_send_status(1);
        record.set_active_status(1);
        record.set_portrait_id(int64_t(m_im.imRoutes().putAttachment(png.toStdString())));
        m_im.imRoutes().addAccount(record);
    }

    // Whether the file of url is a round thumbnail of the served portrait: 100 by 100, clear
    // corners, the portrait's colour in the middle.
    Q_INVOKABLE bool isRoundPortrait(const QString &url) const
    {
        const QImage image(QUrl(url).toLocalFile());
        return image.size() == QSize(100, 100) && qAlpha(image.pixel(0, 0)) == 0 && qAlpha(image.pixel(99, 99)) == 0
            && image.pixelColor(50, 50) == kPortraitColour;
    }

    // Every account is staff of one enterprise.
    void putBook()
    {
        AddressBookGenerator generator(55);
        BookShape shape;
        shape.sectors = 3;
        shape.staff = 8;
        for (const FakeAccount &account : m_im.accountList())
            shape.accounts.push_back(account.id);
        const GeneratedBook book = generator.book(shape);
        m_im.routeFile<AddressBookRoutes>()->putBook(book.enterprise, book.book, shape.accounts);
        m_enterpriseName = QString::fromStdString(book.enterprise.name());
        for (const proto::Staff &staff : book.book.staffs()) {
            if (staff.account_id() == m_im.account(1).id)
                m_staffName = QString::fromStdString(staff.real_name());
        }
    }

private:
    static constexpr QRgb kPortraitColour = 0xff2080c0;
    FakeImService &m_im;
    QString m_staffName;
    QString m_enterpriseName;
};

class SignInQuickSetup : public QObject {
    Q_OBJECT
public:
    QStringList unchecked() const { return m_gate ? m_gate->pending() : QStringList(); }

public slots:
    void applicationAvailable()
    {
        m_im = std::make_unique<FakeImService>();
        const bool started = m_im->start() && trustOnlyCa(QByteArray::fromStdString(m_im->caPem()))
            && writeServerInfo(QString::fromStdString(m_im->baseUrl()), QStringLiteral("127.0.0.1"), m_im->mqttPort());
        if (!started) {
            std::fprintf(stderr, "fake IM service: %s\n", m_im->error().c_str());
            return;
        }
        presentConnectedNetwork();
        EncDecThread::instance()->start();
        MqttThread::instance()->start();
        m_phone = std::make_unique<FakePhone>(*m_im);
        m_phone->putBook();
        m_phone->putPortrait();
        VmLogin *login = VmLogin::instance();
        login->setRetryInterval(200);
        m_qrLogin = std::make_unique<QrLoginModel>(login);
        m_profile = std::make_unique<ProfileModel>();
        m_gate = std::make_unique<QmlWarningGate>();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("qrLoginModel"), m_qrLogin.get());
        context->setContextProperty(QStringLiteral("profileModel"), m_profile.get());
        context->setContextProperty(QStringLiteral("phone"), m_phone.get());
        context->setContextProperty(QStringLiteral("gate"), m_gate.get());
    }

    void cleanupTestCase() { m_im->stop(); }

private:
    std::unique_ptr<FakeImService> m_im;
    std::unique_ptr<FakePhone> m_phone;
    std::unique_ptr<QrLoginModel> m_qrLogin;
    std::unique_ptr<ProfileModel> m_profile;
    std::unique_ptr<QmlWarningGate> m_gate;
};

} // namespace velmora::test

int main(int argc, char **argv)
{
    velmora::test::TestEnvironment environment;
    QGuiApplication app(argc, argv);
    velmora::test::SignInQuickSetup setup;
    const int failures = quick_test_main_with_setup(argc, argv, "signin", VM_SIGNIN_QUICK_DIR, &setup);
    return velmora::test::quickTestExitCode(failures, setup.unchecked());
}

#include "SignInQuickTest.moc"
