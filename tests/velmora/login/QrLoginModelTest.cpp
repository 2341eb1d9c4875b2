// The login window's facade: its properties against the login object, setters that store
// without notifying, the mode switch, the login object's notices re-emitted on the GUI
// thread, the version details, the folders it opens and the server switch.

#include "ApplicationExit.h"
#include "LoginFixture.h"
#include "SignalWait.h"
#include "app/AppDirectories.h"
#include "app/UserDirectories.h"
#include "app/VmSignal.h"
#include "login/QrLoginModel.h"
#include "network/ServerInfo.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>

#include <thread>

namespace velmora {
namespace {

// Takes the URLs the model asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Grows in call order and is not cleared between steps, so a test reads it by position: the
    // log folder at 0, an account's data folder at 1. An unchanged size means that nothing was
    // opened.
    QList<QUrl> opened;
public slots:
    // Qt finds this slot by the name given to setUrlHandler, so renaming it means changing the
    // string "open" too, and it has to stay a slot taking one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Gives each test a new model over the fixture's login object. Tests set that object's fields
// directly through access, so they can stage a state such as SCANNED or LOGGED without going
// through a sign-in.
class QrLoginModelTest : public test::LoginFixture {
protected:
    // The base class has to run first, since login and access are used right after it. The login
    // object is back in INITIAL before the model is built over it.
    void SetUp() override
    {
        LoginFixture::SetUp();
        access->reset();
        access->setState(VmLogin::INITIAL);
        model = std::make_unique<QrLoginModel>(login);
    }
    // The model goes first, while the login object it was given is still there. The fields, state
    // and mode are then put back, because a test may leave AuthCodeLogin or an account id behind,
    // and the base class takes down its part last.
    void TearDown() override
    {
        model.reset();
        access->reset();
        access->setState(VmLogin::INITIAL);
        login->setLoginMode(VmLogin::QrLogin);
        LoginFixture::TearDown();
    }

    QMetaProperty property(const char *name) const
    {
        const QMetaObject *meta = model->metaObject();
        return meta->property(meta->indexOfProperty(name));
    }

