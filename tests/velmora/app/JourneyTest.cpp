// The program as a person uses it: velmora itself (its own screens, models and services),
// started once or twice against the fake IM service, each in a profile of its own, on a
// private X server, and driven by real key and mouse events alone. The screen probe loaded
// into it says where things are in their windows; every popup, menu and panel a journey
// opens is checked to lie inside its window and to be drawn. Each journey fails on any QML
// warning the programs print, and leaves a screenshot of each step in the screenshot
// folder.

#include "AppStoreRoutes.h"
#include "CpuLoad.h"
#include "DemoWebApp.h"
#include "FakeImRoutes.h"
#include "FakeService.h"
#include "FileModes.h"
#include "InotifyWatches.h"
#include "JourneyClient.h"
#include "JourneyFixture.h"
#include "LoopbackHttp.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "StaffFakeService.h"
#include "TestBedChecks.h"
#include "XdoTool.h"
#include "XvfbServer.h"

#include "business/proto/MessageSignal.pb.h"

#include <QClipboard>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <vector>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;
// The notices' texts as the Chinese catalogue words them: a new group's members follow this,
// on a line of their own.
const QString kCreatedMembers = QStringLiteral("群成员有\n");
const QString kMainWindow = QStringLiteral("MainWindow.qml");
const QString kSelectWindow = QStringLiteral("SelectWindow.qml");
// The enterprise of StaffFakeService's book.
const QString kEnterprise = QStringLiteral("Harbour Works");

// A file of the given bytes in the test's temporary folder; its path, empty when unwritable.
QString writeTempFile(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

class Journey : public JourneyFixture {
protected:
    Journey() { scale = journeyScale(); }

    // VM_JOURNEY_SCALE: the scale factor the programs run at (Qt's QT_SCALE_FACTOR), empty
    // for none.
    static QString journeyScale() { return qEnvironmentVariable("VM_JOURNEY_SCALE"); }
    // The screen pixels one of the programs' own takes at the scale.
    static double factorOf(const QString &scale) { return scale.isEmpty() ? 1 : scale.toDouble(); }

    static void SetUpTestSuite()
    {
        // The screen holds as many of the programs' own pixels at the journeys' scale as a
        // 1280 x 1024 screen at none: their windows fit it whatever the scale.
        const double factor = factorOf(journeyScale());
        startDisplay(qRound(1280 * factor), qRound(1024 * factor), "test_velmora_journey");
    }

    static void TearDownTestSuite() { stopDisplay(); }

    // The item is inside its window and drawn; a failure names what is wrong.
    static void expectPlaced(const ScreenItem &item, const char *what)
    {
        EXPECT_FALSE(item.isNull()) << what << " is not shown";
        EXPECT_EQ(item.placementFault(), QString()) << what;
    }

    // Every open popup lies inside its window and is drawn.
    static void expectPopupsPlaced(JourneyClient &client, const char *what)
    {
        const QList<ScreenItem> open = client.popups();
        EXPECT_FALSE(open.isEmpty()) << what << ": no popup is open";
        for (const ScreenItem &popup : open)
            EXPECT_EQ(popup.placementFault(), QString()) << what;
    }

    // The second account signed in as an engine that reports what it receives, and the
    // client's chat with it open; none (with the failure recorded) when either fails.
    std::unique_ptr<ChildLink> chatWithReceiver(JourneyClient &client)
    {
        const FakeAccount &other = service.account(2);
        std::unique_ptr<ChildLink> receiver = startSignedInClient(service.server(), other, QStringLiteral("engine-2"));
        EXPECT_TRUE(receiver) << "the second account's engine did not sign in";
        if (!receiver)
            return nullptr;
        openChatBySearch(client, other);
        if (HasFatalFailure())
            return nullptr;
        return receiver;
    }

    // Sends the file to the open conversation: chosen in the file dialog of the send-file
    // button, then sent from the file-sending window, which lists it by its name.
    void sendFileByDialog(JourneyClient &client, const QString &path)
    {
        ASSERT_TRUE(client.clickItem({{"objectName", "sendfileFn"}})) << client.tail();
        ASSERT_FALSE(client.waitWindow(QStringLiteral("QFileDialog")).isNull()) << client.tail();
        shot(QStringLiteral("file-dialog"));
        ASSERT_TRUE(client.type(path));
        ASSERT_TRUE(client.key(QStringLiteral("Return")));
        const QString fileWindow = QStringLiteral("FileWindow.qml");
        ScreenItem sendButton;
        openedFileWindow(client, fileWindow, &sendButton);
        ASSERT_FALSE(sendButton.isNull());
        const ScreenItem listed = client.waitItem({{"text", QFileInfo(path).fileName()}, {"file", fileWindow}});
        expectPlaced(listed, "the chosen file in the file window");
        ASSERT_TRUE(client.click(sendButton)) << client.tail();
        ASSERT_TRUE(client.waitWindowGone(fileWindow));
    }

    // The first account sends the file to the second through the file dialog; the second's
    // program is returned with their conversation open, or null after a failure.
    JourneyClient *fileSentToSecond(const QString &path)
    {
        JourneyClient &alice = signedIn(1);
        JourneyClient &bob = signedIn(2);
        if (HasFailure())
            return nullptr;
        openChatBySearch(alice, service.account(2));
        if (HasFatalFailure())
            return nullptr;
        sendFileByDialog(alice, path);
        const bool opened =
            !HasFatalFailure()
            && bob.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(service.account(1).nickName)}});
        EXPECT_TRUE(opened) << bob.tail();
        return opened ? &bob : nullptr;
    }

    // Opens the screenshot overlay and selects (200, 150)-(600, 450) of the screen; the
    // overlay lies at the screen's origin, so its coordinates are the background's.
    ScreenWindow selectedScreenArea(JourneyClient &client)
    {
        const QString shotWindow = QStringLiteral("ScreenShotWindow.qml");
        EXPECT_TRUE(client.clickItem({{"objectName", "screenshotFn"}})) << client.tail();
        const ScreenWindow screen = client.waitWindow(shotWindow);
        EXPECT_FALSE(screen.isNull()) << client.tail();
        const bool shown = !screen.isNull()
                           && !client.waitItem({{"objectName", "backgroundArea"}, {"file", shotWindow}}).isNull();
        EXPECT_TRUE(shown) << client.tail();
        if (!shown || !client.drag(screen, QPointF(200, 150), QPointF(600, 450)))
            ADD_FAILURE() << "no area selected " << client.tail();
        return screen;
    }

    // The file-sending window has opened with its one send button inside it.
    void openedFileWindow(JourneyClient &client, const QString &fileWindow, ScreenItem *sendButton)
    {
        ASSERT_FALSE(client.waitWindow(fileWindow).isNull()) << client.tail();
        shot(QStringLiteral("file-window"));
        const QList<ScreenItem> sendButtons = client.find({{"objectName", "publicButton"}, {"file", fileWindow}});
        ASSERT_EQ(sendButtons.size(), 1);
        expectPlaced(sendButtons.first(), "the file window's send button");
        *sendButton = sendButtons.first();
    }

    // In the open selection window: what is typed into its search field finds one entry,
    // which is picked. The search runs a while after the last key; under load it may also
    // run between two keys, and the hits of that part of the text (others too) stay shown
    // until the whole text is searched. So the tick box clicked is the one of the row that
    // shows what was typed, once every row shows it; if the list was redrawn under the
    // click, a second click picks the entry as a person's would.
    void pickInSelectWindow(JourneyClient &client, const QString &typed)
    {
        ASSERT_TRUE(client.clickItem({{"objectName", "searchField"}, {"file", kSelectWindow}})) << client.tail();
        ASSERT_TRUE(client.type(typed));
        const QJsonObject picked{{"objectName", "pickedName"}, {"file", kSelectWindow}};
        for (int click = 1; click <= 2; ++click) {
            ScreenItem box;
            ASSERT_TRUE(waitUntil([&] { return tickBoxOfTheOneHit(client, typed, &box); }, kWaitMs))
                << "typed \"" << typed.toStdString() << "\", the search field holds "
                << shownTexts(client, {{"objectName", "searchField"}, {"file", kSelectWindow}})
                << "; hits: " << shownTexts(client, {{"objectName", "hitName"}, {"file", kSelectWindow}});
            ASSERT_TRUE(client.click(box)) << client.tail();
            if (!client.waitItem(picked).isNull())
                return;
        }
        FAIL() << "nothing picked; hits: " << shownTexts(client, {{"objectName", "hitName"}, {"file", kSelectWindow}})
               << client.tail();
    }

    // Whether the selection window shows hits and each shows typed in its name or second
    // line; then *box is the tick box of the first of them.
    static bool tickBoxOfTheOneHit(JourneyClient &client, const QString &typed, ScreenItem *box)
    {
        const auto under = [](const char *name) {
            return QJsonObject{{"objectName", name}, {"under", "searchresult"}, {"file", kSelectWindow}};
        };
        QList<ScreenItem> texts = client.find(under("hitName"));
        texts += client.find(under("secondLine"));
        const QList<ScreenItem> hits = client.find(under("hit"));
        if (hits.isEmpty())
            return false;
        const auto inside = [](const ScreenItem &row, const ScreenItem &item) {
            return row.winId == item.winId && row.shown.contains(item.shown.center());
        };
        for (const ScreenItem &row : hits) {
            const bool showsTyped = std::any_of(texts.begin(), texts.end(), [&](const ScreenItem &text) {
                return inside(row, text) && plainText(text.text).contains(typed);
            });
            if (!showsTyped)
                return false;
        }
        for (const ScreenItem &area : client.find(under("checkArea"))) {
            if (inside(hits.first(), area) && area.exposed) {
                *box = area;
                return true;
            }
        }
        return false;
    }

    // A shown text without its markup (search hits mark their match).
    static QString plainText(const QString &shown)
    {
        return QString(shown).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    }

    // The texts of the items that match, quoted, for a failure message.
    static std::string shownTexts(JourneyClient &client, const QJsonObject &query)
    {
        QStringList shown;
        for (const ScreenItem &item : client.find(query))
            shown << QStringLiteral("\"%1\"").arg(item.text);
        return shown.join(QStringLiteral(", ")).toStdString();
    }

    // A notice of the open conversation that draws the text; a failure lists the notices shown.
    ScreenItem expectNotice(JourneyClient &client, const QString &text)
    {
        const QJsonObject notices{{"objectName", "tipText"}, {"under", "allMessageList"}};
        QJsonObject query = notices;
        query.insert("drawnText", text);
        const ScreenItem notice = client.waitItem(query);
        EXPECT_FALSE(notice.isNull()) << "no notice draws \"" << text.toStdString()
                                      << "\"; drawn: " << drawnTexts(client, notices);
        return notice;
    }

    // What the items that match draw, quoted, for a failure message.
    static std::string drawnTexts(JourneyClient &client, const QJsonObject &query)
    {
        QStringList drawn;
        for (const ScreenItem &item : client.find(query))
            drawn << QStringLiteral("\"%1\"").arg(item.drawnText);
        return drawn.join(QStringLiteral(", ")).toStdString();
    }

    // Confirms the new-group window, whose members share an enterprise: the question of the
    // group's kind is answered with the button of that text.
    void answerEnterpriseQuestion(JourneyClient &owner, const QString &answer)
    {
        ASSERT_TRUE(owner.clickItem({{"objectName", "confirmButton"}, {"file", kSelectWindow}})) << owner.tail();
        const QString upgrade = QStringLiteral("CreatGroupNotice.qml");
        ASSERT_FALSE(owner.waitWindow(upgrade).isNull()) << owner.tail();
        shot(QStringLiteral("enterprise-question"));
        ASSERT_TRUE(owner.clickItem({{"textIs", answer}, {"file", upgrade}})) << owner.tail();
    }

    // A normal group made from the plus button with the member in it, its conversation open
    // on the notice of its making, which names the member.
    void makeGroup(JourneyClient &owner, const FakeAccount &member, const QString &name)
    {
        ASSERT_TRUE(owner.clickItem({{"objectName", "addbtn"}})) << owner.tail();
        ASSERT_TRUE(owner.clickItem({{"objectName", "groupNameField"}, {"file", kSelectWindow}})) << owner.tail();
        ASSERT_TRUE(owner.type(name));
        pickInSelectWindow(owner, StaffFakeService::localNumber(member));
        ASSERT_FALSE(HasFatalFailure());
        shot(QStringLiteral("select-window"));
        // Both are staff of one enterprise: the program offers an enterprise group; the
        // journey keeps to a normal one.
        answerEnterpriseQuestion(owner, QStringLiteral("取消"));
        ASSERT_FALSE(HasFatalFailure());
        // The picking window stays until the group is made.
        ASSERT_TRUE(owner.waitWindowGone(kSelectWindow)) << owner.tail();

        ASSERT_TRUE(owner.clickItem({{"objectName", "name"}, {"text", name}})) << owner.tail();
        ASSERT_FALSE(owner.waitItem({{"objectName", "talkto"}, {"text", name}}).isNull()) << owner.tail();
        expectNotice(owner, kCreatedMembers + QString::fromStdString(member.nickName));
        shot(QStringLiteral("group-made"));
    }

    // A 40 x 30 picture of one colour, sent by the first account, opened by the second in
    // the viewer: drawn 40 x 30 in the window's coordinates, over `pixels` of its grab, with
    // the original-size button dimmed.
    void expectSmallPictureAtItsSize(const QSize &pixels)
    {
        const QColor green(0x2e, 0x7d, 0x32);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(green);
        const QString path = QDir::tempPath() + QStringLiteral("/small.png");
        ASSERT_TRUE(picture.save(path));
        JourneyClient *receiver = fileSentToSecond(path);
        ASSERT_NE(receiver, nullptr);
        JourneyClient &bob = *receiver;
        ASSERT_TRUE(bob.click(bob.waitEnabledItem({{"objectName", "openArea"}, {"under", "allMessageList"}}))) << bob.tail();
        const QString viewer = QStringLiteral("MediaWindow.qml");
        ASSERT_FALSE(bob.waitWindow(viewer).isNull()) << bob.tail();
        // The window settles its size from the picture's after it shows.
        const QJsonObject shown{{"objectName", "theImage"}, {"file", viewer}};
        ScreenItem image;
        const bool atItsSize = waitUntil(
            [&] {
                const QList<ScreenItem> found = bob.find(shown);
                image = found.isEmpty() ? ScreenItem() : found.first();
                return image.rect.size() == QSizeF(40, 30);
            },
            kWaitMs);
        shot(QStringLiteral("small-picture"));
        EXPECT_TRUE(atItsSize) << "the picture is drawn " << image.rect.width() << " x " << image.rect.height();
        expectPlaced(image, "the picture");
        const ScreenItem sizeButton = bob.waitItem({{"objectName", "imageSizeBtn"}, {"file", viewer}});
        EXPECT_DOUBLE_EQ(sizeButton.opacity, 0.2);

        const QImage drawn = bob.grab(image.winId);
        ASSERT_FALSE(drawn.isNull()) << bob.tail();
        QRect painted;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.pixelColor(x, y) == green)
                    painted |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_EQ(painted.size(), pixels) << "the picture's pixels in the viewer's grab";
    }

    // The settings panel of the open group conversation, from the button of its header.
    void openGroupSettings(JourneyClient &client)
    {
        if (client.find({{"objectName", "memberSearch"}}).isEmpty()) {
            ASSERT_TRUE(client.clickItem({{"objectName", "morefn"}})) << client.tail();
        }
        ASSERT_FALSE(client.waitItem({{"objectName", "memberSearch"}}).isNull()) << client.tail();
    }

    // Opens the menu of the settings button: it lies inside the window.
    void openSettingsMenu(JourneyClient &client)
    {
        ASSERT_TRUE(client.clickItem({{"objectName", "setFn"}})) << client.tail();
        QList<ScreenItem> open;
        ASSERT_TRUE(waitUntil([&] { return !(open = client.popups()).isEmpty(); }, kWaitMs)) << "no settings menu";
        shot(QStringLiteral("settings-menu"));
        EXPECT_EQ(open.first().placementFault(), QString()) << "the settings menu";
    }

    // Signs out through the settings window, up to the login window's showing.
    void signOut(JourneyClient &client)
    {
        openSettingsMenu(client);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(client.clickItem({{"objectName", "menuRow0"}}, 2000)) << client.tail();
        const QString settings = QStringLiteral("SettingWindow.qml");
        ASSERT_TRUE(client.clickItem({{"objectName", "logoutButton"}, {"file", settings}})) << client.tail();
        shot(QStringLiteral("sign-out-confirm"));
        expectPopupsPlaced(client, "the sign-out question");
        ASSERT_TRUE(client.clickItem({{"textIs", QStringLiteral("确定")}, {"file", settings}})) << client.tail();
        ASSERT_FALSE(client.waitWindow(QStringLiteral("LoginWindow.qml")).isNull()) << client.tail();
        shot(QStringLiteral("signed-out"));
    }

};

