// Screenshots of screens as the desktop shows them: on a private Xvfb display with Mesa
// OpenGL, so shadows render, with "Microsoft YaHei" resolved to Noto Sans CJK SC. One
// process per scaling; each scene is shot with and without desktop transparency, kept as
// a PNG in the build tree's "screenshots" folder and checked pixel by pixel.

#include "QtPrinters.h"
#include "ScreenEngine.h"
#include "ScreenFakes.h"
#include "TestEnvironment.h"
#include "ScreenshotSetup.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmora::test;

namespace {

const QString kSecondary = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/SecondaryWindow.qml");
const QString kAddressBookShot = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/AddressBookShot.qml");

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

Shot contactCard(ScreenEngine &screens)
{
    ScreenFakes &fakes = screens.fakes();
    const QString card = QStringLiteral("contactDetailModel");
    fakes.set(card, QStringLiteral("mainName"), QStringLiteral("陈宇"));
    fakes.set(card, QStringLiteral("otherName"), QStringLiteral("小陈"));
    fakes.set(card, QStringLiteral("active"), true);
    fakes.set(card, QStringLiteral("panelType"), 6);
    QVariantList rows;
    for (const char *line : {"部门：销售部", "职位：销售经理", "工号：A-1043", "手机：13800000000",
                             "邮箱：chenyu@example.com", "办公地点：北京市海淀区中关村大街一号院三号楼十二层"})
        rows << QVariantMap{{QStringLiteral("title"), QStringLiteral("维尔莫拉科技")},
                            {QStringLiteral("data"), QString::fromUtf8(line)}};
    fakes.setRows(card, rows);
    screens.evaluate(QStringLiteral("appUi.createContactsWindow({ accountId: '43' }, null)"));
    auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("contactsWindow")));
    if (!window)
        return {};
    window->setPosition(40, 40);
    return {QImage(), window, window};
}

// The item of that object name below root, through the item tree.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void checkContactCard(const Shot &shot, bool, double scaling)
{
    QQuickItem *button = findItem(shot.window->contentItem(), QStringLiteral("sendButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_DOUBLE_EQ(button->height(), 32 * scaling);
    EXPECT_EQ(pixel(shot, inImage(button, QPointF(button->width() * 0.1, button->height() / 2), shot.window)),
              QColor(QStringLiteral("#FA8C16")));
}

const std::vector<Scene> &scenes()
{
    static const std::vector<Scene> all = {
        {"window-with-dialog", windowWithDialog, checkWindowWithDialog},
        {"address-book", [](ScreenEngine &screens) { return treeShot(screens, "addressbookModel", false); },
         checkTree},
        {"address-book-selection", [](ScreenEngine &screens) { return treeShot(screens, "selectModel", true); },
         checkSelectionTree},
        {"contact-card", contactCard, checkContactCard},
    };
    return all;
}

QString shotPath(const char *scene, double scaling, bool transparent)
{
    QDir().mkpath(QStringLiteral(VM_SCREENSHOT_DIR));
    return QStringLiteral(VM_SCREENSHOT_DIR "/%1-%2-%3.png")
        .arg(QLatin1String(scene), QString::number(int(scaling * 100)),
             transparent ? QStringLiteral("transparent") : QStringLiteral("opaque"));
}

class Screenshots : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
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

    void TearDown() override
    {
        m_app.reset();
        m_display.reset();
    }

    std::unique_ptr<XvfbServer> m_display;
    std::unique_ptr<QApplication> m_app;
};

TEST_P(Screenshots, ScenesAtThisScaling)
{
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Microsoft YaHei"))).family(), QStringLiteral("Noto Sans CJK SC"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("微软雅黑"))).family(), QStringLiteral("Noto Sans CJK SC"));
    const double scaling = GetParam();
    for (const Scene &scene : scenes()) {
        for (const bool transparent : {false, true}) {
            SCOPED_TRACE(std::string(scene.name) + (transparent ? " transparent" : " opaque"));
            ScreenEngine screens;
            screens.fakes().set(QStringLiteral("environmentModel"), QStringLiteral("dpiScaling"), scaling);
            screens.fakes().set(QStringLiteral("desktopFunc"), QStringLiteral("supportTransparent"), transparent);
            ASSERT_NE(screens.loadMain(), nullptr);
            Shot shot = scene.open(screens);
            ASSERT_NE(shot.window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(shot.window));
            QTest::qWait(100);
            shot.image = shot.window->grabWindow();
            ASSERT_FALSE(shot.image.isNull());
            EXPECT_TRUE(shot.image.save(shotPath(scene.name, scaling, transparent)));
            scene.check(shot, transparent, scaling);
            const QStringList warnings = screens.gate().check();
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scaling, Screenshots, ::testing::Values(1.0, 1.5),
                         [](const ::testing::TestParamInfo<double> &info) {
                             return "Percent" + std::to_string(int(info.param * 100));
                         });

} // namespace
