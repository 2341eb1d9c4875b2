// Screenshots of screens as the desktop shows them: on a private Xvfb display with Mesa
// OpenGL, so shadows render, with "Microsoft YaHei" resolved to Noto Sans CJK SC. One
// process per scaling and half of the scenes (every other one), so that each stays short;
// each scene is shot with and without desktop transparency, kept as a PNG in the
// screenshot folder and checked pixel by pixel.

#include "DisplayPixels.h"
#include "KeptDpi.h"
#include "MediaTestClips.h"
#include "QtPrinters.h"
#include "ScreenEngine.h"
#include "ScreenFakes.h"
#include "TestEnvironment.h"
#include "ScreenshotFolder.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "XvfbServer.h"
#include "media/EmojiManageProvider.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickTextDocument>
#include <QRegion>
#include <QTextBlock>
#include <QTextDocument>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <tuple>

using namespace velmora::test;

namespace {

const QString kSecondary = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/SecondaryWindow.qml");
const QString kAddressBookShot = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/AddressBookShot.qml");
const QString kBubbleShot = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/BubbleShot.qml");
const QString kPanelShot = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/PanelShot.qml");

struct Shot {
    QImage image;
    QQuickWindow *window = nullptr;
    QObject *focus = nullptr; // the item the checks look at
};

// The position of an item in its window's image, in device pixels.
QPointF inImage(QQuickItem *item, QPointF point, const QQuickWindow *window)
{
    return item->mapToScene(point) * window->devicePixelRatio();
}

QColor pixel(const Shot &shot, QPointF point)
{
    return shot.image.pixelColor(point.toPoint());
}

// A scene opens its screen through appUi and names the window to shoot and the item the
// checks look at; check() then reads the image.
struct Scene {
    const char *name;
    std::function<Shot(ScreenEngine &)> open;
    std::function<void(const Shot &, bool transparent, double scaling)> check;
    bool transparency = true; // also shot with desktop transparency (a window's frame)
};

Shot windowWithDialog(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral("appUi.createWindow('shotWindow', '%1', null,"
                                    " { realWidth: appUi.dpiScaling(520), realHeight: appUi.dpiScaling(380) })")
                         .arg(kSecondary));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("shotWindow")));
    if (!window)
        return {};
    window->setPosition(40, 40);
    QObject *dialog = screens
                          .evaluate(QStringLiteral("appUi.createConfirmDialog(appUi.dynamicWindows.shotWindow,"
                                                   " { title: '提示', content: '文件已保存到下载文件夹。' })"))
                          .value<QObject *>();
    return {QImage(), window, dialog};
}

void checkWindowWithDialog(const Shot &shot, bool transparent, double scaling)
{
    QObject *dialog = shot.focus;
    ASSERT_NE(dialog, nullptr);
    auto *content = dialog->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    QQuickItem *row = content->childItems().value(1);
    ASSERT_NE(row, nullptr);
    QQuickItem *confirm = row->childItems().value(1);
    ASSERT_NE(confirm, nullptr);
    const QPointF fill(confirm->width() * 0.15, confirm->height() / 2);
    EXPECT_EQ(pixel(shot, inImage(confirm, fill, shot.window)), QColor(QStringLiteral("#FA8C16")));

    const int middle = shot.image.height() / 2;
    if (transparent) {
        // The margin round the frame holds the shadow: neither clear nor solid.
        const QColor shadow = shot.image.pixelColor(3, middle);
        EXPECT_GT(shadow.alpha(), 0);
        EXPECT_LT(shadow.alpha(), 255);
    } else {
        const int border = qRound(scaling);
        for (int x = 0; x < border; ++x)
            EXPECT_EQ(shot.image.pixelColor(x, middle), QColor(QStringLiteral("#E5E5E5"))) << x;
        EXPECT_EQ(shot.image.pixelColor(border + 2, middle), QColor(Qt::white));
    }
}

// Every node kind: sections, an enterprise with a sector, staff (one unactivated), a
// friend, an enterprise group and a plain one.
const char *const kAddressBook = R"([
    { name: "群聊", property: 1, children: [
        { name: "产品讨论组", type: 2, account: 7, groupType: 1 },
        { name: "午饭", type: 2, account: 8 } ] },
    { name: "我的好友", property: 2, children: [ { name: "方菲", type: 3, account: 55 } ] },
    { name: "维尔莫拉科技", property: 3, enterprise: 9, sector: 1, children: [
        { name: "销售部", type: 1, sector: 3, enterprise: 9, children: [
            { name: "安妮", type: 0, account: 42 },
            { name: "博文", type: 0, account: 0, active: false } ] },
        { name: "陈宇", type: 0, account: 43 } ] }
])";

// The tree with every node open; row 1 is selected and row 2 ("产品讨论组"... then "午饭")
// is the highlighted node.
Shot treeShot(ScreenEngine &screens, const char *model, bool selection)
{
    screens.evaluate(QStringLiteral("fakes.setRows('%1', %2)").arg(QLatin1String(model), QString::fromUtf8(kAddressBook)));
    screens.evaluate(QStringLiteral("appUi.createWindow('shotWindow', '%1', null, { treeModel: %2, selection: %3 })")
                         .arg(kAddressBookShot, QLatin1String(model), QLatin1String(selection ? "true" : "false")));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("shotWindow")));
    if (!window)
        return {};
    window->setPosition(40, 40);
    QMetaObject::invokeMethod(window, "expandAll");
    QMetaObject::invokeMethod(window, "expandAll");
    auto *tree = window->property("tree").value<QQuickItem *>();
    tree->setProperty("__currentRow", 1);
    tree->setProperty("activeItemId", QStringLiteral("8-0-0-0-2-4"));
    return {QImage(), window, tree};
}

// A point near the right end of a row, clear of text and check boxes.
QColor rowColour(const Shot &shot, int row, double scaling)
{
    auto *tree = qobject_cast<QQuickItem *>(shot.focus);
    return pixel(shot, inImage(tree, QPointF(tree->width() - 60 * scaling, (row * 56 + 4) * scaling), shot.window));
}

void checkTree(const Shot &shot, bool, double scaling)
{
    ASSERT_NE(shot.focus, nullptr);
    EXPECT_EQ(rowColour(shot, 1, scaling), QColor(QStringLiteral("#F8F8F8")));
    EXPECT_EQ(rowColour(shot, 2, scaling), QColor(QStringLiteral("#E5E5E5")));
    EXPECT_EQ(rowColour(shot, 3, scaling), QColor(Qt::white));
}

void checkSelectionTree(const Shot &shot, bool, double scaling)
{
    ASSERT_NE(shot.focus, nullptr);
    // Selection mode lights nothing: neither the selected nor the highlighted row.
    EXPECT_EQ(rowColour(shot, 1, scaling), QColor(Qt::white));
    EXPECT_EQ(rowColour(shot, 2, scaling), QColor(Qt::white));
}

// Whether some pixel of the image's area is (nearly) the colour: glyphs are anti-aliased.
bool holdsColour(const Shot &shot, const QRectF &area, const QColor &colour)
{
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            const QColor seen = shot.image.pixelColor(x, y);
            if (qAbs(seen.red() - colour.red()) <= 12 && qAbs(seen.green() - colour.green()) <= 12
                && qAbs(seen.blue() - colour.blue()) <= 12)
                return true;
        }
    }
    return false;
}

// Whether some pixel of the image's area is darker than that lightness.
bool holdsDarker(const Shot &shot, const QRectF &area, int lightness)
{
    for (int y = int(area.top()); y < int(area.bottom()); ++y) {
        for (int x = int(area.left()); x < int(area.right()); ++x) {
            if (shot.image.pixelColor(x, y).lightness() < lightness)
                return true;
        }
    }
    return false;
}

// Every line a staff card can hold, in the address book's order, with two sectors.
const char *const kCardLines[] = {"性别：男", "手机：13800000000", "部门：销售部", "部门：华北大区", "职位：销售经理",
                                  "工号：A-1043", "电话：010-62000000", "邮箱：chenyu@example.com",
                                  "办公地点：北京市海淀区中关村大街一号院三号楼十二层"};
const int kAllCardLines = int(std::size(kCardLines));

// A contact card: with the last `lines` lines of a staff card, of another person or of the
// user (no button then), as opened or scrolled to its end.
struct CardCase {
    int lines;
    bool own;
    bool atEnd;
};

Shot contactCard(ScreenEngine &screens, CardCase cardCase)
{
    ScreenFakes &fakes = screens.fakes();
    const QString card = QStringLiteral("contactDetailModel");
    fakes.set(card, QStringLiteral("mainName"), QStringLiteral("陈宇"));
    fakes.set(card, QStringLiteral("otherName"), QStringLiteral("小陈"));
    fakes.set(card, QStringLiteral("active"), true);
    fakes.set(card, QStringLiteral("panelType"), 6);
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("account"), cardCase.own ? 43 : 1043);
    QVariantList rows;
    for (int line = kAllCardLines - cardCase.lines; line < kAllCardLines; ++line)
        rows << QVariantMap{{QStringLiteral("title"), QStringLiteral("维尔莫拉科技")},
                            {QStringLiteral("data"), QString::fromUtf8(kCardLines[line])}};
    fakes.setRows(card, rows);
    screens.evaluate(QStringLiteral("appUi.createContactsWindow({ accountId: '43' }, null)"));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("contactsWindow")));
    if (!window)
        return {};
    window->setPosition(40, 40);
    QQuickItem *list = ScreenEngine::findItem(window->contentItem(), QStringLiteral("searchlistView"));
    if (!list || (cardCase.atEnd && !QMetaObject::invokeMethod(list, "positionViewAtEnd")))
        return {};
    return {QImage(), window, window};
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// An area of the window in its image, in device pixels.
QRectF inImage(const QRectF &area, const QQuickWindow *window)
{
    const double ratio = window->devicePixelRatio();
    return QRectF(area.topLeft() * ratio, area.size() * ratio);
}

// The shown text item of the card's list that reads exactly this line.
QQuickItem *cardLine(QQuickItem *list, const QString &line)
{
    QQuickItem *found = nullptr;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->isVisible() && child->property("text").toString() == line)
                found = child;
            visit(child);
        }
    };
    visit(list);
    return found;
}

// The last `whole` lines of a staff card lie inside the list in full ink: both halves of
// each hold the text's own colour right of the list's first 10 pixels (where a fade 10
// narrower than the list would lie), so no fade covers them.
void expectLastLinesInInk(const Shot &shot, QQuickItem *list, int whole, double scaling)
{
    const QRectF listRect = sceneRect(list);
    for (int index = kAllCardLines - whole; index < kAllCardLines; ++index) {
        const QString text = QString::fromUtf8(kCardLines[index]);
        SCOPED_TRACE(text.toStdString());
        QQuickItem *line = cardLine(list, text);
        ASSERT_NE(line, nullptr);
        const QRectF lineRect = sceneRect(line);
        EXPECT_TRUE(listRect.contains(lineRect)) << "the line ends at " << lineRect.bottom();
        const QRectF inked = lineRect.adjusted(10 * scaling, 0, 0, 0);
        const QRectF top = inImage(QRectF(inked.topLeft(), QSizeF(inked.width(), inked.height() / 2)), shot.window);
        EXPECT_TRUE(holdsColour(shot, top, QColor(QStringLiteral("#212121"))));
        EXPECT_TRUE(holdsColour(shot, top.translated(0, top.height()), QColor(QStringLiteral("#212121"))));
    }
}

// The card's layout: under the 56-high head, the list reaches down to the button (32 high,
// 24 above the card's bottom) or, without the button, to 24 - 15 above the bottom. The last
// `whole` lines lie inside the list in full ink (nothing fades them), and the scroll bar is
// drawn beside the list or not.
std::function<void(const Shot &, bool, double)> checkContactCard(CardCase cardCase, int whole, bool scrollBar)
{
    return [=](const Shot &shot, bool, double scaling) {
        QQuickItem *root = shot.window->contentItem();
        QQuickItem *card = ScreenEngine::findItem(root, QStringLiteral("card"));
        QQuickItem *list = ScreenEngine::findItem(root, QStringLiteral("searchlistView"));
        QQuickItem *button = ScreenEngine::findItem(root, QStringLiteral("sendButton"));
        ASSERT_TRUE(card && list && button);
        const QRectF cardRect = sceneRect(card);
        const QRectF listRect = sceneRect(list);
        EXPECT_NEAR(listRect.top(), cardRect.top() + 56 * scaling, 1);
        EXPECT_NEAR(listRect.bottom(), cardRect.bottom() - (cardCase.own ? 24 - 15 : 24 + 32) * scaling, 1)
            << "the card ends at " << cardRect.bottom();
        EXPECT_EQ(button->isVisible(), !cardCase.own);
        if (!cardCase.own) {
            EXPECT_NEAR(sceneRect(button).bottom(), cardRect.bottom() - 24 * scaling, 1);
            EXPECT_DOUBLE_EQ(button->height(), 32 * scaling);
            EXPECT_EQ(pixel(shot, inImage(button, QPointF(button->width() * 0.1, button->height() / 2), shot.window)),
                      QColor(QStringLiteral("#FA8C16")));
        }
        expectLastLinesInInk(shot, list, whole, scaling);
        // The bar lies at the list's right edge or in the margin beside it, where no line reaches.
        const QRectF barBand = QRectF(QPointF(listRect.right() - 10 * scaling, listRect.top()),
                                      QPointF(listRect.right() + 16 * scaling, listRect.bottom()));
        EXPECT_EQ(holdsDarker(shot, inImage(barBand, shot.window), 230), scrollBar);
    };
}

// Bubbles are shot on an opaque window only: transparency changes the window's frame, not
// them. Every bubble kind once, done (display status 1), in one direction and permission;
// the text bubble comes first and the voice bubble fourth.
QString everyKind(bool sent, int permission)
{
    return QStringLiteral(R"([
        { kind: "TextMessage", bubble: { text: "你好，请看 www.velmora.cn 的说明", ding: true } },
        { kind: "ImageMessage", bubble: { type: 2, thumbnail: "qrc:/defaultport.png", thumbsize: Qt.size(96, 96) } },
        { kind: "VideoMessage", bubble: { type: 4, thumbnail: "qrc:/vm_logo.png", mediasize: Qt.size(128, 128) } },
        { kind: "AudioMessage", bubble: { type: 3, duration: 12000, listened: false } },
        { kind: "FileMessage", bubble: { type: 7, filename: "季度报告.pdf", filesize: "1.2 MB" } },
        { kind: "LocationMessage", bubble: { type: 17, thumbnail: "qrc:/vm_logo.png", address: "维尔莫拉大厦%@#%北京市海淀区中关村大街1号" } },
        { kind: "ShareMessage", bubble: { type: 12, sharetitle: "产品发布会", sharecontent: "新版本今天发布，欢迎了解。" } },
        { kind: "AppShareMessage", bubble: { type: 21, originName: "安妮" },
          appShare: { vmobject_title: "请假申请", vmobject_appname: "人事助手" } },
        { kind: "ErrorMessage", bubble: { type: 1 } }
    ])").replace(QStringLiteral("bubble: {"),
                 QStringLiteral("bubble: { sentfrom: %1, permission: %2, ")
                     .arg(QLatin1String(sent ? "true" : "false")).arg(permission));
}

// The bubbles that change with the display status: in progress (0), failed (2) and
// refused (3).
QString statusKinds(bool sent)
{
    QString cells = QStringLiteral("[");
    for (const char *kind : {"ImageMessage", "VideoMessage", "FileMessage"}) {
        for (const int status : {0, 2, 3}) {
            cells += QStringLiteral("{ kind: '%1', bubble: { sentfrom: %2, permission: 1, type: 7, messstatus: %3,"
                                    " messprogress: 45, filename: 'a.zip', filesize: '2 KB',"
                                    " thumbnail: 'qrc:/defaultport.png', thumbsize: Qt.size(96, 96),"
                                    " mediasize: Qt.size(96, 96) } },")
                         .arg(QLatin1String(kind), QLatin1String(sent ? "true" : "false"))
                         .arg(status);
        }
    }
    return cells + QStringLiteral("]");
}

Shot bubbleShot(ScreenEngine &screens, const QString &cells)
{
    screens.evaluate(QStringLiteral("appUi.createWindow('shotWindow', '%1', null, { cells: %2 })")
                         .arg(kBubbleShot, cells));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("shotWindow")));
    if (!window)
        return {};
    window->setPosition(4, 4);
    return {QImage(), window, window};
}