TEST_F(Journey, SignsInByPasswordAndBySmsCode)
{
    JourneyClient &first = start(1);
    const FakeAccount &me = service.account(1);
    ASSERT_TRUE(first.signInByPassword(StaffFakeService::localNumber(me), QString::fromStdString(me.password)))
        << first.tail();
    shot(QStringLiteral("password-road"));

    JourneyClient &second = start(2);
    const FakeAccount &other = service.account(2);
    ASSERT_TRUE(second.signInBySms(StaffFakeService::localNumber(other), QString::fromStdString(other.smsCode)))
        << second.tail();
    shot(QStringLiteral("sms-road"));
    EXPECT_GE(service.fake().http().requestCount("POST", "/api/v1/user/send_sms_code"), 1u);
}

// The other account found in the address book, its panel opens the conversation; a text
// with an emoji picked from the panel reaches the other program's conversation.
TEST_F(Journey, ChatsWithAnEmojiPickedFromThePanel)
{
    JourneyClient &alice = signedIn(1);
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    const QString bobName = QString::fromStdString(service.account(2).nickName);
    const QString aliceName = QString::fromStdString(service.account(1).nickName);

    // The book: the enterprise, its sector, then its staff.
    ASSERT_TRUE(alice.clickItem({{"objectName", "recordFn"}})) << alice.tail();
    const QJsonObject bobInBook{{"objectName", "nodeText"}, {"text", bobName}};
    for (int level = 0; level < 3 && alice.waitItem(bobInBook, 2000).isNull(); ++level) {
        const QList<ScreenItem> nodes = alice.find({{"objectName", "nodeText"}, {"text", kEnterprise}});
        ASSERT_FALSE(nodes.isEmpty()) << alice.tail();
        ASSERT_TRUE(alice.click(nodes.last()));
    }
    shot(QStringLiteral("address-book"));
    ASSERT_TRUE(alice.clickItem(bobInBook)) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "sendButton"}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "talkto"}, {"text", bobName}}).isNull()) << alice.tail();

    ASSERT_TRUE(alice.clickItem({{"objectName", "emojiFn"}})) << alice.tail();
    const ScreenItem cell = alice.waitItem({{"objectName", "emojiCell"}});
    ASSERT_FALSE(cell.isNull()) << alice.tail();
    shot(QStringLiteral("emoji-panel"));
    expectPopupsPlaced(alice, "the emoji panel");
    // The panel is a white box (its colour from the design's table, "#FFFFFF") behind the
    // emoji: its corners, inside the rounding, show it and nothing below it.
    const QList<ScreenItem> open = alice.popups();
    ASSERT_EQ(open.size(), 1);
    const QRectF panel = open.first().rect;
    const QImage drawn = alice.grab(cell.winId);
    const QPointF corners[] = {panel.topLeft() + QPointF(8, 8), panel.topRight() + QPointF(-8, 8),
                               panel.bottomLeft() + QPointF(8, -24), panel.bottomRight() + QPointF(-8, -24)};
    QStringList notWhite;
    for (const QPointF &corner : corners) {
        const QRgb colour = drawn.pixel(screenPixel(corner, drawn.devicePixelRatio()));
        if (colour != qRgb(255, 255, 255))
            notWhite << QStringLiteral("#%1 at %2,%3").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(corner.x()).arg(corner.y());
    }
    EXPECT_TRUE(notWhite.isEmpty()) << "the emoji panel's corners are white: "
                                    << notWhite.join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(alice.clickItem({{"objectName", "emojiCell"}})) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return alice.popups().isEmpty(); }, kWaitMs)) << "the emoji panel stays open";
    const QString hello = QStringLiteral("Hello with an emoji 7");
    ASSERT_TRUE(alice.type(hello));
    shot(QStringLiteral("composed"));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));

    // The row of the conversation: its snippet, emoji first, stays on its line inside it.
    const ScreenItem snippet = bob.waitItem({{"objectName", "snippet"}, {"text", hello}});
    ASSERT_FALSE(snippet.isNull()) << bob.tail();
    QRectF row;
    for (const ScreenItem &candidate : bob.find({{"objectName", "listwrap"}})) {
        if (candidate.rect.contains(snippet.rect.center()))
            row = candidate.rect;
    }
    ASSERT_FALSE(row.isEmpty());
    EXPECT_TRUE(row.contains(snippet.rect) && snippet.rect.top() + snippet.contentHeight <= row.bottom())
        << "the snippet's content stays inside its row";
    EXPECT_TRUE(snippet.text.startsWith(QStringLiteral("<img"))) << "the snippet begins with the emoji: "
                                                                 << snippet.text.toStdString();
    ASSERT_TRUE(bob.clickItem({{"objectName", "name"}, {"text", aliceName}})) << bob.tail();
    const ScreenItem received = bob.waitItem({{"text", hello}, {"under", "allMessageList"}});
    ASSERT_FALSE(received.isNull()) << bob.tail();
    EXPECT_TRUE(received.text.contains(QStringLiteral("<img"))) << received.text.toStdString();
    shot(QStringLiteral("received"));
}

// On a fresh start, a double click on the emoji button leaves the panel open: its second
// click does not shut the panel before it was seen. The panel then takes a click on an
// emoji, which comes after the double click, so the panel was still open for it.
TEST_F(Journey, ADoubleClickOnTheEmojiButtonLeavesThePanelOpen)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_TRUE(alice.doubleClick(alice.waitItem({{"objectName", "emojiFn"}}))) << alice.tail();
    const ScreenItem cell = alice.waitItem({{"objectName", "emojiCell"}});
    ASSERT_FALSE(cell.isNull()) << alice.tail();
    ASSERT_TRUE(alice.click(cell));
    EXPECT_FALSE(alice.waitItem({{"objectName", "messageField"}, {"text", QStringLiteral("image://velmora.emoji/0/")}}).isNull())
        << "the emoji reached the composer";
    EXPECT_TRUE(waitUntil([&] { return alice.popups().isEmpty(); }, kWaitMs)) << "the panel closes with the choice";
}

