// Screenshots of screens as the desktop shows them: on a private Xvfb display with Mesa
// OpenGL, so shadows render, with "Microsoft YaHei" resolved to Noto Sans CJK SC. One
// process per scaling; each scene is shot with and without desktop transparency, kept as
// a PNG in the build tree's "screenshots" folder and checked pixel by pixel.

#include "QtPrinters.h"
#include "ScreenEngine.h"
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

const std::vector<Scene> &scenes()
{
    static const std::vector<Scene> all = {
        {"window-with-dialog", windowWithDialog, checkWindowWithDialog},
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
