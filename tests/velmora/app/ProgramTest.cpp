// velmora itself, started as a process on a private X server with its own HOME and XDG
// folders and a serverinfo.ini (with the CA file) naming the fake IM service and its
// broker. It shows the login window with the QR code the service generated; driven by real
// key and mouse events alone, it signs in on the password road, opens a conversation
// through the search box and exchanges texts with a headless client. Its log holds no QML
// warning. It runs once per profile whatever the environment of each start, takes over a
// broken single-instance block as soon as it meets it, and SIGTERM ends it as its Quit does.

#include "app/SingleApplicationBlock.h"
#include "app/SingleApplicationFolder.h"
#include "app/SingleApplicationPrivate.h"
#include "app/SingleApplicationSemaphore.h"

#include "ChildLink.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LoginRoutes.h"
#include "PeerLaunch.h"
#include "PrivateTmp.h"
#include "QrReader.h"
#include "ScreenshotFolder.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "SocketBacklog.h"
#include "StaffFakeService.h"
#include "StartPlace.h"
#include "TestEnvironment.h"
#include "TestBedChecks.h"
#include "VelmoraProgram.h"
#include "XdoTool.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSharedMemory>
#include <QSizeF>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <csignal>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/shm.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = 60000 * kSlowdown;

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

    // The whole screen, also kept as name in the screenshot folder.
    static QImage screenshot(const QString &name)
    {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        shot.save(screenshotFolder() + QLatin1Char('/') + name);
        return shot;
    }

    static XvfbServer *display;
    static QApplication *app;
    VelmoraProgram velmora{QStringLiteral(VELMORA_PROGRAM)};
};

XvfbServer *Program::display = nullptr;
QApplication *Program::app = nullptr;

TEST_F(Program, ShowsTheLoginWindowWithTheServicesQrCode)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(2));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    ASSERT_TRUE(velmora.start());

    LoginRoutes &login = service.loginRoutes();
    ASSERT_TRUE(waitUntil([&] { return !login.lastQrCode().empty(); }, kWaitMs)) << velmora.output().toStdString();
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
    shot.save(screenshotFolder() + QStringLiteral("/velmora-login.png"));
    EXPECT_TRUE(drawn) << "read: " << read.join(QLatin1Char(' ')).toStdString();

    ASSERT_GE(VelmoraProgram::logFileCount(), 1);
    EXPECT_EQ(VelmoraProgram::qmlWarnings(), QStringList()) << velmora.output().toStdString();
}

// ---- Through the screens -------------------------------------------------------------

// Points of the screens in window pixels, from their layout at scale 1 (96 dpi): both
// windows are frameless with a 1-pixel border on each side; the login window's content
// starts below the 24-pixel row of the window buttons. The scale is the window's width
// over its width at scale 1.
struct WindowLayout {
    QSizeF sizeAtScale1;
    double scale = 1;
    QPoint at(const QPointF &point) const { return QPoint(qRound(point.x() * scale), qRound(point.y() * scale)); }
};

// The login window: 640 x 448 inside the border. Its sign-in column (224 wide) ends 16
// from the right edge; in it the middle of the three tabs (y 56, 20 high) is the password
// road, and the road's page (from y 88) has the sign-in button at y 192, 212 x 32, 6 in.
const QSizeF kLoginSize(642, 450);
const QPointF kPasswordTab(1 + 400 + 224 / 2.0, 1 + 24 + 56 + 10);
const QPointF kSignInButton(1 + 400 + 6 + 212 / 2.0, 1 + 24 + 88 + 192 + 16);
// Just inside the button's left end: the page is in place when this shows the button.
const QPointF kSignInButtonEdge(1 + 400 + 6 + 4, kSignInButton.y());
// The main window: 896 x 640 inside the border; the search box is in the list column
// (264 wide) right of the 56-wide function column, 16 in and 24 down, 28 high. An open
// conversation fills the rest: an 80-high header, the message list, and the input below
// it (160 high, with its tool row).
const QSizeF kMainSize(898, 642);
const QPointF kSearchBox(1 + 56 + 16 + 40, 1 + 24 + 14);
const QRectF kMessageList(QPointF(1 + 56 + 264 + 1, 1 + 80 + 1), QPointF(898 - 1, 642 - 1 - 160 - 1));
// The conversation rows start 80 down in the list column and are 72 high: the lower half
// of the first row, which holds its snippet, and the band above the second row's name,
// both from the avatar's right to left of the time.
const QRectF kFirstRowSnippet(QPointF(1 + 56 + 64, 1 + 80 + 36), QPointF(1 + 56 + 200, 1 + 80 + 70));
const QRectF kSecondRowTop(QPointF(1 + 56 + 64, 1 + 80 + 72 + 2), QPointF(1 + 56 + 200, 1 + 80 + 72 + 12));

// The one visible window of the process whose size is the layout's at some scale near 1,
// with that scale; 0 until there is one.
quint64 windowOf(qint64 pid, WindowLayout *layout)
{
    for (quint64 window : XdoTool::windowsOf(pid)) {
        const QRect geometry = XdoTool::geometry(window);
        const double scale = geometry.width() / layout->sizeAtScale1.width();
        if (scale > 0.9 && scale < 3.1 && qAbs(geometry.height() - layout->sizeAtScale1.height() * scale) <= 2) {
            layout->scale = scale;
            return window;
        }
    }
    return 0;
}

// The part of the screen a window's area shows, the window's layout given.
QImage grabArea(quint64 window, const WindowLayout &layout, const QRectF &area)
{
    const QRect geometry = XdoTool::geometry(window);
    const QRect inWindow(layout.at(area.topLeft()), layout.at(area.bottomRight()));
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(inWindow.translated(geometry.topLeft()));
}

// The screen's colour at a point of a window.
QRgb pixelAt(quint64 window, const WindowLayout &layout, const QPointF &point)
{
    const QPoint at = XdoTool::geometry(window).topLeft() + layout.at(point);
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
}

// The orange of the sign-in button (#FA8C16, #D46B08 under the pointer, paler while disabled).
bool isButtonOrange(QRgb colour)
{
    return qRed(colour) > 200 && qGreen(colour) > 100 && qGreen(colour) < 200 && qBlue(colour) < 140;
}

// How many pixels of two equal-sized images differ.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    }
    return count;
}

// The last lines of velmora's log, for failure messages.
std::string logTail(int count = 40)
{
    const QStringList lines = VelmoraProgram::logLines();
    return lines.mid(qMax(0, lines.size() - count)).join(QLatin1Char('\n')).toStdString();
}

// How many lines of velmora's log hold text.
int logCount(const QString &text)
{
    return int(VelmoraProgram::logLines().filter(text).size());
}

// Whether a line of velmora's log holds text.
bool logHas(const QString &text)
{
    return logCount(text) > 0;
}