// A file chosen in the file dialog goes through the file-sending window and arrives with
// its size.
TEST_F(Journey, SendsAFileThroughTheFileWindow)
{
    const QString path = writeTempFile(QStringLiteral("report.txt"), QByteArray(5000, 'r'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient *receiver = fileSentToSecond(path);
    ASSERT_NE(receiver, nullptr);
    JourneyClient &bob = *receiver;
    // 5000 bytes are 4 KiB and some: shown as whole KiB.
    EXPECT_FALSE(bob.waitItem({{"text", QStringLiteral("report.txt")}, {"under", "allMessageList"}}).isNull())
        << bob.tail();
    EXPECT_FALSE(bob.waitItem({{"text", QStringLiteral("4KB")}, {"under", "allMessageList"}}).isNull()) << bob.tail();
    shot(QStringLiteral("file-received"));
}

// A picture smaller than the viewer, sent as a file, is shown at its own size on the other
// side, and the original-size button rests dimmed: 40 x 30 of the program's pixels, as many
// of the screen's as its scale gives them.
TEST_F(Journey, ShowsASmallReceivedPictureAtItsSize)
{
    scale = QStringLiteral("1");
    expectSmallPictureAtItsSize(QSize(40, 30));
}

TEST_F(Journey, ShowsASmallReceivedPictureAtItsSizeOnAScaledScreen)
{
    scale = QStringLiteral("1.5");
    expectSmallPictureAtItsSize(QSize(60, 45));
}

// The settings menu opens inside the window; it leads to the settings window and the
// about window.
TEST_F(Journey, OpensSettingsAndAboutFromTheSettingsMenu)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openSettingsMenu(alice);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(alice.clickItem({{"objectName", "menuRow0"}}, 2000)) << alice.tail();
    ASSERT_FALSE(alice.waitWindow(QStringLiteral("SettingWindow.qml")).isNull()) << alice.tail();
    shot(QStringLiteral("settings-window"));

    openSettingsMenu(alice);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "menuRow1"}}, 2000)) << alice.tail();
    ASSERT_FALSE(alice.waitWindow(QStringLiteral("AboutWindow.qml")).isNull()) << alice.tail();
    expectPlaced(alice.waitItem({{"objectName", "version"}, {"file", QStringLiteral("AboutWindow.qml")}}),
                 "the about window's version");
    shot(QStringLiteral("about-window"));
}

// Signing out through the settings window brings back the login window; signed in again,
// the conversation still holds what was sent.
TEST_F(Journey, SignsOutAndFindsTheHistoryAfterSigningInAgain)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &me = service.account(1);
    const FakeAccount &bob = service.account(2);
    openChatBySearch(alice, bob);
    const QString note = QStringLiteral("Kept for later 9");
    ASSERT_TRUE(alice.type(note));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return alice.logHas(QStringLiteral("state \"<SENT>\"")); }, kWaitMs)) << alice.tail();

    signOut(alice);
    if (IsSkipped() || HasFatalFailure())
        return;

    ASSERT_TRUE(alice.signInByPassword(StaffFakeService::localNumber(me), QString::fromStdString(me.password)))
        << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(bob.nickName)}}))
        << alice.tail();
    EXPECT_FALSE(alice.waitItem({{"text", note}, {"under", "allMessageList"}}).isNull()) << alice.tail();
    shot(QStringLiteral("history"));
}

// What a person's session leaves in the profile (settings, the databases with their
// journals, the log, a received picture, a screenshot) is theirs alone after a sign-out;
// and a profile opened to others by hand, as an older version left it, is closed again at
// the next start.
TEST_F(Journey, KeepsTheProfileToItsOwner)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(0x15, 0x65, 0xc0));
    const QString path = QDir::tempPath() + QStringLiteral("/seen.png");
    ASSERT_TRUE(picture.save(path));
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bob = service.account(2);
    const std::unique_ptr<ChildLink> sender = startSignedInClient(service.server(), bob, QStringLiteral("engine-2"));
    ASSERT_TRUE(sender);
    sender->command({{"cmd", "sendFile"}, {"to", double(service.account(1).id)}, {"path", path}});
    const QString data = alice.dataHome() + QStringLiteral("/Harbrook/velmora");
    const QDir attachments(data + QStringLiteral("/%1/attachments").arg(service.account(1).id));
    ASSERT_TRUE(waitUntil([&] { return QDirIterator(attachments.path(), QDir::Files, QDirIterator::Subdirectories).hasNext(); },
                          kWaitMs))
        << alice.tail();

    // A screenshot, sent to bob.
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(bob.nickName)}}))
        << alice.tail();
    const QString shotWindow = QStringLiteral("ScreenShotWindow.qml");
    selectedScreenArea(alice);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "completShotScreen"}, {"file", shotWindow}})) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(shotWindow)) << alice.tail();
    ScreenItem sendButton;
    openedFileWindow(alice, QStringLiteral("FileWindow.qml"), &sendButton);
    ASSERT_FALSE(sendButton.isNull());
    ASSERT_TRUE(alice.click(sendButton)) << alice.tail();
    ASSERT_FALSE(sender->waitFor(QStringLiteral("message"), {{"direction", "in"}}, kWaitMs).isEmpty());

    signOut(alice);
    ASSERT_FALSE(HasFatalFailure());
    const QString root = QDir::tempPath() + QStringLiteral("/child-velmora-1/home");
    QStringList profile{root + QStringLiteral("/.config/Harbrook/velmora"), data};
    const QString cache = root + QStringLiteral("/.cache/Harbrook/velmora");
    if (QFileInfo(cache).isDir())
        profile << cache;
    for (const QString &folder : profile)
        EXPECT_EQ(openToOthers(folder), QStringList()) << folder.toStdString();
    // The walk met what the session made: settings, the databases with their journals, the
    // log, the picture and the screenshot.
    const QStringList kept = modesBelow(profile[0]).keys() + modesBelow(data).keys();
    for (const char *pattern : {"^serverinfo\\.ini$", "^userinfo\\.ini$", "/db/message\\.db$",
                                "/db/message\\.db-wal$", "/db/message\\.db-shm$", "^log/.*\\.log$",
                                "/attachments/[0-9a-f]+/image", "^screenshot/ScreenShot_.*\\.png$"}) {
        EXPECT_FALSE(kept.filter(QRegularExpression(QLatin1String(pattern))).isEmpty())
            << "nothing matches " << pattern << " among " << kept.join(QLatin1Char(' ')).toStdString();
    }

    // Opened to others by hand, closed again at the next start.
    alice.finish();
    ASSERT_FALSE(alice.isRunning());
    for (const QString &folder : profile) {
        ASSERT_TRUE(loosen(folder));
        ASSERT_FALSE(openToOthers(folder).isEmpty());
    }
    JourneyClient &again = start(1);
    ASSERT_FALSE(again.waitWindow(QStringLiteral("LoginWindow.qml")).isNull()) << again.tail();
    for (const QString &folder : profile)
        EXPECT_EQ(openToOthers(folder), QStringList()) << folder.toStdString();
}

// Without a system tray (none on this X server) the close button minimises the main
// window: hidden, it could not be brought back.
TEST_F(Journey, ClosingTheMainWindowWithoutTrayMinimisesIt)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"className", "CloseButton"}, {"file", kMainWindow}})) << alice.tail();
    ScreenWindow main;
    const auto minimised = [&] {
        for (const ScreenWindow &window : alice.windows()) {
            if (window.file == kMainWindow)
                main = window;
        }
        return main.visibility == QWindow::Minimized;
    };
    EXPECT_TRUE(waitUntil(minimised, kWaitMs)) << "visibility " << main.visibility;
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(alice.isRunning());
}

// A received file saved through its bubble's menu: the save dialog opens with the file's
// name, the copy keeps its suffix, and the closed dialog watches no folder.
TEST_F(Journey, SavesAReceivedFileUnderItsName)
{
    const QString path = writeTempFile(QStringLiteral("minutes.txt"), QByteArray(3000, 'm'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    std::unique_ptr<ChildLink> sender;
    ScreenItem bubble;
    receiveFileFromAccountOne(bob, path, QStringLiteral("minutes.txt"), &sender, &bubble);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bob.rightClick(bubble)) << bob.tail();
    ASSERT_TRUE(bob.clickItem({{"textIs", QStringLiteral("另存为")}})) << bob.tail();
    ASSERT_FALSE(bob.waitWindow(QStringLiteral("QFileDialog")).isNull()) << bob.tail();
    shot(QStringLiteral("save-dialog"));
    const QJsonObject dialog = bob.fileDialog();
    EXPECT_TRUE(dialog.value("saving").toBool());
    EXPECT_EQ(dialog.value("fileName").toString(), QStringLiteral("minutes.txt"));
    ASSERT_TRUE(bob.key(QStringLiteral("Return")));
    const QString saved = dialog.value("folder").toString() + QStringLiteral("/minutes.txt");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(saved).size() == 3000; }, kWaitMs)) << saved.toStdString();
    // The closed dialog watches none of the folders it listed.
    QStringList watches;
    const auto watchesNothing = [&] {
        bool listed = false;
        watches = inotifyWatches(bob.pid(), &listed);
        return listed && watches.isEmpty();
    };
    EXPECT_TRUE(waitUntil(watchesNothing, kWaitMs)) << watches.join(QLatin1Char('\n')).toStdString();
}

// A received file whose name holds a direction control shows its name in the order it was
// written, not turned round to fake another type, and Save As proposes it so.
TEST_F(Journey, ShowsAReceivedFileNameInTheOrderItWasWritten)
{
    const QString sent = QStringLiteral("invoice_") + QChar(0x202E) + QStringLiteral("txt.exe");
    const QString written = QStringLiteral("invoice_txt.exe");
    const QString path = writeTempFile(sent, QByteArray(2000, 'i'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    std::unique_ptr<ChildLink> sender;
    ScreenItem bubble;
    receiveFileFromAccountOne(bob, path, written, &sender, &bubble);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(bob.find({{"text", sent}, {"under", "allMessageList"}}).isEmpty());
    shot(QStringLiteral("file-name-as-written"));
    ASSERT_TRUE(bob.rightClick(bubble)) << bob.tail();
    ASSERT_TRUE(bob.clickItem({{"textIs", QStringLiteral("另存为")}})) << bob.tail();
    ASSERT_FALSE(bob.waitWindow(QStringLiteral("QFileDialog")).isNull()) << bob.tail();
    EXPECT_EQ(bob.fileDialog().value("fileName").toString(), written);
    ASSERT_TRUE(bob.key(QStringLiteral("Escape")));
}

// A text sent and then recalled through its bubble's menu: the other side learns of it,
// and the bubble gives way to the recall notice.
TEST_F(Journey, RecallsASentText)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<ChildLink> receiver = chatWithReceiver(alice);
    ASSERT_TRUE(receiver);
    const QString text = QStringLiteral("Sent too soon 3");
    ASSERT_TRUE(alice.type(text));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    const QJsonObject received =
        receiver->waitFor(QStringLiteral("message"), {{"direction", "in"}, {"text", text}}, kWaitMs);
    ASSERT_FALSE(received.isEmpty());

    const ScreenItem bubble = alice.waitItem({{"objectName", "bubbleMenuArea"}});
    ASSERT_TRUE(alice.rightClick(bubble)) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return !alice.popups().isEmpty(); }, kWaitMs)) << "no bubble menu";
    shot(QStringLiteral("bubble-menu"));
    expectPopupsPlaced(alice, "the bubble menu");
    ASSERT_TRUE(alice.clickItem({{"textIs", QStringLiteral("撤回")}})) << alice.tail();
    EXPECT_FALSE(receiver->waitFor(QStringLiteral("message"), {{"id", received.value("id")}, {"recalled", true}}, kWaitMs)
                     .isEmpty());
    EXPECT_TRUE(waitUntil([&] { return alice.find({{"textIs", text}, {"under", "allMessageList"}}).isEmpty(); }, kWaitMs));
    EXPECT_FALSE(alice.waitItem({{"objectName", "tipText"}, {"under", "allMessageList"}}).isNull()) << alice.tail();
    shot(QStringLiteral("recalled"));
}

