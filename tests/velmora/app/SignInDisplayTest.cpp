// Signing in as a person sees it: velmora itself against the fake IM service on a private
// X server, the display sampled from the login window's showing until the main window has
// stood for a while. The main window shows before it has drawn, and until its first frame
// the display keeps what lay under it; no frame may show the login window's picture
// anywhere but where the login window stands.

#include "DisplayPixels.h"
#include "JourneyClient.h"
#include "ScreenshotSetup.h"
#include "StaffFakeService.h"
#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::test;

namespace {

constexpr int kSampleMs = 30;
constexpr int kSettleMs = 2000;

struct Frame {
    qint64 ms;
    QImage image;
};

TEST(SignInDisplay, NoFrameShowsTheLoginPictureOutOfItsWindow)
{
    XvfbServer display;
    ASSERT_TRUE(display.ok());
    prepareScreenshots(display, QDir::tempPath());
    static int argc = 1;
    static char name[] = "test_sign_in_display";
    static char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    StaffFakeService service;
    ASSERT_TRUE(service.start()) << service.fake().error();
    JourneyClient client(QStringLiteral(VELMORA_PROGRAM), QStringLiteral(VM_SCREENPROBE_FOLDER), service.server(),
                         QStringLiteral("velmora-1"));
    ASSERT_TRUE(client.ready()) << client.tail();
    const ScreenWindow login = client.waitWindow(QStringLiteral("LoginWindow.qml"));
    ASSERT_FALSE(login.isNull()) << client.tail();

    // The waits of the sign-in spin this event loop, so the display is sampled throughout.
    std::vector<Frame> frames;
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        frames.push_back({clock.elapsed(), displayImage()});
    });
    sampler.start(kSampleMs);
    const FakeAccount &account = service.account(1);
    ASSERT_TRUE(client.signInByPassword(StaffFakeService::localNumber(account), QString::fromStdString(account.password)))
        << client.tail();
    const qint64 mainShown = clock.elapsed();
    while (clock.elapsed() < mainShown + kSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSampleMs);
    sampler.stop();

    int loginPicture = 0;
    for (const Frame &frame : frames)
        loginPicture = qMax(loginPicture, loginOrangeOutside(frame.image));
    ASSERT_GT(loginPicture, 10000) << "the login window was never seen";
    for (const Frame &frame : frames) {
        EXPECT_LT(loginOrangeOutside(frame.image, login.screenGeometry()), loginPicture / 20)
            << "the frame " << frame.ms - mainShown << " ms from the main window's showing";
    }
    EXPECT_EQ(client.qmlWarnings(), QStringList());
}

} // namespace
