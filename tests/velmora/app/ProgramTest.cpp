// velmora itself, started as a process on a private X server with its own HOME and XDG
// folders and a serverinfo.ini (with the CA file) naming the fake IM service and its
// broker: it shows the login window with the QR code the service generated, and its log
// holds no QML warning.

#include "FakeImService.h"
#include "FakeService.h"
#include "LoginRoutes.h"
#include "QrReader.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTextStream>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;

namespace {

// velmora's configuration and data folders follow its organization and program names.
QString programFolder(const char *xdgVariable)
{
    return QString::fromLocal8Bit(qgetenv(xdgVariable)) + QStringLiteral("/Harbrook/velmora");
}

bool writeServerInfo(const FakeImService &service)
{
    const QString dir = programFolder("XDG_CONFIG_HOME");
    QFile file(dir + QStringLiteral("/serverinfo.ini"));
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString base = QString::fromStdString(service.baseUrl());
    QTextStream(&file) << "[General]\naccount_url=" << base << "\nim_url=" << base << "\nwork_bench_url=" << base
                       << "\nmqtt_url=127.0.0.1\nmqtt_port=" << service.mqttPort()
                       << "\nservice_account_id=" << service.serviceAccountId()
                       << "\nca_file=" << QString::fromStdString(service.caPath()) << '\n';
    return true;
}

// The lines of velmora's log files that report a QML warning: a warning whose source or
// text names a QML file and line.
QStringList qmlWarnings()
{
    static const QRegularExpression qmlLocation(QStringLiteral("\\.qml:\\d+"));
    QStringList found;
    const QDir logs(programFolder("XDG_DATA_HOME") + QStringLiteral("/log"));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("[W]")) && qmlLocation.match(line).hasMatch())
                found << line;
        }
    }
    return found;
}

int logFileCount()
{
    return QDir(programFolder("XDG_DATA_HOME") + QStringLiteral("/log")).entryList({QStringLiteral("*.log")}).size();
}

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display = new XvfbServer;
        prepareScreenshots(*display, QDir::tempPath());
        static int argc = 1;
        static char name[] = "test_velmora_program";
        static char *argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    static void TearDownTestSuite()
    {
        delete app;
        delete display;
    }

    void TearDown() override
    {
        if (velmora.state() != QProcess::NotRunning) {
            velmora.terminate();
            velmora.waitForFinished(15000);
        }
    }

    void start()
    {
        velmora.setProcessChannelMode(QProcess::MergedChannels);
        velmora.start(QStringLiteral(VELMORA_PROGRAM), QStringList());
        ASSERT_TRUE(velmora.waitForStarted(10000));
    }

    static XvfbServer *display;
    static QApplication *app;
    QProcess velmora;
};

XvfbServer *Program::display = nullptr;
QApplication *Program::app = nullptr;

TEST_F(Program, ShowsTheLoginWindowWithTheServicesQrCode)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(2));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(writeServerInfo(service));
    start();

    LoginRoutes &login = service.loginRoutes();
    ASSERT_TRUE(waitUntil([&] { return !login.lastQrCode().empty(); }, 60000))
        << velmora.readAll().toStdString();
    EXPECT_GE(service.http().requestCount("GET", "/api/v1/qr/settings"), 1u);
    const QString code = QString::fromStdString(login.lastQrCode());

    QImage shot;
    QStringList read;
    const bool drawn = waitUntil(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            read = readQrCodes(shot);
            return !read.isEmpty() && read.last().endsWith(QStringLiteral("c=") + code);
        },
        30000);
    QDir().mkpath(QStringLiteral(VM_SCREENSHOT_DIR));
    shot.save(QStringLiteral(VM_SCREENSHOT_DIR "/velmora-login.png"));
    EXPECT_TRUE(drawn) << "read: " << read.join(QLatin1Char(' ')).toStdString();

    ASSERT_GE(logFileCount(), 1);
    EXPECT_EQ(qmlWarnings(), QStringList()) << velmora.readAll().toStdString();
}

} // namespace