TEST_F(Program, SignsInAndChatsThroughTheScreens)
{
    ASSERT_TRUE(display->ok());
    StaffFakeService service;
    ASSERT_TRUE(service.start()) << service.fake().error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(service.server()));
    const FakeAccount &me = service.account(1);
    const FakeAccount &peer = service.account(2);
    std::unique_ptr<ChildLink> client = startSignedInClient(service.server(), peer, QStringLiteral("client-2"));
    ASSERT_TRUE(client);

    // Debug lines of the sensitive category name the conversation and the messages the
    // message list takes in.
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velmora.sensitive.debug=true"));
    ASSERT_TRUE(velmora.start(extra));

    // The login window, once it asked for its QR code.
    LoginRoutes &login = service.fake().loginRoutes();
    ASSERT_TRUE(waitUntil([&] { return !login.lastQrCode().empty(); }, kWaitMs)) << velmora.output().toStdString();
    WindowLayout loginLayout{kLoginSize};
    quint64 loginWindow = 0;
    ASSERT_TRUE(waitUntil([&] { return (loginWindow = windowOf(velmora.pid(), &loginLayout)) != 0; }, kWaitMs));

    // The password road: its tab takes the focus to the number field; Tab goes on to the
    // password; the button signs in.
    ASSERT_TRUE(XdoTool::focus(loginWindow)) << XdoTool::lastError().toStdString();
    ASSERT_TRUE(XdoTool::click(loginWindow, loginLayout.at(kPasswordTab)))
        << XdoTool::lastError().toStdString();
    // The road's page slides in; the button is clicked where it stops, and the keys go to
    // the fields once they are there.
    ASSERT_TRUE(waitUntil([&] { return isButtonOrange(pixelAt(loginWindow, loginLayout, kSignInButtonEdge)); }, kWaitMs))
        << "the password road's page did not come in";
    ASSERT_TRUE(XdoTool::type(StaffFakeService::localNumber(me)));
    ASSERT_TRUE(XdoTool::key(QStringLiteral("Tab")));
    ASSERT_TRUE(XdoTool::type(QString::fromStdString(me.password)));
    screenshot(QStringLiteral("velmora-password-road.png"));
    const auto signIns = [&] { return service.fake().http().requestCount("POST", "/api/login/login_with_phone"); };
    const size_t signInsBefore = signIns();
    ASSERT_TRUE(XdoTool::click(loginWindow, loginLayout.at(kSignInButton)));
    ASSERT_TRUE(waitUntil([&] { return signIns() > signInsBefore; }, kWaitMs)) << "the click did not sign in";

    // Signed in: the main window replaces the login window.
    WindowLayout mainLayout{kMainSize};
    quint64 mainWindow = 0;
    const bool signedIn = waitUntil([&] { return (mainWindow = windowOf(velmora.pid(), &mainLayout)) != 0; }, kWaitMs);
    if (!signedIn)
        screenshot(QStringLiteral("velmora-not-signed-in.png"));
    ASSERT_TRUE(signedIn) << logTail();

    // The search box finds the peer by number; Return opens the conversation. The hits
    // come from a pool thread: Return before they are in does nothing, so it is pressed
    // again until the conversation is open.
    ASSERT_TRUE(XdoTool::focus(mainWindow));
    ASSERT_TRUE(XdoTool::click(mainWindow, mainLayout.at(kSearchBox)));
    ASSERT_TRUE(XdoTool::type(StaffFakeService::localNumber(peer)));
    const QString opened = QStringLiteral("Dialog UI activated for %1").arg(peer.id);
    bool open = false;
    for (int attempt = 0; attempt < 10 && !open; ++attempt) {
        ASSERT_TRUE(XdoTool::key(QStringLiteral("Return")));
        open = waitUntil([&] { return logHas(opened); }, 3000);
    }
    if (!open)
        screenshot(QStringLiteral("velmora-no-conversation.png"));
    ASSERT_TRUE(open) << logTail();

    // The message field has the focus; Return sends.
    const QString hello = QStringLiteral("Hello from the screens 42");
    ASSERT_TRUE(XdoTool::type(hello));
    ASSERT_TRUE(XdoTool::key(QStringLiteral("Return")));
    const QJsonObject received = client->waitFor(
        QStringLiteral("message"), {{"direction", "in"}, {"text", hello}, {"state", "DECRYPTED"}}, kWaitMs);
    ASSERT_FALSE(received.isEmpty()) << "the headless client did not get the text";
    EXPECT_EQ(received.value("from").toDouble(), double(me.id));

    // The answer reaches the open conversation's message list (its model takes it in, not
    // just the message store), and the list draws it: compared with the list as it stood
    // once the sent text was marked sent.
    ASSERT_TRUE(waitUntil(
        [&] { return logHas(QStringLiteral("Message \"%1\" update: state \"<SENT>\"").arg(received.value("id").toString())); },
        kWaitMs));
    // The headless client sends a text: its id once velmora has it ready, else empty.
    const auto sendToProgram = [&](const QString &text) {
        client->command({{"cmd", "sendText"}, {"to", double(me.id)}, {"text", text}});
        const QString id = client->waitFor(QStringLiteral("message"),
                                           {{"direction", "out"}, {"text", text}, {"state", "SENT"}}, kWaitMs)
                               .value("id")
                               .toString();
        const bool ready = !id.isEmpty()
                           && waitUntil([&] { return logHas(QStringLiteral("Message \"%1\" ready").arg(id)); }, kWaitMs);
        return ready ? id : QString();
    };
    const QImage before = grabArea(mainWindow, mainLayout, kMessageList);
    const QString answer = QStringLiteral("Hello back from the engine");
    const QString id = sendToProgram(answer);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(logHas(QStringLiteral("ignore message \"%1\"").arg(id)));
    // A text bubble with its avatar covers far more than this many pixels.
    constexpr int kBubblePixels = 400;
    int changed = 0;
    EXPECT_TRUE(waitUntil(
        [&] { return (changed = differingPixels(before, grabArea(mainWindow, mainLayout, kMessageList))) > kBubblePixels; },
        kWaitMs))
        << changed << " pixels changed";
    screenshot(QStringLiteral("velmora-conversation.png"));

    // A text with emoji, one of them leading, becomes the first row's snippet: it stays on
    // its line, so the top of the row below (the file-transfer conversation's) is untouched.
    // The row is compared once it shows the new snippet.
    const QImage firstRowSnippet = grabArea(mainWindow, mainLayout, kFirstRowSnippet);
    const QImage secondRowTop = grabArea(mainWindow, mainLayout, kSecondRowTop);
    const QString withEmoji = QStringLiteral("\u263Aok see\U0001F600you tomorrow at the office, bring the report");
    ASSERT_FALSE(sendToProgram(withEmoji).isEmpty());
    EXPECT_TRUE(waitUntil(
        [&] { return differingPixels(firstRowSnippet, grabArea(mainWindow, mainLayout, kFirstRowSnippet)) > 0; },
        kWaitMs))
        << "the first row's snippet did not change";
    screenshot(QStringLiteral("velmora-emoji-snippet.png"));
    EXPECT_EQ(differingPixels(secondRowTop, grabArea(mainWindow, mainLayout, kSecondRowTop)), 0);
    expectNoPlaintext(filedEnvelopes(service.fake()), {hello, answer});

    EXPECT_EQ(VelmoraProgram::qmlWarnings(), QStringList());
}