// A member of a group who is a headless peer, its owner, names their own card with markup
// that would paint a warning and fetch a picture from a listener here, then recalls a text,
// and files the group's other notices with names of the same kind: every notice draws the
// names as they were written, and nothing asks the listener for anything.
TEST_F(Journey, NamesAPeerChoseAreDrawnAsWritten)
{
    namespace proto = velmora::proto;
    LoopbackHttp listener;
    // The name the book gives the peer, which a one-to-one chat shows.
    const QString bookName = QStringLiteral("<b>Bob</b> <img src=%1/book> A&amp;B").arg(listener.base());
    service.setBookName(2, bookName.toStdString());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const int64_t aliceId = service.account(1).id;
    const int64_t bobId = service.account(2).id;
    const QString groupName = QStringLiteral("Peer Group");
    const int64_t group = service.fake().imRoutes().createGroup(bobId, groupName.toStdString(), {bobId, aliceId});
    ASSERT_GT(group, 0);
    const std::unique_ptr<ChildLink> bob = signedInPeer(service.fake(), 2, QStringLiteral("peer-2"));
    ASSERT_TRUE(bob);
    const auto call = [&](const QJsonObject &command, const char *answer) { return answeredCall(*bob, command, answer); };
    // A group control of bob's on the group, the contacts as named.
    const auto fileControl = [&](int operation, const QString &operatorNick,
                                 std::initializer_list<std::pair<int64_t, QString>> contacts,
                                 const std::function<void(proto::GroupContext &)> &more) {
        proto::MessageContent content;
        proto::GroupContext *ctx = content.mutable_group_context();
        ctx->set_group_id(group);
        ctx->set_operate_type(proto::GroupContext::GroupOperateType(operation));
        ctx->mutable_operator_contact()->set_account_id(bobId);
        ctx->mutable_operator_contact()->set_nick_name(operatorNick.toStdString());
        for (const auto &[id, nick] : contacts) {
            proto::Contact *contact = ctx->add_members();
            contact->set_account_id(id);
            contact->set_nick_name(nick.toStdString());
        }
        more(*ctx);
        const QByteArray bytes = QByteArray::fromStdString(content.SerializeAsString()).toBase64();
        call({{"cmd", "sendControl"}, {"group", double(group)}, {"controlType", 1}, {"content", QString::fromLatin1(bytes)}},
             "sent");
    };
    const auto noChange = [](proto::GroupContext &) {};
    // What a notice draws: as written, as styled text, with no picture.
    const auto expectDrawn = [&](const QString &text) {
        SCOPED_TRACE(text.toStdString());
        const ScreenItem notice = expectNotice(alice, text);
        EXPECT_EQ(notice.textFormat, 4) << "the notice's text is not read as styled text";
        EXPECT_EQ(notice.images, QStringList());
    };

    const QString text = QStringLiteral("Soon recalled 6");
    const QJsonObject sent = call({{"cmd", "sendText"}, {"group", double(group)}, {"text", text}}, "sent");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"textIs", groupName}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"text", text}, {"under", "allMessageList"}}).isNull()) << alice.tail();

    const QString remark = QStringLiteral("<font color=\"#ff0000\" size=\"6\"><b>SYSTEM: account locked</b></font>"
                                          "<img src=\"%1/remark-img\"> A&B &amp;")
                               .arg(listener.base());
    fileControl(4, QStringLiteral("Bob"), {{bobId, QStringLiteral("Bob")}}, [&](proto::GroupContext &ctx) {
        ctx.set_update_type(5);
        ctx.mutable_members(0)->set_remark_name(remark.toStdString());
    });
    call({{"cmd", "recall"}, {"id", sent.value("id")}}, "acked");
    ASSERT_FALSE(HasFailure());
    expectDrawn(QStringLiteral("“%1”撤回了一条消息").arg(remark));
    shot(QStringLiteral("recalled-by-a-named-peer"));

    const QString bold = QStringLiteral("<b>Bob</b> & co");
    const QString picture = QStringLiteral("<img src=%1/added>").arg(listener.base());
    const QString entities = QStringLiteral("&lt;u&gt; &amp; C&D");
    const QString newName = QStringLiteral("A&B &amp; <i>x</i>");
    fileControl(4, bold, {}, [&](proto::GroupContext &ctx) {
        ctx.set_update_type(0);
        ctx.set_name(newName.toStdString());
    });
    expectDrawn(QStringLiteral("%1将群名称修改为%2").arg(bold, newName));
    fileControl(2, bold, {{bobId + 1000, picture}}, noChange);
    expectDrawn(QStringLiteral("%1邀请%2加入了群聊").arg(bold, picture));
    fileControl(3, bold, {{bobId + 1000, entities}}, [&](proto::GroupContext &ctx) { ctx.set_owner_id(aliceId); });
    expectDrawn(QStringLiteral("%1将%2移出了群聊").arg(bold, entities));
    fileControl(4, bold, {}, [&](proto::GroupContext &ctx) {
        ctx.set_update_type(6);
        ctx.set_owner_id(bobId);
    });
    // The new owner by the card's remark.
    expectDrawn(QStringLiteral("%1已成为新群主").arg(remark));
    // An ampersand alone: no markup for a guess to find.
    fileControl(5, bold, {{bobId, QStringLiteral("A&B")}}, [&](proto::GroupContext &ctx) { ctx.set_owner_id(aliceId); });
    expectDrawn(QStringLiteral("A&B已退出群聊"));
    shot(QStringLiteral("notices-of-a-named-peer"));

    // A one-to-one text recalled: the notice names the peer as the book does.
    const QString direct = QStringLiteral("Direct and recalled 7");
    const QJsonObject directSent = call({{"cmd", "sendText"}, {"to", double(aliceId)}, {"text", direct}}, "sent");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"textIs", bookName}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"text", direct}, {"under", "allMessageList"}}).isNull()) << alice.tail();
    call({{"cmd", "recall"}, {"id", directSent.value("id")}}, "acked");
    expectDrawn(QStringLiteral("“%1”撤回了一条消息").arg(bookName));
    shot(QStringLiteral("recalled-by-a-book-name"));

    // A picture the notices asked for would be fetched as their rows were laid out.
    EXPECT_FALSE(waitUntil([&] { return !listener.lines.isEmpty(); }, 3000))
        << listener.lines.join(QLatin1Char('\n')).toStdString();
}

// The menu of a message closes once texts arriving move the message, so it never stands
// beside another; opened again, it deletes the chosen text and the texts around it stay.
TEST_F(Journey, DeletesTheChosenMessageWhileMoreArrive)
{
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &alice = service.account(1);
    const std::unique_ptr<ChildLink> sender = startSignedInClient(service.server(), alice, QStringLiteral("engine-1"));
    ASSERT_TRUE(sender);
    const auto send = [&](const QString &text) {
        sender->command({{"cmd", "sendText"}, {"to", double(service.account(2).id)}, {"text", text}});
    };
    const auto inList = [](const QString &text) { return QJsonObject{{"textIs", text}, {"under", "allMessageList"}}; };
    const QString chosen = QStringLiteral("The chosen one");
    const QStringList kept{QStringLiteral("Before the choice"), QStringLiteral("Came while open 1"),
                           QStringLiteral("Came while open 2"), QStringLiteral("Came while open 3")};
    send(kept.at(0));
    send(chosen);
    const QJsonObject aliceRow{
        {"objectName", "name"}, {"textIs", QString::fromStdString(alice.nickName)}, {"under", "listView"}};
    ASSERT_TRUE(bob.clickItem(aliceRow)) << bob.tail();
    const ScreenItem chosenText = bob.waitItem(inList(chosen));
    ASSERT_FALSE(chosenText.isNull()) << bob.tail();
    // Opens the menu of the chosen text where it stands now.
    const auto openMenu = [&] {
        const ScreenItem where = bob.waitItem(inList(chosen));
        ScreenItem menuArea;
        for (const ScreenItem &area : bob.find({{"objectName", "bubbleMenuArea"}, {"under", "allMessageList"}})) {
            if (!where.isNull() && area.rect.contains(where.rect.center()))
                menuArea = area;
        }
        EXPECT_FALSE(menuArea.isNull()) << "no menu area under the chosen text; " << bob.tail();
        EXPECT_TRUE(!menuArea.isNull() && bob.rightClick(menuArea)) << bob.tail();
        return waitUntil([&] { return !bob.popups().isEmpty(); }, kWaitMs);
    };
    ASSERT_TRUE(openMenu()) << "no bubble menu";

    for (int i = 1; i < kept.size(); ++i)
        send(kept.at(i));
    ASSERT_FALSE(bob.waitItem(inList(kept.last())).isNull()) << bob.tail();
    EXPECT_TRUE(waitUntil([&] { return bob.popups().isEmpty(); }, kWaitMs)) << "the menu stayed as its message moved";
    shot(QStringLiteral("menu-closed-as-messages-came"));
    ASSERT_TRUE(openMenu()) << "no bubble menu the second time";
    ASSERT_TRUE(bob.clickItem({{"textIs", QStringLiteral("删除")}})) << bob.tail();
    EXPECT_TRUE(waitUntil([&] { return bob.find(inList(chosen)).isEmpty(); }, kWaitMs)) << "the chosen text stays";
    for (const QString &text : kept)
        EXPECT_FALSE(bob.find(inList(text)).isEmpty()) << text.toStdString() << " went";
    shot(QStringLiteral("chosen-deleted"));
}

// A group made from the plus button with the other account in it, both named in the notice of
// its making; both send there, and "@" from a member's avatar menu leaves the composer ready
// for typing.
TEST_F(Journey, MakesAGroupAndBothSendThere)
{
    JourneyClient &alice = signedIn(1);
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bobAccount = service.account(2);
    const QString groupName = QStringLiteral("Journey Group");
    makeGroup(alice, bobAccount, groupName);
    ASSERT_FALSE(HasFatalFailure());

    const QString fromAlice = QStringLiteral("Hello group 1");
    ASSERT_TRUE(alice.clickItem({{"objectName", "messageField"}}));
    ASSERT_TRUE(alice.type(fromAlice));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    shot(QStringLiteral("group-sent"));

    // The group's row on the other side holds the text; its conversation takes an answer.
    const ScreenItem row = bob.waitItem({{"objectName", "snippet"}, {"text", fromAlice}});
    ASSERT_FALSE(row.isNull()) << bob.tail();
    ASSERT_TRUE(bob.click(row));
    ASSERT_FALSE(bob.waitItem({{"text", fromAlice}, {"under", "allMessageList"}}).isNull()) << bob.tail();
    expectNotice(bob, kCreatedMembers + QString::fromStdString(service.account(1).nickName));
    const QString fromBob = QStringLiteral("Hello back in the group 2");
    ASSERT_TRUE(bob.clickItem({{"objectName", "messageField"}}));
    ASSERT_TRUE(bob.type(fromBob));
    ASSERT_TRUE(bob.key(QStringLiteral("Return")));
    shot(QStringLiteral("group-answered"));
    const ScreenItem answer = alice.waitItem({{"text", fromBob}, {"under", "allMessageList"}});
    ASSERT_FALSE(answer.isNull()) << alice.tail();
    shot(QStringLiteral("group-received"));

    // "@" and the member's name from the menu of the member's avatar (a right click): the
    // composer has the focus, so typing goes on at the mention.
    const QList<ScreenItem> avatars = alice.find({{"objectName", "avatarArea"}, {"under", "allMessageList"}});
    ASSERT_FALSE(avatars.isEmpty());
    ASSERT_TRUE(alice.rightClick(avatars.last())) << alice.tail();
    const ScreenItem entry = alice.waitItem({{"objectName", "atEntry"}});
    ASSERT_FALSE(entry.isNull()) << alice.tail();
    shot(QStringLiteral("mention-menu"));
    expectPopupsPlaced(alice, "the mention menu");
    ASSERT_TRUE(alice.click(entry));
    // The composer's text area edits in an inner text item.
    const auto composerFocused = [&] {
        const QList<ScreenItem> edits = alice.find({{"className", "QQuickTextEdit"}, {"under", "messageField"}});
        return !edits.isEmpty() && edits.first().activeFocus;
    };
    ScreenItem focused;
    ASSERT_TRUE(waitUntil(composerFocused, kWaitMs))
        << "the composer has no focus after the mention; the focus is on " << (focused = alice.focusItem()).className.toStdString()
        << " \"" << focused.objectName.toStdString() << "\" of " << focused.file.toStdString();
    const QString after = QStringLiteral("see this");
    ASSERT_TRUE(alice.type(after));
    const ScreenItem field = alice.waitItem({{"objectName", "messageField"}, {"text", after}});
    EXPECT_FALSE(field.isNull()) << "the typed text did not reach the composer";
    // The chip carries the name percent-encoded in its picture's address.
    EXPECT_TRUE(QUrl::fromPercentEncoding(field.text.toUtf8()).contains(QString::fromStdString(bobAccount.nickName)))
        << field.text.toStdString();
    shot(QStringLiteral("mention"));
}