// A pixel of the n-th bubble of the shot, at x (unscaled) from its left edge, 28 down: below
// the pointer, which covers the edge from 11 to 25, and above the rounded corners.
QColor bubblePixel(const Shot &shot, int n, double x, double scaling)
{
    const QVariantList hosts = shot.window->property("hosts").toList();
    auto *host = hosts.value(n).value<QQuickItem *>();
    QQuickItem *body = host ? ScreenEngine::findItem(host, QStringLiteral("messwrap")) : nullptr;
    if (!body)
        return {};
    return pixel(shot, inImage(body, QPointF(x, 28) * scaling, shot.window));
}

// Sent bubbles are checked by their fill, received ones (white) by their 1-pixel border.
std::function<void(const Shot &, bool, double)> colours(bool sent, const char *text, const char *voice)
{
    return [sent, text, voice](const Shot &shot, bool, double scaling) {
        const double x = sent ? 4 : 0;
        EXPECT_EQ(bubblePixel(shot, 0, x, scaling), QColor(QLatin1String(text)));
        EXPECT_EQ(bubblePixel(shot, 3, x, scaling), QColor(QLatin1String(voice)));
        if (!sent) {
            EXPECT_EQ(bubblePixel(shot, 0, 4, scaling), QColor(Qt::white));
        }
    };
}

// The screenshot overlay on a white picture of the screen, with a selection, a rectangle,
// an arrow and a text box, all made with the mouse and keys.
const QRect kSelection(200, 150, 500, 300);
const QPoint kArrowFrom(150, 200); // in the selection
const QPoint kArrowTip(350, 200);

// At a point of the window; on a scaled screen a device pixel may lie between its points.
void mouse(QQuickWindow *window, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, QPointF(window->mapToGlobal(QPoint())) + at, Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// A frame of the window begun after now has reached the screen: whatever was set before is
// drawn (positioners laid out, canvases painted). A frame already past its synchronisation
// when this is called does not count. The window's frames may be made on its render thread.
bool frameDrawn(QQuickWindow *window)
{
    struct Frame {
        std::atomic<bool> synchronised{false};
        std::atomic<bool> swapped{false};
    };
    const auto frame = std::make_shared<Frame>();
    const QMetaObject::Connection synchronising = QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, [frame] { frame->synchronised = true; });
    const QMetaObject::Connection swapping = QObject::connect(window, &QQuickWindow::frameSwapped, [frame] {
        if (frame->synchronised)
            frame->swapped = true;
    });
    window->update();
    const bool drawn = waitUntil([&frame] { return frame->swapped.load(); });
    QObject::disconnect(synchronising);
    QObject::disconnect(swapping);
    return drawn;
}

// The window's picture is final: a frame drawn after now, then the window at the size that
// frame's layout asked for (the window's own size answers at once, its content once the
// display has resized it), drawn at that size.
bool windowSettled(QQuickWindow *window)
{
    return frameDrawn(window)
        && waitUntil([window] { return window->contentItem()->size() == QSizeF(window->size()); })
        && frameDrawn(window);
}

// Input is delivered at once; each gesture ends once the window has drawn what it did, as
// a person sees it before the next one.
bool drag(QQuickWindow *window, QPoint from, QPoint to)
{
    mouse(window, QEvent::MouseButtonPress, from);
    mouse(window, QEvent::MouseMove, (from + to) / 2);
    mouse(window, QEvent::MouseMove, to);
    mouse(window, QEvent::MouseButtonRelease, to);
    return frameDrawn(window);
}

bool clickItem(QQuickWindow *window, QQuickItem *item)
{
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    mouse(window, QEvent::MouseButtonPress, centre);
    mouse(window, QEvent::MouseButtonRelease, centre);
    return frameDrawn(window);
}

// Chooses a drawing tool and drags on the empty canvas it puts on top.
bool drawWith(QQuickWindow *window, const char *tool, QPoint from, QPoint to)
{
    QQuickItem *button = ScreenEngine::findItem(window->contentItem(), QLatin1String(tool));
    if (!button || !clickItem(window, button))
        return false;
    QQuickItem *wrap = ScreenEngine::findItem(window->contentItem(), QStringLiteral("canvasWrap"));
    QQuickItem *canvas = wrap->childItems().value(wrap->childItems().size() - 1);
    if (!canvas || !QTest::qWaitFor([&] { return canvas->property("available").toBool(); }, kWaitBoundMs))
        return false;
    return drag(window, (kSelection.topLeft() + from), kSelection.topLeft() + to);
}

// The overlay over a white picture of the screen, shown and taking the keys.
QQuickWindow *openScreenShotOverlay(ScreenEngine &screens)
{
    const QString picture = QDir::temp().filePath(QStringLiteral("screen.png"));
    const QSize size = QGuiApplication::primaryScreen()->size();
    QImage white(size, QImage::Format_RGB32);
    white.fill(Qt::white);
    if (!white.save(picture))
        return nullptr;
    screens.fakes().set(QStringLiteral("screenShotModel"), QStringLiteral("screenBackGround"),
                        QUrl::fromLocalFile(picture).toString());
    screens.evaluate(QStringLiteral("appUi.createScreenShotWindow()"));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("screenShotWindow")));
    if (!window || !QTest::qWaitForWindowExposed(window, kWaitBoundMs))
        return nullptr;
    window->requestActivate();
    return QTest::qWaitForWindowActive(window, kWaitBoundMs) ? window : nullptr;
}

Shot screenShotOverlay(ScreenEngine &screens)
{
    QQuickWindow *window = openScreenShotOverlay(screens);
    if (!window)
        return {};
    QQuickItem *text = ScreenEngine::findItem(window->contentItem(), QStringLiteral("drawText"));
    if (!drag(window, kSelection.topLeft(), kSelection.bottomRight() + QPoint(1, 1))
        || !drawWith(window, "drawRectangle", QPoint(20, 20), QPoint(120, 90))
        || !drawWith(window, "drawArrow", kArrowFrom, kArrowTip) || !text || !clickItem(window, text))
        return {};
    const QPoint textAt = kSelection.topLeft() + QPoint(40, 200);
    mouse(window, QEvent::MouseButtonPress, textAt);
    mouse(window, QEvent::MouseButtonRelease, textAt);
    for (const char key : {'V', 'e', 'l'})
        QTest::keyClick(window, key);
    return {QImage(), window, window};
}

bool reddish(const QColor &colour)
{
    return colour.red() > 200 && colour.green() < 110 && colour.blue() < 110;
}

void checkScreenShotOverlay(const Shot &shot, bool, double)
{
    QQuickItem *sizeLabel = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("sizeLabel"));
    ASSERT_NE(sizeLabel, nullptr);
    EXPECT_EQ(sizeLabel->property("text").toString(), QStringLiteral("500*300"));
    // Outside the selection: white under #B3000000; inside it the picture itself.
    const QColor veiled = shot.image.pixelColor(100, 100);
    EXPECT_NEAR(veiled.red(), 76, 1);
    EXPECT_NEAR(veiled.green(), 76, 1);
    EXPECT_NEAR(veiled.blue(), 76, 1);
    EXPECT_EQ(shot.image.pixelColor(kSelection.topLeft() + QPoint(450, 250)), QColor(Qt::white));
    EXPECT_EQ(shot.image.pixelColor(kSelection.left() + 125, kSelection.top()), QColor(QStringLiteral("#FA8C16")));
    // The rectangle's left side.
    EXPECT_TRUE(reddish(shot.image.pixelColor(kSelection.topLeft() + QPoint(20, 50))));
    // Arrow pointing right (line width 3): the head strokes leave the tip backwards at
    // ±35° from the shaft and are 5 × 3 long; nothing at ±60° or beyond their end.
    const QPointF tip = kSelection.topLeft() + kArrowTip;
    const auto at = [&](double degrees, double length) {
        const double a = (180.0 + degrees) * M_PI / 180.0;
        return shot.image.pixelColor((tip + QPointF(std::cos(a), std::sin(a)) * length).toPoint());
    };
    for (const double side : {35.0, -35.0}) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(reddish(at(side, 6)));
        EXPECT_TRUE(reddish(at(side, 12)));
        EXPECT_FALSE(reddish(at(side * 60 / 35, 10)));
        EXPECT_FALSE(reddish(at(side, 19)));
    }
    EXPECT_TRUE(reddish(at(0, 40)));
}

// The login window on one tab; the QR tab shows a ready code.
Shot loginTab(ScreenEngine &screens, int tab)
{
    ScreenFakes &fakes = screens.fakes();
    const QString login = QStringLiteral("qrLoginModel");
    fakes.set(login, QStringLiteral("accountPhoneNum"), QStringLiteral("13800000000"));
    fakes.set(login, QStringLiteral("authPhoneNum"), QStringLiteral("13800000000"));
    fakes.set(login, QStringLiteral("qrCodeImg"), QStringLiteral("qrc:/qrcode.jpg"));
    fakes.set(login, QStringLiteral("state"), 1);
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("loginWindow")));
    if (!window)
        return {};
    screens.evaluate(QStringLiteral("loginTypeTab.selectedIndex = %1; qrLoginModel.mode = %1").arg(tab), window);
    // The page slides in.
    const bool settled = QTest::qWaitFor([&] {
        return screens.evaluate(QStringLiteral("swipeView.contentItem.contentX === %1 * swipeView.width").arg(tab),
                                window).toBool();
    }, kWaitBoundMs);
    if (!settled)
        return {};
    window->setPosition(40, 40);
    return {QImage(), window, ScreenEngine::findItem(window->contentItem(), QStringLiteral("tab%1").arg(tab))};
}

// Whether some pixel inside the item is (nearly) the colour: glyphs are anti-aliased.
bool holdsColour(const Shot &shot, QQuickItem *item, const QColor &colour)
{
    const QPointF topLeft = inImage(item, QPointF(0, 0), shot.window);
    const QPointF bottomRight = inImage(item, QPointF(item->width(), item->height()), shot.window);
    return holdsColour(shot, QRectF(topLeft, bottomRight), colour);
}

void checkLoginTab(const Shot &shot, bool transparent, double scaling)
{
    auto *tab = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(tab, nullptr);
    EXPECT_DOUBLE_EQ(shot.window->property("realWidth").toDouble(), 640 * scaling);
    EXPECT_DOUBLE_EQ(shot.window->property("realHeight").toDouble(), 448 * scaling);
    const int margin = transparent ? 10 : qRound(2 * scaling);
    EXPECT_EQ(shot.image.size(), QSize(qRound(640 * scaling) + margin, qRound(448 * scaling) + margin));
    const QColor orange(QStringLiteral("#FA8C16"));
    auto *underline = tab->property("underline").value<QQuickItem *>();
    ASSERT_NE(underline, nullptr);
    EXPECT_DOUBLE_EQ(underline->width(), 24 * scaling);
    EXPECT_DOUBLE_EQ(underline->height(), 2 * scaling);
    EXPECT_EQ(pixel(shot, inImage(underline, QPointF(underline->width() / 2, underline->height() / 2), shot.window)),
              orange);
    EXPECT_TRUE(holdsColour(shot, tab->property("label").value<QQuickItem *>(), orange));
}

// A secondary window opened by a script of appUi, prepared by a script in its own context;
// the checks look at the item of that object name.
Shot secondaryShot(ScreenEngine &screens, const QString &open, const char *name, const QString &prepare,
                   const char *focus)
{
    // The pointer away from where windows open: a window shown under it starts hovered.
    QCursor::setPos(0, 0);
    screens.evaluate(open);
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QLatin1String(name)));
    if (!window)
        return {};
    if (!prepare.isEmpty())
        screens.evaluate(prepare, window);
    window->setPosition(40, 40);
    return {QImage(), window, ScreenEngine::findItem(window->contentItem(), QLatin1String(focus))};
}

Shot verificationWindow(ScreenEngine &screens)
{
    return secondaryShot(screens,
                         QStringLiteral("appUi.createVerificationWindow({ tipText: '您已开启登录短信验证，请进行验证',"
                                        " phoneNumber: '13800000000' }, appUi.dynamicComponents.loginWindow)"),
                         "verificationWindow", QStringLiteral("codeInput.verificationCode = '246810'"), "sureButton");
}

// The window's size and one pixel of an item's fill.
std::function<void(const Shot &, bool, double)> checkWindow(int width, int height, QPointF at, const char *colour)
{
    return [=](const Shot &shot, bool, double scaling) {
        auto *item = qobject_cast<QQuickItem *>(shot.focus);
        ASSERT_NE(item, nullptr);
        EXPECT_DOUBLE_EQ(shot.window->property("realWidth").toDouble(), width * scaling);
        EXPECT_DOUBLE_EQ(shot.window->property("realHeight").toDouble(), height * scaling);
        EXPECT_EQ(pixel(shot, inImage(item, at * scaling, shot.window)), QColor(QLatin1String(colour)));
    };
}

// The general page of the settings window.
Shot settingWindow(ScreenEngine &screens)
{
    return secondaryShot(screens, QStringLiteral("appUi.createSettingWindow()"), "settingWindow",
                         QStringLiteral("activeset = 2; page.source = 'CommonSetting.qml'"), "entry2");
}

Shot aboutWindow(ScreenEngine &screens)
{
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("hasNew"), true);
    return secondaryShot(screens, QStringLiteral("appUi.createAboutWindow()"), "aboutWindow", QString(), "newBadge");
}

void checkSettingWindow(const Shot &shot, bool, double scaling)
{
    auto *entry = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(entry, nullptr);
    EXPECT_DOUBLE_EQ(shot.window->property("realWidth").toDouble(), 512 * scaling);
    EXPECT_DOUBLE_EQ(shot.window->property("realHeight").toDouble(), 416 * scaling);
    EXPECT_TRUE(holdsColour(shot, entry, QColor(QStringLiteral("#FA8C16"))));
    // The page's section names keep clear of the divider: its first 8 columns are blank.
    QQuickItem *page = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("page"));
    ASSERT_NE(page, nullptr);
    const QPointF from = inImage(page, QPointF(0, 0), shot.window);
    for (int x = int(from.x()); x < int(from.x() + 8 * scaling); ++x) {
        for (int y = int(from.y()); y < int(from.y() + 200 * scaling); ++y)
            ASSERT_GT(qGray(shot.image.pixel(x, y)), 240) << "a stroke beside the divider at " << x << "," << y;
    }
}

// The main window over conversations of every look: pinned, muted with and without unread
// messages, 5 and 120 unread, a draft, a mention and an enterprise group (or the `rows`
// given); the second row is the active one. With `addressBook` it shows the address book
// instead.
Shot mainWindowShot(ScreenEngine &screens, bool addressBook, const QString &rows = QString())
{
    ScreenFakes &fakes = screens.fakes();
    const QString shown = !rows.isEmpty() ? rows : QStringLiteral(R"([
        { name: "文件传输助手", type: 0, id: 1, top: true, timestamp: "09:12", snippet: "季度报告.pdf" },
        { name: "安妮", type: 1, id: 2, unread: 5, timestamp: "09:10", snippet: "好的，明天见" },
        { name: "产品讨论组", type: 2, id: 3, grouptype: 1, unread: 120, unread_at: true, has_draft: true,
          timestamp: "昨天", snippet: "博文：请大家看一下" },
        { name: "午饭", type: 2, id: 4, silent: true, unread: 3, timestamp: "昨天", snippet: "走吗" },
        { name: "陈宇", type: 1, id: 5, silent: true, timestamp: "星期一", snippet: "收到" },
        { name: "方菲", type: 1, id: 6, has_draft: true, timestamp: "12/01", snippet: "周末的安排" },
        { name: "系统通知", type: 10, id: 7, timestamp: "11/30", snippet: "版本已更新" }
    ])");
    screens.evaluate(QStringLiteral("fakes.setRows('dialogListModel', %1.map(function(row) {"
                                    " return { dialog: JSON.stringify(row) } }))").arg(shown));
    fakes.set(QStringLiteral("dialogListModel"), QStringLiteral("activeIndex"), 1);
    fakes.set(QStringLiteral("dialogListModel"), QStringLiteral("totalUnread"), 128);
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("nickName"), QStringLiteral("安妮"));
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("account"), 1043);
    if (addressBook)
        screens.evaluate(QStringLiteral("fakes.setRows('addressbookModel', %1)").arg(QString::fromUtf8(kAddressBook)));
    screens.evaluate(QStringLiteral("appUi.dynamicComponents.mainWindow = appUi.createMainWindow()"));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("mainWindow")));
    if (!window)
        return {};
    window->setPosition(0, 0);
    if (addressBook)
        window->setProperty("middlepanel", 1);
    return {QImage(), window, window};
}