// ---- Single instance and ending -------------------------------------------------------

// The folder the profile's stores live in by default: the program's own data folder.
QString velmoraStores()
{
    return VelmoraProgram::folder("XDG_DATA_HOME");
}

// velmora-<uid> in a folder: where the profile's instance lock lies in the stores' folder,
// and where the earlier versions took it, in the data folder (XDG_DATA_HOME).
QString uidFolderIn(const QString &folder)
{
    return folder + QStringLiteral("/velmora-%1").arg(::geteuid());
}

// The path of the program's single-instance socket, which also keys its block: named after
// the user and the folder the profile's stores live in alone, in meetingFolder.
QString velmoraServerPath(const QString &stores = velmoraStores(),
                          const QString &meetingFolder = QStringLiteral("/tmp/velmora-%1").arg(::geteuid()))
{
    const passwd *user = ::getpwuid(::geteuid());
    const QString blockName = velmora::SingleApplicationPrivate::blockNameFor(
        velmora::SingleApplicationFolder::canonicalDataFolder(stores), QByteArray(user ? user->pw_name : ""));
    return meetingFolder + QLatin1Char('/') + velmora::SingleApplicationPrivate::socketNameFor(blockName);
}

// Starts the program and waits for its login window: the time that took in ms, or -1
// without a window.
qint64 loginWindowAfterStart(VelmoraProgram &velmora)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    WindowLayout layout{kLoginSize};
    if (!velmora.start() || !waitUntil([&] { return windowOf(velmora.pid(), &layout) != 0; }, kWaitMs))
        return -1;
    return sinceStart.elapsed();
}

// How many processes have the shared-memory block of a key file attached; -1 when there is
// no such block.
int attachmentsOf(const QString &keyFile)
{
    const int id = ::shmget(::ftok(QFile::encodeName(keyFile).constData(), 'Q'), 0, 0);
    shmid_ds status {};
    return id >= 0 && ::shmctl(id, IPC_STAT, &status) == 0 ? int(status.shm_nattch) : -1;
}

// What the program logs once its single-instance object let it run, and what its primary
// logs when a second start greeted it.
const QString kStarted = QStringLiteral("VERSION: ");
const QString kGreeted = QStringLiteral("Another start of this profile greeted this instance");

// The program started at place (with the variables place sets); null when it did not start.
std::unique_ptr<VelmoraProgram> startAt(const StartPlace &place, const QString &program = QStringLiteral(VELMORA_PROGRAM))
{
    auto started = std::make_unique<VelmoraProgram>(place.command(program), place.arguments(program));
    EnvironmentOverride environment;
    place.applyTo(environment);
    return started->start() ? std::move(started) : nullptr;
}

// Starts the program at place as the profile's first and waits until it logs its start.
std::unique_ptr<VelmoraProgram> startFirstAt(const StartPlace &place)
{
    const int starts = logCount(kStarted);
    std::unique_ptr<VelmoraProgram> first = startAt(place);
    EXPECT_TRUE(first && waitUntil([&] { return logCount(kStarted) == starts + 1; }, kWaitMs))
        << (first ? first->output().toStdString() : "not started");
    return first;
}

// A further start at place greets the running instance, which logs it, and ends with code 0
// before it logs a start of its own.
void expectGreetsAndEnds(const StartPlace &place)
{
    const int starts = logCount(kStarted);
    const int greetings = logCount(kGreeted);
    const std::unique_ptr<VelmoraProgram> second = startAt(place);
    ASSERT_TRUE(second);
    // It ends, or runs beside and logs its own start.
    ASSERT_TRUE(waitUntil([&] { return !second->isRunning() || logCount(kStarted) > starts; }, kWaitMs));
    EXPECT_EQ(logCount(kStarted), starts) << "both run";
    EXPECT_EQ(second->stop(2 * kWaitMs), 0) << second->output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return logCount(kGreeted) == greetings + 1; })) << logTail();
}

// The processes that hold a file of the profile's data folders open (its log, its settings,
// its databases): only a copy past its single-instance decision opens any.
QSet<qint64> profileHolders(const QStringList &dataHomes = {})
{
    QStringList folders;
    for (const QString &home : QStringList{QFile::decodeName(qgetenv("XDG_DATA_HOME"))} + dataHomes)
        folders << QFileInfo(home).canonicalFilePath() + QLatin1Char('/');
    QSet<qint64> holders;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
            const QString target = fd.symLinkTarget();
            if (std::any_of(folders.cbegin(), folders.cend(), [&](const QString &f) { return target.startsWith(f); })) {
                holders.insert(pid.toLongLong());
                break;
            }
        }
    }
    return holders;
}

// Starts of one profile, each checked as it ends: exactly one copy runs (one start logged,
// its window shown, the only process holding the profile's files), and every later start
// ends with 0 once that copy logged its greeting, or says why it cannot tell. Later starts
// may come from other data folders (XDG_DATA_HOME) that name the profile's stores: watched,
// their logs and files count too.
class OneCopy {
public:
    // Later starts come from dataHome as their XDG_DATA_HOME.
    void startLaterFrom(const QString &dataHome)
    {
        m_homes << dataHome;
        m_laterHome = dataHome;
        m_runs = starts();
    }
    // Whether a start logged its own beside the running copy.
    bool bothRun() const { return starts() > m_runs; }
    // How many starts the logs of every watched data folder hold.
    int starts() const
    {
        int count = logCount(kStarted);
        for (const QString &home : m_homes)
            count += int(VelmoraProgram::logLines(home).filter(kStarted).size());
        return count;
    }

    std::unique_ptr<VelmoraProgram> first(const StartPlace &place, const QString &program = QStringLiteral(VELMORA_PROGRAM))
    {
        const int starts = logCount(kStarted);
        std::unique_ptr<VelmoraProgram> running = startAt(place, program);
        WindowLayout layout{kLoginSize};
        EXPECT_TRUE(running && waitUntil([&] { return logCount(kStarted) == starts + 1; }, kWaitMs)
                    && waitUntil([&] { return windowOf(running->pid(), &layout) != 0; }, kWaitMs))
            << (running ? running->output().toStdString() : "not started");
        // The check below sees what the running copy opened.
        EXPECT_TRUE(running && waitUntil([&] { return profileHolders().contains(running->pid()); }));
        ++m_runs;
        return running;
    }

    // How a later start may end other than greeted.
    enum class Refusal {
        None,
        // Unable to tell whether the copy runs: with 1, saying so.
        CannotTell,
    };