// A member added through the group settings sees the group under its name, opens it and
// talks there; the settings' member search finds members by name; the notices of the
// adding, of a removal and of a member's leaving name the member.
TEST_F(Journey, GroupMembersComeAndGoByName)
{
    JourneyClient &alice = signedIn(1);
    JourneyClient &carol = signedIn(3);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bob = service.account(2);
    const FakeAccount &carolAccount = service.account(3);
    const QString bobName = QString::fromStdString(bob.nickName);
    const QString carolName = QString::fromStdString(carolAccount.nickName);
    const QString groupName = QStringLiteral("Growing Group");
    makeGroup(alice, bob, groupName);
    ASSERT_FALSE(HasFatalFailure());

    // The member search of the settings panel: a member's name finds the member.
    openGroupSettings(alice);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "memberSearch"}})) << alice.tail();
    ASSERT_TRUE(alice.type(bobName));
    const ScreenItem hit = alice.waitItem({{"objectName", "hitName"}, {"under", "searchresult"}, {"file", kMainWindow}});
    // The name comes with its match marked.
    const QString hitName = plainText(hit.text);
    EXPECT_EQ(hitName, bobName) << alice.tail();
    shot(QStringLiteral("member-search"));
    ASSERT_TRUE(alice.clickItem({{"objectName", "clearSearch"}, {"file", kMainWindow}})) << alice.tail();
    // The hits stay over the member actions until the search runs again on the empty text.
    ASSERT_TRUE(waitUntil([&] { return alice.find({{"objectName", "hitName"}, {"under", "searchresult"}}).isEmpty(); },
                          kWaitMs)) << "the member search hits stay";

    // The third account added through the settings panel.
    ASSERT_TRUE(alice.clickItem({{"objectName", "addMember"}})) << alice.tail();
    ASSERT_FALSE(alice.waitWindow(kSelectWindow).isNull()) << alice.tail();
    pickInSelectWindow(alice, StaffFakeService::localNumber(carolAccount));
    ASSERT_FALSE(HasFatalFailure());
    shot(QStringLiteral("add-member"));
    ASSERT_TRUE(alice.clickItem({{"objectName", "confirmButton"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(kSelectWindow)) << alice.tail();
    expectNotice(alice, QStringLiteral("你邀请%1加入了群聊").arg(carolName));

    // The added member's list holds the group under its name; it opens, stays, and takes
    // and brings texts.
    const ScreenItem row = carol.waitItem({{"objectName", "name"}, {"textIs", groupName}});
    ASSERT_FALSE(row.isNull()) << "the conversations listed: " << shownTexts(carol, {{"objectName", "name"}});
    ASSERT_TRUE(carol.click(row)) << carol.tail();
    ASSERT_FALSE(carol.waitItem({{"objectName", "talkto"}, {"text", groupName}}).isNull()) << carol.tail();
    shot(QStringLiteral("added-member-opens"));
    const QString fromCarol = QStringLiteral("Glad to be here 4");
    ASSERT_TRUE(carol.clickItem({{"objectName", "messageField"}})) << carol.tail();
    ASSERT_TRUE(carol.type(fromCarol));
    ASSERT_TRUE(carol.key(QStringLiteral("Return")));
    ASSERT_FALSE(alice.waitItem({{"text", fromCarol}, {"under", "allMessageList"}}).isNull()) << alice.tail();
    const QString fromAlice = QStringLiteral("Welcome aboard 5");
    ASSERT_TRUE(alice.clickItem({{"objectName", "messageField"}})) << alice.tail();
    ASSERT_TRUE(alice.type(fromAlice));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_FALSE(carol.waitItem({{"text", fromAlice}, {"under", "allMessageList"}}).isNull()) << carol.tail();
    EXPECT_FALSE(carol.find({{"objectName", "talkto"}, {"text", groupName}}).isEmpty()) << "the group closed";
    shot(QStringLiteral("added-member-talks"));

    // The second account removed: found by name in the removal window, named in the notice.
    openGroupSettings(alice);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "removeMember"}})) << alice.tail();
    ASSERT_FALSE(alice.waitWindow(kSelectWindow).isNull()) << alice.tail();
    pickInSelectWindow(alice, bobName);
    ASSERT_FALSE(HasFatalFailure());
    shot(QStringLiteral("remove-member"));
    ASSERT_TRUE(alice.clickItem({{"objectName", "confirmButton"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"textIs", QStringLiteral("确定")}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(kSelectWindow)) << alice.tail();
    expectNotice(alice, QStringLiteral("你将%1移出了群聊").arg(bobName));
    shot(QStringLiteral("member-removed"));

    // The third account leaves through its settings panel: named in the notice.
    openGroupSettings(carol);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(carol.clickItem({{"objectName", "leaveBar"}})) << carol.tail();
    shot(QStringLiteral("leave-question"));
    ASSERT_TRUE(carol.clickItem({{"textIs", QStringLiteral("确定")}, {"file", kMainWindow}})) << carol.tail();
    expectNotice(alice, QStringLiteral("%1已退出群聊").arg(carolName));
    ASSERT_TRUE(alice.clickItem({{"objectName", "talkto"}, {"text", groupName}})) << alice.tail();
    shot(QStringLiteral("member-left"));
}

// The workbench panel names the enterprise on its enterprise button; the authorisation tab
// opens on the list of the apps the user authorised, none so far.
TEST_F(Journey, OpensTheWorkbenchOnItsEnterprise)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "workBench"}})) << alice.tail();
    const ScreenItem title = alice.waitItem({{"objectName", "enterpriseTitle"}});
    EXPECT_EQ(title.text, kEnterprise) << alice.tail();
    expectPlaced(title, "the enterprise button's name");
    shot(QStringLiteral("workbench"));

    ASSERT_TRUE(alice.clickItem({{"objectName", "authorizeButton"}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "tabTitle"}, {"textIs", QStringLiteral("授权管理")}}).isNull())
        << alice.tail();
    expectPlaced(alice.waitItem({{"objectName", "authorizeList"}}), "the authorised apps' list");
    EXPECT_TRUE(alice.find({{"objectName", "authorizeRow"}}).isEmpty());
    shot(QStringLiteral("authorisations"));
}

// A screenshot: a part of the screen chosen, a rectangle drawn on it, and the finished
// picture handed to the file-sending window, which sends it; the other side opens it in
// the media viewer.
TEST_F(Journey, SendsAMarkedScreenshot)
{
    JourneyClient &alice = signedIn(1);
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));

    const QString shotWindow = QStringLiteral("ScreenShotWindow.qml");
    const ScreenWindow screen = selectedScreenArea(alice);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "drawRectangle"}, {"file", shotWindow}})) << alice.tail();
    ASSERT_TRUE(alice.drag(screen, QPointF(260, 200), QPointF(400, 320))) << alice.tail();
    shot(QStringLiteral("marked"));
    const ScreenItem done = alice.waitItem({{"objectName", "completShotScreen"}, {"file", shotWindow}});
    expectPlaced(done, "the screenshot's finish button");
    ASSERT_TRUE(alice.click(done)) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(shotWindow)) << alice.tail();

    const QString fileWindow = QStringLiteral("FileWindow.qml");
    ScreenItem sendButton;
    openedFileWindow(alice, fileWindow, &sendButton);
    ASSERT_FALSE(sendButton.isNull());
    ASSERT_TRUE(alice.click(sendButton)) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(fileWindow));

    ASSERT_TRUE(bob.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(service.account(1).nickName)}}))
        << bob.tail();
    ASSERT_TRUE(bob.click(bob.waitEnabledItem({{"objectName", "openArea"}, {"under", "allMessageList"}}))) << bob.tail();
    const ScreenWindow viewer = bob.waitWindow(QStringLiteral("MediaWindow.qml"));
    ASSERT_FALSE(viewer.isNull()) << bob.tail();
    expectPlaced(bob.waitItem({{"objectName", "viewLoader"}, {"file", QStringLiteral("MediaWindow.qml")}}),
                 "the media viewer's picture");
    shot(QStringLiteral("media-viewer"));
}

// The composer keeps 1,500 characters: pasted and typed text past them is dropped and the
// cursor stays at their end, so the other side gets exactly the first 1,500.
TEST_F(Journey, TypingAndPastingPastTheLimitKeepTheFirstCharacters)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<ChildLink> receiver = chatWithReceiver(alice);
    ASSERT_TRUE(receiver);

    // Distinct words, so that a character out of place shows.
    QString pasted;
    for (int i = 0; pasted.size() < 1490; ++i)
        pasted += QStringLiteral("w%1.").arg(i);
    pasted.truncate(1490);
    QGuiApplication::clipboard()->setText(pasted);
    ASSERT_TRUE(alice.clickItem({{"objectName", "messageField"}})) << alice.tail();
    ASSERT_TRUE(alice.key(QStringLiteral("ctrl+v")));
    ASSERT_FALSE(alice.waitItem({{"objectName", "messageField"}, {"text", pasted.right(16)}}).isNull()) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("abcdefghijKLMNOPQRST")));
    ASSERT_TRUE(alice.key(QStringLiteral("ctrl+v")));
    ASSERT_TRUE(alice.type(QStringLiteral("xyz")));
    shot(QStringLiteral("full-composer"));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));

    const QJsonObject received =
        receiver->waitFor(QStringLiteral("message"), {{"direction", "in"}, {"state", "DECRYPTED"}}, kWaitMs);
    ASSERT_FALSE(received.isEmpty()) << alice.tail();
    const QString text = received.value("text").toString();
    EXPECT_EQ(text.size(), 1500);
    EXPECT_EQ(text, pasted + QStringLiteral("abcdefghij")) << "received starts \"" << text.left(40).toStdString()
                                                           << "\" and ends \"" << text.right(40).toStdString() << '"';
}