void checkMainWindow(const Shot &shot, bool transparent, double scaling)
{
    QQuickItem *root = shot.window->contentItem();
    QQuickItem *content = ScreenEngine::findItem(root, QStringLiteral("contentwrap"));
    QQuickItem *left = ScreenEngine::findItem(root, QStringLiteral("leftcolunm"));
    QQuickItem *middle = ScreenEngine::findItem(root, QStringLiteral("centercolunm"));
    ASSERT_TRUE(content && left && middle);
    // A side panel the window grew by for has its own strip.
    QQuickItem *spare = ScreenEngine::findItem(root, QStringLiteral("sparepanle"));
    EXPECT_DOUBLE_EQ(content->width(), 896 * scaling + (spare ? spare->width() : 0));
    EXPECT_DOUBLE_EQ(content->height(), 640 * scaling);
    EXPECT_DOUBLE_EQ(left->width(), 56 * scaling);
    EXPECT_DOUBLE_EQ(middle->width(), 264 * scaling);
    EXPECT_EQ(pixel(shot, inImage(left, QPointF(4, left->height() * 0.6), shot.window)),
              QColor(QStringLiteral("#212121")));
    (void)transparent;
}

void checkConversationList(const Shot &shot, bool transparent, double scaling)
{
    checkMainWindow(shot, transparent, scaling);
    QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // Rows of 72: the pinned first row #F3F3F3, the active second #E5E5E5, then white.
    const auto rowColour = [&](int row) {
        return pixel(shot, inImage(list, QPointF(list->width() - 6 * scaling, (row * 72 + 4) * scaling), shot.window));
    };
    EXPECT_EQ(rowColour(0), QColor(QStringLiteral("#F3F3F3")));
    EXPECT_EQ(rowColour(1), QColor(QStringLiteral("#E5E5E5")));
    EXPECT_EQ(rowColour(2), QColor(Qt::white));
    // The active row's default portrait (a 40-wide disc 16 from the left) stands out from
    // the row's grey: its disc is clearly darker.
    const QColor disc = pixel(shot, inImage(list, QPointF(16 + 5, 72 + 36) * scaling, shot.window));
    EXPECT_LE(qGray(disc.rgb()), qGray(QColor(QStringLiteral("#E5E5E5")).rgb()) - 20) << disc.name().toStdString();
}

// Once the window shows, the composer takes the focus, which closes any side panel open
// before: true once it has it, so a panel opened after that stays, as one opened by a click.
bool composerFocused(QQuickWindow *window)
{
    return QTest::qWaitForWindowExposed(window, kWaitBoundMs) && QTest::qWaitFor([window] {
        QQuickItem *field = ScreenEngine::findItem(window->contentItem(), QStringLiteral("messageField"));
        return field && field->hasActiveFocus();
    }, kWaitBoundMs);
}

// A conversation in the main window: a group with received and sent messages, one of them
// failed, the mention notice and the composer; with `settings`, a one-to-one conversation
// with its settings panel open.
Shot conversationShot(ScreenEngine &screens, bool settings)
{
    ScreenFakes &fakes = screens.fakes();
    const QString dialog = QStringLiteral("dialogModel");
    fakes.set(dialog, QStringLiteral("activeType"), settings ? 1 : 2);
    fakes.set(dialog, QStringLiteral("activeId"), settings ? 2 : 3);
    fakes.set(dialog, QStringLiteral("activeName"), settings ? QStringLiteral("安妮") : QStringLiteral("产品讨论组"));
    fakes.set(dialog, QStringLiteral("activeEnterpriseGroup"), !settings);
    fakes.set(dialog, QStringLiteral("activeTop"), settings);
    fakes.set(dialog, QStringLiteral("unreadAtCount"), settings ? 0 : 1);
    fakes.set(dialog, QStringLiteral("unreadAtName"), QStringLiteral("博文"));
    screens.evaluate(QStringLiteral(R"(fakes.setRows('dialogModel', [
        { messageId: "4", direction: 0, directionByAccount: 0, normalContentType: 1, state: 9,
          permission: 2, text: "<p>我这边发送失败了</p>", timestampStr: "09:12" },
        { messageId: "3", direction: 0, directionByAccount: 0, normalContentType: 1, state: 5,
          permission: 1, text: "<p>好的，下午三点开会</p>" },
        { messageId: "2", direction: 1, directionByAccount: 1, normalContentType: 1, state: 8,
          permission: 1, text: "<p>@安妮 请看一下新版设计稿</p>", author: "博文", realSourceId: 21,
          originId: "b-21", originName: "博文", isReceipt: true },
        { messageId: "1", direction: 1, directionByAccount: 1, normalContentType: 1, state: 8,
          permission: 2, text: "<p>大家早上好</p>", author: "陈宇", realSourceId: 22, timestampStr: "09:00" }
    ].map(function(row) { return { message: JSON.stringify(row) } })))"));
    Shot shot = mainWindowShot(screens, false);
    if (!shot.window)
        return {};
    screens.evaluate(QStringLiteral("rightcontent.source = 'qrc:/ConversationPage.qml'"), shot.window);
    if (!settings)
        return shot;
    if (!composerFocused(shot.window))
        return {};
    screens.evaluate(QStringLiteral("crumb = 11; placeSidePanel()"), shot.window);
    return shot;
}

// The first item of that object name that is shown.
QQuickItem *shownItem(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (!child->isVisible())
            continue;
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

// The send buttons by their colours, public blue and private green; in the group the
// failure flag's red; with the settings panel its first switch (pinned) on. A panel over
// the content (no room right of the window) covers the buttons.
void checkConversation(const Shot &shot, bool transparent, double scaling)
{
    checkMainWindow(shot, transparent, scaling);
    QQuickItem *root = shot.window->contentItem();
    const auto colourOf = [&](const char *name, QPointF at) {
        QQuickItem *item = shownItem(root, QLatin1String(name));
        return item ? pixel(shot, inImage(item, at * scaling, shot.window)) : QColor();
    };
    const bool panel = shot.window->property("crumb").toInt() == 11;
    if (panel)
        EXPECT_EQ(colourOf("switch", QPointF(4, 8)), QColor(QStringLiteral("#FA8C16")));
    else
        EXPECT_EQ(colourOf("errorflag", QPointF(3, 8)), QColor(QStringLiteral("#F5222D")));
    QQuickItem *spare = ScreenEngine::findItem(root, QStringLiteral("sparepanle"));
    if (panel && spare && spare->width() == 0)
        return;
    EXPECT_EQ(colourOf("overtSendButton", QPointF(8, 16)), QColor(QStringLiteral("#1890FF")));
    EXPECT_EQ(colourOf("privateSendButton", QPointF(8, 16)), QColor(QStringLiteral("#52C41A")));
}

// The conversation with its sent public text selected, as opening that bubble's menu
// selects it.
Shot selectedBubbleShot(ScreenEngine &screens)
{
    Shot shot = conversationShot(screens, false);
    if (!shot.window)
        return {};
    // The rows come once the page has laid its list out.
    QQuickItem *root = shot.window->contentItem();
    if (!QTest::qWaitFor([&] { return shownItem(root, QStringLiteral("messageRow1")) != nullptr; }, kWaitBoundMs))
        return {};
    QQuickItem *list = ScreenEngine::findItem(root, QStringLiteral("allMessageList"));
    if (!list || !QMetaObject::invokeMethod(list, "chooseMsgIndex", Q_ARG(int, 1)))
        return {};
    return shot;
}

// The selected text of the sent bubble is dark on the selection's light blue: none of it
// is white.
void checkSelectedBubble(const Shot &shot, bool transparent, double scaling)
{
    checkConversation(shot, transparent, scaling);
    QQuickItem *row = shownItem(shot.window->contentItem(), QStringLiteral("messageRow1"));
    ASSERT_NE(row, nullptr);
    QQuickItem *edit = shownItem(row, QStringLiteral("textEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->property("selectedText").toString(), QStringLiteral("好的，下午三点开会"));
    const QRect area = inImage(sceneRect(edit), shot.window).toRect() & shot.image.rect();
    const QColor selection(QStringLiteral("#B3D7FF"));
    int selected = 0;
    int dark = 0;
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor colour = shot.image.pixelColor(x, y);
            selected += colour == selection;
            dark += qGray(colour.rgb()) < 96;
            white += qGray(colour.rgb()) > 240;
        }
    }
    EXPECT_GT(selected, area.width() * area.height() / 4) << "the selection is drawn";
    EXPECT_GT(dark, 0) << "the selected text is dark";
    EXPECT_EQ(white, 0) << "white text on the selection";
}

// The address book's detail page, for one panel kind.
Shot contactPanel(ScreenEngine &screens, int panelType)
{
    ScreenFakes &fakes = screens.fakes();
    const QString detail = QStringLiteral("addressbookDetailModel");
    const bool staff = panelType == 2;
    fakes.set(detail, QStringLiteral("panelType"), panelType);
    fakes.set(detail, QStringLiteral("mainName"), QString::fromUtf8(panelType == 1 ? "销售部" : staff ? "陈宇" : "维尔莫拉科技"));
    fakes.set(detail, QStringLiteral("otherName"), QStringLiteral("小陈"));
    fakes.set(detail, QStringLiteral("enterpriseName"), QStringLiteral("维尔莫拉科技"));
    fakes.set(detail, QStringLiteral("count"), 128);
    fakes.set(detail, QStringLiteral("accountId"), 43);
    fakes.set(detail, QStringLiteral("accountActive"), true);
    fakes.set(detail, QStringLiteral("groupType"), 1);
    fakes.set(detail, QStringLiteral("phonenumber"), QStringLiteral("13800000000"));
    if (staff) {
        QVariantList rows;
        for (const char *line : {"部门：销售部", "职位：销售经理", "工号：A-1043", "手机：13800000000"})
            rows << QVariantMap{{QStringLiteral("title"), QStringLiteral("维尔莫拉科技")},
                                {QStringLiteral("data"), QString::fromUtf8(line)}};
        fakes.setRows(detail, rows);
    }
    return secondaryShot(screens,
                         QStringLiteral("appUi.createWindow('shotWindow', '%1', null, { page: 'qrc:/ContactPanel.qml' })")
                             .arg(kPanelShot),
                         "shotWindow", QString(), "contactpanelwrap");
}

// The panel fills the right-hand column; people and groups offer "Send Message".
std::function<void(const Shot &, bool, double)> checkContactPanel(bool sends)
{
    return [sends](const Shot &shot, bool, double scaling) {
        auto *panel = qobject_cast<QQuickItem *>(shot.focus);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(pixel(shot, inImage(panel, QPointF(4, 4), shot.window)), QColor(Qt::white));
        QQuickItem *button = ScreenEngine::findItem(panel, QStringLiteral("sendButton"));
        EXPECT_EQ(button != nullptr, sends);
        if (!button)
            return;
        EXPECT_DOUBLE_EQ(button->width(), 120 * scaling);
        EXPECT_EQ(pixel(shot, inImage(button, QPointF(button->width() * 0.1, button->height() / 2), shot.window)),
                  QColor(QStringLiteral("#FA8C16")));
    };
}

// 李艳艳 in the address book's staff panel: the last `lines` lines of a staff card, her
// office last, as opened or scrolled to the list's end.
Shot staffPanel(ScreenEngine &screens, int lines, bool atEnd)
{
    Shot shot = contactPanel(screens, 2);
    if (!shot.window)
        return {};
    ScreenFakes &fakes = screens.fakes();
    const QString detail = QStringLiteral("addressbookDetailModel");
    fakes.set(detail, QStringLiteral("mainName"), QStringLiteral("李艳艳"));
    QVariantList rows;
    for (int line = kAllCardLines - lines; line < kAllCardLines; ++line)
        rows << QVariantMap{{QStringLiteral("title"), QStringLiteral("维尔莫拉科技")},
                            {QStringLiteral("data"), QString::fromUtf8(kCardLines[line])}};
    fakes.setRows(detail, rows);
    QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("details"));
    if (!list || (atEnd && !QMetaObject::invokeMethod(list, "positionViewAtEnd")))
        return {};
    return shot;
}

// The last `whole` lines lie inside the details list in full ink (nothing fades them), and
// the scroll bar is drawn at the list's right edge, or not.
std::function<void(const Shot &, bool, double)> checkStaffPanel(int whole, bool scrollBar)
{
    return [=](const Shot &shot, bool, double scaling) {
        QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("details"));
        ASSERT_NE(list, nullptr);
        const QRectF listRect = sceneRect(list);
        expectLastLinesInInk(shot, list, whole, scaling);
        const QRectF barBand = QRectF(QPointF(listRect.right() - 10 * scaling, listRect.top()),
                                      QPointF(listRect.right() + 16 * scaling, listRect.bottom()));
        EXPECT_EQ(holdsDarker(shot, inImage(barBand, shot.window), 230), scrollBar);
    };
}

// The main window's search for "安": hits in two sections, the matches marked.
Shot searchResults(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral(R"(fakes.setRows('staffSearchingModel', [
        { search_name: '<font color="#FF5722">安</font>妮', account_id: 42, portrait: '', sector: '销售部',
          title: '维尔莫拉科技', dialog_type: 1, active: true },
        { search_name: '<font color="#FF5722">安</font>博文', account_id: 0, portrait: '', sector: '销售部',
          title: '维尔莫拉科技', dialog_type: 1, active: false },
        { search_name: '方<font color="#FF5722">安</font>', account_id: 55, portrait: '', sector: '',
          title: '我的好友', dialog_type: 1, active: true }
    ]))"));
    screens.fakes().set(QStringLiteral("staffSearchingModel"), QStringLiteral("searchStatus"), 1);
    Shot shot = mainWindowShot(screens, false);
    if (shot.window)
        screens.evaluate(QStringLiteral("searchText.text = '安'; searchresult.source = 'SearchResult.qml'"), shot.window);
    return shot;
}

void checkSearchResults(const Shot &shot, bool, double)
{
    QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("searchlistView"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    QQuickItem *name = ScreenEngine::findItem(list, QStringLiteral("hitName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(holdsColour(shot, name, QColor(QStringLiteral("#FF5722"))));
}

Shot personalData(ScreenEngine &screens)
{
    ScreenFakes &fakes = screens.fakes();
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("nickName"), QStringLiteral("安妮"));
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("mobile"), QStringLiteral("13800000000"));
    fakes.set(QStringLiteral("profileModel"), QStringLiteral("organizations"),
              QStringList{QStringLiteral("维尔莫拉科技"), QStringLiteral("维尔莫拉研究院"), QStringLiteral("北方分公司"),
                          QStringLiteral("南方分公司"), QStringLiteral("海外事业部")});
    Shot shot = secondaryShot(screens, QStringLiteral("appUi.createSettingWindow()"), "settingWindow", QString(),
                              "row2");
    if (auto *row = qobject_cast<QQuickItem *>(shot.focus))
        shot.focus = ScreenEngine::findItem(row, QStringLiteral("organizations"));
    return shot;
}

// Five organisations scroll in 120 with the scroll bar's handle drawn.
void checkPersonalData(const Shot &shot, bool, double scaling)
{
    auto *list = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(list, nullptr);
    EXPECT_DOUBLE_EQ(list->height(), 120 * scaling);
    QQuickItem *bar = ScreenEngine::findItem(list, QStringLiteral("orgScrollBar"));
    ASSERT_NE(bar, nullptr);
    auto *handle = bar->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pixel(shot, inImage(handle, QPointF(handle->width() / 2, handle->height() / 2), shot.window)),
              QColor(QStringLiteral("#F3F3F3")));
}

Shot newVersionWindow(ScreenEngine &screens)
{
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("versionName"), QStringLiteral("1.6.0"));
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("description"),
                        QStringLiteral("1. 新增消息已读回执。\n2. 通讯录搜索支持拼音首字母。\n3. 修复若干已知问题，提升稳定性。"));
    return secondaryShot(screens, QStringLiteral("appUi.createNewVersionWindow(false)"), "newVersionWindow",
                         QString(), "updatebutton");
}

// The download at 40 %: the fill is the main colour up to 40 % of the bar.
Shot downloadWindow(ScreenEngine &screens)
{
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("progress"), QStringLiteral("40"));
    Shot shot = secondaryShot(screens, QStringLiteral("appUi.createUpdateDownloadWindow()"), "updateDownloadWindow",
                              QString(), "cProgress");
    // The bar takes the progress at the next tick of its timer; the check sees a late one.
    if (auto *bar = qobject_cast<QQuickItem *>(shot.focus))
        (void)QTest::qWaitFor([bar] { return bar->property("value").toDouble() == 0.4; }, kWaitBoundMs);
    return shot;
}

void checkDownloadWindow(const Shot &shot, bool, double scaling)
{
    auto *bar = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(bar, nullptr);
    EXPECT_DOUBLE_EQ(shot.window->property("realWidth").toDouble(), 512 * scaling);
    const double middle = bar->height() / 2;
    EXPECT_EQ(pixel(shot, inImage(bar, QPointF(bar->width() * 0.2, middle), shot.window)),
              QColor(QStringLiteral("#FA8C16")));
    EXPECT_EQ(pixel(shot, inImage(bar, QPointF(bar->width() * 0.6, middle), shot.window)),
              QColor(QStringLiteral("#F3F3F3")));
}