    // A later start: it ends with 0 once the running copy was greeted, or as refusal allows.
    // meanwhile, when given, runs once the start is under way and returns what it read of
    // its output. Returns its code.
    int later(const StartPlace &place, const VelmoraProgram &running, Refusal refusal = Refusal::None,
              const QString &program = QStringLiteral(VELMORA_PROGRAM),
              const std::function<QByteArray(VelmoraProgram &)> &meanwhile = {})
    {
        const int greetings = logCount(kGreeted);
        std::unique_ptr<VelmoraProgram> next;
        {
            EnvironmentOverride environment;
            if (!m_laterHome.isEmpty())
                environment.set("XDG_DATA_HOME", m_laterHome);
            next = startAt(place, program);
        }
        EXPECT_TRUE(next);
        if (!next)
            return -1;
        QByteArray output = meanwhile ? meanwhile(*next) : QByteArray();
        // It ends, or runs beside and logs its own start.
        EXPECT_TRUE(waitUntil([&] { return !next->isRunning() || bothRun(); }, kWaitMs));
        EXPECT_EQ(starts(), m_runs) << "both run";
        const int code = next->stop(2 * kWaitMs);
        output += next->output();
        expectOnlyHolder(running);
        if (code == 0) {
            // Greetings of starts that ended otherwise may come in too.
            EXPECT_TRUE(waitUntil([&] { return logCount(kGreeted) > greetings; })) << output.toStdString();
            return code;
        }
        // Never a crash, a sanitizer's report or a library's abort: each is a fault.
        EXPECT_EQ(code, 1) << output.toStdString();
        EXPECT_NE(refusal, Refusal::None) << "ended with " << code << ": " << output.toStdString();
        const bool cannotTell = output.contains("SingleApplication: Cannot tell whether another instance")
            || output.contains("SingleApplication: Unable to attach to shared memory block");
        if (refusal == Refusal::CannotTell) {
            EXPECT_TRUE(cannotTell) << output.toStdString();
        }
        return code;
    }

    void expectOnlyHolder(const VelmoraProgram &running)
    {
        const QSet<qint64> holders = profileHolders(m_homes);
        EXPECT_LE(holders.size(), 1);
        EXPECT_TRUE(holders.isEmpty() || holders.contains(running.pid()));
    }
private:
    QStringList m_homes;
    QString m_laterHome;
    int m_runs = logCount(kStarted);
};

// Each row two or more starts of one profile through the real program: XDG_RUNTIME_DIR and
// TMPDIR set, unset and other folders in every order; the program at another path (a copy,
// and a hard link to it, as the demo installs); the lock folder swapped for a link while the
// first runs; a /tmp cleaner taking the meeting place, with the lock folders gone, renamed or
// moved, another user's folder, file or link put in /tmp's place, and later starts from
// another data folder naming the same stores; later starts with so few file descriptors that
// the lock file cannot be opened; and right after a kill -9 of the running copy, several
// starts at once.
class ProgramOneCopy : public Program {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display->ok());
        ASSERT_TRUE(service.start()) << service.error();
        ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    }
    FakeImService service{FakeImService::withAccounts(1)};
    const StartPlace session{QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QFile::decodeName(qgetenv("TMPDIR"))};
    const StartPlace shell{QString(), session.tmpdir};
};

TEST_F(ProgramOneCopy, WhateverEachStartsEnvironment)
{
    const std::vector<NamedPlace> places = environmentPlaces();
    OneCopy copies;
    for (const NamedPlace &first : places) {
        SCOPED_TRACE(std::string("first: ") + first.what);
        const std::unique_ptr<VelmoraProgram> running = copies.first(first.place);
        ASSERT_TRUE(running);
        for (const NamedPlace &later : places) {
            if (&later != &first) {
                SCOPED_TRACE(std::string("later: ") + later.what);
                EXPECT_EQ(copies.later(later.place, *running), 0);
            }
        }
        EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
    }
}

TEST_F(ProgramOneCopy, WhereverTheProgramLies)
{
    const QString copy = QString::fromStdString(newCaseFolder("second-install")) + QStringLiteral("/velmora");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELMORA_PROGRAM), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString link = QString::fromStdString(newCaseFolder("demo-bin")) + QStringLiteral("/velmora");
    ASSERT_EQ(::link(QFile::encodeName(copy).constData(), QFile::encodeName(link).constData()), 0);
    const QString programs[] = {QStringLiteral(VELMORA_PROGRAM), copy, link};
    OneCopy copies;
    for (const QString &first : programs) {
        SCOPED_TRACE("first: " + first.toStdString());
        const std::unique_ptr<VelmoraProgram> running = copies.first(session, first);
        ASSERT_TRUE(running);
        for (const QString &later : programs) {
            SCOPED_TRACE("later: " + later.toStdString());
            EXPECT_EQ(copies.later(session, *running, OneCopy::Refusal::None, later), 0);
        }
        EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
    }
}

TEST_F(ProgramOneCopy, WhenTheLockFolderBecomesALinkWhileTheFirstRuns)
{
    OneCopy copies;
    const std::unique_ptr<VelmoraProgram> running = copies.first(session);
    ASSERT_TRUE(running);
    const QString lockFolder = uidFolderIn(velmoraStores());
    ASSERT_TRUE(QDir(lockFolder).removeRecursively());
    ASSERT_TRUE(QFile::link(QString::fromStdString(newCaseFolder("lock-target")), lockFolder));
    const auto restore = qScopeGuard([&] { QFile::remove(lockFolder); });
    for (const StartPlace *later : {&session, &shell})
        EXPECT_EQ(copies.later(*later, *running), 0);
    EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
}

// The process the program's block names, read as a start reads it; -1 while either key file
// is missing or there is no such block.
qint64 namedInBlock(const QString &server)
{
    const QString memoryFile = velmora::SingleApplicationBlock::memoryKeyFile(server);
    const QString semaphoreFile = velmora::SingleApplicationBlock::semaphoreKeyFile(server);
    QSharedMemory block;
    velmora::SingleApplicationSemaphore lock;
    if (!QFileInfo::exists(memoryFile) || !QFileInfo::exists(semaphoreFile)
        || !velmora::SingleApplicationBlock::attach(block, server)
        || lock.open(semaphoreFile) != velmora::SingleApplicationSemaphore::Opening::Opened || !lock.acquire())
        return -1;
    const auto *bytes = static_cast<const char *>(block.constData());
    const bool whole = qChecksum(bytes, 16) == qFromLittleEndian<quint16>(bytes + 16);
    const qint64 pid = whole && bytes[0] == 1 ? qFromLittleEndian<qint64>(bytes + 8) : -1;
    lock.release();
    return pid;
}

// What a row of the cleaner tables does to the running copy's meeting place: a /tmp cleaner
// takes its socket, the block's key files (once, or again each time they are back), or the
// whole meeting folder, and then another user may put a folder, a file or a link of theirs
// in the folder's place.
enum class Taken { Socket, KeyFiles, KeyFilesAgainAndAgain, Folder, OtherUsersFolder, OtherUsersFile, OtherUsersLink };
// What became of the lock folders meanwhile: the stores' one removed with a link in its
// place, or both (the stores' and the data folder's, where earlier versions took it)
// renamed with a link to each in its place, or moved away with nothing in their place.
enum class LockFolders { Kept, Link, RenamedAndLinked, MovedAway };

