// The real workbench program under Xvfb, with the test in velmora's place: commands go to
// its standard input, authorisation requests come from its standard output, and the test
// web app's pages report what reached them. Where it places its windows and what they show
// is read from the X server, as a person sees them.

#include "FakeService.h"
#include "JsonStream.h"
#include "ParentBoundProcess.h"
#include "ProxyMessages.h"
#include "ScreenshotFolder.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "TestPki.h"
#include "TestWebApp.h"
#include "WindowManager.h"
#include "QtPrinters.h"
#include "SolidPng.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

using velmora::test::authResponse;
using velmora::test::openCommand;
using velmora::test::requestData;
using velmora::test::TestWebApp;
using velmora::test::waitUntil;
using velmora::test::WindowManager;

namespace {

// The program as velmora starts it, or with a standard output whose reader is gone.
class WorkbenchProcess : public velmora::test::ParentBoundProcess {
public:
    explicit WorkbenchProcess(int stdoutFd = -1)
        : m_stdoutFd(stdoutFd)
    {
        setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~WorkbenchProcess() override
    {
        if (state() == QProcess::NotRunning)
            return;
        QProcess::kill();
        waitForFinished(10000);
    }

    QByteArray output()
    {
        m_output += readAllStandardOutput();
        return m_output;
    }

protected:
    void setupChildProcess() override
    {
        ParentBoundProcess::setupChildProcess();
        if (m_stdoutFd >= 0)
            ::dup2(m_stdoutFd, STDOUT_FILENO);
    }

private:
    int m_stdoutFd;
    QByteArray m_output;
};

constexpr int kPageTimeoutMs = 90000;
constexpr int kStepTimeoutMs = 30000;

// The shown top-level windows of the display and the size of its screen, as the X server
// has them (no window manager runs: a window stands where its program put it).
struct XDisplay {
    QSize screen;
    QList<QRect> windows;
};

XDisplay readDisplay()
{
    XDisplay display;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return display;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    display.screen = QSize(screen->width_in_pixels, screen->height_in_pixels);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            display.windows.append(QRect(geometry->x, geometry->y, geometry->width, geometry->height));
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
    xcb_disconnect(connection);
    return display;
}

// The shown window of that size, once there is one.
QRect waitForWindowOfSize(QSize size, int timeoutMs)
{
    QRect found;
    waitUntil(
        [&] {
            for (const QRect &window : readDisplay().windows) {
                if (window.size() == size)
                    found = window;
            }
            return found.isValid();
        },
        timeoutMs);
    return found;
}

// Every pixel of the band on the X screen (not a window's own rendering) is far from
// black.
bool bandIsLight(const QImage &screen, const QRect &band)
{
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            if (screen.pixelColor(x, y).lightness() < 160)
                return false;
        }
    }
    return true;
}

int pixelsOfColour(const QImage &screen, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += screen.pixelColor(x, y) == colour;
    }
    return count;
}

// The managed window of that size, once the window manager lists one; 0 after the wait.
quint64 waitForManagedWindow(WindowManager &manager, QSize size, int timeoutMs)
{
    quint64 found = 0;
    waitUntil(
        [&] {
            for (const quint64 window : manager.stacking()) {
                if (manager.geometry(window).size() == size)
                    found = window;
            }
            return found != 0;
        },
        timeoutMs);
    return found;
}

class WorkbenchProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_logDir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + "/log";
        QDir().mkpath(m_logDir);
        ASSERT_TRUE(m_app.ok());
    }

    void start(const QStringList &args, int stdoutFd = -1,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_program = std::make_unique<WorkbenchProcess>(stdoutFd);
        m_program->setProcessEnvironment(environment);
        m_program->start(QStringLiteral(WORKBENCH_PATH), args);
        ASSERT_TRUE(m_program->waitForStarted());
    }

    void startWith(const QByteArray &firstCommand) { start({m_logDir, QString::fromUtf8(firstCommand)}); }

    void send(const QByteArray &line) { m_program->write(line + "\n"); }

    QList<QJsonObject> requests() { return velmora::test::splitJsonObjects(m_program->output()); }

    // The request with that sequence number, once it arrived.
    QJsonObject waitForRequest(int sequence, int timeoutMs = kPageTimeoutMs)
    {
        QJsonObject found;
        waitUntil(
            [&] {
                for (const QJsonObject &request : requests()) {
                    if (request.value("sequence").toInt(-1) == sequence)
                        found = request;
                }
                return !found.isEmpty();
            },
            timeoutMs);
        return found;
    }

    // Every log file of the run, in one text.
    QString log() const
    {
        QString text;
        for (const QString &name : QDir(m_logDir).entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile file(m_logDir + "/" + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    bool waitForLog(const QString &text, int timeoutMs = kStepTimeoutMs)
    {
        return waitUntil([&] { return log().contains(text); }, timeoutMs);
    }

    // Closes standard input as velmora does at logout; the exit code, or -999 when the
    // program did not end in time.
    int closeInputAndWait()
    {
        QProcess &process = *m_program;
        process.closeWriteChannel();
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, kStepTimeoutMs))
            return -999;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -998;
    }

    QString m_logDir;
    TestWebApp m_app;
    std::unique_ptr<WorkbenchProcess> m_program;
};

TEST_F(WorkbenchProgramTest, OneArgumentExitsAtOnceWithoutLog)
{
    start({m_logDir});
    ASSERT_TRUE(m_program->waitForFinished(kStepTimeoutMs));
    EXPECT_EQ(m_program->exitCode(), 255); // -1
    EXPECT_TRUE(QDir(m_logDir).entryList(QDir::Files).isEmpty());
}

TEST_F(WorkbenchProgramTest, PagesObtainTheirOwnAnswersAndNoCodeIsLogged)
{
    startWith(openCommand("E1", "a1", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "K1"}, {"app", "a1"}}), true));

    // Malformed and unknown commands are dropped; the program goes on.
    send("this is not json");
    send(R"({"command":"close"})");
    send(R"({"foo":1})");
    ASSERT_TRUE(waitForLog("Unsupported proxy command:", kPageTimeoutMs));
    EXPECT_TRUE(log().contains("Fail to parse proxy command:"));
    EXPECT_EQ(log().count("Unsupported proxy command:"), 1);

    const QJsonObject first = waitForRequest(0);
    ASSERT_FALSE(first.isEmpty()) << m_program->output().toStdString();
    EXPECT_EQ(first, (QJsonObject{{"data", requestData("a1", "K1", "E1", false)}, {"request", "auth"}, {"sequence", 0}}));

    send(openCommand("E1", "a2", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "K2"}, {"app", "a2"}}), true));
    const QJsonObject second = waitForRequest(1);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.value("data").toObject(), requestData("a2", "K2", "E1", false));

    // Both wait at once; answered in the other order, each page gets its own answer.
    send(authResponse(1, false, "code-a2-6b1f"));
    send(authResponse(0, true, "code-a1-93d2"));
    EXPECT_EQ(m_app.waitForReport("a1", "answer"), R"({"vm_platform_error_code":0,"vm_platform_result":"code-a1-93d2"})");
    EXPECT_EQ(m_app.waitForReport("a2", "answer"), R"({"vm_platform_error_code":-1,"vm_platform_result":"code-a2-6b1f"})");

    // A page of another origin in an app's tab, and a page asking for another enterprise,
    // obtain nothing.
    TestWebApp foreign;
    ASSERT_TRUE(foreign.ok());
    const QString foreignPage = foreign.pageUrl("E1", {{"mode", "ask"}, {"key", "FOREIGN"}, {"app", "a3"}});
    send(openCommand("E1", "a3", m_app.pageUrl("E1", {{"mode", "hop"}, {"next", foreignPage}}), true));
    ASSERT_FALSE(foreign.waitForReport("a3", "loaded").isNull());
    EXPECT_TRUE(waitForLog("Refuse page request from"));
    send(openCommand("E1", "a4", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "K4"}, {"ask_ent", "E9"}, {"app", "a4"}}), true));
    EXPECT_TRUE(waitForLog("Refuse page request for enterprise", kPageTimeoutMs));
    send(authResponse(7, true, "code-none-0c4e"));
    ASSERT_TRUE(waitForLog("Fail to find auth response callback for sequence 7"));
    EXPECT_EQ(requests().size(), 2) << m_program->output().toStdString();

    EXPECT_EQ(closeInputAndWait(), 0);
    const QString text = log();
    EXPECT_TRUE(text.contains("Standard input channel has been closed"));
    for (const char *code : {"code-a1-93d2", "code-a2-6b1f", "code-none-0c4e"})
        EXPECT_FALSE(text.contains(code)) << code;
}

