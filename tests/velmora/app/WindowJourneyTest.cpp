// The program's secondary windows as a person meets them under a real window manager
// (openbox) on a private X server: velmora itself against the fake IM service, driven by
// real key and mouse events. A dialog names the window it belongs to (WM_TRANSIENT_FOR),
// opens centred on it and wholly on the screen, and stays above it when that window is
// clicked; the media viewer sizes each picture however it is reached and opens on the main
// window's screen; a video plays in the viewer; a window that takes typing takes it as it
// appears, and the search draws the hit its keys choose. Places are read from the X server,
// in the screen's pixels.

#include "FakeService.h"
#include "JourneyClient.h"
#include "ManagedJourneyFixture.h"
#include "MediaTestClips.h"
#include "QtPrinters.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "StaffFakeService.h"
#include "VelmoraProgram.h"
#include "XdoTool.h"
#include "XvfbServer.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;
const QString kMainWindow = QStringLiteral("MainWindow.qml");
const QString kSelectWindow = QStringLiteral("SelectWindow.qml");
const QString kFileWindow = QStringLiteral("FileWindow.qml");
const QString kQuestionWindow = QStringLiteral("CreatGroupNotice.qml");
const QString kViewer = QStringLiteral("MediaWindow.qml");

std::string describe(const QRect &rect)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

class WindowJourney : public ManagedJourneyFixture {
protected:
    WindowJourney()
        : ManagedJourneyFixture(2)
    {
    }

    static void SetUpTestSuite()
    {
        startManagedDisplay(1600, 1200, "test_velmora_window_journey");
    }

    static void TearDownTestSuite()
    {
        stopManagedDisplay();
    }

    // The file chosen in the file dialog, sent from the file-sending window.
    void sendFileByDialog(JourneyClient &client, const QString &path)
    {
        ASSERT_TRUE(client.clickItem({{"objectName", "sendfileFn"}})) << client.tail();
        const ScreenWindow dialog = client.waitWindow(QStringLiteral("QFileDialog"));
        ASSERT_FALSE(dialog.isNull()) << client.tail();
        // The window manager may leave the focus where it was a moment longer, and takes it
        // only once it has mapped the dialog: the path is typed once the dialog has it.
        ASSERT_TRUE(waitUntil([&] { return XdoTool::focus(dialog.winId); }, kWaitMs))
            << XdoTool::lastError().toStdString();
        ASSERT_TRUE(client.chooseFileByName(path)) << client.tail();
        ASSERT_FALSE(client.waitWindow(kFileWindow).isNull()) << client.tail();
        ASSERT_TRUE(client.clickItem({{"objectName", "publicButton"}, {"file", kFileWindow}})) << client.tail();
        ASSERT_TRUE(client.waitWindowGone(kFileWindow)) << client.tail();
    }

    // The window has the owner as its transient parent, lies centred on it and wholly on
    // the screen.
    void expectOwnedAndCentred(const ScreenWindow &window, const ScreenWindow &owner, const char *what)
    {
        EXPECT_EQ(manager->transientFor(window.winId), owner.winId) << what << " names no owner";
        const QRect placed = manager->geometry(window.winId);
        const QRect under = manager->geometry(owner.winId);
        // Half a pixel each of the two windows' own, rounded.
        const int slack = int(std::ceil(2 * window.devicePixelRatio));
        const QPoint offCentre = placed.center() - under.center();
        EXPECT_LE(std::abs(offCentre.x()), slack) << what << " at " << describe(placed) << " over " << describe(under);
        EXPECT_LE(std::abs(offCentre.y()), slack) << what << " at " << describe(placed) << " over " << describe(under);
        EXPECT_TRUE(manager->screen().contains(placed)) << what << " at " << describe(placed) << " leaves the screen "
                                                        << describe(manager->screen());
    }

    // A small window of this test's own, put above every other: the owner's rise over it
    // shows that the window manager took the click.
    void coverWithOwnWindow()
    {
        if (!cover) {
            cover = std::make_unique<QWindow>();
            cover->setGeometry(manager->screen().right() - 80, manager->screen().bottom() - 60, 60, 40);
        }
        cover->show();
        ASSERT_TRUE(waitUntil([&] { return cover->isExposed(); }, kWaitMs));
        cover->raise();
        ASSERT_TRUE(waitUntil([&] { return manager->stacking().value(manager->stacking().size() - 1) == cover->winId(); },
                              kWaitMs))
            << "the test's own window is not on top";
    }