struct CleanerRow {
    const char *what;
    Taken taken;
    LockFolders lock = LockFolders::Kept;
    // The later start from another data folder (XDG_DATA_HOME), both naming one stores'
    // folder as "data_path" in the settings they share.
    bool otherDataHome = false;
};

constexpr uid_t kNobody = 65534;

// Another user's folder, file or link at path (made as root).
bool putOtherUsers(Taken taken, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (taken == Taken::OtherUsersFolder)
        return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), kNobody, kNobody) == 0;
    if (taken == Taken::OtherUsersFile) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && ::chown(name.constData(), kNobody, kNobody) == 0;
    }
    const QByteArray target = QFile::encodeName(QString::fromStdString(newCaseFolder("others-target")));
    return ::symlink(target.constData(), name.constData()) == 0 && ::lchown(name.constData(), kNobody, kNobody) == 0;
}

// Links the block's key files of a server into a new folder beside its meeting folder (on
// its file system): once they are taken, the files made in their place cannot get their
// inodes, and so their keys (ftok), back. The folder, or empty when they cannot be linked.
QString keepKeyInodes(const QString &server)
{
    QByteArray keep = QFile::encodeName(QFileInfo(QFileInfo(server).path()).path()) + "/velmora-kept-keys-XXXXXX";
    if (!::mkdtemp(keep.data()))
        return QString();
    for (const QString &file : {velmora::SingleApplicationBlock::memoryKeyFile(server),
                                velmora::SingleApplicationBlock::semaphoreKeyFile(server)}) {
        const QByteArray kept = keep + '/' + QFile::encodeName(QFileInfo(file).fileName());
        if (::link(QFile::encodeName(file).constData(), kept.constData()) != 0)
            return QString();
    }
    return QFile::decodeName(keep);
}

bool isOtherUsers(Taken taken)
{
    return taken == Taken::OtherUsersFolder || taken == Taken::OtherUsersFile || taken == Taken::OtherUsersLink;
}

// Whether a process has a file of that name open.
bool holdsOpen(qint64 pid, const QString &name)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget().contains(QLatin1Char('/') + name))
            return true;
    }
    return false;
}

// Runs the rows: for each, a copy runs, its meeting place and lock folders go as the row
// says, and a later start (without the lock where its folder is gone: from a shell) greets
// the copy and ends, and the copy's socket and a block naming it are back, where later
// starts look. Where the later start must decide from what the kernel records, or from the
// lock the stores' folder holds, the copy is held (stopped) until the start has decided, so
// its keeper cannot have made anything again before: the start's line that the kernel names
// the lock's holder, or its lock file open.
void takeTheMeetingPlace(const CleanerRow &row, const StartPlace &session, const StartPlace &shell)
{
    const QString settings = VelmoraProgram::folder("XDG_CONFIG_HOME") + QStringLiteral("/config.ini");
    {
        OneCopy copies;
        const QString otherHome = row.otherDataHome ? QString::fromStdString(newCaseFolder("other-data-home")) : QString();
        const QString stores = row.otherDataHome ? QString::fromStdString(newCaseFolder("stores")) : velmoraStores();
        if (row.otherDataHome) {
            QSettings(settings, QSettings::IniFormat).setValue(QStringLiteral("data_path"), stores);
            copies.startLaterFrom(otherHome);
        }
        const auto forgetStores = qScopeGuard([&] { QSettings(settings, QSettings::IniFormat).remove(QStringLiteral("data_path")); });
        const QString server = velmoraServerPath(stores);
        const QString meetingFolder = QFileInfo(server).path();
        const QString lockFolder = uidFolderIn(stores);
        const QString earlierLockFolder = uidFolderIn(QFile::decodeName(qgetenv("XDG_DATA_HOME")));
        const QString lockName = QFileInfo(server).fileName() + QStringLiteral(".lock");
        const std::unique_ptr<VelmoraProgram> running = copies.first(session);
        ASSERT_TRUE(running);
        ASSERT_EQ(namedInBlock(server), running->pid());

        const bool hold = row.lock != LockFolders::Kept || (row.otherDataHome && row.taken != Taken::Socket);
        if (hold) {
            ASSERT_EQ(::kill(pid_t(running->pid()), SIGSTOP), 0);
        }
        const auto resume = qScopeGuard([&] { ::kill(pid_t(running->pid()), SIGCONT); });
        const auto restore = qScopeGuard([&] {
            if (QFileInfo(meetingFolder).isSymLink() || QFileInfo(meetingFolder).isFile())
                QFile::remove(meetingFolder);
            else if (QFileInfo(meetingFolder).ownerId() == kNobody)
                QDir(meetingFolder).removeRecursively();
            for (const QString &folder : {lockFolder, earlierLockFolder}) {
                if (QFileInfo(folder).isSymLink())
                    QFile::remove(folder);
                QDir(folder + QStringLiteral(".renamed")).removeRecursively();
                QDir(folder + QStringLiteral(".moved")).removeRecursively();
            }
        });
        QString keptKeys;
        const auto forgetKeys = qScopeGuard([&] {
            if (!keptKeys.isEmpty())
                QDir(keptKeys).removeRecursively();
        });
        if (row.taken != Taken::Socket && row.taken != Taken::KeyFilesAgainAndAgain) {
            keptKeys = keepKeyInodes(server);
            ASSERT_FALSE(keptKeys.isEmpty());
        }
        switch (row.taken) {
        case Taken::Socket:
            ASSERT_TRUE(QFile::remove(server));
            break;
        case Taken::KeyFiles:
            ASSERT_TRUE(QFile::remove(velmora::SingleApplicationBlock::memoryKeyFile(server)));
            ASSERT_TRUE(QFile::remove(velmora::SingleApplicationBlock::semaphoreKeyFile(server)));
            break;
        case Taken::KeyFilesAgainAndAgain: {
            // Taken each time the copy made them again: it says so once, not at every look.
            const int noticed = logCount(QStringLiteral("key files were gone"));
            for (int again = 0; again < 3; ++again) {
                ASSERT_TRUE(waitUntil([&] { return namedInBlock(server) == running->pid(); })) << logTail();
                ASSERT_TRUE(QFile::remove(velmora::SingleApplicationBlock::memoryKeyFile(server)));
                QFile::remove(velmora::SingleApplicationBlock::semaphoreKeyFile(server));
            }
            ASSERT_TRUE(waitUntil([&] { return namedInBlock(server) == running->pid(); })) << logTail();
            EXPECT_EQ(logCount(QStringLiteral("key files were gone")), noticed + 1) << logTail();
            break;
        }
        case Taken::Folder:
        case Taken::OtherUsersFolder:
        case Taken::OtherUsersFile:
        case Taken::OtherUsersLink:
            ASSERT_TRUE(QDir(meetingFolder).removeRecursively());
            if (isOtherUsers(row.taken)) {
                ASSERT_TRUE(putOtherUsers(row.taken, meetingFolder));
            }
            break;
        }
        switch (row.lock) {
        case LockFolders::Kept:
            break;
        case LockFolders::Link:
            ASSERT_TRUE(QDir(lockFolder).removeRecursively());
            ASSERT_TRUE(QFile::link(QString::fromStdString(newCaseFolder("lock-target")), lockFolder));
            break;
        case LockFolders::RenamedAndLinked:
            for (const QString &folder : {lockFolder, earlierLockFolder}) {
                ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".renamed")));
                ASSERT_TRUE(QFile::link(folder + QStringLiteral(".renamed"), folder));
            }
            break;
        case LockFolders::MovedAway:
            for (const QString &folder : {lockFolder, earlierLockFolder})
                ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".moved")));
            break;
        }
        // Another user's thing in the folder's place sends starts on to the stores' folder, or
        // to the data folder where that is too deep for a socket address.
        const bool storesFit = size_t(QFile::encodeName(velmoraServerPath(stores, lockFolder)).size()) < sizeof(sockaddr_un::sun_path);
        ASSERT_TRUE(storesFit || !row.otherDataHome);
        const QString kept = !isOtherUsers(row.taken) ? server
            : velmoraServerPath(stores, storesFit ? lockFolder : earlierLockFolder);
        const auto wholeAgain = [&] {
            return waitUntil([&] { return QFileInfo::exists(kept) && namedInBlock(kept) == running->pid(); });
        };
        // An unheld copy makes its place whole alone first, for a normal start.
        if (!hold && !isOtherUsers(row.taken)) {
            EXPECT_TRUE(wholeAgain()) << namedInBlock(kept) << " " << logTail();
        }
        const auto decided = [&](VelmoraProgram &next) {
            QByteArray output;
            EXPECT_TRUE(waitUntil([&] {
                output += next.output();
                return !next.isRunning() || copies.bothRun()
                    || (row.lock != LockFolders::Kept
                            ? output.contains("holds this profile's instance lock; greeting it")
                            : holdsOpen(next.pid(), lockName));
            }, kWaitMs)) << output.toStdString();
            ::kill(pid_t(running->pid()), SIGCONT);
            return output;
        };
        std::function<QByteArray(VelmoraProgram &)> meanwhile;
        if (hold)
            meanwhile = decided;
        EXPECT_EQ(copies.later(row.lock != LockFolders::Kept ? shell : session, *running, OneCopy::Refusal::None,
                               QStringLiteral(VELMORA_PROGRAM), meanwhile),
                  0);
        EXPECT_TRUE(wholeAgain()) << namedInBlock(kept) << " " << logTail();
        EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
        EXPECT_FALSE(QFileInfo::exists(kept));
    }
}