TEST_F(WorkbenchProgramTest, TabsPagesAndQuittingWithADialogOpen)
{
    const QString firstPage = m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "K-E1"}, {"app", "x1"}});
    startWith(openCommand("E1", "x1", firstPage, true));
    ASSERT_FALSE(waitForRequest(0).isEmpty());

    // The same app again is only selected; the same app id in another enterprise gets a
    // tab of its own, whose page asks in turn.
    send(openCommand("E1", "x1", firstPage, true));
    send(openCommand("E2", "x1", m_app.pageUrl("E2", {{"mode", "ask"}, {"key", "K-E2"}, {"app", "x1-e2"}}), true));
    const QJsonObject other = waitForRequest(1);
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(other.value("data").toObject(), requestData("x1", "K-E2", "E2", false));
    EXPECT_EQ(m_app.pageFetches("app", "x1"), 1);

    // A link to a new window opens in the tab itself.
    send(openCommand("E1", "x2", m_app.pageUrl("E1", {{"mode", "open"}, {"app", "x2"}}), true));
    ASSERT_FALSE(m_app.waitForReport("popup", "loaded", kPageTimeoutMs).isNull());
    ASSERT_TRUE(waitForLog("New page url changed:"));
    EXPECT_TRUE(waitForLog("Url changed: QUrl(\"" + QString::fromStdString(m_app.service().baseUrl())
                           + "/app.html?mode=idle&app=popup\")"));

    // A server whose certificate nobody trusts serves nothing.
    const QString pkiDir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + "/pki";
    QDir().mkpath(pkiDir);
    velmora::test::TestPki pki(pkiDir.toStdString());
    ASSERT_TRUE(pki.ok());
    velmora::test::FakeService untrusted(pki);
    ASSERT_TRUE(untrusted.start());
    send(openCommand("E1", "x3", QString::fromStdString(untrusted.baseUrl()) + "/app.html", true));
    ASSERT_TRUE(waitForLog("Certificate error", kPageTimeoutMs));
    EXPECT_EQ(untrusted.requestCount(), 0u);

    // Standard input ends while the authorisation dialog is open: the program still quits.
    send(openCommand("E1", "x5", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "K5"}, {"app", "x5"}}), false));
    ASSERT_TRUE(waitForLog("icon url:", kPageTimeoutMs));
    EXPECT_EQ(closeInputAndWait(), 0);
    EXPECT_EQ(requests().size(), 2);
}