// How the group settings panel's list is shown: as opened, with the member rows folded, or
// scrolled to its end.
enum class MemberList { Opened, Folded, AtEnd };

// The group settings panel over a group conversation: as the owner (add and remove members,
// destroy) or as a member of a group with closed invitations.
Shot groupSettingsShot(ScreenEngine &screens, bool owner, MemberList list = MemberList::Opened)
{
    ScreenFakes &fakes = screens.fakes();
    const QString detail = QStringLiteral("groupDetailModel");
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeType"), 2);
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeId"), 3);
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeName"), QStringLiteral("产品讨论组"));
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeTop"), true);
    fakes.set(detail, QStringLiteral("groupName"), QStringLiteral("产品讨论组"));
    fakes.set(detail, QStringLiteral("isOwner"), owner);
    fakes.set(detail, QStringLiteral("remarkName"), QStringLiteral("安妮"));
    screens.evaluate(QStringLiteral(R"(fakes.setRows('groupDetailModel', [
        { name: "安妮", id: 1043, owner: true, portrait: "", active: true },
        { name: "博文", id: 21, owner: false, portrait: "", active: true },
        { name: "陈宇", id: 22, owner: false, portrait: "", active: false }
    ]))"));
    Shot shot = mainWindowShot(screens, false);
    if (!shot.window)
        return {};
    screens.evaluate(QStringLiteral("rightcontent.source = 'qrc:/ConversationPage.qml'"), shot.window);
    if (!composerFocused(shot.window))
        return {};
    screens.evaluate(QStringLiteral("crumb = 10; placeSidePanel()"), shot.window);
    if (list == MemberList::Folded)
        screens.evaluate(QStringLiteral("crumbloader.item.showuserlist = false"), shot.window);
    if (list == MemberList::AtEnd)
        screens.evaluate(QStringLiteral("crumbloader.item.memberList.positionViewAtEnd()"), shot.window);
    shot.focus = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("leaveText"));
    return shot;
}

// "Leave Group" in red. Rows that do not all fit show a scroll bar beside the list without
// any scrolling, and while rows lie below the list's foot it fades to white there: each from
// the scaling given on (kNever: at none).
constexpr double kNever = 100;
std::function<void(const Shot &, bool, double)> checkGroupSettings(double scrollBarFrom, double fadeFrom)
{
    return [=](const Shot &shot, bool, double scaling) {
        const bool scrollBar = scaling >= scrollBarFrom;
        const bool fade = scaling >= fadeFrom;
        auto *leave = qobject_cast<QQuickItem *>(shot.focus);
        ASSERT_NE(leave, nullptr);
        EXPECT_TRUE(holdsColour(shot, leave, QColor(QStringLiteral("#F5222D"))));
        QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("memberList"));
        ASSERT_NE(list, nullptr);
        const QRectF listRect = sceneRect(list);
        const QRectF barBand(QPointF(listRect.right(), listRect.top()),
                             QPointF(listRect.right() + 16 * scaling, listRect.bottom()));
        EXPECT_EQ(holdsDarker(shot, inImage(barBand, shot.window), 230), scrollBar) << "the scroll bar";
        QQuickItem *fadeItem = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("memberFade"));
        ASSERT_NE(fadeItem, nullptr);
        EXPECT_EQ(fadeItem->isVisible(), fade);
        if (!fade)
            return;
        // The list's last pixels are white, whatever row the foot cuts.
        const QRectF foot(QPointF(listRect.left(), listRect.bottom() - 4 * scaling), listRect.bottomRight());
        EXPECT_FALSE(holdsDarker(shot, inImage(foot, shot.window), 235)) << "ink at the list's foot";
    };
}

// The mention list over a group conversation, the second member active.
Shot mentionListShot(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral(R"(fakes.setRows('groupAtModel', [
        { id: 21, name: "博文", active: true }, { id: 22, name: "陈宇", active: false },
        { id: 23, name: "方菲", active: true }, { id: 24, name: "安博文", active: true }
    ]))"));
    screens.fakes().set(QStringLiteral("groupAtModel"), QStringLiteral("activeItem"), 1);
    Shot shot = groupSettingsShot(screens, false);
    if (!shot.window)
        return {};
    screens.evaluate(QStringLiteral("crumb = 8; crumbloader.x = appUi.dpiScaling(360);"
                                    " crumbloader.y = appUi.dpiScaling(380); crumbloader.height = appUi.dpiScaling(100)"),
                     shot.window);
    shot.focus = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("tipItem1"));
    return shot;
}

// The active row of the mention list is #E5E5E5.
void checkMentionList(const Shot &shot, bool, double scaling)
{
    auto *row = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(pixel(shot, inImage(row, QPointF(row->width() - 10 * scaling, 3 * scaling), shot.window)),
              QColor(QStringLiteral("#E5E5E5")));
}

Shot invitationShot(ScreenEngine &screens)
{
    return secondaryShot(screens, QStringLiteral("appUi.createAddMemberNoticeWindow({ groupMember: ['21'], groupId: 3 })"),
                         "addMemberNoticeWindow", QStringLiteral("reason.text = '产品评审需要他参加'"), "ensureButton");
}

Shot internalGroupShot(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral("fakes.set('groupModel', 'company', { '9': '维尔莫拉科技', '10': '哈布鲁克销售',"
                                    " '11': '哈布鲁克研发' })"));
    return secondaryShot(screens, QStringLiteral("appUi.createEnterpriseGroupWindow({ groupName: '产品讨论组',"
                                                 " groupMembers: ['21', '22'] }, null)"),
                         "enterpriseGroupTipWindow", QString(), "ensureButton");
}

// A selection window of that kind with picks (and for a new group its name).
Shot selectionShot(ScreenEngine &screens, int from)
{
    screens.evaluate(QStringLiteral("fakes.setRows('%1', %2)")
                         .arg(QLatin1String(from == 0 ? "forwardModel" : from == 1 ? "selectModel" : "AddGroupModel"),
                              QString::fromUtf8(kAddressBook)));
    screens.evaluate(QStringLiteral(R"(fakes.setRows('groupDetailModel', [
        { name: "安妮", id: 1043, owner: true, dialog_type: 1, active: true },
        { name: "博文", id: 21, owner: false, dialog_type: 1, active: true },
        { name: "陈宇", id: 22, owner: false, dialog_type: 1, active: false }
    ]))"));
    return secondaryShot(screens, QStringLiteral("appUi.createSelectWindow({ from: %1, messId: 'm1' }, null)").arg(from),
                         "selectWindow",
                         QStringLiteral("checkedArr.push({ name: '博文', id: '1*21', account: 21, type: 1, activated: true,"
                                        " portimg: 'qrc:/defaultport.png' }, { name: '陈宇', id: '1*22', account: 22,"
                                        " type: 1, activated: false, portimg: 'qrc:/defaultport.png' });"
                                        " checkedArrLength = 2; if (from === 1) groupNameField.text = '产品讨论组'"),
                         "confirmButton");
}

// The window's size and the enabled confirmation's orange.
void checkSelection(const Shot &shot, bool transparent, double scaling)
{
    checkWindow(640, 560, QPointF(8, 16), "#FA8C16")(shot, transparent, scaling);
}

// The new-group window searching a number: each hit's number with the match marked where
// its enterprise shows numbers, else its sector as named; names as the model escapes them.
Shot selectionSearchShot(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral(R"(fakes.setRows('staffSearchingModel', [
        { search_name: '&lt;安妮&gt;', account_id: 42, portrait: '', sector: '销售部', title: '维尔莫拉科技',
          mobile: '<font color="#FF5722">1380</font>0001111', dialog_type: 1, mobile_show: true, active: true },
        { search_name: '博文 &amp; 陈宇', account_id: 21, portrait: '', sector: '研发部 <一组>', title: '维尔莫拉科技',
          mobile: '<font color="#FF5722">1380</font>0002222', dialog_type: 1, mobile_show: false, active: true }
    ]); fakes.set('staffSearchingModel', 'searchStatus', 1);
    fakes.setResult('staffSearchingModel', 'getIsNumberStr', true))"));
    Shot shot = selectionShot(screens, 1);
    if (shot.window)
        screens.evaluate(QStringLiteral("searchField.text = '1380'; searchNow()"), shot.window);
    return shot;
}

QQuickItem *hitOf(QQuickItem *root, qint64 account)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == QLatin1String("hit") && child->property("accountId").toLongLong() == account)
            return child;
        if (QQuickItem *found = hitOf(child, account))
            return found;
    }
    return nullptr;
}

// The search hits' list of a shot, which must be shown.
QQuickItem *shownHits(const Shot &shot)
{
    QQuickItem *list = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("searchlistView"));
    EXPECT_TRUE(list && list->isVisible());
    return list;
}

void checkSelectionSearch(const Shot &shot, bool, double)
{
    QQuickItem *list = shownHits(shot);
    ASSERT_NE(list, nullptr);
    QQuickItem *shown = hitOf(list, 42);
    QQuickItem *hidden = hitOf(list, 21);
    ASSERT_TRUE(shown && hidden);
    const QColor mark(QStringLiteral("#FF5722"));
    EXPECT_TRUE(holdsColour(shot, ScreenEngine::findItem(shown, QStringLiteral("secondLine")), mark));
    EXPECT_FALSE(holdsColour(shot, ScreenEngine::findItem(hidden, QStringLiteral("secondLine")), mark));
}

// The removal window searching a group's members: names as they are, nothing marked.
Shot memberSearchShot(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral(R"(fakes.setRows('groupSearchingModel', [
        { search_name: '博文 & <陈宇>', account_id: 21, portrait: '', dialog_type: 1, active: true },
        { search_name: '安妮', account_id: 1043, portrait: '', dialog_type: 1, active: true }
    ]))"));
    screens.fakes().set(QStringLiteral("profileModel"), QStringLiteral("account"), 1043);
    Shot shot = selectionShot(screens, 4);
    if (shot.window)
        screens.evaluate(QStringLiteral("searchField.text = '博'; searchNow()"), shot.window);
    return shot;
}

void checkMemberSearch(const Shot &shot, bool, double)
{
    QQuickItem *list = shownHits(shot);
    ASSERT_NE(list, nullptr);
    QQuickItem *member = hitOf(list, 21);
    ASSERT_NE(member, nullptr);
    EXPECT_FALSE(holdsColour(shot, member, QColor(QStringLiteral("#FF5722"))));
}

// The workbench page with frequent apps, categories and all apps; with `authorisation` its
// authorisation tab.
Shot workbenchShot(ScreenEngine &screens, bool authorisation)
{
    screens.evaluate(QStringLiteral(R"(
        fakes.set('workBenchModel', 'enterpriseInfo', { '9': '维尔莫拉科技', '10': '哈布鲁克销售' })
        fakes.setRows('workBenchModel', [
            { id: 'a1', name: '考勤', icon: '' }, { id: 'a2', name: '审批', icon: '' },
            { id: 'a3', name: '报销', icon: '' }, { id: 'a4', name: '公告', icon: '' },
            { id: 'a5', name: '会议室', icon: '' } ])
        fakes.set('workBenchModel', 'appCount', 5)
        fakes.set('workBenchModel', 'categoryList', 3)
        fakes.setResult('workBenchModel', 'categoryName', function(i) { return ['全部', '办公', '人事'][i] })
        fakes.setResult('workBenchModel', 'frequentAppCount', 6)
        fakes.setResult('workBenchModel', 'frequentAppName', function(i) { return ['考勤', '审批', '报销', '公告', '会议室', '通讯录'][i] })
        fakes.setResult('workBenchModel', 'frequentAppIcon', function(i) { return '' })
        fakes.setResult('workBenchModel', 'frequentAppId', function(i) { return 'f' + i })
        fakes.setRows('authorizeManageModel', [
            { id: 'x1', name: '考勤', icon: '', timestamp: '2021-09-22 10:00' },
            { id: 'x2', name: '审批', icon: '', timestamp: '2021-09-23 16:30' } ])
    )"));
    Shot shot = secondaryShot(screens,
                              QStringLiteral("appUi.createWindow('shotWindow', '%1', null, { page: 'qrc:/WorkBenchPanel.qml' })")
                                  .arg(kPanelShot),
                              "shotWindow", QStringLiteral("realWidth = appUi.dpiScaling(840); realHeight = appUi.dpiScaling(640)"),
                              "rightcontent");
    auto *loader = qobject_cast<QQuickItem *>(shot.focus);
    if (!loader)
        return {};
    QObject *panel = loader->property("item").value<QObject *>();
    if (!panel)
        return {};
    if (authorisation)
        QMetaObject::invokeMethod(panel, "openAuthorizeManage");
    // The lists load asynchronously.
    QObject *content = panel->property("contentPanelWrap").value<QObject *>();
    if (!content || !QTest::qWaitFor([&] { return content->property("status").toInt() == 1; }, kWaitBoundMs))
        return {};
    shot.focus = panel;
    return shot;
}

// The first category in orange; a card's shadow darkens the grey right of and below it.
void checkWorkbench(const Shot &shot, bool, double scaling)
{
    auto *panel = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(panel, nullptr);
    if (panel->property("activePanel").toInt() == 1) {
        QQuickItem *tab = ScreenEngine::findItem(panel, QStringLiteral("tab1"));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(pixel(shot, inImage(tab, QPointF(4 * scaling, 4 * scaling), shot.window)), QColor(Qt::white));
        return;
    }
    QQuickItem *category = ScreenEngine::findItem(panel, QStringLiteral("category0"));
    ASSERT_NE(category, nullptr);
    EXPECT_TRUE(holdsColour(shot, category, QColor(QStringLiteral("#FA8C16"))));
    QQuickItem *card = ScreenEngine::findItem(panel, QStringLiteral("card"));
    ASSERT_NE(card, nullptr);
    const QColor inside = pixel(shot, inImage(card, QPointF(card->width() / 2, card->height() / 2), shot.window));
    const QColor shadow = pixel(shot, inImage(card, QPointF(card->width() / 2, card->height() + 2 * scaling), shot.window));
    // The page's grey beside the tabs, far from any card.
    const QColor background = pixel(shot, inImage(panel, QPointF(4 * scaling, 50 * scaling), shot.window));
    EXPECT_EQ(inside, QColor(Qt::white));
    EXPECT_EQ(background, QColor(QStringLiteral("#F3F3F3")));
    EXPECT_LT(shadow.lightness(), background.lightness());
}

// The viewer over a picture, zoomed in twice and turned a quarter.
Shot mediaShot(ScreenEngine &screens)
{
    Shot shot = secondaryShot(screens, QStringLiteral("appUi.createMediaWindow({ normalContentType: 2, permission: 1,"
                                                      " messageId: 'm1', dialogId: 3, attachment: { path:"
                                                      " 'qrc:/loginImage.png', width: 384, height: 448 } })"),
                              "mediaWindow", QString(), "viewLoader");
    if (!shot.window || !QTest::qWaitFor([&] { return shot.window->property("ready").toBool(); }, kWaitBoundMs))
        return {};
    screens.evaluate(QStringLiteral("zoomIn(0.2); zoomIn(0.2 * operateFactor); rotate()"), shot.window);
    return shot;
}

void checkMedia(const Shot &shot, bool, double)
{
    auto *view = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(view, nullptr);
    EXPECT_DOUBLE_EQ(view->rotation(), 90);
    EXPECT_GT(view->scale(), 1.2);
}

// The item's own picture, with its transparency (the window's grab holds what lies below).
QImage grabbed(QQuickItem *item)
{
    const QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
    if (!grab)
        return {};
    bool ready = false;
    QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    return QTest::qWaitFor([&ready] { return ready; }, kWaitBoundMs) ? grab->image() : QImage();
}

// Clicks the shown item of that name in the window, as a user does.
QQuickItem *clickNamed(QQuickWindow *window, const char *name)
{
    QQuickItem *item = shownItem(window->contentItem(), QLatin1String(name));
    return item && clickItem(window, item) ? item : nullptr;
}

// The emoji panel opened by its button in a group conversation.
Shot emojiPanelShot(ScreenEngine &screens)
{
    screens.evaluate(QStringLiteral(R"(fakes.setRows('emojiModel', Array.apply(null, Array(40)).map(function(x, i) {
        return { url: "image://velmora.emoji/0/" + (i % 8) + "/" + Math.floor(i / 8), imgunicode: "x", visible: true }
    })))"));
    Shot shot = conversationShot(screens, false);
    if (!shot.window || !composerFocused(shot.window))
        return {};
    if (!clickNamed(shot.window, "emojiFn"))
        return {};
    QQuickItem *panel = nullptr;
    (void)QTest::qWaitFor([&] {
        panel = shownItem(shot.window->contentItem(), QStringLiteral("emojiBackground"));
        return panel && panel->opacity() == 1;
    }, kWaitBoundMs);
    shot.focus = panel;
    return shot;
}