// The newest file of the program's data folder whose name matches; empty without one.
QString newestFile(const JourneyClient &client, const QString &pattern)
{
    QString newest;
    QDateTime newestTime;
    QDirIterator it(client.dataHome(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QDateTime modified = QFileInfo(path).lastModified();
        if (newest.isEmpty() || modified > newestTime) {
            newest = path;
            newestTime = modified;
        }
    }
    return newest;
}

// The screen's pixels under a rectangle of a window's own pixels: from the pixel of its
// top left corner to the one of its bottom right corner, as the window lays them on the screen.
QRect screenPixels(const QRect &rect, double devicePixelRatio)
{
    return QRect(screenPixel(rect.topLeft(), devicePixelRatio),
                 screenPixel(rect.topLeft() + QPoint(rect.width(), rect.height()), devicePixelRatio) - QPoint(1, 1));
}

// A sent screenshot on a machine loaded to twice its cores holds the frozen screen under
// the selection and the marks, and nothing of the overlay: neither the selection's frame
// and handles nor a text mark's edit border. On a scaled screen it holds the screen's own
// pixels under the selection, the marks where they were seen over them.
TEST_F(Journey, ScreenshotsHoldOnlyTheSelectionAndTheMarksUnderLoad)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    const CpuLoad load;
    ASSERT_GT(load.running(), 0);

    const QString shotWindow = QStringLiteral("ScreenShotWindow.qml");
    const ScreenWindow screen = selectedScreenArea(alice);
    ASSERT_FALSE(HasFailure());
    // The toolbar comes with the release.
    ASSERT_FALSE(alice.waitItem({{"objectName", "completShotScreen"}, {"file", shotWindow}}).isNull()) << alice.tail();
    const QRect selection = alice.waitItem({{"objectName", "shotShader"}, {"file", shotWindow}}).rect.toRect();
    ASSERT_TRUE(selection.contains(QRect(205, 155, 390, 290)))
        << "selected " << selection.x() << ',' << selection.y() << ' ' << selection.width() << 'x' << selection.height();
    ASSERT_TRUE(alice.clickItem({{"objectName", "drawRectangle"}, {"file", shotWindow}})) << alice.tail();
    const QRect marked(260, 200, 140, 120);
    ASSERT_TRUE(alice.drag(screen, marked.topLeft(), marked.topLeft() + QPoint(140, 120))) << alice.tail();
    // A text inside the rectangle, clicked while the load holds the program back: the shape
    // tool's empty canvas, removed by the text tool, takes no click.
    ASSERT_TRUE(alice.clickItem({{"objectName", "drawText"}, {"file", shotWindow}})) << alice.tail();
    const QPoint textAt(300, 250);
    ASSERT_TRUE(alice.clickAt(screen, textAt)) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "thisInput"}, {"file", shotWindow}}).isNull()) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("Mark")));
    ASSERT_FALSE(alice.waitItem({{"objectName", "thisInput"}, {"text", QStringLiteral("Mark")}}).isNull()) << alice.tail();
    const QRect textBox = alice.waitItem({{"className", "DrawTextItem"}, {"file", shotWindow}}).rect.toAlignedRect();
    EXPECT_LE((textBox.topLeft() - textAt).manhattanLength(), 2) << "text box at " << textBox.x() << ',' << textBox.y();
    shot(QStringLiteral("marked"));
    ASSERT_TRUE(alice.clickItem({{"objectName", "completShotScreen"}, {"file", shotWindow}})) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(shotWindow)) << alice.tail();
    const QString fileWindow = QStringLiteral("FileWindow.qml");
    ScreenItem sendButton;
    openedFileWindow(alice, fileWindow, &sendButton);
    ASSERT_FALSE(sendButton.isNull());

    const QImage background(newestFile(alice, QStringLiteral("background")));
    const QImage picture = QImage(newestFile(alice, QStringLiteral("ScreenShot_*.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(background.isNull());
    keep(picture, QStringLiteral("sent-picture"));
    // The frozen screen and the picture hold the screen's pixels.
    const double ratio = screen.devicePixelRatio;
    const QRect selected = screenPixels(selection, ratio);
    ASSERT_EQ(picture.size(), selected.size());
    const QImage under = background.copy(selected).convertToFormat(QImage::Format_RGB32);
    // The marks with a margin for the line width, in the picture's pixels.
    const QRect rectangleMark = screenPixels(marked.adjusted(-5, -5, 5, 5), ratio).translated(-selected.topLeft());
    // The text box lies inside the rectangle: its edge (the edit border) is no mark.
    const QRect textMark = screenPixels(textBox, ratio).translated(-selected.topLeft());
    const QRect textInside = screenPixels(textBox.adjusted(1, 1, -1, -1), ratio).translated(-selected.topLeft());
    int shapePixels = 0;
    int textPixels = 0;
    QStringList overlay;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) == under.pixel(x, y))
                continue;
            if (textInside.contains(x, y))
                ++textPixels;
            else if (rectangleMark.contains(x, y) && !textMark.contains(x, y))
                ++shapePixels;
            else if (overlay.size() < 8)
                overlay << QStringLiteral("#%1 at %2,%3").arg(picture.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(x).arg(y);
        }
    }
    EXPECT_TRUE(overlay.isEmpty()) << "the picture differs from the screen outside the marks' insides: "
                                   << overlay.join(QStringLiteral(", ")).toStdString();
    EXPECT_GT(shapePixels, 200) << "the rectangle is missing";
    EXPECT_GT(textPixels, 30) << "the text is missing";
    ASSERT_TRUE(alice.click(sendButton)) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(fileWindow));
}

// The new-group window: a person shown as not activated cannot be ticked; a group the
// server refuses is told as refused (not as an unreachable server) over the window, which
// stays with what was picked.
TEST_F(Journey, ARefusedGroupKeepsThePicksAndTheUnactivatedCannotBePicked)
{
    const QString ivysNumber = QStringLiteral("13900029001");
    service.addStaff(29001, "Idle Ivy", ivysNumber.toStdString(), false);
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bob = service.account(2);
    const QString bobName = QString::fromStdString(bob.nickName);

    ASSERT_TRUE(alice.clickItem({{"objectName", "addbtn"}})) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "groupNameField"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("Refused Group")));
    ASSERT_TRUE(alice.clickItem({{"objectName", "searchField"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.type(ivysNumber));
    // A click on the hit's tick box picks nothing: the one pick below stays alone.
    ScreenItem ivysBox;
    ASSERT_TRUE(waitUntil([&] { return tickBoxOfTheOneHit(alice, ivysNumber, &ivysBox); }, kWaitMs));
    ASSERT_TRUE(alice.click(ivysBox)) << alice.tail();
    shot(QStringLiteral("unactivated-hit"));
    ASSERT_TRUE(alice.clickItem({{"objectName", "clearSearch"}, {"file", kSelectWindow}})) << alice.tail();
    pickInSelectWindow(alice, StaffFakeService::localNumber(bob));
    ASSERT_FALSE(HasFatalFailure());
    const QJsonObject picked{{"objectName", "pickedName"}, {"file", kSelectWindow}};
    const QList<ScreenItem> picks = alice.find(picked);
    EXPECT_TRUE(picks.size() == 1 && picks.first().text.contains(bobName)) << "picked: " << shownTexts(alice, picked);

    service.fake().http().failNext("PUT", "/v1/groups/operate", FakeResponse::codedError(404, 404, "no such account"));
    answerEnterpriseQuestion(alice, QStringLiteral("取消"));
    ASSERT_FALSE(HasFatalFailure());
    const ScreenItem refusal = alice.waitItem({{"text", QStringLiteral("服务器拒绝了此操作")}, {"file", kSelectWindow}});
    shot(QStringLiteral("refused"));
    expectPlaced(refusal, "the refusal over the new-group window");
    EXPECT_TRUE(alice.find({{"text", QStringLiteral("无法连接服务器")}}).isEmpty());
    ASSERT_TRUE(alice.clickItem({{"textIs", QStringLiteral("知道了")}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return alice.find({{"text", QStringLiteral("服务器拒绝了此操作")}}).isEmpty(); },
                          kWaitMs));
    EXPECT_FALSE(alice.find({{"objectName", "pickedName"}, {"text", bobName}, {"file", kSelectWindow}}).isEmpty())
        << "the pick is lost";
    const QList<ScreenItem> confirm = alice.find({{"objectName", "confirmButton"}, {"file", kSelectWindow}});
    ASSERT_EQ(confirm.size(), 1) << "the new-group window closed";

    // Confirmed again, the group is made and the window goes.
    answerEnterpriseQuestion(alice, QStringLiteral("取消"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.waitWindowGone(kSelectWindow)) << alice.tail();
    EXPECT_FALSE(alice.waitItem({{"objectName", "name"}, {"text", QStringLiteral("Refused Group")}}).isNull());
}

// An internal group names its members as the book does: "@wa" lists the member whose
// book name is read "wang", and the settings' member search finds the member by pinyin.
TEST_F(Journey, AnInternalGroupFindsItsMembersByTheirBookNames)
{
    service.setBookName(2, "王伟");
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const QString groupName = QStringLiteral("Staff Group");
    ASSERT_TRUE(alice.clickItem({{"objectName", "addbtn"}})) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "groupNameField"}, {"file", kSelectWindow}})) << alice.tail();
    ASSERT_TRUE(alice.type(groupName));
    pickInSelectWindow(alice, StaffFakeService::localNumber(service.account(2)));
    ASSERT_FALSE(HasFatalFailure());
    answerEnterpriseQuestion(alice, QStringLiteral("确定"));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.waitWindowGone(kSelectWindow)) << alice.tail();
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"text", groupName}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "talkto"}, {"text", groupName}}).isNull()) << alice.tail();

    ASSERT_TRUE(alice.clickItem({{"objectName", "messageField"}})) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("@wa")));
    const ScreenItem listed = alice.waitItem({{"text", QStringLiteral("王伟")}, {"under", "tipList"}});
    shot(QStringLiteral("mention-list"));
    expectPlaced(listed, "the member in the mention list");
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));

    openGroupSettings(alice);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "memberSearch"}})) << alice.tail();
    ASSERT_TRUE(alice.type(QStringLiteral("wang")));
    const ScreenItem hit = alice.waitItem({{"objectName", "hitName"}, {"under", "searchresult"}, {"file", kMainWindow}});
    shot(QStringLiteral("member-search"));
    EXPECT_EQ(plainText(hit.text), QStringLiteral("王伟"))
        << alice.tail();
}

// The file dialog speaks Chinese (seen in its screenshot) and opens in the person's home,
// then where the last file came from.
TEST_F(Journey, TheFileDialogOpensAtHomeThenWhereTheLastFileCameFrom)
{
    const QString path = writeTempFile(QStringLiteral("notes.txt"), QByteArray(100, 'n'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    // The program's home: the private tree JourneyClient gives it.
    const QString home = QDir(QDir::tempPath() + QStringLiteral("/child-velmora-1/home")).canonicalPath();
    const auto openedIn = [&](const QString &folder) {
        ASSERT_TRUE(alice.clickItem({{"objectName", "sendfileFn"}})) << alice.tail();
        ASSERT_FALSE(alice.waitWindow(QStringLiteral("QFileDialog")).isNull()) << alice.tail();
        EXPECT_EQ(QDir(alice.fileDialog().value("folder").toString()).canonicalPath(), folder);
    };

    openedIn(home);
    ASSERT_FALSE(HasFatalFailure());
    shot(QStringLiteral("open-dialog"));
    ASSERT_TRUE(alice.chooseFileByName(path)) << alice.tail();
    ScreenItem sendButton;
    openedFileWindow(alice, QStringLiteral("FileWindow.qml"), &sendButton);
    ASSERT_TRUE(alice.click(sendButton)) << alice.tail();
    ASSERT_TRUE(alice.waitWindowGone(QStringLiteral("FileWindow.qml")));

    openedIn(QFileInfo(path).canonicalPath());
}

// A closed file dialog watches no folder: the widget dialog behind it watches every folder it
// listed (the file's, its parents, the home) and lists them again on each change, for as
// long as it lives. Closed by a chosen file and by Escape.
TEST_F(Journey, AClosedFileDialogWatchesNoFolder)
{
    const QString path = writeTempFile(QStringLiteral("watched.txt"), QByteArray(100, 'w'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_FALSE(HasFatalFailure());
    QStringList watches;
    const auto watchesNothing = [&] {
        bool listed = false;
        watches = inotifyWatches(alice.pid(), &listed);
        return listed && watches.isEmpty();
    };
    ASSERT_TRUE(watchesNothing()) << watches.join(QLatin1Char('\n')).toStdString();

    sendFileByDialog(alice, path);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil(watchesNothing, kWaitMs)) << "after a file was chosen:\n"
                                                    << watches.join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(alice.clickItem({{"objectName", "sendfileFn"}})) << alice.tail();
    ASSERT_FALSE(alice.waitWindow(QStringLiteral("QFileDialog")).isNull()) << alice.tail();
    // What is watched is seen: the open dialog watches the folders it lists, from its own
    // thread a moment after it shows.
    ASSERT_TRUE(waitUntil([&] { return !watchesNothing(); }, kWaitMs)) << "the open dialog watches nothing";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitWindowGone(QStringLiteral("QFileDialog"))) << alice.tail();
    EXPECT_TRUE(waitUntil(watchesNothing, kWaitMs)) << "after Escape:\n"
                                                    << watches.join(QLatin1Char('\n')).toStdString();
}

// An open conversation where nothing arrives draws only what changes: the field's blinking
// cursor, two frames a second. Some stretch of 3 s after the opening settles shows it; a
// window that draws on all the time never does (a spinner left running out of sight drew
// over 1,000 frames in 3 s here, a steady 8 a second would be 24).
TEST_F(Journey, AnIdleConversationDrawsOnlyTheBlinkingCursor)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(alice.waitItem({{"objectName", "messageField"}}).isNull()) << alice.tail();
    constexpr int kStretchMs = 3000;
    // The cursor's 6 and a few to spare.
    constexpr qint64 kMostFrames = 10;
    std::vector<qint64> drawn;
    qint64 before = alice.framesDrawn(kMainWindow);
    ASSERT_GE(before, 0) << alice.error().toStdString();
    for (int stretch = 0; stretch < 5 && (drawn.empty() || drawn.back() > kMostFrames); ++stretch) {
        waitUntil([] { return false; }, kStretchMs);
        const qint64 after = alice.framesDrawn(kMainWindow);
        ASSERT_GE(after, 0) << alice.error().toStdString();
        drawn.push_back(after - before);
        before = after;
    }
    EXPECT_LE(drawn.back(), kMostFrames) << "frames in each stretch of 3 s: " << ::testing::PrintToString(drawn);
    shot(QStringLiteral("idle-conversation"));
}

// The workbench program velmora started, a child of it; 0 while there is none.
qint64 workbenchOf(qint64 velmora)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile statFile(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!statFile.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent ...": the name may hold spaces, not a ")" followed by one.
        const QByteArray stat = statFile.readAll();
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 1, close - open - 1) == "workbench" && fields.value(1).toLongLong() == velmora)
            return entry.toLongLong();
    }
    return 0;
}

