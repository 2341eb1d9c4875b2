// A second start of the program by the same person, under a real window manager (openbox) on
// a private X server: the running copy's window the person works in, the login window or the
// main window, comes forward, whether it was minimised or lay under another window. The
// second start is velmora itself in the running copy's profile; what the person sees is read
// from the X server (the window manager's stacking, the keyboard focus and the screen's
// pixels).

#include "JourneyClient.h"
#include "ManagedJourneyFixture.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "VelmoraProgram.h"
#include "XdoTool.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QRasterWindow>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;
const QString kLoginWindow = QStringLiteral("LoginWindow.qml");
const QString kMainWindow = QStringLiteral("MainWindow.qml");
// No screen of the program draws this.
const QColor kCoverColour(255, 0, 255);

// Another program's window: a plain plate of the cover colour.
class CoverWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), kCoverColour); }
};

bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

// Where the person left the window before the second start.
enum class Left { Minimised, Covered };

struct Row {
    const char *name;
    QString file;       // the window that is to come forward
    bool signedIn;      // signed in first (the main window; the login window after a sign-out)
    Left left;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class SecondStartJourney : public ManagedJourneyFixture, public ::testing::WithParamInterface<Row> {
protected:
    SecondStartJourney()
        : ManagedJourneyFixture(1)
    {
    }

    static void SetUpTestSuite()
    {
        startManagedDisplay(1280, 1024, "test_velmora_second_start_journey");
    }

    static void TearDownTestSuite()
    {
        stopManagedDisplay();
    }

    // The window of the file as the program reports it now (null when it has none).
    static ScreenWindow current(JourneyClient &client, const QString &file)
    {
        for (const ScreenWindow &window : client.windows()) {
            if (window.file == file)
                return window;
        }
        return ScreenWindow();
    }

    // The window minimised through the window manager, as from the task bar (the login
    // window has no minimise button).
    static void minimise(JourneyClient &client, const ScreenWindow &window)
    {
        ASSERT_TRUE(XdoTool::minimise(window.winId)) << XdoTool::lastError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return current(client, window.file).visibility == QWindow::Minimized; }, kWaitMs))
            << "the window did not minimise";
    }

    // A window of this test's own laid over the whole window and given the focus, as another
    // program the person turned to.
    void cover(const ScreenWindow &window)
    {
        const QRect under = manager->geometry(window.winId);
        ASSERT_TRUE(under.isValid());
        coverWindow = std::make_unique<CoverWindow>();
        coverWindow->setGeometry(under.adjusted(-20, -20, 20, 20));
        coverWindow->show();
        ASSERT_TRUE(waitUntil([&] { return coverWindow->isExposed(); }, kWaitMs));
        coverWindow->raise();
        coverWindow->requestActivate();
        const quint64 coverId = coverWindow->winId();
        ASSERT_TRUE(waitUntil([&] { return manager->stacking().value(manager->stacking().size() - 1) == coverId; },
                              kWaitMs))
            << "the cover is not on top";
        ASSERT_TRUE(waitUntil([&] { return XdoTool::focused() == coverId; }, kWaitMs)) << "the cover has no focus";
    }

    // The screen shows the window itself at its middle and about it: its own pixels there,
    // not the cover's nor the desktop's.
    bool seenOnScreen(JourneyClient &client, const ScreenWindow &window)
    {
        const QRect place = manager->geometry(window.winId);
        const QImage own = client.grab(window.winId);
        if (!place.isValid() || own.isNull())
            return false;
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (const QPointF share : {QPointF(0.5, 0.5), QPointF(0.3, 0.3), QPointF(0.7, 0.3), QPointF(0.3, 0.7),
                                    QPointF(0.7, 0.7)}) {
            const QPoint at(int(place.width() * share.x()), int(place.height() * share.y()));
            if (!sameColour(screen.pixelColor(place.topLeft() + at), own.pixelColor(at)))
                return false;
        }
        return true;
    }

    // The program in the running copy's profile started again: it ends with code 0, and the
    // running copy logs the greeting.
    void startAgain(JourneyClient &client)
    {
        QProcessEnvironment profile;
        for (const auto &[variable, path] : makePrivateTree(client.root().toStdString()))
            profile.insert(QString::fromStdString(variable), QString::fromStdString(path));
        VelmoraProgram second(QStringLiteral(VELMORA_PROGRAM));
        ASSERT_TRUE(second.start(profile));
        ASSERT_TRUE(waitUntil([&] { return !second.isRunning(); }, kWaitMs)) << "the second start runs on";
        EXPECT_EQ(second.stop(), 0) << second.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return client.logHas(QStringLiteral("greeted this instance")); }, kWaitMs))
            << client.tail();
    }

    std::unique_ptr<CoverWindow> coverWindow;
};

TEST_P(SecondStartJourney, BringsTheWindowForward)
{
    const Row &row = GetParam();
    JourneyClient &client = row.signedIn ? signedIn(1) : start(1);
    ASSERT_FALSE(HasFailure());
    if (row.file == kLoginWindow && row.signedIn) {
        ASSERT_TRUE(client.signOut()) << client.tail();
    }
    const ScreenWindow window = client.waitWindow(row.file);
    ASSERT_FALSE(window.isNull()) << client.tail();
    // Drawn on the screen before its pixels are asked for: the grab of a window that was
    // never drawn can take the program down.
    ASSERT_FALSE(client.waitItem({{"file", row.file}}).isNull()) << client.tail();
    ASSERT_TRUE(waitUntil([&] { return seenOnScreen(client, window); }, kWaitMs)) << "the window never showed";

    if (row.left == Left::Minimised)
        minimise(client, window);
    else
        cover(window);
    ASSERT_FALSE(HasFatalFailure());
    // The window manager may take a moment to unmap or redraw after it reported the change.
    ASSERT_TRUE(waitUntil([&] { return !seenOnScreen(client, window); }, kWaitMs)) << "the window is still seen";
    shot(QStringLiteral("left"));

    startAgain(client);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(waitUntil([&] { return current(client, row.file).visibility == QWindow::Windowed; }, kWaitMs))
        << "visibility " << current(client, row.file).visibility;
    EXPECT_TRUE(waitUntil([&] { return manager->stacking().value(manager->stacking().size() - 1) == window.winId; },
                          kWaitMs))
        << "the window is not on top";
    EXPECT_TRUE(waitUntil([&] { return XdoTool::focused() == window.winId; }, kWaitMs))
        << "the window has no focus: " << XdoTool::focused() << " has";
    EXPECT_TRUE(waitUntil([&] { return seenOnScreen(client, window); }, kWaitMs)) << "the window is not seen";
    shot(QStringLiteral("forward"));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SecondStartJourney,
    ::testing::Values(Row{"LoginWindowMinimised", kLoginWindow, false, Left::Minimised},
                      Row{"LoginWindowCoveredAfterSignOut", kLoginWindow, true, Left::Covered},
                      Row{"MainWindowMinimised", kMainWindow, true, Left::Minimised},
                      Row{"MainWindowCovered", kMainWindow, true, Left::Covered}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