// As velmora starts it for a private server: the server's CA file in its environment. No
// compositing manager runs, so the windows stay opaque: their shadow margins are drawn,
// not left black. The window opens centred on the screen, the dialog on the window, and
// the dialog shows the app's icon fetched over TLS from a server of that CA.
TEST_F(WorkbenchProgramTest, WindowsOpenCentredAndOpaqueAndTheIconComesOverThePrivateCa)
{
    const QString pkiDir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + "/pki";
    QDir().mkpath(pkiDir);
    velmora::test::TestPki pki(pkiDir.toStdString());
    ASSERT_TRUE(pki.ok());
    velmora::test::FakeService iconServer(pki);
    const QColor iconColour(0x2F, 0xB3, 0x4A);
    iconServer.on("GET", "/icon.png",
                  velmora::test::FakeResponse::ok(velmora::test::solidPng(QSize(96, 96), iconColour).toStdString(),
                                                  "image/png"));
    ASSERT_TRUE(iconServer.start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELMORA_CA_FILE", QString::fromStdString(pki.caCertPath()));
    start({m_logDir, QString::fromUtf8(openCommand("E1", "c1", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "C1"}, {"app", "c1"}}),
                                                   false, QString::fromStdString(iconServer.baseUrl()) + "/icon.png"))},
          -1, environment);

    // The window: 896 x 640, centred on the screen.
    const QRect window = waitForWindowOfSize(QSize(896, 640), kPageTimeoutMs);
    ASSERT_TRUE(window.isValid());
    const QSize screen = readDisplay().screen;
    EXPECT_EQ(window.topLeft(), QPoint((screen.width() - 896) / 2, (screen.height() - 640) / 2));
    EXPECT_TRUE(QRect(QPoint(), screen).contains(window));

    // The dialog: 348 x 390, centred on the window, once the page asks.
    const QRect dialog = waitForWindowOfSize(QSize(348, 390), kPageTimeoutMs);
    ASSERT_TRUE(dialog.isValid());
    EXPECT_LE((dialog.center() - window.center()).manhattanLength(), 2);
    ASSERT_TRUE(waitForLog("load icon finished", kPageTimeoutMs));
    EXPECT_FALSE(log().contains("load icon failed")) << log().toStdString();
    EXPECT_FALSE(log().contains("laod"));

    QImage shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return pixelsOfColour(shown, dialog, iconColour) > 3000;
        },
        kStepTimeoutMs))
        << "the dialog does not show the app's icon";
    // The margins around the window's content (4 wide) and the dialog's (10 wide): their
    // left edge, beside what the dialog covers, and the dialog's top edge.
    EXPECT_TRUE(bandIsLight(shown, QRect(window.left(), window.top() + 100, 4, 50)));
    EXPECT_TRUE(bandIsLight(shown, QRect(window.left() + 100, window.top(), 50, 4)));
    EXPECT_TRUE(bandIsLight(shown, QRect(dialog.left(), dialog.top() + 100, 10, 50)));
    EXPECT_TRUE(bandIsLight(shown, QRect(dialog.left() + 100, dialog.top(), 50, 10)));
    EXPECT_EQ(closeInputAndWait(), 0);
}

