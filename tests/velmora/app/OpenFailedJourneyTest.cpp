// A file the program hands to the desktop as a person meets it: velmora itself against the
// fake IM service on a private X server, driven by real mouse events, with a PATH of the
// test's own. With no launcher on it, "第三方版权" in the about window opens nothing and a
// toast over that window says so; once a launcher is there, it gets the notices file and
// no toast shows. The journey fails on any QML warning the program prints, and leaves
// screenshots in the screenshot folder.

#include "JourneyClient.h"
#include "JourneyFixture.h"
#include "QtPrinters.h"
#include "SignalWait.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;
const QString kAboutWindow = QStringLiteral("AboutWindow.qml");
const QJsonObject kToast{{"objectName", "openFailedToast"}};

class OpenFailedJourney : public JourneyFixture {
protected:
    OpenFailedJourney()
        : JourneyFixture(1)
    {
    }
    static void SetUpTestSuite() { startDisplay(1280, 1024, "test_velmora_open_failed_journey"); }
    static void TearDownTestSuite() { stopDisplay(); }

    // An xdg-open in the folder that appends its argument to the file "opened" there.
    static void installRecordingLauncher(const QTemporaryDir &bin)
    {
        QFile script(bin.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$1\" >> \"" + bin.filePath("opened").toLocal8Bit() + "\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    static QByteArray recorded(const QTemporaryDir &bin)
    {
        QFile file(bin.filePath("opened"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    // The grey level of the window's pixel at the point (window coordinates).
    static int greyAt(JourneyClient &client, const ScreenWindow &window, const QPointF &point)
    {
        const QImage image = client.grab(window.winId);
        return qGray(image.pixel(screenPixel(point, window.devicePixelRatio)));
    }
};

TEST_F(OpenFailedJourney, ANoticesFileNothingOpensIsToldInTheAboutWindow)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), bin.path());
    JourneyClient &client = signedIn(1, environment);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(client.clickItem({{"objectName", "setArea"}})) << client.tail();
    ASSERT_TRUE(client.clickItem({{"textIs", QStringLiteral("关于")}, {"under", "menuRow1"}})) << client.tail();
    const ScreenWindow about = client.waitWindow(kAboutWindow);
    ASSERT_FALSE(about.isNull()) << client.tail();
    const QJsonObject copyright{{"objectName", "copyright"}, {"file", kAboutWindow}};
    ASSERT_FALSE(client.waitItem(copyright).isNull()) << client.tail();
    EXPECT_TRUE(client.find(kToast).isEmpty());

    ASSERT_TRUE(client.clickItem(copyright)) << client.tail();
    const ScreenItem toast = client.waitItem(kToast);
    ASSERT_FALSE(toast.isNull()) << "no toast " << client.tail();
    EXPECT_EQ(toast.file, kAboutWindow);
    EXPECT_EQ(toast.placementFault(), QString());
    EXPECT_FALSE(client.waitItem({{"textIs", QStringLiteral("无法打开，本机没有可打开该文件或链接的程序")},
                                  {"under", "openFailedToast"}})
                     .isNull())
        << client.tail();
    // Over the middle of the window, drawn dark on its white.
    const QPointF offCentre = toast.rect.center() - toast.window.center();
    EXPECT_LE(qAbs(offCentre.x()), 1.0) << "toast at x " << toast.rect.x() << " of " << toast.window.width();
    EXPECT_LE(qAbs(offCentre.y()), 1.0) << "toast at y " << toast.rect.y() << " of " << toast.window.height();
    const QPointF inToast(toast.rect.left() + 3, toast.rect.center().y());
    EXPECT_LT(greyAt(client, about, inToast), 128) << "the toast is not drawn";
    shot(QStringLiteral("no-launcher"));
    // The log a person uploads says that the desktop had no launcher, never for which file
    // (the journeys let the sensitive lines in, which name it).
    const QStringList noLauncher = client.logLines().filter(QStringLiteral("Unable to detect a launcher"));
    EXPECT_FALSE(noLauncher.isEmpty()) << client.tail();
    EXPECT_EQ(noLauncher.filter(QStringLiteral("velmorapro_license.txt")), QStringList());

    // It goes by itself; with a launcher on the desktop, the file reaches it and nothing is
    // told.
    ASSERT_TRUE(waitUntil([&] { return client.find(kToast).isEmpty(); }, kWaitMs)) << "the toast stays";
    EXPECT_GT(greyAt(client, about, inToast), 200) << "the toast left its picture";
    installRecordingLauncher(bin);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(client.clickItem(copyright)) << client.tail();
    ASSERT_TRUE(waitUntil([&] { return !recorded(bin).isEmpty(); }, kWaitMs)) << "the launcher never ran";
    const QString folder = QFileInfo(QStringLiteral(VELMORA_PROGRAM)).absolutePath();
    EXPECT_EQ(recorded(bin), QUrl::fromLocalFile(folder + QStringLiteral("/velmorapro_license.txt")).toEncoded());
    EXPECT_TRUE(client.find(kToast).isEmpty()) << "a toast though the file was opened";
    shot(QStringLiteral("launcher"));
}

} // namespace