    // A person's click on the owner, beside its window (the left bar's middle), as the
    // window manager takes it: the window manager raises the owner; the window stays above
    // it.
    void expectAboveAfterClickOnOwner(const ScreenWindow &window, const ScreenWindow &owner, const char *what)
    {
        coverWithOwnWindow();
        ASSERT_FALSE(HasFatalFailure());
        const QRect under = manager->geometry(owner.winId);
        const QPoint beside(6, under.height() / 2);
        ASSERT_FALSE(manager->geometry(window.winId).contains(under.topLeft() + beside));
        ASSERT_TRUE(XdoTool::click(owner.winId, beside)) << XdoTool::lastError().toStdString();
        const auto above = [&](quint64 upper, quint64 lower) {
            const QList<quint64> stack = manager->stacking();
            return stack.indexOf(upper) > stack.indexOf(lower) && stack.indexOf(lower) >= 0;
        };
        ASSERT_TRUE(waitUntil([&] { return above(owner.winId, cover->winId()); }, kWaitMs))
            << "the click on the owner did not raise it";
        shot(QStringLiteral("owner-clicked"));
        EXPECT_TRUE(above(window.winId, owner.winId)) << what << " dropped below the window it belongs to";
    }

    std::unique_ptr<QWindow> cover;
};

// The send window after a screenshot's finish: owned by the main window, centred on it, and
// above it after a click on the main window; its buttons then take a person's click.
TEST_F(WindowJourney, TheSendWindowOfAScreenshotStaysAboveTheMainWindow)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_FALSE(HasFatalFailure());
    const ScreenWindow main = alice.waitWindow(kMainWindow);
    ASSERT_TRUE(alice.clickItem({{"objectName", "screenshotFn"}})) << alice.tail();
    const QString shotWindow = QStringLiteral("ScreenShotWindow.qml");
    const ScreenWindow overlay = alice.waitWindow(shotWindow);
    ASSERT_FALSE(overlay.isNull()) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "backgroundArea"}, {"file", shotWindow}}).isNull()) << alice.tail();
    ASSERT_TRUE(alice.drag(overlay, QPointF(200, 150), QPointF(500, 400))) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "completShotScreen"}, {"file", shotWindow}})) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(shotWindow)) << alice.tail();

    const ScreenWindow send = alice.waitWindow(kFileWindow);
    ASSERT_FALSE(send.isNull()) << alice.tail();
    shot(QStringLiteral("send-window"));
    expectOwnedAndCentred(send, main, "the send window");
    expectAboveAfterClickOnOwner(send, main, "the send window");
    ASSERT_FALSE(HasFatalFailure());
    // Its cancel button, clicked where it is seen, without raising anything first.
    const ScreenItem cancel = alice.waitItem({{"objectName", "cancelButton"}, {"file", kFileWindow}});
    ASSERT_FALSE(cancel.isNull());
    ASSERT_TRUE(XdoTool::click(cancel.winId, screenPixel(cancel.shown.center(), cancel.devicePixelRatio)));
    EXPECT_TRUE(alice.waitWindowGone(kFileWindow)) << "the send window took no click";
}

// The new-group window and the question it asks (an internal group or a normal one): each
// owned by the window it was opened from, centred on it, above it after a click on the main
// window; the question's answer makes the group.
TEST_F(WindowJourney, TheNewGroupWindowAndItsQuestionStayAboveTheirOwners)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const ScreenWindow main = alice.waitWindow(kMainWindow);
    ASSERT_TRUE(alice.clickItem({{"objectName", "addbtn"}})) << alice.tail();
    const ScreenWindow picker = alice.waitWindow(kSelectWindow);
    ASSERT_FALSE(picker.isNull()) << alice.tail();
    shot(QStringLiteral("new-group-window"));
    expectOwnedAndCentred(picker, main, "the new-group window");
    expectAboveAfterClickOnOwner(picker, main, "the new-group window");
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(alice.clickItem({{"objectName", "groupNameField"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("Kept Above")));
    const QString bobsNumber = StaffFakeService::localNumber(service.account(2));
    ASSERT_TRUE(alice.clickItem({{"objectName", "searchField"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.type(bobsNumber));
    // The first hit's tick box (the person is both staff and a friend), once the search has
    // run on the whole number.
    ScreenItem box;
    const bool found = waitUntil(
        [&] {
            const QList<ScreenItem> boxes =
                alice.find({{"objectName", "checkArea"}, {"under", "searchresult"}, {"file", kSelectWindow}});
            box = boxes.size() == 2 ? boxes.first() : ScreenItem();
            return !box.isNull() && box.exposed;
        },
        kWaitMs);
    shot(QStringLiteral("searched"));
    ASSERT_TRUE(found) << alice.tail();
    ASSERT_TRUE(alice.click(box)) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "pickedName"}, {"file", kSelectWindow}}).isNull()) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "confirmButton"}, {"file", kSelectWindow}})) << alice.tail();

    const ScreenWindow question = alice.waitWindow(kQuestionWindow);
    ASSERT_FALSE(question.isNull()) << alice.tail();
    shot(QStringLiteral("question"));
    expectOwnedAndCentred(question, picker, "the question");
    expectAboveAfterClickOnOwner(question, main, "the question");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(manager->stacking().indexOf(question.winId), manager->stacking().indexOf(picker.winId))
        << "the question dropped below the new-group window";
    const ScreenItem normal = alice.waitItem({{"textIs", QStringLiteral("取消")}, {"file", kQuestionWindow}});
    ASSERT_FALSE(normal.isNull());
    ASSERT_TRUE(XdoTool::click(normal.winId, screenPixel(normal.shown.center(), normal.devicePixelRatio)));
    EXPECT_TRUE(alice.waitWindowGone(kSelectWindow)) << alice.tail();
    EXPECT_FALSE(alice.waitItem({{"objectName", "name"}, {"text", QStringLiteral("Kept Above")}}).isNull());
}