void takeTheMeetingPlace(const std::vector<CleanerRow> &rows, const StartPlace &session, const StartPlace &shell)
{
    for (const CleanerRow &row : rows) {
        SCOPED_TRACE(row.what);
        takeTheMeetingPlace(row, session, shell);
    }
}

// The rows that take only files named after this test's own profile, and its own lock
// folders.
TEST_F(ProgramOneCopy, WhenACleanerTakesTheMeetingPlace)
{
    takeTheMeetingPlace({
        {"socket", Taken::Socket},
        {"socket, lock folder a link", Taken::Socket, LockFolders::Link},
        {"key files", Taken::KeyFiles},
        {"key files, lock folder a link", Taken::KeyFiles, LockFolders::Link},
        {"key files, lock folders renamed, a link to each in its place", Taken::KeyFiles, LockFolders::RenamedAndLinked},
        {"key files, lock folders moved away", Taken::KeyFiles, LockFolders::MovedAway},
        {"key files, the later start from another data folder", Taken::KeyFiles, LockFolders::Kept, true},
        {"key files again and again", Taken::KeyFilesAgainAndAgain},
    }, session, shell);
}

// The rows that take the meeting folder, which is every run's of this user: in a /tmp of the
// test's own (which needs root), so that other tests' copies beside never see theirs go.
TEST_F(ProgramOneCopy, WhenACleanerTakesTheMeetingFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a /tmp of its own: the meeting folder it takes is every run's of this user";
    PrivateTmp privateTmp;
    ASSERT_TRUE(privateTmp.active()) << privateTmp.error();
    takeTheMeetingPlace({
        {"folder", Taken::Folder},
        {"folder, lock folder a link", Taken::Folder, LockFolders::Link},
        {"folder, lock folders renamed, a link to each in its place", Taken::Folder, LockFolders::RenamedAndLinked},
        {"folder, lock folders moved away", Taken::Folder, LockFolders::MovedAway},
        {"folder, the later start from another data folder", Taken::Folder, LockFolders::Kept, true},
        {"another user's folder in its place", Taken::OtherUsersFolder},
        {"another user's file in its place", Taken::OtherUsersFile},
        {"another user's link in its place", Taken::OtherUsersLink},
        {"another user's folder in its place, the later start from another data folder", Taken::OtherUsersFolder,
         LockFolders::Kept, true},
    }, session, shell);
}

TEST_F(ProgramOneCopy, WithTooFewFileDescriptors)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks need descriptors too (a pipe to test memory), and without
    // them report objects as broken that are not.
    GTEST_SKIP() << "the sanitizers need the descriptors this takes away";
#endif
    OneCopy copies;
    const std::unique_ptr<VelmoraProgram> running = copies.first(session);
    ASSERT_TRUE(running);
    const int greetings = logCount(kGreeted);
    // Short of what a run needs, a later start ends with 1 before it reaches the running
    // copy, whose descriptors it never needed. With the fewest, the loader itself may find no
    // descriptor for the program's libraries (the shell's own may hold one): the program
    // never ran.
    for (int openFiles = 4; openFiles <= 24; openFiles += openFiles < 12 ? 1 : 4) {
        SCOPED_TRACE(openFiles);
        StartPlace place = session;
        place.openFiles = openFiles;
        const std::unique_ptr<VelmoraProgram> next = startAt(place);
        ASSERT_TRUE(next);
        EXPECT_TRUE(waitUntil([&] { return !next->isRunning(); }, kWaitMs));
        const int code = next->stop(kWaitMs);
        const QByteArray output = next->output();
        const bool notLoaded = code == 127 && output.contains("error while loading shared libraries")
            && output.contains("Error 24");
        EXPECT_TRUE((code == 1 && output.contains("; not starting.")) || (openFiles < 6 && notLoaded))
            << "ended with " << code << ": " << output.toStdString();
        copies.expectOnlyHolder(*running);
    }
    EXPECT_EQ(logCount(kGreeted), greetings);
    EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
}