// The panel is an opaque white box at its corners (inside their rounding) and centre, with
// one pointer at the middle of its bottom edge and nothing beside the pointer; each tab shows
// its own picture (a face, a gift, a leaf, a car, a star), told apart by their colours.
void checkEmojiPanel(const Shot &shot, bool, double scaling)
{
    auto *panel = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(panel, nullptr);
    const QImage image = grabbed(panel);
    ASSERT_FALSE(image.isNull());
    const double ratio = image.width() / panel->width();
    const auto at = [&](double x, double y) { return image.pixelColor(QPointF(x * ratio, y * ratio).toPoint()); };
    const double width = panel->width();
    const double height = panel->height();
    const double inset = 10 * scaling;
    const double bodyBottom = height - 8 * scaling;
    for (const QPointF point : {QPointF(inset, inset), QPointF(width - inset, inset), QPointF(inset, bodyBottom - inset),
                                QPointF(width - inset, bodyBottom - inset), QPointF(width / 2, height / 2)})
        EXPECT_EQ(at(point.x(), point.y()), QColor(Qt::white)) << point.x() << "," << point.y();
    // The pointer, 16 wide, sits at the middle, right above the emoji button; the bottom
    // strip beside it is clear.
    QQuickItem *button = shownItem(shot.window->contentItem(), QStringLiteral("emojiFn"));
    ASSERT_NE(button, nullptr);
    const QPointF tip = panel->mapFromItem(button, QPointF(button->width() / 2, 0));
    EXPECT_NEAR(tip.x(), width / 2, 2 * scaling);
    EXPECT_NEAR(tip.y(), height, 1);
    EXPECT_EQ(at(tip.x(), bodyBottom + 2 * scaling).alpha(), 255);
    EXPECT_LT(at(width / 4, height - 2 * scaling).alpha(), 128);
    EXPECT_LT(at(width * 3 / 4, height - 2 * scaling).alpha(), 128);
    QQuickItem *root = shot.window->contentItem();
    const char *const pictures[] = {"#FFC53D", "#FA8C16", "#52C41A", "#1890FF", "#722ED1"};
    QList<QQuickItem *> tabs;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == QLatin1String("emojiTab"))
                tabs << child;
            visit(child);
        }
    };
    visit(root);
    ASSERT_EQ(tabs.size(), 5);
    std::sort(tabs.begin(), tabs.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
    for (int n = 0; n < 5; ++n) {
        EXPECT_TRUE(holdsColour(shot, tabs[n], QColor(QLatin1String(pictures[n])))) << "tab " << n;
        EXPECT_FALSE(holdsColour(shot, tabs[n], QColor(QLatin1String(pictures[(n + 1) % 5])))) << "tab " << n;
    }
}

// One emoji in the list's snippet, as the conversation list model writes it: by the emoji
// table, on a desktop a few dots per inch above the scale's whole step (as Xvfb's 100),
// where 16 pixels times the scale is no whole number.
QString snippetEmoji(double scaling)
{
    velmora::test::KeptDpi dpi;
    dpi.set(96 * scaling + 4);
    velmora::EmojiTable::instance()->waitForIndex();
    return velmora::EmojiTable::instance()->toSnippetRichText(QStringLiteral("\U0001F600"));
}

// Conversation rows whose snippets hold emoji: two in a short one (one leading), one in a
// long one that is cut, two in a Latin one (one leading); a plain row below each.
Shot emojiSnippetShot(ScreenEngine &screens)
{
    const double scaling = screens.fakes().value(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling")).toDouble();
    const QString emoji = snippetEmoji(scaling);
    const QString rows = QStringLiteral(R"([
        { name: "安妮", type: 1, id: 2, timestamp: "09:10", snippet: "%1好的%1明天见" },
        { name: "陈宇", type: 1, id: 5, timestamp: "09:00", snippet: "收到" },
        { name: "博文", type: 1, id: 6, timestamp: "昨天",
          snippet: "这是一条很长很长的消息%1后面还有很多很多的文字一直写到行尾" },
        { name: "方菲", type: 1, id: 7, timestamp: "星期一", snippet: "好" },
        { name: "Ann", type: 1, id: 8, timestamp: "星期一", snippet: "%1ok see%1you tomorrow at the office, bring the report please" },
        { name: "Bo", type: 1, id: 9, timestamp: "星期一", snippet: "ok" },
        { name: "Cy", type: 1, id: 10, timestamp: "星期一", snippet: "%2" },
        { name: "Di", type: 1, id: 11, timestamp: "星期一", snippet: "ok" }
    ])").arg(QString(emoji).replace(QLatin1Char('"'), QStringLiteral("\\\"")),
             QString(emoji).replace(QLatin1Char('"'), QStringLiteral("\\\"")).repeated(30));
    Shot shot = mainWindowShot(screens, false, rows);
    screens.fakes().set(QStringLiteral("dialogListModel"), QStringLiteral("activeIndex"), -1);
    return shot;
}

// The n-th row of the conversation list.
QQuickItem *listRow(QQuickWindow *window, int n)
{
    QQuickItem *list = ScreenEngine::findItem(window->contentItem(), QStringLiteral("listView"));
    if (!list)
        return nullptr;
    QList<QQuickItem *> rows;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->objectName() == QLatin1String("listwrap"))
                rows << child;
            else
                visit(child);
        }
    };
    visit(list);
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return rows.value(n);
}

// Runs of the fake emoji's colour along a line of the image, from x0 to x1.
int emojiRuns(const QImage &image, int y, int x0, int x1)
{
    const QColor emoji(0xFA, 0xC8, 0x16);
    int runs = 0;
    bool inside = false;
    for (int x = x0; x < x1; ++x) {
        const bool seen = image.pixelColor(x, y) == emoji;
        runs += seen && !inside;
        inside = seen;
    }
    return runs;
}

// Each emoji row keeps its snippet on its one line: nothing of it is drawn below the row,
// the plain row under it is untouched above its name, and every emoji before the cut (the
// leading ones too) is drawn on the line.
void checkEmojiSnippets(const Shot &shot, bool, double scaling)
{
    for (const int n : {0, 2, 4}) {
        QQuickItem *row = listRow(shot.window, n);
        QQuickItem *next = listRow(shot.window, n + 1);
        ASSERT_TRUE(row && next) << n;
        QQuickItem *snippet = ScreenEngine::findItem(row, QStringLiteral("snippet"));
        ASSERT_NE(snippet, nullptr);
        const QPointF rowBottom = inImage(row, QPointF(0, row->height()), shot.window);
        const QRectF drawn(inImage(snippet, QPointF(0, 0), shot.window),
                           inImage(snippet, QPointF(snippet->width(), snippet->height()), shot.window));
        EXPECT_LE(drawn.bottom(), rowBottom.y()) << n;
        for (QQuickItem *child : snippet->childItems()) {
            const QPointF bottom = inImage(child, QPointF(0, child->height()), shot.window);
            EXPECT_LE(bottom.y(), rowBottom.y()) << n;
        }
        // The next row's band above its name: only its white background.
        const QPointF from = inImage(next, QPointF(0, 0), shot.window);
        for (int y = int(from.y()); y < int(from.y() + 8 * scaling); ++y) {
            for (int x = int(drawn.left()); x < int(drawn.right()); ++x)
                ASSERT_EQ(shot.image.pixelColor(x, y), QColor(Qt::white)) << n << " at " << x << "," << y;
        }
        const int middle = int(drawn.center().y());
        EXPECT_EQ(emojiRuns(shot.image, middle, int(drawn.left()), int(drawn.right())), n == 2 ? 1 : 2) << n;
    }
    // A snippet of emoji alone, cut at an emoji: "..." follows the last one shown.
    QQuickItem *row = listRow(shot.window, 6);
    ASSERT_NE(row, nullptr);
    QQuickItem *snippet = ScreenEngine::findItem(row, QStringLiteral("snippet"));
    ASSERT_NE(snippet, nullptr);
    const QPointF left = inImage(snippet, QPointF(0, snippet->height() / 2), shot.window);
    const int rowRight = int(inImage(row, QPointF(row->width(), 0), shot.window).x());
    const QColor emojiColour(0xFA, 0xC8, 0x16);
    int lastEmoji = -1;
    for (int x = int(left.x()); x < rowRight; ++x) {
        if (shot.image.pixelColor(x, int(left.y())) == emojiColour)
            lastEmoji = x;
    }
    ASSERT_GT(lastEmoji, 0);
    int dotPixels = 0;
    for (int x = lastEmoji + 1; x < std::min(rowRight, lastEmoji + int(24 * scaling)); ++x) {
        for (int y = int(left.y() - 6 * scaling); y < int(left.y() + 8 * scaling); ++y) {
            const QColor seen = shot.image.pixelColor(x, y);
            dotPixels += seen != emojiColour && qGray(seen.rgb()) < 230;
        }
    }
    EXPECT_GT(dotPixels, 0) << "no \"...\" after the last emoji";
}

QString shotPath(const char *scene, double scaling, bool transparent);

// One cell of a received text bubble holding text, as a cells list for bubbleShot.
QString textCell(const QString &text)
{
    const QJsonObject bubble{{QStringLiteral("text"), text}, {QStringLiteral("sentfrom"), false}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("TextMessage")},
                                                       {QStringLiteral("bubble"), bubble}})
                                 .toJson(QJsonDocument::Compact));
}

// count (10,000) emoji of the table in turn, as a peer may send them.
QString emojiFlood(int count = 10000)
{
    const QStringList faces = {QStringLiteral("\U0001F600"), QStringLiteral("\U0001F60A"), QStringLiteral("\u263A"),
                               QStringLiteral("\U0001F44F"), QStringLiteral("\U0001F609")};
    QString text;
    for (int i = 0; i < count; ++i)
        text += faces[i % faces.size()];
    return text;
}

// A received text of 10,000 emoji, written as the conversation model writes a text (escaped,
// then its emoji as rich text), with the program's emoji pictures.
Shot emojiFloodShot(ScreenEngine &screens)
{
    screens.engine().removeImageProvider(QStringLiteral("velmora.emoji"));
    screens.engine().addImageProvider(QStringLiteral("velmora.emoji"), new velmora::EmojiManageProvider);
    velmora::EmojiTable::instance()->waitForIndex();
    const QString rich = velmora::EmojiTable::instance()->toRichText(emojiFlood().toHtmlEscaped());
    return bubbleShot(screens, QLatin1Char('[') + textCell(rich) + QLatin1Char(']'));
}

QTextDocument *bubbleDocument(const Shot &shot, int n)
{
    auto *host = shot.window->property("hosts").toList().value(n).value<QQuickItem *>();
    QQuickItem *edit = host ? ScreenEngine::findItem(host, QStringLiteral("textEdit")) : nullptr;
    auto *document = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return document ? document->textDocument() : nullptr;
}

// The row lays out a bounded number of pictures: the text shows up to its 300th emoji, in
// colour, and the link to copy the whole text follows, in the link colour.
void checkEmojiFlood(const Shot &shot, bool, double scaling)
{
    QTextDocument *document = bubbleDocument(shot, 0);
    ASSERT_NE(document, nullptr);
    int images = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? it.fragment().length() : 0;
    }
    EXPECT_EQ(images, 300);
    const QString shown = velmora::documentToPlainText(document);
    EXPECT_TRUE(shown.startsWith(emojiFlood(300)));
    EXPECT_FALSE(shown.startsWith(emojiFlood(301)));

    // The end of the row, brought into the window.
    auto *host = shot.window->property("hosts").toList().value(0).value<QQuickItem *>();
    QQuickItem *edit = ScreenEngine::findItem(host, QStringLiteral("textEdit"));
    QQuickItem *grid = host->parentItem();
    grid->setY(-edit->mapToItem(grid, QPointF(0, edit->height())).y() + 200 * scaling);
    ASSERT_TRUE(frameDrawn(shot.window));
    const QImage image = shot.window->grabWindow();
    EXPECT_TRUE(image.save(shotPath("bubbles-emoji-flood-end", scaling, false)));
    const auto pixelsIn = [&](double top, double bottom, const std::function<bool(QColor)> &test) {
        const QRect area = QRectF(inImage(edit, QPointF(0, top), shot.window),
                                  inImage(edit, QPointF(edit->width(), bottom), shot.window)).toRect();
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                found += test(QColor(image.pixel(x, y)));
        }
        return found;
    };
    const double line = 20 * scaling;
    const double end = edit->height();
    EXPECT_GT(pixelsIn(end - 2.5 * line, end - 1.5 * line, [](QColor c) { return c.hsvSaturation() > 80; }), 50)
        << "the last pictures";
    const QColor link(QStringLiteral("#358ef4"));
    EXPECT_GT(pixelsIn(end - line, end, [&](QColor c) {
                  return std::abs(c.hue() - link.hue()) < 10 && c.hsvSaturation() > 100;
              }), 20)
        << "the link to the whole text";
}

// Received texts that reach their 300th emoji inside a flag, an emoji with its skin tone and
// a family, written as the conversation model writes a text, with the program's pictures.
const QString kFlags = QStringLiteral("\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8");
const QString kToned = QStringLiteral("\U0001F44D\U0001F3FD");
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

Shot wholeCharactersShot(ScreenEngine &screens)
{
    screens.engine().removeImageProvider(QStringLiteral("velmora.emoji"));
    screens.engine().addImageProvider(QStringLiteral("velmora.emoji"), new velmora::EmojiManageProvider);
    velmora::EmojiTable::instance()->waitForIndex();
    QStringList cells;
    for (const QString &text : {emojiFlood(298) + kFlags, emojiFlood(299) + kToned, emojiFlood(298) + kFamily})
        cells << textCell(velmora::EmojiTable::instance()->toRichText(text.toHtmlEscaped()));
    return bubbleShot(screens, QLatin1Char('[') + cells.join(QLatin1Char(',')) + QLatin1Char(']'));
}

// Each text shows up to a whole character before its note: the first flag whole, no tone
// without its hand, no family; the ends of the rows are shot brought into the window.
void checkWholeCharacters(const Shot &shot, bool, double scaling)
{
    const QString shownBefore[] = {emojiFlood(298) + kFlags.left(4), emojiFlood(299), emojiFlood(298)};
    for (int n = 0; n < 3; ++n) {
        QTextDocument *document = bubbleDocument(shot, n);
        ASSERT_NE(document, nullptr) << n;
        const QString shown = velmora::documentToPlainText(document);
        const int note = shown.indexOf(QStringLiteral("… 复制全文"));
        ASSERT_GE(note, 0) << n;
        EXPECT_EQ(shown.left(note).trimmed(), shownBefore[n]) << n;
    }
    auto *host = shot.window->property("hosts").toList().value(0).value<QQuickItem *>();
    QQuickItem *edit = ScreenEngine::findItem(host, QStringLiteral("textEdit"));
    QQuickItem *grid = host->parentItem();
    grid->setY(-edit->mapToItem(grid, QPointF(0, edit->height())).y() + 200 * scaling);
    ASSERT_TRUE(frameDrawn(shot.window));
    EXPECT_TRUE(shot.window->grabWindow().save(shotPath("bubbles-whole-characters-end", scaling, false)));
}

// A received "a" with 10,000 combining acute accents among text rows, in DejaVu Sans (the
// text font of a desktop without the CJK alias), which stacks the marks into a column far
// higher than their line.
Shot combiningMarksShot(ScreenEngine &screens)
{
    const QString marks = QLatin1Char('a') + QString(10000, QChar(0x0301));
    QStringList cells;
    for (int n = 0; n < 6; ++n)
        cells.append(textCell(n == 4 ? marks : QStringLiteral("旁边的消息")));
    // A link before a quote, escaped as the conversation model writes it.
    cells[0] = textCell(QStringLiteral("see &quot;https://example.com/a&quot;&gt;here"));
    Shot shot = bubbleShot(screens, QLatin1Char('[') + cells.join(QLatin1Char(',')) + QLatin1Char(']'));
    auto *host = shot.window ? shot.window->property("hosts").toList().value(4).value<QQuickItem *>() : nullptr;
    QQuickItem *edit = host ? ScreenEngine::findItem(host, QStringLiteral("textEdit")) : nullptr;
    if (!edit)
        return {};
    QFont font = edit->property("font").value<QFont>();
    font.setFamily(QStringLiteral("DejaVu Sans"));
    edit->setProperty("font", font);
    return shot;
}