// A main window moved half off the screen's right edge: the window opened over it stays
// wholly on the screen, as near its middle as the screen allows.
TEST_F(WindowJourney, AWindowOverAMainWindowHalfOffTheScreenOpensWhollyOnIt)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const ScreenWindow main = alice.waitWindow(kMainWindow);
    const QRect screen = manager->screen();
    const QRect before = manager->geometry(main.winId);
    ASSERT_TRUE(manager->move(main.winId, QPoint(screen.width() - before.width() / 2, 40)));
    ASSERT_TRUE(waitUntil([&] { return manager->geometry(main.winId).right() > screen.right(); }, kWaitMs))
        << "the main window stays at " << describe(manager->geometry(main.winId));
    ASSERT_TRUE(alice.clickItem({{"objectName", "addbtn"}})) << alice.tail();
    const ScreenWindow picker = alice.waitWindow(kSelectWindow);
    ASSERT_FALSE(picker.isNull()) << alice.tail();
    shot(QStringLiteral("owner-half-off"));
    const QRect placed = manager->geometry(picker.winId);
    const QRect under = manager->geometry(main.winId);
    EXPECT_EQ(manager->transientFor(picker.winId), main.winId);
    EXPECT_EQ(placed.right(), screen.right()) << describe(placed);
    EXPECT_LE(std::abs(placed.center().y() - under.center().y()), 2) << describe(placed) << " over " << describe(under);
    EXPECT_TRUE(screen.contains(placed)) << describe(placed);
}

// A one-colour picture of the size in the test's temporary folder; its path.
QString picture(const QString &name, const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    return image.save(path) ? path : QString();
}

// The bounding box of the pixels of exactly the colour.
QRect paintedIn(const QImage &image, const QColor &colour)
{
    QRect painted;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour)
                painted |= QRect(x, y, 1, 1);
        }
    }
    return painted;
}

// The media viewer at a scale factor of the programs (the test's parameter).
class ViewerJourney : public WindowJourney, public ::testing::WithParamInterface<const char *> {
protected:
    // Alice sends the files to Bob, whose program opens their conversation; Bob's program.
    JourneyClient *sentToBob(const QStringList &paths)
    {
        JourneyClient &alice = signedIn(1);
        JourneyClient &bob = signedIn(2);
        if (HasFailure())
            return nullptr;
        openChatBySearch(alice, service.account(2));
        for (const QString &path : paths) {
            if (!HasFatalFailure())
                sendFileByDialog(alice, path);
        }
        if (HasFatalFailure())
            return nullptr;
        const bool opened =
            bob.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(service.account(1).nickName)}});
        EXPECT_TRUE(opened) << bob.tail();
        if (!opened)
            return nullptr;
        // Every file downloaded and its message announced. A slow program may show the
        // conversation before the last file's message, whose row comes in below the others
        // only once the message is announced, which may be after its file is downloaded: the
        // newest bubble would then be an older file's, or the click on it would land on the
        // row coming in. (Counted in the log, since an older bubble may lie above the view.)
        const auto arrivals = [&] { return receivedFiles(bob); };
        const bool arrived = waitUntil([&] { return arrivals().announced >= paths.size(); }, kWaitMs);
        EXPECT_TRUE(arrived) << paths.size() << " files sent, " << arrivals().downloaded << " downloaded, "
                             << arrivals().announced << " of them announced; " << bob.tail();
        return arrived ? &bob : nullptr;
    }

    struct Arrivals {
        int downloaded = 0; // received files downloaded whole
        int announced = 0;  // of them, those whose message the program has announced too
    };

    // The received files the program has downloaded whole, and how many of their messages
    // it has announced (before or after the download), as its log tells.
    static Arrivals receivedFiles(const JourneyClient &client)
    {
        static const QRegularExpression done(QStringLiteral("Message (\\S+) attachment downloading progress: 100%"));
        static const QRegularExpression ready(QStringLiteral("Message (\\S+) ready$"));
        QSet<QString> downloaded;
        QSet<QString> announced;
        for (const QString &line : client.logLines()) {
            if (const QRegularExpressionMatch match = done.match(line); match.hasMatch())
                downloaded.insert(match.captured(1));
            else if (const QRegularExpressionMatch match = ready.match(line); match.hasMatch())
                announced.insert(match.captured(1));
        }
        const int whole = int(downloaded.size());
        return {whole, int(downloaded.intersect(announced).size())};
    }

    // Opens the newest media bubble of Bob's conversation (the lowest; older ones may lie
    // above the view), once it takes clicks: its file is downloaded before the message is
    // marked whole, and a click before that opens nothing.
    ScreenWindow openNewest(JourneyClient &bob)
    {
        const QJsonObject query{{"objectName", "openArea"}, {"under", "allMessageList"}};
        ScreenItem newest;
        const auto ready = [&] {
            const QList<ScreenItem> found = bob.find(query);
            if (found.isEmpty())
                return false;
            newest = *std::max_element(found.begin(), found.end(), [](const ScreenItem &a, const ScreenItem &b) {
                return a.rect.top() < b.rect.top();
            });
            return newest.enabled;
        };
        const bool opens = waitUntil(ready, kWaitMs);
        EXPECT_TRUE(opens) << "the newest media bubble takes no click; " << bob.tail();
        if (!opens)
            return {};
        EXPECT_TRUE(bob.click(newest)) << bob.tail();
        return bob.waitWindow(kViewer);
    }

    // The viewer shows a picture of the colour at its size (in the program's pixels), as
    // many of the screen's pixels as the scale gives them.
    void expectPictureAt(JourneyClient &bob, const QSize &size, const QColor &colour, const char *what)
    {
        const double factor = scale.toDouble();
        const QSize pixels(qRound(size.width() * factor), qRound(size.height() * factor));
        ScreenItem image;
        QRect painted;
        const bool shown = waitUntil(
            [&] {
                const QList<ScreenItem> found = bob.find({{"objectName", "theImage"}, {"file", kViewer}});
                image = found.isEmpty() ? ScreenItem() : found.first();
                if (image.isNull() || image.rect.size() != QSizeF(size))
                    return false;
                painted = paintedIn(bob.grab(image.winId), colour);
                return painted.size() == pixels;
            },
            kWaitMs);
        shot(QStringLiteral("picture"));
        EXPECT_TRUE(shown) << what << " is drawn " << image.rect.width() << " x " << image.rect.height()
                           << ", its colour over " << painted.width() << " x " << painted.height() << " pixels";
    }
};