// Several starts at a kill -9 of the running copy: greeting it while it is stopped and then
// killed (each greeting written to a copy that never reads it), and started right after.
TEST_F(ProgramOneCopy, SeveralStartsAtAKill)
{
    constexpr int kStarts = 4;
    OneCopy copies;
    std::unique_ptr<VelmoraProgram> killed = copies.first(session);
    ASSERT_TRUE(killed);
    for (const bool greetedBefore : {true, false}) {
        SCOPED_TRACE(greetedBefore ? "greeted before the kill" : "right after the kill");
        const int starts = logCount(kStarted);
        const int greetings = logCount(kGreeted);
        std::vector<std::unique_ptr<VelmoraProgram>> next;
        const auto startSeveral = [&] {
            for (int i = 0; i < kStarts; ++i) {
                next.push_back(startAt(i % 2 ? shell : session));
                ASSERT_TRUE(next.back());
            }
        };
        if (greetedBefore) {
            ASSERT_EQ(::kill(pid_t(killed->pid()), SIGSTOP), 0);
            startSeveral();
            ASSERT_TRUE(waitUntil([&] { return pendingConnections(killed->pid()) == kStarts; }, kWaitMs))
                << pendingConnections(killed->pid());
        }
        ASSERT_EQ(::kill(pid_t(killed->pid()), SIGKILL), 0);
        if (!greetedBefore)
            startSeveral();
        EXPECT_EQ(killed->stop(), -1);
        // One logs its start and shows its window; the others end once it took their greeting.
        ASSERT_TRUE(waitUntil([&] {
            return logCount(kStarted) > starts
                && std::count_if(next.begin(), next.end(), [](const auto &p) { return p->isRunning(); }) == 1;
        }, 2 * kWaitMs)) << logTail();
        EXPECT_EQ(logCount(kStarted), starts + 1) << "two run";
        const auto running = std::find_if(next.begin(), next.end(), [](const auto &p) { return p->isRunning(); });
        ASSERT_NE(running, next.end());
        WindowLayout layout{kLoginSize};
        EXPECT_TRUE(waitUntil([&] { return windowOf((*running)->pid(), &layout) != 0; }, kWaitMs)) << logTail();
        EXPECT_TRUE(waitUntil([&] { return logCount(kGreeted) == greetings + kStarts - 1; })) << logTail();
        for (auto &other : next) {
            if (other != *running) {
                EXPECT_EQ(other->stop(), 0) << other->output().toStdString();
            }
        }
        copies.expectOnlyHolder(**running);
        killed = std::move(*running);
    }
    EXPECT_EQ(killed->stop(2 * kWaitMs), 0) << killed->output().right(3000).toStdString();
}

// Two starts of the program on one profile never both run, whatever each one's environment
// says (the rows of environmentPairs(); the one with full IPC tables as root only): the later
// one greets the first and ends, and the first runs on.
TEST_F(Program, RunsOncePerProfileWhateverTheEnvironment)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    for (const StartPair &c : environmentPairs()) {
        SCOPED_TRACE(c.what);
        if (c.first.fill && ::geteuid() != 0)
            continue; // an IPC namespace needs root
        const std::unique_ptr<VelmoraProgram> first = startFirstAt(c.first);
        ASSERT_TRUE(first);
        expectGreetsAndEnds(c.second);
        EXPECT_TRUE(first->isRunning());
        EXPECT_EQ(first->stop(2 * kWaitMs), 0) << first->output().right(3000).toStdString();
    }
}

// A killed program (SIGKILL: nothing of its own runs at its end) does not keep the next
// start of its profile from running, whatever that start's environment; a further start
// greets that one.
TEST_F(Program, AKilledInstanceDoesNotBlockTheNextStart)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    const StartPair places = environmentPairs().front();

    const std::unique_ptr<VelmoraProgram> killed = startFirstAt(places.first);
    ASSERT_TRUE(killed);
    ASSERT_EQ(::kill(pid_t(killed->pid()), SIGKILL), 0);
    EXPECT_EQ(killed->stop(), -1);

    const std::unique_ptr<VelmoraProgram> next = startFirstAt(places.second);
    ASSERT_TRUE(next);
    expectGreetsAndEnds(places.first);
    EXPECT_TRUE(next->isRunning());
    EXPECT_EQ(next->stop(2 * kWaitMs), 0) << next->output().right(3000).toStdString();
}

// Where the profile's instance lock cannot be had (its folder is a link), two starts of the
// program still never both run, the first in the desktop session and the second from a
// shell without XDG_RUNTIME_DIR: both then meet in the folder every such start shares.
TEST_F(Program, RunsOncePerProfileWithoutTheInstanceLock)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    const QString lockFolder = uidFolderIn(velmoraStores());
    ASSERT_TRUE(QDir(lockFolder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(velmoraStores()));
    ASSERT_TRUE(QFile::link(QString::fromStdString(newCaseFolder("lock-target")), lockFolder));
    const auto restore = qScopeGuard([&] { QFile::remove(lockFolder); });
    const StartPair places = environmentPairs().front();

    const std::unique_ptr<VelmoraProgram> first = startFirstAt(places.first);
    ASSERT_TRUE(first);
    expectGreetsAndEnds(places.second);
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(first->stop(2 * kWaitMs), 0) << first->output().right(3000).toStdString();
}

// A block under the program's key whose checksum fails, as a process that died while
// writing it leaves it: the program takes it over as soon as it meets it, and shows its
// window. Timed on the block itself, from the moment the program attaches it (the block's
// count of attachments rises) to the moment it names the program, so neither the loading
// of the program nor its first screen counts: what lies between is a few locks and writes.
TEST_F(Program, TakesOverABrokenInstanceBlockAtOnce)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));

    const QString server = velmoraServerPath();
    QSharedMemory block;
    // Block keys are made from the key file's inode number, so one left behind by another
    // program (a killed test's) can hold this key: the last detach of a block removes it.
    if (!velmora::SingleApplicationBlock::create(block, server)
        && velmora::SingleApplicationBlock::attach(block, server))
        block.detach();
    ASSERT_TRUE(block.isAttached() || velmora::SingleApplicationBlock::create(block, server))
        << block.errorString().toStdString();
    ASSERT_EQ(attachmentsOf(block.nativeKey()), 1);
    auto *bytes = static_cast<char *>(block.data());
    velmora::SingleApplicationSemaphore lock;
    ASSERT_EQ(lock.open(velmora::SingleApplicationBlock::semaphoreKeyFile(server)),
              velmora::SingleApplicationSemaphore::Opening::Opened);
    ASSERT_TRUE(lock.acquire());
    std::memset(bytes, 0x5a, velmora::SingleApplicationBlock::kSize);
    ASSERT_NE(qChecksum(bytes, 16), qFromLittleEndian<quint16>(bytes + 16));
    lock.release();

    QElapsedTimer clock;
    qint64 attachedAt = -1;
    qint64 takenAt = -1;
    ASSERT_TRUE(velmora.start());
    clock.start();
    const bool taken = waitUntil(
        [&] {
            const qint64 now = clock.elapsed();
            if (attachedAt < 0 && attachmentsOf(block.nativeKey()) >= 2)
                attachedAt = now;
            lock.acquire();
            const bool whole = qChecksum(bytes, 16) == qFromLittleEndian<quint16>(bytes + 16);
            const bool holder = whole && bytes[0] == 1 && qFromLittleEndian<qint64>(bytes + 8) == velmora.pid();
            lock.release();
            if (!holder)
                return false;
            takenAt = now;
            if (attachedAt < 0)
                attachedAt = now;
            return true;
        },
        kWaitMs);
    ASSERT_TRUE(taken) << velmora.output().right(3000).toStdString();
    RecordProperty("blockTakeOverMs", int(takenAt - attachedAt));
    // Far below the seconds a start that waited on the block would take, and far above a
    // few locks and writes on a loaded machine.
    EXPECT_LT(takenAt - attachedAt, 4000);
    // It met the block (the test computed the right key) and took it over.
    EXPECT_TRUE(waitUntil([&] { return velmora.output().contains("Shared memory block is damaged"); }));

    WindowLayout layout{kLoginSize};
    EXPECT_TRUE(waitUntil([&] { return windowOf(velmora.pid(), &layout) != 0; }, kWaitMs)) << logTail();
}