// Nothing is drawn between the bubbles: every pixel of the rows outside the bubble bodies
// and their pointers is the window's white.
void checkCombiningMarks(const Shot &shot, bool, double scaling)
{
    QRegion bubbles;
    QRegion rows;
    for (const QVariant &entry : shot.window->property("hosts").toList()) {
        auto *host = entry.value<QQuickItem *>();
        QQuickItem *body = ScreenEngine::findItem(host, QStringLiteral("messwrap"));
        ASSERT_NE(body, nullptr);
        const QPointF from = inImage(body, QPointF(-8, 0), shot.window);
        const QPointF to = inImage(body, QPointF(body->width(), body->height()), shot.window);
        bubbles += QRectF(from, to).toAlignedRect().adjusted(-1, -1, 1, 1);
        // The window's white below the rows, inside its frame.
        QQuickItem *content = host->parentItem()->parentItem();
        const QRect inContent = QRectF(inImage(content, QPointF(), shot.window),
                                       inImage(content, QPointF(content->width(), content->height()), shot.window))
                                    .toRect();
        rows += QRectF(inImage(host, QPointF(), shot.window),
                       inImage(host, QPointF(host->width(), host->height()), shot.window))
                    .toAlignedRect() & inContent;
    }
    int touched = 0;
    QRect where;
    for (const QRect &area : rows - bubbles) {
        const QRect inside = area & shot.image.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (shot.image.pixel(x, y) == qRgb(255, 255, 255))
                    continue;
                ++touched;
                where |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(touched, 0) << "pixels drawn outside the bubbles at " << scaling << " within " << ::testing::PrintToString(where);
}

// Received bubbles without a border (permission 0): the pointer is the body's fill, with
// no outline; the error bubble's pointer is its grey.
void checkPlainPointers(const Shot &shot, bool, double)
{
    const QVariantList hosts = shot.window->property("hosts").toList();
    for (const int n : {0, 8}) {
        auto *host = hosts.value(n).value<QQuickItem *>();
        ASSERT_NE(host, nullptr) << n;
        QQuickItem *pointer = ScreenEngine::findItem(host, QStringLiteral("messAngle"));
        QQuickItem *body = ScreenEngine::findItem(host, QStringLiteral("messwrap"));
        ASSERT_TRUE(pointer && body) << n;
        EXPECT_FALSE(holdsColour(shot, pointer, QColor(QStringLiteral("#1890FF")))) << n;
        const QColor fill = n == 0 ? QColor(Qt::white) : QColor(QStringLiteral("#F8F8F8"));
        EXPECT_EQ(pixel(shot, inImage(pointer, QPointF(pointer->width() - 2, pointer->height() / 2), shot.window)),
                  fill) << n;
    }
}

// The settings menu opened by its button on the main window.
Shot settingsMenuShot(ScreenEngine &screens)
{
    Shot shot = mainWindowShot(screens, false);
    // The button is where a person sees it once the window is laid out and drawn.
    if (!shot.window || !QTest::qWaitForWindowExposed(shot.window, kWaitBoundMs) || !windowSettled(shot.window))
        return {};
    if (!clickNamed(shot.window, "setArea"))
        return {};
    QQuickItem *row = nullptr;
    (void)QTest::qWaitFor([&] {
        row = shownItem(shot.window->contentItem(), QStringLiteral("menuRow1"));
        return row != nullptr;
    }, kWaitBoundMs);
    shot.focus = row;
    return shot;
}

// Both entries inside the window's picture, right of the function column, with their text.
void checkSettingsMenu(const Shot &shot, bool, double scaling)
{
    auto *about = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(about, nullptr);
    QQuickItem *setting = shownItem(shot.window->contentItem(), QStringLiteral("menuRow0"));
    ASSERT_NE(setting, nullptr);
    const QRectF picture(QPointF(0, 0), QSizeF(shot.image.size()));
    for (QQuickItem *row : {setting, about}) {
        const QPointF topLeft = inImage(row, QPointF(0, 0), shot.window);
        EXPECT_TRUE(picture.contains(topLeft) && picture.contains(inImage(row, QPointF(row->width(), row->height()),
                                                                          shot.window)));
        EXPECT_GT(topLeft.x(), 56 * scaling);
        EXPECT_TRUE(holdsColour(shot, row, QColor(QStringLiteral("#212121"))));
    }
}

// The file-sending window with three files for a group.
Shot fileWindowShot(ScreenEngine &screens)
{
    ScreenFakes &fakes = screens.fakes();
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeType"), 2);
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeId"), 3);
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeName"), QStringLiteral("产品讨论组"));
    fakes.set(QStringLiteral("dialogModel"), QStringLiteral("activeEnterpriseGroup"), true);
    fakes.set(QStringLiteral("sendFilesModel"), QStringLiteral("fileNameList"),
              QStringList{QStringLiteral("季度报告.pdf"), QStringLiteral("会议纪要.docx"), QStringLiteral("照片.zip")});
    return secondaryShot(screens, QStringLiteral("appUi.createFileWindow({}, null)"), "fileWindow", QString(),
                         "cancelButton");
}

// The whole window shows: its height is its parts', the buttons at its bottom.
void checkFileWindow(const Shot &shot, bool transparent, double scaling)
{
    auto *cancel = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(cancel, nullptr);
    const int margin = transparent ? 10 : qRound(2 * scaling);
    const double parts = 56 + 56 + 32 + 8 + 3 * 32 + 12 + 60;
    EXPECT_EQ(shot.image.height(), qRound((parts + 52) * scaling) + margin);
    // The plate reaches well below the last name: at least 8 rows of its fill under the name.
    QQuickItem *list = shownItem(shot.window->contentItem(), QStringLiteral("fileList"));
    ASSERT_NE(list, nullptr);
    const QPointF name = inImage(list, QPointF(20, 2 * 32 + 18) * scaling, shot.window);
    for (int row = 1; row <= qRound(8 * scaling); ++row)
        EXPECT_EQ(shot.image.pixelColor(int(name.x()), int(name.y()) + row), QColor(QStringLiteral("#F8F8F8")))
            << row << " rows below the last name";
    QQuickItem *publicButton = shownItem(shot.window->contentItem(), QStringLiteral("publicButton"));
    ASSERT_NE(publicButton, nullptr);
    EXPECT_EQ(pixel(shot, inImage(publicButton, QPointF(6, 16) * scaling, shot.window)), QColor(QStringLiteral("#1890FF")));
    EXPECT_LT(inImage(cancel, QPointF(0, cancel->height()), shot.window).y(), shot.image.height());
}

// The new-version window: its size and button, and the header's orange under the close
// button (no white block over the header).
void checkNewVersionWindow(const Shot &shot, bool transparent, double scaling)
{
    checkWindow(296, 384, QPointF(8, 16), "#FA8C16")(shot, transparent, scaling);
    QQuickItem *close = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    const QColor under = pixel(shot, inImage(close, QPointF(4, 4) * scaling, shot.window));
    EXPECT_GT(under.red(), 200);
    EXPECT_LT(under.blue(), 160);
}

// The SMS tab while the code's countdown runs.
Shot smsCountdownShot(ScreenEngine &screens)
{
    Shot shot = loginTab(screens, 2);
    if (!shot.window)
        return {};
    QQuickItem *code = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("verificationArea"));
    if (!code)
        return {};
    code->setProperty("verificationStatus", 2);
    shot.focus = code;
    return shot;
}

// "Resend(59s)" keeps clear of the code field: the strip right of the field's border is bare.
void checkSmsCountdown(const Shot &shot, bool, double scaling)
{
    auto *code = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(code, nullptr);
    auto *field = code->property("codeInput").value<QQuickItem *>();
    auto *link = code->property("sendLink").value<QQuickItem *>();
    ASSERT_TRUE(field && link);
    EXPECT_TRUE(link->property("text").toString().startsWith(QStringLiteral("重新发送(")));
    EXPECT_TRUE(holdsColour(shot, link, QColor(QStringLiteral("#B2B2B2"))));
    const QPointF fieldRight = inImage(field, QPointF(field->width(), 0), shot.window);
    const QPointF linkBottom = inImage(link, QPointF(0, link->height()), shot.window);
    for (int y = int(fieldRight.y()); y < int(linkBottom.y()); ++y) {
        for (int x = int(fieldRight.x()) + 1; x < int(fieldRight.x() + 5 * scaling); ++x)
            ASSERT_EQ(shot.image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    }
}

// Opened on the password road, the SMS tab clicked, a number typed, a code asked for and
// typed, all with the mouse and keys: the keys reach the number field, then the code field.
Shot smsTypedShot(ScreenEngine &screens)
{
    Shot shot = loginTab(screens, 1);
    if (!shot.window)
        return {};
    ScreenFakes &fakes = screens.fakes();
    const QString login = QStringLiteral("qrLoginModel");
    fakes.set(login, QStringLiteral("authCountryCode"), QStringLiteral("86"));
    fakes.set(login, QStringLiteral("authPhoneNum"), QString());
    fakes.set(login, QStringLiteral("authCode"), QString());
    QQuickWindow *window = shot.window;
    window->requestActivate();
    QQuickItem *tab = ScreenEngine::findItem(window->contentItem(), QStringLiteral("tab2"));
    if (!QTest::qWaitForWindowActive(window, kWaitBoundMs) || !tab || !clickItem(window, tab))
        return {};
    const bool settled = QTest::qWaitFor([&] {
        return screens.evaluate(QStringLiteral("swipeView.contentItem.contentX === 2 * swipeView.width"), window).toBool();
    }, kWaitBoundMs);
    auto *code = ScreenEngine::findItem(window->contentItem(), QStringLiteral("verificationArea"));
    if (!settled || !code)
        return {};
    for (const char key : {'1', '3', '9', '1', '2', '3', '4', '5', '6', '7', '8'})
        QTest::keyClick(window, key);
    if (!clickItem(window, code->property("sendLink").value<QQuickItem *>()))
        return {};
    for (const char key : {'2', '4', '6', '8', '1', '0'})
        QTest::keyClick(window, key);
    shot.focus = window;
    return shot;
}

void checkSmsTyped(const Shot &shot, bool, double)
{
    QQuickItem *root = shot.window->contentItem();
    QQuickItem *number = ScreenEngine::findItem(root, QStringLiteral("phoneNumberArea"));
    QQuickItem *code = ScreenEngine::findItem(root, QStringLiteral("verificationArea"));
    ASSERT_TRUE(number && code);
    EXPECT_EQ(number->property("phoneNumber").toString(), QStringLiteral("13912345678"));
    EXPECT_EQ(code->property("verificationCode").toString(), QStringLiteral("246810"));
    // Asked for: the link counts down.
    EXPECT_EQ(code->property("verificationStatus").toInt(), 2);
    EXPECT_TRUE(holdsColour(shot, code->property("codeInput").value<QQuickItem *>(), QColor(QStringLiteral("#212121"))));
}

// The composer's notice that a blank message is not sent, shown.
Shot emptyNoticeShot(ScreenEngine &screens)
{
    Shot shot = conversationShot(screens, false);
    if (!shot.window)
        return {};
    QQuickItem *notice = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("emptymessnotice"));
    if (!notice)
        return {};
    notice->setVisible(true);
    shot.focus = notice;
    return shot;
}

// A white box with a grey outline round its text, and one pointer under it, toward the send
// buttons; nothing of it on either side of the pointer.
void checkEmptyNotice(const Shot &shot, bool, double scaling)
{
    auto *notice = qobject_cast<QQuickItem *>(shot.focus);
    ASSERT_NE(notice, nullptr);
    QQuickItem *box = notice->childItems().value(0);
    ASSERT_NE(box, nullptr);
    const QImage image = grabbed(box);
    ASSERT_FALSE(image.isNull());
    // The box is drawn on its side and turned a quarter: its grab is upright, 40 x 120.
    const double ratio = image.height() / box->height();
    const auto alpha = [&](double x, double y) {
        return image.pixelColor(QPointF(x * ratio, y * ratio).toPoint()).alpha();
    };
    EXPECT_EQ(alpha(box->width() / 2, box->height() / 2), 255);
    EXPECT_EQ(alpha(box->width() / 2, 10 * scaling), 255);
    EXPECT_EQ(alpha(box->width() / 2, box->height() - 10 * scaling), 255);
    EXPECT_TRUE(holdsColour(shot, notice, QColor(QStringLiteral("#212121"))));
    EXPECT_TRUE(holdsColour(shot, notice, QColor(QStringLiteral("#B2B2B2"))));
}

// A contact card's scene: its check wants the last `whole` lines shown in full, and the
// scroll bar drawn or not.
Scene cardScene(const char *name, CardCase cardCase, int whole, bool scrollBar, bool transparency)
{
    return {name, [cardCase](ScreenEngine &screens) { return contactCard(screens, cardCase); },
            checkContactCard(cardCase, whole, scrollBar), transparency};
}