// A 40 x 30 picture and a 300 x 200 one, stepped between with the viewer's buttons: each
// shown at its own size whichever way it was reached; the viewer opens centred on the main
// window and wholly on its screen, each time it opens.
TEST_P(ViewerJourney, EachPictureIsShownAtItsOwnSizeHoweverItIsReached)
{
    scale = QString::fromLatin1(GetParam());
    const QColor green(0x2e, 0x7d, 0x32);
    const QColor blue(0x15, 0x65, 0xc0);
    const QString small = picture(QStringLiteral("small.png"), QSize(40, 30), green);
    const QString large = picture(QStringLiteral("large.png"), QSize(300, 200), blue);
    JourneyClient *receiver = sentToBob({small, large});
    ASSERT_NE(receiver, nullptr);
    JourneyClient &bob = *receiver;
    const ScreenWindow main = bob.waitWindow(kMainWindow);

    for (int open = 1; open <= 3; ++open) {
        const ScreenWindow viewer = openNewest(bob);
        ASSERT_FALSE(viewer.isNull()) << bob.tail();
        expectPictureAt(bob, QSize(300, 200), blue, "the large picture, opened");
        expectOwnedAndCentred(viewer, main, "the viewer");
        if (open == 3)
            break;
        ASSERT_TRUE(bob.clickItem({{"objectName", "closeButton"}, {"file", kViewer}})) << bob.tail();
        ASSERT_TRUE(bob.waitWindowGone(kViewer));
    }
    ASSERT_TRUE(bob.clickItem({{"objectName", "prevNavi"}, {"file", kViewer}})) << bob.tail();
    expectPictureAt(bob, QSize(40, 30), green, "the small picture, stepped to");
    ASSERT_TRUE(bob.clickItem({{"objectName", "nextNavi"}, {"file", kViewer}})) << bob.tail();
    expectPictureAt(bob, QSize(300, 200), blue, "the large picture, stepped back to");
}

INSTANTIATE_TEST_SUITE_P(Scales, ViewerJourney, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "1" ? std::string("Plain") : std::string("OneAndAHalf");
                         });

// A video clip whose frames differ (a moving ball), sent as a file, arrives as a video: the
// other side opens it in the viewer and the picture on the screen changes as it plays.
TEST_F(ViewerJourney, AVideoPlaysInTheViewer)
{
    scale = QStringLiteral("1");
    JourneyClient *receiver = sentToBob({clipPath("moving.webm")});
    ASSERT_NE(receiver, nullptr);
    JourneyClient &bob = *receiver;
    const ScreenWindow viewer = openNewest(bob);
    ASSERT_FALSE(viewer.isNull()) << bob.tail();
    const ScreenItem canvas = bob.waitItem({{"objectName", "canvas"}, {"file", kViewer}});
    ASSERT_FALSE(canvas.isNull()) << bob.tail();
    // The video's place on the screen, a little inside its edges.
    const QRect frame = manager->geometry(viewer.winId);
    const QRect shown = canvas.shown.adjusted(4, 4, -4, -4).toRect().translated(frame.topLeft());
    const auto onScreen = [&] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(shown); };
    QImage first = onScreen();
    int changes = 0;
    const bool plays = waitUntil(
        [&] {
            const QImage now = onScreen();
            if (now != first) {
                ++changes;
                first = now;
            }
            return changes >= 3;
        },
        kWaitMs);
    shot(QStringLiteral("video"));
    EXPECT_TRUE(plays) << "the video's picture changed " << changes << " times; " << bob.tail();
    EXPECT_TRUE(bob.find({{"objectName", "playFailure"}, {"file", kViewer}}).isEmpty());
}