// SIGTERM, what a desktop session's end sends, ends the program as its Quit does: the
// services quit and log so, the program exits with code 0, and its block and socket are
// gone.
TEST_F(Program, EndsOnSigtermAsOnQuitAndLeavesNoBlockOrSocket)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    ASSERT_GE(loginWindowAfterStart(velmora), 0) << logTail();
    const QString server = velmoraServerPath();
    ASSERT_TRUE(QFileInfo::exists(server));

    // Its quit waits for work under way (the media back end's load, started after the first
    // frame), which takes tens of seconds on a loaded machine.
    EXPECT_EQ(velmora.stop(2 * kWaitMs), 0) << velmora.output().right(3000).toStdString();
    EXPECT_TRUE(logHas(QStringLiteral("Quit on signal"))) << logTail();
    EXPECT_TRUE(logHas(QStringLiteral("Message service quit"))) << logTail();
    QSharedMemory block;
    EXPECT_FALSE(velmora::SingleApplicationBlock::attach(block, server));
    EXPECT_EQ(block.error(), QSharedMemory::NotFound) << block.errorString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(server));
}

// A start that may open fewer files (ulimit -n) than a run needs says so and ends with 1
// before anything of it runs: no log, no window, no lock. One that may open as many as the
// refusal names runs, and holds well under that bound at its login window.
TEST_F(Program, RefusesToStartWithFewerFileDescriptorsThanARunNeeds)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    StartPlace place{QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QFile::decodeName(qgetenv("TMPDIR"))};
    const QRegularExpression refusal(QStringLiteral("may open at most (\\d+) files \\(ulimit -n\\), and velmora "
                                                    "needs (\\d+); not starting\\."));
    // A refused start: the limit it read and what it needs.
    const auto refused = [&](int openFiles, int *needs) {
        place.openFiles = openFiles;
        const std::unique_ptr<VelmoraProgram> start = startAt(place);
        if (!start)
            return ::testing::AssertionFailure() << "not started";
        if (!waitUntil([&] { return !start->isRunning(); }, kWaitMs))
            return ::testing::AssertionFailure() << "still running";
        const int code = start->stop(kWaitMs);
        const QString output = QString::fromLocal8Bit(start->output());
        const QRegularExpressionMatch match = refusal.match(output);
        if (code != 1 || !match.hasMatch() || match.captured(1).toInt() != openFiles)
            return ::testing::AssertionFailure() << "ended with " << code << ": " << output.toStdString();
        *needs = match.captured(2).toInt();
        return ::testing::AssertionSuccess();
    };

    const int logs = VelmoraProgram::logFileCount();
    const int starts = logCount(kStarted);
    int needs = 0;
    ASSERT_TRUE(refused(5, &needs));
    int needsAgain = 0;
    EXPECT_TRUE(refused(needs - 1, &needsAgain));
    EXPECT_EQ(needsAgain, needs);
    EXPECT_EQ(VelmoraProgram::logFileCount(), logs);
    EXPECT_EQ(logCount(kStarted), starts) << logTail();

    place.openFiles = needs;
    const std::unique_ptr<VelmoraProgram> running = startAt(place);
    ASSERT_TRUE(running);
    WindowLayout layout{kLoginSize};
    ASSERT_TRUE(waitUntil([&] { return windowOf(running->pid(), &layout) != 0; }, kWaitMs))
        << running->output().toStdString() << logTail();
    const int held = int(QDir(QStringLiteral("/proc/%1/fd").arg(running->pid())).entryList(QDir::System).size());
    EXPECT_GT(held, 0);
    EXPECT_LE(2 * held, needs) << "open at the login window: " << held;
    EXPECT_EQ(running->stop(2 * kWaitMs), 0) << running->output().right(3000).toStdString();
}

// OpenSSL is set up on the program's main thread before any other thread exists, however
// many of them use it later (TLS to the servers, the message crypto): the configuration it
// reads at that moment loads a provider that records where it ran.
TEST_F(Program, SetsUpOpenSslOnItsMainThreadBeforeAnyOtherThreadRuns)
{
    ASSERT_TRUE(display->ok());
    FakeImService service(FakeImService::withAccounts(1));
    ASSERT_TRUE(service.start()) << service.error();
    ASSERT_TRUE(VelmoraProgram::writeServerInfo(serverOf(service)));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString probe = dir.filePath(QStringLiteral("probe"));
    const QString configuration = dir.filePath(QStringLiteral("openssl.cnf"));
    QFile config(configuration);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The default provider stays, as OpenSSL's own configuration keeps it.
    config.write("openssl_conf = openssl_init\n"
                 "[openssl_init]\nproviders = provider_sect\n"
                 "[provider_sect]\ndefault = default_sect\nprobe = probe_sect\n"
                 "[default_sect]\nactivate = 1\n"
                 "[probe_sect]\nmodule = " VM_OPENSSL_PROBE_PROVIDER "\nactivate = 1\n");
    config.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("OPENSSL_CONF"), configuration);
    extra.insert(QStringLiteral("VM_OPENSSL_PROBE"), probe);

    ASSERT_TRUE(velmora.start(extra));
    // By its login window it has fetched the sign-in code over TLS.
    WindowLayout layout{kLoginSize};
    ASSERT_TRUE(waitUntil([&] { return windowOf(velmora.pid(), &layout) != 0; }, kWaitMs)) << logTail();
    QFile record(probe);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "OpenSSL never read the configuration";
    const QStringList lines = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString own = QStringLiteral("process %1: ").arg(velmora.pid());
    EXPECT_EQ(lines.filter(own).join(QLatin1Char('\n')).toStdString(),
              (own + QStringLiteral("main thread yes, threads 1")).toStdString());
    EXPECT_EQ(velmora.stop(2 * kWaitMs), 0) << velmora.output().right(3000).toStdString();
}

} // namespace