const std::vector<Scene> &scenes()
{
    static const std::vector<Scene> all = {
        {"window-with-dialog", windowWithDialog, checkWindowWithDialog},
        {"address-book", [](ScreenEngine &screens) { return treeShot(screens, "addressbookModel", false); },
         checkTree},
        {"address-book-selection", [](ScreenEngine &screens) { return treeShot(screens, "selectModel", true); },
         checkSelectionTree},
        // Scrolled to its end, as a reader of the whole card leaves it.
        cardScene("contact-card", {kAllCardLines, false, true}, 1, true, true),
        cardScene("contact-card-opened", {kAllCardLines, false, false}, 0, true, false),
        cardScene("contact-card-short", {3, false, false}, 3, false, false),
        cardScene("contact-card-own", {kAllCardLines, true, false}, kAllCardLines, false, false),
        {"contact-panel-organisation", [](ScreenEngine &screens) { return contactPanel(screens, 0); },
         checkContactPanel(false), false},
        {"contact-panel-sector", [](ScreenEngine &screens) { return contactPanel(screens, 1); },
         checkContactPanel(false), false},
        {"contact-panel-staff", [](ScreenEngine &screens) { return contactPanel(screens, 2); },
         checkContactPanel(true), false},
        // Her details all in view above the blank under the last line; more than the list
        // holds, as opened (the bar says so) and scrolled to the end.
        {"contact-panel-staff-details", [](ScreenEngine &screens) { return staffPanel(screens, 6, false); },
         checkStaffPanel(6, false), false},
        {"contact-panel-staff-more", [](ScreenEngine &screens) { return staffPanel(screens, kAllCardLines, false); },
         checkStaffPanel(0, true), false},
        {"contact-panel-staff-end", [](ScreenEngine &screens) { return staffPanel(screens, kAllCardLines, true); },
         checkStaffPanel(3, true), false},
        {"contact-panel-group", [](ScreenEngine &screens) { return contactPanel(screens, 4); },
         checkContactPanel(true), false},
        {"contact-panel-friend", [](ScreenEngine &screens) { return contactPanel(screens, 6); },
         checkContactPanel(true), false},
        {"contact-panel-no-access", [](ScreenEngine &screens) { return contactPanel(screens, 8); },
         checkContactPanel(false), false},
        {"search-results", searchResults, checkSearchResults, false},
        {"personal-data", personalData, checkPersonalData},
        {"new-version", newVersionWindow, checkNewVersionWindow},
        {"update-download", downloadWindow, checkDownloadWindow},
        {"bubbles-sent-public", [](ScreenEngine &screens) { return bubbleShot(screens, everyKind(true, 1)); },
         colours(true, "#1890FF", "#52C41A"), false},
        {"bubbles-sent-private", [](ScreenEngine &screens) { return bubbleShot(screens, everyKind(true, 2)); },
         colours(true, "#52C41A", "#52C41A"), false},
        {"bubbles-received-public", [](ScreenEngine &screens) { return bubbleShot(screens, everyKind(false, 1)); },
         colours(false, "#1890FF", "#52C41A"), false},
        {"bubbles-received-private", [](ScreenEngine &screens) { return bubbleShot(screens, everyKind(false, 2)); },
         colours(false, "#52C41A", "#52C41A"), false},
        {"main-window", [](ScreenEngine &screens) { return mainWindowShot(screens, false); },
         checkConversationList},
        {"main-window-address-book", [](ScreenEngine &screens) { return mainWindowShot(screens, true); },
         checkMainWindow},
        {"bubbles-status-sent", [](ScreenEngine &screens) { return bubbleShot(screens, statusKinds(true)); },
         [](const Shot &shot, bool, double) { ASSERT_NE(shot.window, nullptr); }, false},
        {"bubbles-status-received", [](ScreenEngine &screens) { return bubbleShot(screens, statusKinds(false)); },
         [](const Shot &shot, bool, double) { ASSERT_NE(shot.window, nullptr); }, false},
        {"screenshot-overlay", screenShotOverlay, checkScreenShotOverlay, false},
        {"login-qr", [](ScreenEngine &screens) { return loginTab(screens, 0); }, checkLoginTab},
        {"login-password", [](ScreenEngine &screens) { return loginTab(screens, 1); }, checkLoginTab},
        {"login-sms", [](ScreenEngine &screens) { return loginTab(screens, 2); }, checkLoginTab},
        {"login-sms-countdown", smsCountdownShot, checkSmsCountdown, false},
        {"login-sms-typed", smsTypedShot, checkSmsTyped, false},
        {"verification", verificationWindow, checkWindow(288, 336, QPointF(8, 16), "#FA8C16")},
        {"settings", settingWindow, checkSettingWindow},
        // The badge's left end is the red of a new version.
        {"about", aboutWindow, checkWindow(512, 416, QPointF(3, 7.5), "#F5222D")},
        // The main window's frame with transparency is shot above.
        {"conversation-group", [](ScreenEngine &screens) { return conversationShot(screens, false); },
         checkConversation, false},
        {"conversation-settings", [](ScreenEngine &screens) { return conversationShot(screens, true); },
         checkConversation, false},
        {"conversation-selected-sent-text", selectedBubbleShot, checkSelectedBubble, false},
        {"group-settings-owner", [](ScreenEngine &screens) { return groupSettingsShot(screens, true); },
         checkGroupSettings(1, 1), false},
        // A member's rows all fit at 100 %, the blank under them not.
        {"group-settings-member", [](ScreenEngine &screens) { return groupSettingsShot(screens, false); },
         checkGroupSettings(1.5, 1.5), false},
        {"group-settings-folded",
         [](ScreenEngine &screens) { return groupSettingsShot(screens, false, MemberList::Folded); },
         checkGroupSettings(kNever, kNever), false},
        {"group-settings-end", [](ScreenEngine &screens) { return groupSettingsShot(screens, true, MemberList::AtEnd); },
         checkGroupSettings(1, kNever), false},
        {"mention-list", mentionListShot, checkMentionList, false},
        {"invitation", invitationShot, checkWindow(360, 300, QPointF(8, 15), "#FA8C16")},
        {"internal-group", internalGroupShot, checkWindow(330, 232 + 3 * 32, QPointF(8, 16), "#FA8C16")},
        {"select-forward", [](ScreenEngine &screens) { return selectionShot(screens, 0); }, checkSelection},
        {"select-new-group", [](ScreenEngine &screens) { return selectionShot(screens, 1); }, checkSelection},
        {"select-add-members", [](ScreenEngine &screens) { return selectionShot(screens, 3); }, checkSelection},
        {"select-delete-members", [](ScreenEngine &screens) { return selectionShot(screens, 4); }, checkSelection},
        {"select-new-group-number-search", selectionSearchShot, checkSelectionSearch, false},
        {"select-members-search", memberSearchShot, checkMemberSearch, false},
        {"workbench", [](ScreenEngine &screens) { return workbenchShot(screens, false); }, checkWorkbench, false},
        {"workbench-authorisation", [](ScreenEngine &screens) { return workbenchShot(screens, true); },
         checkWorkbench, false},
        {"media-picture", mediaShot, checkMedia},
        {"emoji-panel", emojiPanelShot, checkEmojiPanel, false},
        {"empty-message-notice", emptyNoticeShot, checkEmptyNotice, false},
        {"bubbles-received-plain", [](ScreenEngine &screens) { return bubbleShot(screens, everyKind(false, 0)); },
         checkPlainPointers, false},
        {"settings-menu", settingsMenuShot, checkSettingsMenu, false},
        {"file-window", fileWindowShot, checkFileWindow},
        {"conversation-list-emoji", emojiSnippetShot, checkEmojiSnippets, false},
        {"bubbles-emoji-flood", emojiFloodShot, checkEmojiFlood, false},
        {"bubbles-combining-marks", combiningMarksShot, checkCombiningMarks, false},
        {"bubbles-whole-characters", wholeCharactersShot, checkWholeCharacters, false},
    };
    return all;
}

QString shotPath(const char *scene, double scaling, bool transparent)
{
    return QStringLiteral("%1/%2-%3-%4.png")
        .arg(screenshotFolder(), QLatin1String(scene), QString::number(int(scaling * 100)),
             transparent ? QStringLiteral("transparent") : QStringLiteral("opaque"));
}

// The scaling, and which half of the scenes (0 or 1).
using ShotParam = std::tuple<double, int>;

// Saves a grab of the window as the scene's picture at 100 %, opaque.
bool shotPathSaved(QQuickWindow *window, const char *scene)
{
    const QImage image = window->grabWindow();
    return !image.isNull() && image.save(shotPath(scene, 1.0, false));
}

// A private Xvfb display with the screenshot set-up and a QApplication on it.
class XvfbApp {
protected:
    void startDisplay()
    {
        m_display = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_display->ok()) << "Xvfb did not start";
        prepareScreenshots(*m_display, QString::fromStdString(TestEnvironment::current()->root()));
        static int argc = 1;
        static char name[] = "screenshots";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
        QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei")));
    }

    void stopDisplay()
    {
        m_app.reset();
        m_display.reset();
    }

    std::unique_ptr<XvfbServer> m_display;
    std::unique_ptr<QApplication> m_app;
};

class Screenshots : public ::testing::TestWithParam<ShotParam>, protected XvfbApp {
protected:
    void SetUp() override { startDisplay(); }
    void TearDown() override { stopDisplay(); }
};

// Videos in the media viewer: they need OpenGL for their output, so they play here, on the
// Xvfb display, from the clips the media tests make; audio goes to a fake sink.
class VideoViewer : public ::testing::Test, protected XvfbApp {
protected:
    void SetUp() override { startDisplay(); }
    void TearDown() override { stopDisplay(); }

    QQuickWindow *openVideo(ScreenEngine &screens, const QUrl &clip, int width, int height)
    {
        screens.evaluate(QStringLiteral("appUi.createMediaWindow({ normalContentType: 4, permission: 1,"
                                        " messageId: 'v1', dialogId: 3, attachment: { path: '%1', width: %2,"
                                        " height: %3 } })")
                             .arg(clip.toString())
                             .arg(width)
                             .arg(height));
        return qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("mediaWindow")));
    }
};

QObject *child(QQuickWindow *window, const char *name)
{
    return window->property(name).value<QObject *>();
}

bool playing(QQuickWindow *window)
{
    return child(window, "player")->property("playbackState").toInt() == 1;
}

// The warnings of a clip's viewer. On a busy machine GStreamer may give up starting the
// clip's video surface and end the clip with a stream error, which the viewer reports and
// handles by loading the clip again (see AClipWhoseStartFoundTheWindowBusyIsStartedAgain):
// that error is expected once GStreamer has said so, and no other.
QStringList viewerWarnings(ScreenEngine &screens)
{
    if (screens.gate().seen(QStringLiteral("Failed to start video surface")))
        screens.gate().expect(QStringLiteral("Media player error: Internal data stream error"));
    return screens.gate().check();
}

TEST_F(VideoViewer, AClipPlaysAndItsBarHidesAndReturns)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    QQuickWindow *window = openVideo(screens, clipUrl("long.ogv"), 320, 180);
    ASSERT_NE(window, nullptr);
    // A load slower than the bar's 3 s (as on a busy machine): the bar's time runs out
    // before play, and the clip must still start with its bar shown.
    ASSERT_FALSE(playing(window));
    ASSERT_TRUE(QMetaObject::invokeMethod(child(window, "controlBarTimer"), "triggered"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("ready").toBool(); }, kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playing(window); }, kWaitBoundMs));
    auto *bar = qobject_cast<QQuickItem *>(child(window, "controlBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(shotPathSaved(window, "media-video"));
    // The bar hides after its 3 s and comes back when the pointer enters the video.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, kWaitBoundMs));
    auto *view = qobject_cast<QQuickItem *>(child(window, "viewLoader"));
    ASSERT_NE(view, nullptr);
    const QPoint middle = view->mapToScene(QPointF(view->width() / 2, view->height() / 3)).toPoint();
    QTest::mouseMove(window, middle - QPoint(40, 0));
    QTest::mouseMove(window, middle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, kWaitBoundMs));
    // A double click pauses.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !playing(window); }, kWaitBoundMs));
    EXPECT_THAT(viewerWarnings(screens), ::testing::IsEmpty());
}

TEST_F(VideoViewer, AtOneAndAHalfTimesTheScaleAClipPlaysWithItsBarAndClosingStopsIt)
{
    ScreenEngine screens;
    screens.fakes().set(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling"), 1.5);
    ASSERT_NE(screens.loadMain(), nullptr);
    QQuickWindow *window = openVideo(screens, clipUrl("long.ogv"), 320, 180);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("ready").toBool() && playing(window); }, kWaitBoundMs));
    auto *bar = qobject_cast<QQuickItem *>(child(window, "controlBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(shotPath("media-video", 1.5, false)));

    // Closing stops the clip at once, not when the window goes.
    QPointer<QObject> player = child(window, "player");
    ASSERT_NE(player, nullptr);
    window->close();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->property("playbackState").toInt(), 0);
    EXPECT_THAT(viewerWarnings(screens), ::testing::IsEmpty());
}

// GStreamer gives up starting a clip's video surface when the window's thread does not
// answer within its own second (a busy machine) and ends the clip with a stream error: the
// window's thread is held here while the clip loads, and the viewer must start it again.
TEST_F(VideoViewer, AClipWhoseStartFoundTheWindowBusyIsStartedAgain)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    screens.gate().expect(QStringLiteral("Media player error:"));
    QQuickWindow *window = openVideo(screens, clipUrl("long.ogv"), 320, 180);
    ASSERT_NE(window, nullptr);
    // The window's thread answers nothing from before the clip starts until GStreamer has
    // given up each of its attempts to start the video surface (seven here), however long
    // a busy machine takes to get there.
    const QString gaveUp = QStringLiteral("Failed to start video surface");
    const QDeadlineTimer bound(kWaitBoundMs);
    while (screens.gate().timesSeen(gaveUp) < 7 && !bound.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(screens.gate().seen(gaveUp));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screens.gate().seen(QStringLiteral("Media player error:")); }, kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("ready").toBool() && playing(window); }, kWaitBoundMs));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// A clip that cannot start, after the viewer's own two loads again: the viewer says so in
// place of its spinner and offers to try again, which loads the clip once more.
TEST_F(VideoViewer, ABrokenFileSaysSoWithAWayToTryAgain)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    screens.gate().expect(QStringLiteral("Media player error:"));
    QQuickWindow *window = openVideo(screens, QUrl::fromLocalFile(brokenClip()), 640, 360);
    ASSERT_NE(window, nullptr);
    QQuickItem *failure = ScreenEngine::findItem(window->contentItem(), QStringLiteral("playFailure"));
    QQuickItem *spinner = ScreenEngine::findItem(window->contentItem(), QStringLiteral("spinner"));
    ASSERT_NE(failure, nullptr);
    ASSERT_NE(spinner, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure->isVisible(); }, kWaitBoundMs));
    EXPECT_EQ(screens.gate().timesSeen(QStringLiteral("Media player error:")), 3);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(window->property("ready").toBool());
    EXPECT_TRUE(shotPathSaved(window, "media-video-failed"));
    // No control bar with a time and a slider that look live: nothing is drawn where the bar
    // of a playing clip lies.
    auto *bar = qobject_cast<QQuickItem *>(child(window, "controlBar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->width(), 0);
    const QImage image = window->grabWindow();
    const QRect band = QRectF(bar->mapToScene(QPointF(0, 0)), bar->mapToScene(QPointF(bar->width(), bar->height())))
                           .toAlignedRect()
                           .intersected(image.rect());
    int drawn = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x)
            drawn += image.pixelColor(x, y).lightness() < 200;
    }
    EXPECT_EQ(drawn, 0) << "pixels drawn in the bar's place " << band.width() << " x " << band.height();

    QQuickItem *again = ScreenEngine::findItem(window->contentItem(), QStringLiteral("playAgain"));
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      again->mapToScene(QPointF(again->width() / 2, again->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screens.gate().timesSeen(QStringLiteral("Media player error:")) > 3; },
                                kWaitBoundMs))
        << "trying again did not load the clip again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return failure->isVisible(); }, kWaitBoundMs));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// Menus and tool tips drawn over a plain window on the display.
class Overlays : public ::testing::Test, protected XvfbApp {
protected:
    void SetUp() override { startDisplay(); }
    void TearDown() override { stopDisplay(); }

    // A plain secondary window, shown at a fixed place.
    QQuickWindow *plainWindow(ScreenEngine &screens)
    {
        screens.evaluate(QStringLiteral("appUi.createWindow('shotWindow', '%1', null,"
                                        " { realWidth: appUi.dpiScaling(400), realHeight: appUi.dpiScaling(300) })")
                             .arg(kSecondary));
        auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("shotWindow")));
        if (!window)
            return nullptr;
        window->setPosition(40, 40);
        return QTest::qWaitForWindowExposed(window, kWaitBoundMs) ? window : nullptr;
    }
};

// The visible popup window other than the given one.
QQuickWindow *popupWindow(const QWindow *besides)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window != besides && window->isVisible() && window->type() == Qt::Popup)
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

// Pops up, at the pointer over the window, the context menu of these entries; the menu's
// window once it is on the screen, else null.
QQuickWindow *openContextMenu(ScreenEngine &screens, QQuickWindow *window, const QStringList &titles)
{
    screens.evaluate(QStringLiteral("var entry = function(title) { return { title: title, shortcut: '', icon: '',"
                                    " status: true, operation: function() {} } };"
                                    " Qt.createComponent('qrc:/parts/RightKeyMenu.qml').createObject(contentItem,"
                                    " { rightkeymodel: ['%1'].map(entry) }).popup()")
                         .arg(titles.join(QStringLiteral("', '"))),
                     window);
    QQuickWindow *menu = nullptr;
    const bool shown = QTest::qWaitFor([&] { return (menu = popupWindow(window)) && menu->isExposed(); }, kWaitBoundMs);
    return shown ? menu : nullptr;
}

// A context menu of three entries: each entry 30 high and 78 wide (a menu 110 wide less 32),
// a line between entries, and a frame of 1 round them.
TEST_F(Overlays, AContextMenuDrawsItsEntriesInAFrame)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    QQuickWindow *window = plainWindow(screens);
    ASSERT_NE(window, nullptr);
    QCursor::setPos(window->mapToGlobal(QPoint(300, 200)));
    QQuickWindow *menu = openContextMenu(screens, window, {QStringLiteral("Copy"), QStringLiteral("Forward"),
                                                           QStringLiteral("Delete")});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->size(), QSize(78 + 2, 3 * 30 + 2));
    const QImage image = menu->grabWindow();
    ASSERT_FALSE(image.isNull());
    image.save(shotPath("context-menu", 1.0, false));
    const QColor line(QStringLiteral("#E5E5E5"));
    const QColor fill(QStringLiteral("#F8F8F8"));
    EXPECT_EQ(image.pixelColor(0, 45), line) << "left edge";
    EXPECT_EQ(image.pixelColor(79, 45), line) << "right edge";
    EXPECT_EQ(image.pixelColor(40, 0), line) << "top edge";
    EXPECT_EQ(image.pixelColor(40, 91), line) << "bottom edge";
    EXPECT_EQ(image.pixelColor(4, 1 + 30), line) << "line between the first and second entry";
    EXPECT_EQ(image.pixelColor(4, 1 + 60), line) << "line between the second and third entry";
    EXPECT_EQ(image.pixelColor(4, 1 + 45), fill) << "second entry";
    EXPECT_EQ(image.pixelColor(4, 1 + 88), fill) << "third entry";
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// The conversation row's menu shows every label whole, at either scaling: the menu grows
// to its widest entry, "清空聊天记录", drawn as wide as the font sets the text.
TEST_F(Overlays, TheConversationRowMenuShowsItsLabelsWhole)
{
    const QStringList titles{QStringLiteral("聊天置顶"), QStringLiteral("消息免打扰"), QStringLiteral("移除"),
                             QStringLiteral("清空聊天记录"), QStringLiteral("群设置")};
    for (const double scaling : {1.0, 1.5}) {
        SCOPED_TRACE(scaling);
        ScreenEngine screens;
        screens.fakes().set(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling"), scaling);
        ASSERT_NE(screens.loadMain(), nullptr);
        QQuickWindow *window = plainWindow(screens);
        ASSERT_NE(window, nullptr);
        QCursor::setPos(window->mapToGlobal(QPoint(60, 40)));
        QQuickWindow *menu = openContextMenu(screens, window, titles);
        ASSERT_NE(menu, nullptr);
        QList<QQuickItem *> labels;
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("menuLabel"))
                labels << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(menu->contentItem());
        ASSERT_EQ(labels.size(), titles.size());
        QQuickItem *widest = nullptr;
        for (QQuickItem *label : qAsConst(labels)) {
            EXPECT_FALSE(label->property("truncated").toBool()) << label->property("text").toString().toStdString();
            if (label->property("text").toString() == titles.at(3))
                widest = label;
        }
        ASSERT_NE(widest, nullptr);
        const QImage image = menu->grabWindow();
        ASSERT_FALSE(image.isNull());
        image.save(shotPath("conversation-row-menu", scaling, false));
        const QRect row = inImage(sceneRect(widest), menu).toRect();
        int left = image.width();
        int right = -1;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        const double advance =
            QFontMetricsF(widest->property("font").value<QFont>()).horizontalAdvance(titles.at(3));
        EXPECT_GE(right - left + 1, 0.9 * advance) << "the label's strokes span " << left << " to " << right;
        EXPECT_LT(right, image.width() - 1 - int(4 * scaling)) << "the label ends inside the menu";
        EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
    }
}