// Typing into windows as they appear, at a scale of the programs (the test's parameter):
// the keys are typed as soon as the window manager has handed the window the keyboard,
// with nothing clicked first.
class TypingJourney : public WindowJourney, public ::testing::WithParamInterface<const char *> {
protected:
    static constexpr int kPasswordRoad = 1;
    static constexpr int kSmsRoad = 2;

    // The n-th account's program, set to open its login window on the road (its
    // "login_mode"), started.
    JourneyClient &startOnRoad(int n, int road)
    {
        const QString folder = VelmoraProgram::folder("XDG_CONFIG_HOME", JourneyClient::configHome(
                                                                             QStringLiteral("velmora-%1").arg(n)));
        QDir().mkpath(folder);
        QFile settings(folder + QStringLiteral("/config.ini"));
        EXPECT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Text)
                    && settings.write(QStringLiteral("[General]\nlogin_mode=%1\n").arg(road).toUtf8()) > 0);
        settings.close();
        return start(n);
    }

    // The window of the file once it is shown and the window manager has given it the
    // keyboard, as a person sees it appear; null when either does not come.
    ScreenWindow waitTypable(JourneyClient &client, const QString &file)
    {
        const ScreenWindow window = client.waitWindow(file);
        EXPECT_FALSE(window.isNull()) << file.toStdString() << " did not show; " << client.tail();
        if (window.isNull())
            return {};
        const bool focused = waitUntil([&] { return XdoTool::focused() == window.winId; }, kWaitMs);
        EXPECT_TRUE(focused) << "the window manager left the keyboard with window " << XdoTool::focused();
        return focused ? window : ScreenWindow();
    }

    // The text of the one field the query names, as the program holds it.
    static QString fieldText(JourneyClient &client, const QJsonObject &query)
    {
        const QList<ScreenItem> fields = client.find(query);
        return fields.size() == 1 ? fields.first().text : QStringLiteral("<%1 fields>").arg(fields.size());
    }
    // The field's text once it reads as expected, or as it stands when the wait ends: typed
    // keys reach the program on the X server's time, and a busy first frame may hold them.
    static QString typedText(JourneyClient &client, const QJsonObject &query, const QString &expected)
    {
        QString text;
        waitUntil([&] { return (text = fieldText(client, query)) == expected; }, kWaitMs);
        return text;
    }
    static QString typedText(JourneyClient &client, const QString &under, const QString &expected)
    {
        return typedText(client, {{"className", "TextField"}, {"under", under}}, expected);
    }

    // The number, Tab, the password and Return, typed at once into the login window on the
    // password road: the keys land in the two fields and sign in.
    void signInByKeysAlone(JourneyClient &client, int n, const char *when)
    {
        ASSERT_FALSE(waitTypable(client, QStringLiteral("LoginWindow.qml")).isNull());
        const FakeAccount &account = service.account(n);
        const QString number = StaffFakeService::localNumber(account);
        ASSERT_TRUE(client.type(number));
        ASSERT_TRUE(client.key(QStringLiteral("Tab")));
        ASSERT_TRUE(client.type(QString::fromStdString(account.password)));
        const QString password = QString::fromStdString(account.password);
        EXPECT_EQ(typedText(client, QStringLiteral("accountArea"), number), number) << when;
        EXPECT_EQ(typedText(client, QStringLiteral("passwordArea"), password), password) << when;
        shot(QStringLiteral("typed-%1").arg(QString::fromLatin1(when).replace(QLatin1Char(' '), QLatin1Char('-'))));
        ASSERT_TRUE(client.key(QStringLiteral("Return")));
        ASSERT_FALSE(client.waitWindow(kMainWindow).isNull()) << when << " the keys did not sign in; " << client.tail();
        ASSERT_TRUE(client.waitWindowGone(QStringLiteral("LoginWindow.qml"))) << client.tail();
    }
};