    std::unique_ptr<QrLoginModel> model;
};

TEST_F(QrLoginModelTest, PropertiesHaveTheirTypeAccessAndNotifySignal)
{
    struct Row {
        const char *name;
        int type;
        bool writable;
        const char *notify; // nullptr: constant
    };
    // The order of the rows counts: row i is compared with the model's own property i, so a
    // property added in the middle of the class needs its row at the same place.
    const Row rows[] = {
        {"state", QMetaType::Int, false, "stateChange"},
        {"qrCodeImg", QMetaType::QString, false, nullptr},
        {"avatarImg", QMetaType::QString, false, nullptr},
        {"nickName", QMetaType::QString, false, "modeChanged"},
        {"userId", QMetaType::QString, false, nullptr},
        {"errorInfo", QMetaType::QString, false, nullptr},
        {"errorType", QMetaType::Int, false, nullptr},
        {"mode", QMetaType::Int, true, "modeChanged"},
        {"startMode", QMetaType::Int, false, nullptr},
        {"accountPhoneNum", QMetaType::QString, true, "modeChanged"},
        {"accountCountryCode", QMetaType::QString, true, "modeChanged"},
        {"authPhoneNum", QMetaType::QString, true, "modeChanged"},
        {"authCountryCode", QMetaType::QString, true, "modeChanged"},
        {"accountPassWord", QMetaType::QString, true, "modeChanged"},
        {"accountSMScode", QMetaType::QString, true, "modeChanged"},
        {"authCode", QMetaType::QString, true, "modeChanged"},
    };
    const QMetaObject *meta = model->metaObject();
    // propertyCount includes inherited properties such as objectName, and propertyOffset is where
    // the model's own begin. The difference must be the 16 rows; the test stops here otherwise,
    // before the loop could pair rows with the wrong properties.
    ASSERT_EQ(meta->propertyCount() - meta->propertyOffset(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const Row &row = rows[i];
        const QMetaProperty p = meta->property(meta->propertyOffset() + i);
        EXPECT_STREQ(p.name(), row.name) << "declared in this order";
        EXPECT_EQ(p.userType(), row.type) << row.name;
        EXPECT_TRUE(p.isReadable()) << row.name;
        EXPECT_EQ(p.isWritable(), row.writable) << row.name;
        // A row without a signal must be declared constant; merely leaving out the notify signal
        // is not enough.
        EXPECT_EQ(p.isConstant(), row.notify == nullptr) << row.name;
        if (row.notify) {
            EXPECT_EQ(p.notifySignal().name(), QByteArray(row.notify)) << row.name;
        }
    }
}

TEST_F(QrLoginModelTest, ReadsTheLoginObject)
{
    // The accessors hand out references, so these lines write the login object's fields in place
    // and the model has to read them through at the time of the call.
    access->nickName() = QStringLiteral("Alice");
    access->userId() = QStringLiteral("user-1");
    access->errorInfo() = QStringLiteral("last failure");
    access->errorType() = 2;
    access->setState(VmLogin::SCANNED);
    EXPECT_EQ(model->property("state").toInt(), int(VmLogin::SCANNED));
    EXPECT_EQ(model->property("nickName").toString(), QStringLiteral("Alice"));
    EXPECT_EQ(model->property("userId").toString(), QStringLiteral("user-1"));
    EXPECT_EQ(model->property("errorInfo").toString(), QStringLiteral("last failure"));
    EXPECT_EQ(model->property("errorType").toInt(), 2);

    // No QR image yet, no avatar file: empty and the default portrait.
    access->avatarPath() = QDir::temp().filePath(QStringLiteral("no-such-avatar"));
    EXPECT_EQ(model->property("qrCodeImg").toString(), QString());
    EXPECT_EQ(model->property("avatarImg").toString(), QStringLiteral("qrc:/defaultport.png"));
    // The file is created by open and removed at the end of the scope. It stays empty, which is
    // enough: the path is returned because the file is there, not because it holds an image.
    QTemporaryFile avatar;
    ASSERT_TRUE(avatar.open());
    access->avatarPath() = avatar.fileName();
    EXPECT_EQ(model->property("avatarImg").toString(), QStringLiteral("file:///") + avatar.fileName());
}

TEST_F(QrLoginModelTest, StringSettersStoreWithoutNotifyingAndThePasswordReadsEmpty)
{
    QSignalSpy modes(model.get(), &QrLoginModel::modeChanged);
    QSignalSpy states(model.get(), &QrLoginModel::stateChange);
    // Pairs each property with the login object's own getter, so a value written through the model
    // is checked where it is stored as well as where it is read back.
    const struct {
        const char *name;
        QString (VmLogin::*read)() const;
    } rows[] = {
        {"accountPhoneNum", &VmLogin::accountPhoneNum}, {"accountCountryCode", &VmLogin::accountCountryCode},
        {"authPhoneNum", &VmLogin::authPhoneNum},       {"authCountryCode", &VmLogin::authCountryCode},
        {"accountPassWord", &VmLogin::accountPassWord}, {"accountSMScode", &VmLogin::accountSMScode},
        {"authCode", &VmLogin::authCode},
    };
    for (const auto &row : rows) {
        // The value carries the property's name, for example "value of authCode", so a setter that
        // stored into a neighbouring field would show up.
        const QString value = QStringLiteral("value of ") + QLatin1String(row.name);
        ASSERT_TRUE(model->setProperty(row.name, value)) << row.name;
        EXPECT_EQ((login->*row.read)(), value) << row.name;
        const QString readBack = model->property(row.name).toString();
        // The password is the one exception: the login object holds it, as the line before checks,
        // but the model reads it back as empty.
        EXPECT_EQ(readBack, row.read == &VmLogin::accountPassWord ? QString() : value) << row.name;
    }
    // Counted after all seven writes. modeChanged is the declared notify signal of these
    // properties, yet writing them must not raise it.
    EXPECT_EQ(modes.count(), 0);
    EXPECT_EQ(states.count(), 0);
}

TEST_F(QrLoginModelTest, TheModeSwitchesTheRoadAndNotifiesOnce)
{
    QSignalSpy modes(model.get(), &QrLoginModel::modeChanged);
    ASSERT_TRUE(model->setProperty("mode", int(VmLogin::AuthCodeLogin)));
    EXPECT_EQ(login->mode(), VmLogin::AuthCodeLogin);
    EXPECT_EQ(model->property("mode").toInt(), int(VmLogin::AuthCodeLogin));
    EXPECT_EQ(modes.count(), 1);
}

TEST_F(QrLoginModelTest, NoticesFromAnotherThreadAreReEmittedOnTheGuiThread)
{
    QList<QThread *> seen;
    const auto record = [&seen] { seen.append(QThread::currentThread()); };
    // Connected without a context object, the lambda runs directly in whichever thread emits, so
    // the recorded thread is the one the model emitted on.
    QObject::connect(model.get(), &QrLoginModel::stateChange, record);
    QObject::connect(model.get(), &QrLoginModel::needLoginEnhanceSms, record);
    QObject::connect(model.get(), &QrLoginModel::needNewDeviceAuthorization, record);
    std::thread raiser([] {
        emit VmSignal::instance()->loginStateChange();
        emit VmSignal::instance()->needLoginEnhanceSms();
        emit VmSignal::instance()->needNewDeviceAuthorization();
    });
    // The GUI thread is blocked here until the raiser has ended, so the notices can only be
    // re-emitted on it during the wait below. The list therefore needs no lock.
    raiser.join();
    ASSERT_TRUE(test::waitUntil([&seen] { return seen.size() == 3; }));
    for (QThread *thread : seen)
        EXPECT_EQ(thread, QThread::currentThread());
}

TEST_F(QrLoginModelTest, VersionDetailsGainTheAccountIdOnceSignedIn)
{
    const ServerInfo &server = ServerInfo::instance();
    const QStringList expected = {
        QStringLiteral("[正式版]"),
        QStringLiteral("版本号: 1.5.3"),
        QStringLiteral("编译号: 13"),
        QStringLiteral("代码版本: 7d827228"),
        QStringLiteral("编译时间: 2021/09/22"),
        QStringLiteral("配置文件: ") + server.serverName(),
        QStringLiteral("服务器地址: ") + server.imUrl(),
    };
    EXPECT_EQ(model->versionDetail().split(QStringLiteral("<br/>")), expected);

    // With both the id and the LOGGED state set, the same seven lines must come back in the same
    // order, followed by the account id as the eighth.
    access->accountId() = 1001;
    access->setState(VmLogin::LOGGED);
    EXPECT_EQ(model->versionDetail().split(QStringLiteral("<br/>")),
              expected + QStringList{QStringLiteral("AccountId: 1001")});
}

TEST_F(QrLoginModelTest, OpensTheLogFolderAndOnlyASignedInAccountsDataFolder)
{
    UrlCatcher catcher;
    // The registration holds for the whole process and takes over file URLs from the desktop. The
    // catcher lives on the stack, so the handler has to be unset before this test returns.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    model->enterLogPath();
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.at(0), QUrl::fromLocalFile(logDir()));

    // Nobody signed in: before the first sign-in the login object holds 0, after it -1.
    for (const qint64 nobody : {qint64(0), qint64(-1)}) {
        access->accountId() = nobody;
        model->enterDataPath();
        EXPECT_EQ(catcher.opened.size(), 1) << nobody;
        // Asking for the data folder must not create one either: no directory named "0" or "-1"
        // may appear under the data root.
        EXPECT_FALSE(QDir(dataRoot()).exists(QString::number(nobody))) << nobody;
    }
    access->accountId() = 1001;
    model->enterDataPath();
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened.at(1), QUrl::fromLocalFile(accountDir(QStringLiteral("1001"))));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(QrLoginModelTest, ServerSwitchWritesTheTrimmedHostAndRestartsOrRefuses)
{
    // The test bed's own server file points the client at the fake: kept and put back.
    QFile file(ServerInfo::instance().filePath());
    // The file is closed again after each read, so the same QFile can be reopened later, at the
    // end for writing. A file that cannot be opened reads as empty.
    const auto contents = [&file] {
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray bytes = file.readAll();
        file.close();
        return bytes;
    };
    const QByteArray before = contents();
    // The restart code when the model ended the application's loops, else 0.
    const auto switchTo = [this](const QString &host) {
        return test::applicationExitCodeOf([&] { model->updateServerInfo(host); });
    };
    // A host with a path is refused: the application keeps running and the file stays byte for
    // byte as it was.
    EXPECT_EQ(switchTo(QStringLiteral("im.example.org/path")), 0);
    EXPECT_EQ(contents(), before);

    EXPECT_EQ(switchTo(QStringLiteral("  im.example.org ")), 773);
    // The line breaks on both sides make this a match of the whole line: "  im.example.org " has
    // lost its spaces and gained the https scheme and port 9002.
    EXPECT_TRUE(contents().contains("\nim_url=https://im.example.org:9002\n"));

    // Truncating drops whatever the switch wrote, so no rest of it can follow the restored bytes
    // when those are shorter.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(before);
    file.close();
}

} // namespace
} // namespace velmora

#include "QrLoginModelTest.moc"