// A tool tip's text lies on its plate: no stroke of it above the plate's top, at either
// scaling.
TEST_F(Overlays, AToolTipKeepsItsTextOnItsPlate)
{
    for (const double scaling : {1.0, 1.5}) {
        ScreenEngine screens;
        screens.fakes().set(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling"), scaling);
        ASSERT_NE(screens.loadMain(), nullptr);
        QQuickWindow *window = plainWindow(screens);
        ASSERT_NE(window, nullptr);
        auto *tip = screens
                        .evaluate(QStringLiteral("var tip = Qt.createQmlObject('import \"qrc:/library\" as L;"
                                                 " L.ToolTip { x: 100; y: 100; tip: \"撤销编辑\"; timeout: -1 }',"
                                                 " contentItem); tip.open(); tip"),
                                  window)
                        .value<QObject *>();
        ASSERT_NE(tip, nullptr);
        auto *plate = tip->property("background").value<QQuickItem *>();
        ASSERT_NE(plate, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return plate->isVisible() && tip->property("opened").toBool(); }, kWaitBoundMs));
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QRect onPlate = plate->mapRectToScene(QRectF(0, 0, plate->width(), plate->height())).toRect();
        const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
        int inside = 0;
        for (int x = onPlate.left(); x <= onPlate.right(); ++x) {
            for (int y = onPlate.top() - int(10 * scaling); y < onPlate.top(); ++y)
                EXPECT_FALSE(dark(x, y)) << "text above the plate at " << x << "," << y << ", scaling " << scaling;
            for (int y = onPlate.top(); y <= onPlate.bottom(); ++y)
                inside += dark(x, y);
        }
        EXPECT_GT(inside, 0) << "no text on the plate, scaling " << scaling;
        if (scaling > 1)
            image.save(shotPath("tool-tip", scaling, false));
        EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
    }
}

// A picture smaller than the viewer shows at its own size: 40 x 30 pixels of its colour.
TEST_F(Overlays, TheViewerShowsASmallPictureAtItsOwnSize)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#722ED1")));
    const QString path = QString::fromStdString(TestEnvironment::current()->root()) + QStringLiteral("/small.png");
    ASSERT_TRUE(picture.save(path));
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    screens.evaluate(QStringLiteral("appUi.createMediaWindow({ normalContentType: 2, permission: 1, messageId: 'm1',"
                                    " dialogId: 3, attachment: { path: '%1', width: 40, height: 30 } })")
                         .arg(QUrl::fromLocalFile(path).toString()));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("mediaWindow")));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWaitBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("ready").toBool(); }, kWaitBoundMs));
    const auto count = [&] {
        const QImage image = window->grabWindow();
        int seen = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                seen += image.pixelColor(x, y) == QColor(QStringLiteral("#722ED1"));
        }
        return seen;
    };
    int seen = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = count()) == 40 * 30; }, kWaitBoundMs)) << seen << " pixels of the picture";
    EXPECT_TRUE(window->grabWindow().save(shotPath("media-small-picture", 1.0, false)));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// A screen with one and a half device pixels per pixel (Qt's own scale factor; the
// desktop's dots per inch stay at their base, so the screens' own scaling is 1).
class ScaledScreen : public ::testing::Test, protected XvfbApp {
protected:
    void SetUp() override
    {
        qputenv("QT_SCALE_FACTOR", "1.5");
        startDisplay();
    }
    void TearDown() override
    {
        stopDisplay();
        qunsetenv("QT_SCALE_FACTOR");
    }
};

// How much a picture changes from pixel to pixel: a picture blown up from fewer pixels
// changes less.
double edgeEnergy(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y + 1 < image.height(); ++y) {
        for (int x = 0; x + 1 < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            for (const QRgb q : {image.pixel(x + 1, y), image.pixel(x, y + 1)})
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum;
}

// The picture laid over white, as the composer's white plate shows it.
QImage onWhite(const QImage &picture)
{
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, picture);
    return image;
}

// The smallest rectangle of the pixels that pass.
QRect boundsOf(const QImage &image, const std::function<bool(QRgb)> &passes)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (passes(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// An emoji and a mention chip in the composer at 1.5 device pixels per pixel: each is drawn
// from as many device pixels as it covers (not a picture of screen pixels blown up), and
// each takes the room in screen pixels it takes on a plain screen: the emoji 20 x 20, the
// chip 20 high and as wide as its name and margin.
TEST_F(ScaledScreen, TheComposerDrawsEmojiAndMentionChipsForTheScreensPixels)
{
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5);
    ScreenEngine screens;
    screens.engine().removeImageProvider(QStringLiteral("velmora.emoji"));
    screens.engine().addImageProvider(QStringLiteral("velmora.emoji"), new velmora::EmojiManageProvider);
    velmora::EmojiTable::instance()->waitForIndex();
    ASSERT_NE(screens.loadMain(), nullptr);
    Shot shot = conversationShot(screens, false);
    ASSERT_NE(shot.window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shot.window, kWaitBoundMs));
    QQuickItem *composer = ScreenEngine::findItem(shot.window->contentItem(), QStringLiteral("messageModule"));
    ASSERT_NE(composer, nullptr);
    // A second chip, for the picture: a name with a slash and an ampersand shows whole.
    screens.evaluate(QStringLiteral("messageField.text = ''; emojiPopup.emojiClicked('image://velmora.emoji/0/0/0', '\U0001F600');"
                                    " insertMention(messageField.cursorPosition, '@Annabel\u0006(12)\u0005');"
                                    " insertMention(messageField.cursorPosition, '@\u5b59\u79c0/\u9500\u552e\u90e8 R&D\u0006(13)\u0005')"),
                     composer);
    QQuickItem *field = ScreenEngine::findItem(composer, QStringLiteral("messageField"));
    ASSERT_NE(field, nullptr);
    const auto rectAt = [&](int position) {
        return screens.evaluate(QStringLiteral("messageField.positionToRectangle(%1)").arg(position), composer).toRectF();
    };
    // The room each takes, in screen pixels: where the next position starts.
    const double emojiWidth = rectAt(1).x() - rectAt(0).x();
    const double chipWidth = rectAt(2).x() - rectAt(1).x();
    EXPECT_EQ(emojiWidth, 20);
    EXPECT_LE(rectAt(1).height(), 22) << "the line holds nothing higher than 20";

    // In device pixels: the emoji's picture and the name's strokes, each within its room.
    // The text edit inside the text area, whose coordinates the positions are in.
    std::function<QQuickItem *(QQuickItem *)> textEdit = [&](QQuickItem *item) -> QQuickItem * {
        for (QQuickItem *child : item->childItems()) {
            if (child->inherits("QQuickTextEdit"))
                return child;
            if (QQuickItem *found = textEdit(child))
                return found;
        }
        return nullptr;
    };
    QQuickItem *edit = textEdit(field);
    ASSERT_NE(edit, nullptr);
    const auto room = [&](const QImage &image, int position) {
        const QRectF from = rectAt(position);
        const QPointF to(rectAt(position + 1).x(), from.bottom());
        return image.copy(QRectF(inImage(edit, from.topLeft(), shot.window), inImage(edit, to, shot.window)).toRect());
    };
    const auto coloured = [](QRgb p) { return QColor(p).hsvSaturation() > 80; };
    QImage emoji;
    QImage name;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage image = shot.window->grabWindow();
        emoji = room(image, 0);
        name = room(image, 1);
        return !boundsOf(emoji, coloured).isEmpty() && !boundsOf(name, [](QRgb p) { return qGray(p) < 96; }).isEmpty();
    }, kWaitBoundMs));
    shot.window->grabWindow().save(shotPath("composer-emoji-chip", 1.5, false));
    const QRect strokes = boundsOf(name, [](QRgb p) { return qGray(p) < 200; });
    // The chip is its name, the space after it and a margin of 8.
    EXPECT_GE(chipWidth, strokes.width() / 1.5);
    EXPECT_LE(chipWidth, strokes.width() / 1.5 + 14);

    // The emoji against its cell drawn straight from the 128-pixel sheet to the 30 device
    // pixels of its room, each taken round its coloured part.
    const QImage sheet(QStringLiteral(":/emoji/emoji_0_wrapped.png"));
    ASSERT_FALSE(sheet.isNull());
    const QImage reference = onWhite(sheet.copy(0, 0, 128, 128).scaled(30, 30, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const auto aroundColour = [&](const QImage &image) {
        return image.copy(boundsOf(image, coloured).adjusted(-2, -2, 2, 2));
    };
    const double emojiSharpness = edgeEnergy(aroundColour(emoji)) / edgeEnergy(aroundColour(reference));
    // The name's strokes: pixels quite dark among those it inks at all.
    int ink = 0;
    int dark = 0;
    for (int y = 0; y < name.height(); ++y) {
        for (int x = 0; x < name.width(); ++x) {
            ink += qGray(name.pixel(x, y)) < 200;
            dark += qGray(name.pixel(x, y)) < 60;
        }
    }
    // Drawn for the screen these read about 0.92 and 0.45, blown up from screen pixels 0.80 and 0.24.
    EXPECT_GT(emojiSharpness, 0.85);
    EXPECT_GT(double(dark) / ink, 0.3) << dark << " of " << ink;
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// The selection's size on a screen of 1.5 device pixels per pixel, dragged from the
// screen's pixel (150, 150) to (550, 450): its end lies a third of a pixel off the window's
// grid, and the label gives the picture's size in the screen's whole pixels.
TEST_F(ScaledScreen, TheScreenshotSizeLabelCountsTheScreensWholePixels)
{
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.5);
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    QQuickWindow *window = openScreenShotOverlay(screens);
    ASSERT_NE(window, nullptr);
    const QPointF from(150 / 1.5, 150 / 1.5);
    const QPointF to(550 / 1.5, 450 / 1.5);
    mouse(window, QEvent::MouseButtonPress, from);
    mouse(window, QEvent::MouseMove, (from + to) / 2);
    mouse(window, QEvent::MouseMove, to);
    mouse(window, QEvent::MouseButtonRelease, to);
    ASSERT_TRUE(frameDrawn(window));
    QQuickItem *sizeLabel = ScreenEngine::findItem(window->contentItem(), QStringLiteral("sizeLabel"));
    ASSERT_NE(sizeLabel, nullptr);
    EXPECT_TRUE(sizeLabel->isVisible());
    EXPECT_EQ(sizeLabel->property("text").toString(), QStringLiteral("400*300"));
    window->grabWindow().save(shotPath("screenshot-size-label", 1.5, false));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// The main window on the display: how it takes over from the login window, and its
// watermark.
class MainWindowShown : public ::testing::Test, protected XvfbApp {
protected:
    void SetUp() override { startDisplay(); }
    void TearDown() override { stopDisplay(); }
};

// The main window shows before it has drawn; until its first frame the display shows what
// lay under it. No frame from the switch on may hold the login window's picture.
TEST_F(MainWindowShown, NoFrameAfterSignInShowsTheLoginWindow)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    auto *login = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("loginWindow")));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login, kWaitBoundMs));
    int loginShown = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (loginShown = loginOrangeOutside(displayImage())) > 10000; }, kWaitBoundMs));

    screens.fakes().set(QStringLiteral("qrLoginModel"), QStringLiteral("state"), 5);
    auto *main = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("mainWindow")));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->isVisible());
    // Shown, not drawn yet: nothing has run the event loop since the switch.
    EXPECT_LT(loginOrangeOutside(displayImage()), loginShown / 20) << "before the main window's first frame";

    QSignalSpy drawn(main, &QQuickWindow::frameSwapped);
    ASSERT_TRUE(drawn.wait(kWaitBoundMs));
    EXPECT_LT(loginOrangeOutside(displayImage()), loginShown / 20) << "after the main window's first frame";
    // The display then holds the main window's own picture.
    const QPoint centre(main->width() / 2, main->height() / 2);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return displayImage().pixelColor(main->position() + centre) == main->grabWindow().pixelColor(centre);
    }, kWaitBoundMs));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

// The watermark writes in the family the program's font resolves to here (the harness's
// font configuration gives Noto Sans CJK SC for it), as every text of the screens does.
// The font it sets is read at each fillText: it paints between save() and restore().
TEST_F(MainWindowShown, TheWatermarkWritesInTheScreensFamily)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    screens.fakes().set(QStringLiteral("profileModel"), QStringLiteral("nickName"), QStringLiteral("安妮"));
    screens.evaluate(QStringLiteral("appUi.dynamicComponents.mainWindow = appUi.createMainWindow()"));
    auto *main = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("mainWindow")));
    ASSERT_NE(main, nullptr);
    QQuickItem *mark = ScreenEngine::findItem(main->contentItem(), QStringLiteral("waterMark"));
    ASSERT_NE(mark, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mark->property("available").toBool(); }, kWaitBoundMs));
    // The fonts are kept on the context, which the canvas keeps.
    screens.evaluate(QStringLiteral(R"(
        var context = waterMark.getContext("2d")
        var fillText = context.fillText
        context.fontsUsed = []
        context.fillText = function(text, x, y) {
            context.fontsUsed.push(context.font)
            return fillText.call(context, text, x, y)
        }
        waterMark.requestPaint())"), main);
    const auto fontsUsed = [&] {
        return screens.evaluate(QStringLiteral("waterMark.getContext('2d').fontsUsed"), main).toStringList();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fontsUsed().isEmpty(); }, kWaitBoundMs));
    const QString family = QFontInfo(QGuiApplication::font()).family();
    ASSERT_EQ(family, QStringLiteral("Noto Sans CJK SC"));
    // The context gives its font as QFont::toString() does: the family first.
    EXPECT_EQ(fontsUsed().first().section(QLatin1Char(','), 0, 0), family);
    EXPECT_FALSE(screens.gate().seen(QStringLiteral("Context2D:")));
    EXPECT_THAT(screens.gate().check(), ::testing::IsEmpty());
}

TEST_P(Screenshots, ScenesAtThisScaling)
{
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Microsoft YaHei"))).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("微软雅黑"))).family(), QStringLiteral("Noto Sans CJK SC"));
    const double scaling = std::get<0>(GetParam());
    const std::size_t half = std::size_t(std::get<1>(GetParam()));
    for (std::size_t index = half; index < scenes().size(); index += 2) {
        const Scene &scene = scenes()[index];
        for (const bool transparent : {false, true}) {
            if (transparent && !scene.transparency)
                continue;
            SCOPED_TRACE(std::string(scene.name) + (transparent ? " transparent" : " opaque"));
            ScreenEngine screens;
            screens.fakes().set(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling"), scaling);
            screens.fakes().set(QStringLiteral("desktopFunc"), QStringLiteral("supportTransparent"), transparent);
            ASSERT_NE(screens.loadMain(), nullptr);
            Shot shot = scene.open(screens);
            ASSERT_NE(shot.window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(shot.window, kWaitBoundMs));
            ASSERT_TRUE(windowSettled(shot.window));
            shot.image = shot.window->grabWindow();
            ASSERT_FALSE(shot.image.isNull());
            EXPECT_TRUE(shot.image.save(shotPath(scene.name, scaling, transparent)));
            scene.check(shot, transparent, scaling);
            const QStringList warnings = screens.gate().check();
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scaling, Screenshots, ::testing::Combine(::testing::Values(1.0, 1.5), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<ShotParam> &info) {
                             return "Percent" + std::to_string(int(std::get<0>(info.param) * 100)) + "Half"
                                 + std::to_string(std::get<1>(info.param));
                         });

} // namespace