// The login window opened on the password road takes the number typed as it appears, on
// the first start and again after a sign-out, and the keys alone sign in; opened on the SMS
// road it takes the number too.
TEST_P(TypingJourney, TheLoginWindowTakesTypingAsItOpensOnEachRoad)
{
    scale = QString::fromLatin1(GetParam());
    JourneyClient &alice = startOnRoad(1, kPasswordRoad);
    ASSERT_FALSE(HasFailure()) << alice.tail();
    signInByKeysAlone(alice, 1, "first start");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.signOut()) << alice.tail();
    signInByKeysAlone(alice, 1, "after sign-out");
    ASSERT_FALSE(HasFatalFailure());

    JourneyClient &bob = startOnRoad(2, kSmsRoad);
    ASSERT_FALSE(HasFailure()) << bob.tail();
    ASSERT_FALSE(waitTypable(bob, QStringLiteral("LoginWindow.qml")).isNull());
    const QString number = StaffFakeService::localNumber(service.account(2));
    ASSERT_TRUE(bob.type(number));
    EXPECT_EQ(typedText(bob, QStringLiteral("phoneNumberArea"), number), number);
    shot(QStringLiteral("sms-road-typed"));
}

// The hit Down chooses in the main window's search is drawn as the hovered one is, and no
// other; Return opens the conversation of exactly that hit. The new-group window takes the
// group's name typed as it appears.
TEST_P(TypingJourney, TheSearchDrawsItsChoiceAndTheNewGroupWindowTakesTyping)
{
    scale = QString::fromLatin1(GetParam());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "searchText"}})) << alice.tail();
    // Every account's number starts so: the user and the colleague, as staff and as friends.
    const QString prefix = StaffFakeService::localNumber(service.account(1)).left(9);
    ASSERT_TRUE(alice.type(prefix));
    // The hits of the whole prefix, each number marked up to its end: a search of part of it
    // (a slow key) would reset the choice when it ends.
    const QJsonObject hitQuery{{"objectName", "hit"}, {"under", "searchresult"}, {"file", kMainWindow}};
    const QJsonObject numberQuery{{"objectName", "secondLine"}, {"under", "searchresult"}, {"file", kMainWindow}};
    const auto wholeSearch = [&] {
        const QList<ScreenItem> numbers = alice.find(numberQuery);
        return numbers.size() >= 2 && std::all_of(numbers.begin(), numbers.end(), [&](const ScreenItem &number) {
                   return number.text.contains(QStringLiteral(">%1</font>").arg(prefix));
               });
    };
    QList<ScreenItem> hits;
    const bool found = waitUntil([&] { return wholeSearch() && (hits = alice.find(hitQuery)).size() >= 2; }, kWaitMs);
    shot(QStringLiteral("search-hits"));
    ASSERT_TRUE(found) << hits.size() << " hits; " << alice.tail();
    std::sort(hits.begin(), hits.end(), [](const ScreenItem &a, const ScreenItem &b) { return a.rect.y() < b.rect.y(); });

    // The hits whose background (left of the avatar, where nothing is drawn on it) is the
    // hover's grey #E5E5E5, the pointer resting on the search field.
    const QColor hoverGrey(0xE5, 0xE5, 0xE5);
    const auto drawnChosen = [&] {
        const QImage window = alice.grab(hits.first().winId);
        QList<int> chosen;
        for (int i = 0; i < hits.size(); ++i) {
            const QPointF margin(hits[i].rect.left() + 4, hits[i].rect.center().y());
            if (window.pixelColor(screenPixel(margin, hits[i].devicePixelRatio)) == hoverGrey)
                chosen << i;
        }
        return chosen;
    };
    // The first hit is the choice until a key moves it.
    QList<int> chosen;
    EXPECT_TRUE(waitUntil([&] { return (chosen = drawnChosen()) == QList<int>{0}; }, kWaitMs))
        << chosen.size() << " hits drawn as chosen before Down";
    ASSERT_TRUE(alice.key(QStringLiteral("Down")));
    const bool drawn = waitUntil([&] { return (chosen = drawnChosen()) == QList<int>{1}; }, kWaitMs);
    shot(QStringLiteral("search-choice"));
    ASSERT_TRUE(drawn) << chosen.size() << " of " << hits.size() << " hits drawn as chosen after Down"
                       << (chosen.isEmpty() ? "" : ", the first at row ") << (chosen.isEmpty() ? -1 : chosen.first());

    const QList<ScreenItem> names =
        alice.find({{"objectName", "hitName"}, {"under", "searchresult"}, {"file", kMainWindow}});
    QString chosenName;
    for (const ScreenItem &name : names) {
        if (hits[1].rect.contains(name.rect.center()))
            chosenName = name.text;
    }
    chosenName.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    ASSERT_FALSE(chosenName.isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    const ScreenItem talkto = alice.waitItem({{"objectName", "talkto"}});
    ASSERT_FALSE(talkto.isNull()) << "Return opened no conversation; " << alice.tail();
    EXPECT_EQ(talkto.text, chosenName) << "Return opened another hit than the one drawn";

    ASSERT_TRUE(alice.clickItem({{"objectName", "addbtn"}})) << alice.tail();
    ASSERT_FALSE(waitTypable(alice, kSelectWindow).isNull());
    ASSERT_TRUE(alice.type(QStringLiteral("Typed At Once")));
    const QString typed =
        typedText(alice, {{"objectName", "groupNameField"}, {"file", kSelectWindow}}, QStringLiteral("Typed At Once"));
    shot(QStringLiteral("new-group-typed"));
    EXPECT_EQ(typed, QStringLiteral("Typed At Once"));
}