// The middle of the accept button of the workbench's authorisation dialog, in the dialog's
// coordinates: the one orange bar wider than the app's icon (64 of the program's pixels,
// orange too when it is the default one), found in the screen's pixels at the program's
// scale factor; null without one.
QPoint acceptButtonOf(const QImage &screen, const QRect &dialog, double factor)
{
    const QRgb orange = qRgb(0xFA, 0x8C, 0x16);
    const int wider = screenPixel(QPointF(72, 0), factor).x();
    const QRect shown = dialog.intersected(screen.rect());
    QRect bar;
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
        int run = 0;
        for (int x = shown.left(); x <= shown.right(); ++x) {
            run = screen.pixel(x, y) == orange ? run + 1 : 0;
            if (run == wider)
                bar |= QRect(x - wider + 1, y, wider, 1);
        }
    }
    return bar.isNull() ? QPoint() : bar.center() - dialog.topLeft();
}

// The demo enterprise's web app opened from the workbench panel: the workbench program
// shows the page, which asks for a sign-on code; the person accepts in the authorisation
// dialog, the page's back end gets the code the service issued, and the authorisation tab
// lists the app.
TEST_F(Journey, OpensTheDemoWebAppAndSignsOnToIt)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    const QString appName = QStringLiteral("演示应用");
    DemoWebApp webApp(service.fake(), StaffFakeService::kEnterpriseId, appName.toStdString());
    ASSERT_TRUE(webApp.start());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(alice.clickItem({{"objectName", "workBench"}})) << alice.tail();
    const ScreenItem app = alice.waitItem({{"objectName", "appName"}, {"textIs", appName}});
    expectPlaced(app, "the web app's name");
    shot(QStringLiteral("workbench-app"));
    ASSERT_TRUE(alice.click(app)) << alice.tail();

    // The page asks as it loads: the dialog of the workbench program.
    qint64 workbench = 0;
    ASSERT_TRUE(waitUntil([&] { return (workbench = workbenchOf(alice.pid())) != 0; }, kWaitMs)) << alice.tail();
    quint64 dialog = 0;
    QRect dialogRect;
    // The dialog is 348 x 390 of the program's own pixels.
    const QPoint dialogSize = screenPixel(QPointF(348, 390), factorOf(scale));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const quint64 window : XdoTool::windowsOf(workbench)) {
                dialogRect = XdoTool::geometry(window);
                if (dialogRect.size() == QSize(dialogSize.x(), dialogSize.y()))
                    return (dialog = window) != 0;
            }
            return false;
        },
        90000))
        << "no authorisation dialog; " << alice.tail();
    shot(QStringLiteral("sign-on-question"));
    const QPoint accept =
        acceptButtonOf(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), dialogRect, factorOf(scale));
    ASSERT_FALSE(accept.isNull()) << "no accept button in the dialog";
    ASSERT_TRUE(XdoTool::raise(dialog) && XdoTool::click(dialog, accept)) << XdoTool::lastError().toStdString();

    const std::vector<std::string> issued = [&] {
        waitUntil([&] { return !webApp.receivedCodes().empty(); }, kWaitMs);
        return service.fake().routeFile<AppStoreRoutes>()->issuedCodes();
    }();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(webApp.receivedCodes(), issued);
    shot(QStringLiteral("signed-on"));

    ASSERT_TRUE(alice.clickItem({{"objectName", "authorizeButton"}})) << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "tabTitle"}, {"textIs", QStringLiteral("授权管理")}}).isNull())
        << alice.tail();
    expectPlaced(alice.waitItem({{"objectName", "authorizeName"}, {"textIs", appName}}), "the authorised app");
    shot(QStringLiteral("authorised"));

    // Signing out ends the workbench cleanly (a sanitizer's report at its end would show as
    // an exit code of its own), and velmora then ends cleanly too.
    signOut(alice);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(waitUntil(
        [&] { return alice.logHas(QStringLiteral("Workbench process finished: NormalExit ( 0 )")); }, kWaitMs))
        << alice.tail();
    EXPECT_EQ(alice.finish(), 0) << alice.tail();
}

} // namespace

// The first new-message sound on a fresh profile, whose media back end has never been loaded
// (its plug-in list not even made). Signing in starts loading it, on a thread of its own:
// the window, in the background, goes on answering through the sound.
TEST_F(Journey, PlaysTheFirstSoundWhileTheWindowAnswers)
{
    QProcessEnvironment fresh;
    fresh.insert(QStringLiteral("GST_REGISTRY"), QDir::tempPath() + QStringLiteral("/gst-registry.bin"));
    ASSERT_FALSE(QFileInfo::exists(fresh.value(QStringLiteral("GST_REGISTRY"))));
    JourneyClient &bob = start(2, fresh);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(bob.longestStallMs(), 0) << bob.tail();
    const FakeAccount &account = service.account(2);
    ASSERT_TRUE(bob.signInByPassword(StaffFakeService::localNumber(account), QString::fromStdString(account.password)))
        << bob.tail();
    // The main window has the focus, then another program's window takes it: the sound is
    // for a window in the background.
    const ScreenWindow main = bob.waitWindow(kMainWindow);
    ASSERT_FALSE(main.isNull()) << bob.tail();
    ASSERT_TRUE(XdoTool::focus(main.winId)) << XdoTool::lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return bob.logHas(QStringLiteral("Window active: true")); }, kWaitMs)) << bob.tail();
    QWindow other;
    other.setGeometry(700, 500, 60, 40);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.isExposed(); }, kWaitMs));
    ASSERT_TRUE(XdoTool::focus(other.winId())) << XdoTool::lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return bob.logHas(QStringLiteral("Window active: false")); }, kWaitMs)) << bob.tail();
    const FakeAccount &alice = service.account(1);
    std::unique_ptr<ChildLink> sender = startSignedInClient(service.server(), alice, QStringLiteral("engine-1"));
    ASSERT_TRUE(sender);
    // Kept for the record, not bounded: signing in holds the window longer than the bound
    // below on its own (0.5 to 1.3 s at loads of 10 to 20), while the main thread opens the
    // account's encrypted databases, deriving each key, and waits its turn behind the
    // service threads opening theirs, and then while the main window's first frame is made.
    RecordProperty("signInStallMs", bob.longestStallMs());

    sender->command({{"cmd", "sendText"}, {"to", double(service.account(2).id)}, {"text", "Ding"}});
    const QString playing = QStringLiteral("Player state changed to QMediaPlayer::PlayingState for 1");
    ASSERT_TRUE(waitUntil([&] { return bob.logHas(playing); }, kWaitMs)) << bob.tail();
    // Kept for the record, not bounded: how long the window's thread went without answering
    // (the time it waited for a processor not counted). GStreamer loaded on that thread held
    // it 0.4 to 0.5 s, and 2.4 to 3.4 s at a load of 55, waiting for its plug-in scan; loaded
    // on a thread of its own, the window waited 20 to 36 ms at a load of 30. But the first
    // play itself, on a busy machine, held it 1.2 to 1.6 s sanitized at loads of 16 to 19
    // (76 ms in the next run), which no bound tells from the fault: what tells is the thread.
    const int stall = bob.longestStallMs();
    RecordProperty("longestStallMs", stall);
    EXPECT_GE(stall, 0);
    // The load itself, at sign-in, ran on another thread than the main one, which takes the
    // clicks: each log line names its thread by the kernel's id, the process id for the
    // main thread.
    const QRegularExpression loaded(QStringLiteral("^\\[\\w\\]\\[[^]]*\\]\\[[^]]*\\]\\[([0-9a-f]+)\\] Media back end loaded in "));
    QStringList loaders;
    for (const QString &line : bob.logLines()) {
        const QRegularExpressionMatch match = loaded.match(line);
        if (match.hasMatch())
            loaders << match.captured(1);
    }
    ASSERT_EQ(loaders.size(), 1) << bob.tail();
    EXPECT_NE(loaders.first(), QString::number(bob.pid(), 16)) << "GStreamer was loaded on the main thread";
}