// Under a window manager, with the window moved away from the middle of the screen as a
// person may drag it: the dialog names the workbench window as its owner, so the manager
// keeps it with that window, and it opens centred on the window where it now stands.
TEST_F(WorkbenchProgramTest, TheDialogBelongsToTheWindowAndOpensCentredOnIt)
{
    WindowManager manager;
    ASSERT_TRUE(manager.ok()) << manager.error().toStdString();
    startWith(openCommand("E1", "o0", m_app.pageUrl("E1", {{"mode", "idle"}, {"app", "o0"}}), true));
    ASSERT_FALSE(m_app.waitForReport("o0", "loaded", kPageTimeoutMs).isNull());
    const quint64 window = waitForManagedWindow(manager, QSize(896, 640), kStepTimeoutMs);
    ASSERT_NE(window, 0u);
    const QPoint corner(24, 16);
    ASSERT_TRUE(manager.move(window, corner));
    ASSERT_TRUE(waitUntil([&] { return manager.geometry(window).topLeft() == corner; }, kStepTimeoutMs))
        << ::testing::PrintToString(manager.geometry(window));

    send(openCommand("E1", "o1", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "O1"}, {"app", "o1"}}), false));
    const quint64 dialog = waitForManagedWindow(manager, QSize(348, 390), kPageTimeoutMs);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(manager.transientFor(dialog), window);
    // In the window's coordinates: as much of the window left of the dialog as right of
    // it, and as much above as below. Waited for: openbox lists a new window before it has
    // moved the window's frame from the screen's corner to where the window asked to be.
    QRect frame;
    QRect inWindow;
    EXPECT_TRUE(waitUntil(
        [&] {
            frame = manager.geometry(window);
            inWindow = manager.geometry(dialog).translated(-frame.topLeft());
            return std::abs(inWindow.left() - (frame.width() - 1 - inWindow.right())) <= 1
                && std::abs(inWindow.top() - (frame.height() - 1 - inWindow.bottom())) <= 1;
        },
        kStepTimeoutMs))
        << ::testing::PrintToString(inWindow) << " in " << ::testing::PrintToString(frame);
    EXPECT_EQ(frame.topLeft(), corner);
    // Drawn there: its orange button shows within that rectangle of the screen.
    QImage shown;
    EXPECT_TRUE(waitUntil(
        [&] {
            shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return pixelsOfColour(shown, manager.geometry(dialog), QColor(0xFA, 0x8C, 0x16)) > 1500;
        },
        kStepTimeoutMs));
    shown.save(velmora::test::screenshotFolder() + QStringLiteral("/workbench-dialog-on-moved-window.png"));
    EXPECT_EQ(closeInputAndWait(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers the leak check runs as the program ends. Mesa's driver, loaded for the
// window's GL context, must still be there then: unloaded with the display, whatever it keeps
// shows as leaks of an unknown module that no suppression names, and the program fails.
// The loader's own trace of the workbench process says whether the driver was unloaded.
TEST_F(WorkbenchProgramTest, TheGlDriverStaysLoadedToTheLeakCheck)
{
    const QString traceDir = QString::fromStdString(velmora::test::TestEnvironment::current()->root()) + "/ld";
    QDir().mkpath(traceDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_DEBUG", "files");
    environment.insert("LD_DEBUG_OUTPUT", traceDir + "/trace");
    start({m_logDir, QString::fromUtf8(openCommand("E1", "g1", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "G1"}, {"app", "g1"}}), true))},
          -1, environment);
    const qint64 pid = m_program->processId();
    ASSERT_FALSE(waitForRequest(0).isEmpty());
    EXPECT_EQ(closeInputAndWait(), 0);

    QFile trace(traceDir + "/trace." + QString::number(pid));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly)) << trace.fileName().toStdString();
    const QList<QByteArray> lines = trace.readAll().split('\n');
    bool loaded = false;
    for (const QByteArray &line : lines) {
        if (!line.contains("/swrast_dri.so"))
            continue;
        loaded = loaded || line.contains("generating link map");
        EXPECT_FALSE(line.contains("destroying link map")) << line.toStdString();
    }
    EXPECT_TRUE(loaded) << "the workbench never loaded the driver";
}
#endif

TEST_F(WorkbenchProgramTest, PollSwitchZeroIgnoresStandardInputAndALostReaderIsSurvived)
{
    // Standard output is a pipe nobody reads any more.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    start({m_logDir,
           QString::fromUtf8(openCommand("E1", "p1", m_app.pageUrl("E1", {{"mode", "ask"}, {"key", "P1"}, {"app", "p1"}}), true)),
           "0"},
          pipe[1]);
    ::close(pipe[1]);
    send(R"({"foo":1})");
    m_program->closeWriteChannel();

    // The page's request is lost, and the program goes on. By then a reader of standard
    // input would long have seen the line and the end.
    ASSERT_TRUE(waitForLog("Fail to write request to proxy", kPageTimeoutMs));
    EXPECT_EQ(m_program->state(), QProcess::Running);
    const QString text = log();
    EXPECT_FALSE(text.contains("Poller thread running"));
    EXPECT_FALSE(text.contains("Unsupported proxy command:"));
    EXPECT_FALSE(text.contains("Standard input channel has been closed"));
}

} // namespace