INSTANTIATE_TEST_SUITE_P(Scales, TypingJourney, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "1" ? std::string("Plain") : std::string("OneAndAHalf");
                         });

} // namespace

namespace {

// The bounding box of the pixels near the colour (a video's colours pass through YUV), and
// how many there are.
QRect paintedNear(const QImage &image, const QColor &colour, int *count = nullptr)
{
    QRect painted;
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - colour.red()) <= 24 && std::abs(seen.green() - colour.green()) <= 24
                && std::abs(seen.blue() - colour.blue()) <= 24) {
                painted |= QRect(x, y, 1, 1);
                ++found;
            }
        }
    }
    if (count)
        *count = found;
    return painted;
}

} // namespace

// A clip of one colour (green.webm: 320 x 180, ten seconds) in the viewer, played to its end in
// the normal window, then maximised and restored with the viewer's own button: the ended clip
// keeps its frame under the play mark, fitted to the media area at each size, centred in it
// with the clip's aspect. Played again maximised, the playing picture is fitted likewise;
// restored, paused and maximised, the paused frame is; played on, its frame stays fitted once
// it has ended again.
TEST_P(ViewerJourney, AVideoFillsTheMaximisedViewerAndKeepsAFrameOnceEnded)
{
    scale = QString::fromLatin1(GetParam());
    const QColor green(0x20, 0xa0, 0x40);
    JourneyClient *receiver = sentToBob({clipPath("green.webm")});
    ASSERT_NE(receiver, nullptr);
    JourneyClient &bob = *receiver;
    const ScreenWindow viewer = openNewest(bob);
    ASSERT_FALSE(viewer.isNull()) << bob.tail();

    // The media area above the toolbar, in the screen's pixels, once the window, maximised or
    // not, has laid it out.
    const auto mediaArea = [&](bool maximised) {
        QRect area;
        QRect window;
        const bool laidOut = waitUntil(
            [&] {
                window = manager->geometry(viewer.winId);
                if ((window == manager->screen()) != maximised)
                    return false;
                const QList<ScreenItem> found = bob.find({{"objectName", "container"}, {"file", kViewer}});
                if (found.isEmpty())
                    return false;
                const ScreenItem &container = found.first();
                const QPoint topLeft = screenPixel(container.rect.topLeft(), container.devicePixelRatio);
                const QPoint bottomRight = screenPixel(container.rect.bottomRight(), container.devicePixelRatio);
                area = QRect(topLeft, bottomRight - QPoint(1, 1)).translated(window.topLeft());
                return std::abs(area.width() - window.width()) <= 4;
            },
            kWaitMs);
        EXPECT_TRUE(laidOut) << "the viewer, " << (maximised ? "maximised" : "restored") << ", lies at "
                             << describe(window) << " with a media area " << describe(area) << "; " << bob.tail();
        return laidOut ? area : QRect();
    };
    // The video's box on the screen: its colour, and the control bar over its foot while the
    // bar shows; how many pixels hold the colour.
    QRect painted;
    int count = 0;
    const auto videoBox = [&] {
        painted = paintedNear(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), green, &count);
        for (const ScreenItem &bar : bob.find({{"objectName", "controlBar"}, {"file", kViewer}})) {
            const QPoint topLeft = screenPixel(bar.rect.topLeft(), bar.devicePixelRatio);
            const QPoint bottomRight = screenPixel(bar.rect.bottomRight(), bar.devicePixelRatio);
            painted |= QRect(topLeft, bottomRight - QPoint(1, 1)).translated(manager->geometry(viewer.winId).topLeft());
        }
    };
    // The box spans the area's width (centred top to bottom) or its height (centred side to
    // side), is 16:9 to a pixel of its height, and the colour fills most of it.
    const auto isFitted = [&](const QRect &area) {
        const bool spansWidth = std::abs(painted.left() - area.left()) <= 1
                             && std::abs(painted.right() - area.right()) <= 1
                             && std::abs(painted.center().y() - area.center().y()) <= 1;
        const bool spansHeight = std::abs(painted.top() - area.top()) <= 1
                              && std::abs(painted.bottom() - area.bottom()) <= 1
                              && std::abs(painted.center().x() - area.center().x()) <= 1;
        return (spansWidth || spansHeight) && std::abs(painted.width() * 9 - painted.height() * 16) <= 16
            && count > painted.width() * painted.height() / 2;
    };
    const auto fittedIn = [&](const QRect &area) {
        return waitUntil(
            [&] {
                videoBox();
                return isFitted(area);
            },
            kWaitMs);
    };
    // Fitted, and still so a while later (an output that drops or moves its frame does so a
    // moment after the change).
    const auto staysFittedIn = [&](const QRect &area) {
        bool kept = fittedIn(area);
        for (int look = 0; kept && look < 10; ++look) {
            waitUntil([] { return false; }, 200);
            videoBox();
            kept = isFitted(area);
        }
        return kept;
    };
    const auto playMark = [&] { return bob.find({{"objectName", "videoPlayMark"}, {"file", kViewer}}); };
    const auto maximiseButton = [&] {
        return bob.clickItem({{"objectName", "maximizeButton"}, {"file", kViewer}});
    };

    // Ended in the normal window.
    ASSERT_TRUE(waitUntil([&] { return playMark().isEmpty(); }, kWaitMs)) << bob.tail();
    ASSERT_FALSE(bob.waitItem({{"objectName", "videoPlayMark"}, {"file", kViewer}}).isNull()) << bob.tail();
    const QRect normal = mediaArea(false);
    ASSERT_FALSE(normal.isNull());
    EXPECT_TRUE(staysFittedIn(normal)) << "the clip ended in the normal window is drawn over " << describe(painted)
                                       << ", " << count << " pixels of its colour, in a media area "
                                       << describe(normal);

    // Maximised, then restored, while it lies ended.
    ASSERT_TRUE(maximiseButton()) << bob.tail();
    const QRect maximised = mediaArea(true);
    ASSERT_FALSE(maximised.isNull());
    const bool endedMaximised = staysFittedIn(maximised);
    shot(QStringLiteral("video-ended-maximised"));
    EXPECT_TRUE(endedMaximised) << "the ended clip, maximised, is drawn over " << describe(painted) << ", " << count
                                << " pixels of its colour, in a media area " << describe(maximised);
    EXPECT_FALSE(playMark().isEmpty()) << "the ended clip shows no play mark";

    ASSERT_TRUE(maximiseButton()) << bob.tail();
    const QRect restored = mediaArea(false);
    ASSERT_FALSE(restored.isNull());
    const bool endedRestored = staysFittedIn(restored);
    shot(QStringLiteral("video-ended-restored"));
    EXPECT_TRUE(endedRestored) << "the ended clip, restored, is drawn over " << describe(painted) << ", " << count
                               << " pixels of its colour, in a media area " << describe(restored);

    // Played again, maximised: fitted while it plays.
    ASSERT_TRUE(maximiseButton()) << bob.tail();
    ASSERT_EQ(mediaArea(true), maximised);
    ASSERT_TRUE(bob.clickItem({{"objectName", "videoPlayMark"}, {"file", kViewer}})) << bob.tail();
    ASSERT_TRUE(waitUntil([&] { return playMark().isEmpty(); }, kWaitMs)) << bob.tail();
    const bool fittedPlaying = fittedIn(maximised);
    const bool stillPlaying = playMark().isEmpty();
    shot(QStringLiteral("video-replayed-maximised"));
    EXPECT_TRUE(fittedPlaying && stillPlaying)
        << "the replayed video is drawn over " << describe(painted) << ", " << count
        << " pixels of its colour, of a media area " << describe(maximised)
        << (stillPlaying ? ", playing" : ", after its end");

    // Restored while it plays, paused there with a double click, then maximised: the paused
    // frame fits the maximised viewer.
    ASSERT_TRUE(maximiseButton()) << bob.tail();
    ASSERT_EQ(mediaArea(false), restored);
    const ScreenItem canvas = bob.waitItem({{"objectName", "canvas"}, {"file", kViewer}});
    ASSERT_FALSE(canvas.isNull()) << bob.tail();
    ASSERT_TRUE(bob.doubleClick(canvas)) << bob.tail();
    ASSERT_FALSE(bob.waitItem({{"objectName", "videoPlayMark"}, {"file", kViewer}}).isNull()) << bob.tail();
    ASSERT_TRUE(maximiseButton()) << bob.tail();
    ASSERT_EQ(mediaArea(true), maximised);
    const bool pausedMaximised = staysFittedIn(maximised);
    shot(QStringLiteral("video-paused-maximised"));
    EXPECT_TRUE(pausedMaximised) << "the paused clip, maximised, is drawn over " << describe(painted) << ", "
                                 << count << " pixels of its colour, in a media area " << describe(maximised);

    // Played on to its end: the frame stays.
    ASSERT_TRUE(bob.clickItem({{"objectName", "videoPlayMark"}, {"file", kViewer}})) << bob.tail();
    ASSERT_TRUE(waitUntil([&] { return playMark().isEmpty(); }, kWaitMs)) << bob.tail();
    ASSERT_FALSE(bob.waitItem({{"objectName", "videoPlayMark"}, {"file", kViewer}}).isNull()) << bob.tail();
    const bool kept = staysFittedIn(maximised);
    shot(QStringLiteral("video-ended"));
    EXPECT_TRUE(kept) << "the ended clip is drawn over " << describe(painted) << ", " << count
                      << " pixels of its colour, in a media area " << describe(maximised);
}