// Nine texts from the other account, read by scrolling up to the first of them: the
// new-message pill goes, and it stays gone when the conversation is chosen again after the
// address book. A later batch, arriving while another conversation is open, brings it back
// with that batch's count.
TEST_F(Journey, TheNewMessagePillStaysGoneOnceTheMessagesWereRead)
{
    JourneyClient &bob = signedIn(2);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &alice = service.account(1);
    const std::unique_ptr<ChildLink> sender = startSignedInClient(service.server(), alice, QStringLiteral("engine-1"));
    ASSERT_TRUE(sender);
    const auto send = [&](const QString &batch, int count) {
        for (int i = 1; i <= count; ++i) {
            sender->command({{"cmd", "sendText"},
                             {"to", double(service.account(2).id)},
                             {"text", QStringLiteral("%1 %2").arg(batch).arg(i)}});
        }
    };
    const QString aliceName = QString::fromStdString(alice.nickName);
    const QJsonObject aliceRow{{"objectName", "name"}, {"textIs", aliceName}, {"under", "listView"}};
    const auto unreadBadge = [](const QString &count) {
        return QJsonObject{{"objectName", "countText"}, {"textIs", count}, {"under", "listView"}};
    };
    const QJsonObject pill{{"objectName", "jumpButton"}};
    const auto pillText = [](const QString &text) {
        return QJsonObject{{"objectName", "jumpText"}, {"textIs", text}};
    };

    send(QStringLiteral("First batch"), 9);
    ASSERT_FALSE(bob.waitItem(unreadBadge(QStringLiteral("9"))).isNull()) << bob.tail();
    ASSERT_TRUE(bob.clickItem(aliceRow)) << bob.tail();
    ASSERT_FALSE(bob.waitItem(pillText(QStringLiteral("9条新消息"))).isNull()) << bob.tail();
    shot(QStringLiteral("nine-new"));

    // Read: the wheel over the list, up until the line above the first new message shows.
    const ScreenItem list = bob.waitItem({{"objectName", "allMessageList"}});
    ASSERT_FALSE(list.isNull()) << bob.tail();
    ASSERT_TRUE(XdoTool::raise(list.winId) && XdoTool::focus(list.winId)) << XdoTool::lastError().toStdString();
    const QPoint wheelAt = screenPixel(list.shown.center(), list.devicePixelRatio);
    const QJsonObject newLine{{"objectName", "newMessageLine"}, {"under", "allMessageList"}};
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!bob.find(newLine).isEmpty())
                return true;
            XdoTool::click(list.winId, wheelAt, 4, 2);
            return false;
        },
        kWaitMs))
        << "the first new message never came into view; " << bob.tail();
    EXPECT_TRUE(waitUntil([&] { return bob.find(pill).isEmpty(); }, kWaitMs)) << "the pill stays once read";
    shot(QStringLiteral("read"));

    // The address book, then the conversations and the same conversation again.
    ASSERT_TRUE(bob.clickItem({{"objectName", "recordFn"}})) << bob.tail();
    ASSERT_TRUE(waitUntil([&] { return bob.find({{"objectName", "allMessageList"}}).isEmpty(); }, kWaitMs));
    shot(QStringLiteral("address-book"));
    ASSERT_TRUE(bob.clickItem({{"objectName", "messageFn"}})) << bob.tail();
    ASSERT_TRUE(bob.clickItem(aliceRow)) << bob.tail();
    ASSERT_FALSE(bob.waitItem({{"objectName", "talkto"}, {"textIs", aliceName}}).isNull()) << bob.tail();
    // The rows are made with the list: by the time the newest shows, so would the pill.
    ASSERT_FALSE(bob.waitItem({{"text", QStringLiteral("First batch 9")}, {"under", "allMessageList"}}).isNull())
        << bob.tail();
    shot(QStringLiteral("chosen-again"));
    EXPECT_TRUE(bob.find(pill).isEmpty()) << "the read messages are counted as new again";

    // Another conversation is open while a new batch arrives: opened again, the pill counts
    // that batch alone.
    openChatBySearch(bob, service.account(3));
    ASSERT_FALSE(HasFatalFailure());
    send(QStringLiteral("Second batch"), 10);
    ASSERT_FALSE(bob.waitItem(unreadBadge(QStringLiteral("10"))).isNull()) << bob.tail();
    ASSERT_TRUE(bob.clickItem(aliceRow)) << bob.tail();
    EXPECT_FALSE(bob.waitItem(pillText(QStringLiteral("10条新消息"))).isNull()) << bob.tail();
    shot(QStringLiteral("ten-new"));
}

// A picture that a peer sends with neither a thumbnail nor a size holds a place of the
// smallest picture while it downloads, then shows at its own size, and still does when the
// conversation is opened again; a click opens it in the viewer.
TEST_F(Journey, ShowsAPictureThatCameWithoutASizeAtItsOwnSize)
{
    scale = QStringLiteral("1");
    // The smallest picture: 50 x 50 at 96 dots per inch, scaled by the screen's whole dots.
    const double dpi = std::trunc(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    const double smallest = qRound(50 * dpi / 96);
    const QColor green(0x2e, 0x7d, 0x32);
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(green);
    const QString path = QDir::tempPath() + QStringLiteral("/sizeless.png");
    ASSERT_TRUE(picture.save(path));
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bob = service.account(2);
    const std::unique_ptr<ChildLink> peer = startPeer(service.server(), QStringLiteral("peer-2"));
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->signIn(bob).value("event"), QStringLiteral("signedIn"));
    // The download waits until the placeholder has been seen.
    service.fake().http().holdAnswers("GET", "/document/*");
    ASSERT_EQ(peer->call({{"cmd", "sendFile"}, {"to", double(service.account(1).id)}, {"path", path}, {"contentType", 2}},
                         QStringLiteral("sent"))
                  .value("event"),
              QStringLiteral("sent"));

    const QJsonObject bobRow{{"objectName", "name"}, {"textIs", QString::fromStdString(bob.nickName)}, {"under", "listView"}};
    ASSERT_TRUE(alice.clickItem(bobRow)) << alice.tail();
    const QJsonObject bubble{{"objectName", "openArea"}, {"under", "allMessageList"}};
    ScreenItem shown = alice.waitItem(bubble);
    ASSERT_FALSE(shown.isNull()) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return service.fake().http().heldCount() > 0; }, kWaitMs)) << alice.tail();
    shot(QStringLiteral("downloading"));
    EXPECT_EQ(alice.find(bubble).value(0).rect.size(), QSizeF(smallest, smallest)) << "the place of a picture on its way";

    service.fake().http().releaseHeld();
    // At its own size: 120 x 90 fits the box of 40 % of the column's width and 150 high.
    const auto atItsSize = [&] {
        const QList<ScreenItem> found = alice.find(bubble);
        shown = found.isEmpty() ? ScreenItem() : found.first();
        return shown.rect.size() == QSizeF(120, 90);
    };
    EXPECT_TRUE(waitUntil(atItsSize, kWaitMs)) << "the picture is shown " << shown.rect.width() << " x "
                                               << shown.rect.height() << "; " << alice.tail();
    expectPlaced(shown, "the picture");
    // Its pixels fill the bubble's place (the rounded corners aside), once the list has
    // placed the grown row.
    QRect painted;
    QRect place;
    const auto drawnInPlace = [&] {
        if (!atItsSize())
            return false;
        const QImage drawn = alice.grab(shown.winId);
        painted = QRect();
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.pixelColor(x, y) == green)
                    painted |= QRect(x, y, 1, 1);
            }
        }
        const double ratio = drawn.devicePixelRatio();
        place = QRect(screenPixel(shown.rect.topLeft(), ratio), screenPixel(shown.rect.bottomRight(), ratio) - QPoint(1, 1));
        return !drawn.isNull() && painted == place;
    };
    EXPECT_TRUE(waitUntil(drawnInPlace, kWaitMs)) << "the picture's pixels " << ::testing::PrintToString(painted)
                                                  << " in the place " << ::testing::PrintToString(place);
    shot(QStringLiteral("whole"));

    // Opened again, the conversation shows it at the same size.
    ASSERT_TRUE(alice.clickItem({{"objectName", "recordFn"}})) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return alice.find({{"objectName", "allMessageList"}}).isEmpty(); }, kWaitMs));
    ASSERT_TRUE(alice.clickItem({{"objectName", "messageFn"}})) << alice.tail();
    ASSERT_TRUE(alice.clickItem(bobRow)) << alice.tail();
    ASSERT_FALSE(alice.waitItem(bubble).isNull()) << alice.tail();
    EXPECT_TRUE(waitUntil(atItsSize, kWaitMs)) << "opened again, the picture is shown " << shown.rect.width() << " x "
                                               << shown.rect.height();

    ASSERT_TRUE(alice.click(shown)) << alice.tail();
    const QString viewer = QStringLiteral("MediaWindow.qml");
    ASSERT_FALSE(alice.waitWindow(viewer).isNull()) << alice.tail();
    expectPlaced(alice.waitItem({{"objectName", "theImage"}, {"file", viewer}}), "the picture in the viewer");
    shot(QStringLiteral("viewer"));
}

// The bubble menu of an own file offers to forward it only once it is uploaded: after a
// failed upload it does not (a forward would send nothing); retried and uploaded, it does.
TEST_F(Journey, OffersToForwardAnOwnFileOnlyOnceUploaded)
{
    const QString path = writeTempFile(QStringLiteral("agenda.txt"), QByteArray(3000, 'a'));
    ASSERT_FALSE(path.isEmpty());
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_FALSE(HasFatalFailure());
    service.fake().http().failNext("PUT", "/document/*", FakeResponse::empty(500));
    sendFileByDialog(alice, path);
    ASSERT_FALSE(HasFatalFailure());
    const QJsonObject flag{{"objectName", "errorflag"}, {"under", "allMessageList"}};
    ASSERT_FALSE(alice.waitItem(flag).isNull()) << "the failed upload is not shown; " << alice.tail();

    // The menu's titles, as the bubble's right click opens it; closed again by a click on
    // the conversation's header.
    const auto menuTitles = [&] {
        QStringList titles;
        const ScreenItem bubble = alice.waitItem({{"objectName", "bubbleMenuArea"}, {"under", "allMessageList"}});
        EXPECT_TRUE(alice.rightClick(bubble)) << alice.tail();
        EXPECT_TRUE(waitUntil([&] { return !alice.popups().isEmpty(); }, kWaitMs)) << "no bubble menu";
        // Read as one look at the open menu: its last entry, always there, shows it whole.
        EXPECT_TRUE(waitUntil(
            [&] {
                titles.clear();
                for (const QString &title : {QStringLiteral("另存为"), QStringLiteral("转发"), QStringLiteral("删除")}) {
                    if (!alice.find({{"textIs", title}}).isEmpty())
                        titles << title;
                }
                return titles.contains(QStringLiteral("删除"));
            },
            kWaitMs))
            << "the menu shows no 删除; " << alice.tail();
        shot(QStringLiteral("menu"));
        EXPECT_TRUE(alice.clickItem({{"objectName", "talkto"}})) << alice.tail();
        EXPECT_TRUE(waitUntil([&] { return alice.popups().isEmpty(); }, kWaitMs)) << "the menu stays open";
        return titles;
    };
    EXPECT_EQ(menuTitles(), QStringList({QStringLiteral("另存为"), QStringLiteral("删除")}));

    // Found again: the list may have moved the row since the flag first showed.
    const ScreenItem shownFlag = alice.waitItem(flag);
    ASSERT_TRUE(alice.click(shownFlag)) << alice.tail();
    shot(QStringLiteral("retried"));
    ASSERT_TRUE(waitUntil([&] { return alice.find(flag).isEmpty(); }, kWaitMs))
        << "the retried upload did not end; " << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return alice.logHas(QStringLiteral("state \"<SENT>\"")); }, kWaitMs)) << alice.tail();
    ASSERT_TRUE(waitUntil([&] { return alice.find({{"objectName", "progressBar"}, {"under", "allMessageList"}}).isEmpty(); },
                          kWaitMs))
        << alice.tail();
    EXPECT_EQ(menuTitles(), QStringList({QStringLiteral("另存为"), QStringLiteral("转发"), QStringLiteral("删除")}));
}

// A file with a telling name, from a telling folder, sent through the file window and
// stored on the other side, by programs whose sensitive category is off as a person's is:
// the log files of both, which a person uploads, keep the lines about it (its MIME type)
// and hold neither the name nor the folder.
TEST_F(Journey, ASentAndReceivedFileLeavesItsNameAndFolderOutOfTheLogs)
{
    ASSERT_TRUE(QDir().mkpath(QDir::tempPath() + QStringLiteral("/Zq7-private-folder")));
    const QString path = writeTempFile(QStringLiteral("Zq7-private-folder/Salary-Zq7-review.txt"), QByteArray(5000, 's'));
    ASSERT_FALSE(path.isEmpty());
    QProcessEnvironment asShipped;
    asShipped.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velmora.sensitive.debug=false"));
    JourneyClient &alice = signedIn(1, asShipped);
    JourneyClient &bob = signedIn(2, asShipped);
    ASSERT_FALSE(HasFailure());
    openChatBySearch(alice, service.account(2));
    ASSERT_FALSE(HasFatalFailure());
    sendFileByDialog(alice, path);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(bob.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(service.account(1).nickName)}}))
        << bob.tail();
    // The size shows once the received file is stored.
    ASSERT_FALSE(bob.waitItem({{"text", QStringLiteral("4KB")}, {"under", "allMessageList"}}).isNull()) << bob.tail();
    shot(QStringLiteral("file-received"));
    EXPECT_TRUE(alice.logHas(QStringLiteral("MIME type name ( false ) of [file withheld] is \"text/plain\"")))
        << alice.tail();
    for (const JourneyClient *client : {&alice, &bob}) {
        const QStringList lines = client->logLines();
        EXPECT_FALSE(lines.isEmpty());
        for (const QString &line : lines)
            EXPECT_FALSE(line.contains(QStringLiteral("Zq7"))) << line.toStdString();
    }
}
