// The update windows on the fake update model: the new-version window's choice and its
// answer to the version check, the download window's polling, failure, install and close.
// Without a main window these windows are the whole program, so several exits quit: the
// tests watch the engine's quit signal.

#include "ScreenEngine.h"
#include "ScreenFakes.h"
#include "SignalWait.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;

namespace {

// Each test opens a window through appUi, presses its buttons or feeds the fake updateModel a
// signal or property, then checks three outcomes: which windows are open, which model calls were
// recorded, and how often the engine asked to quit. The fixture starts with no main window, and
// withMainWindow() switches a test to the signed-in behaviour. Closing and destroying QML objects
// can finish later in the event loop, so tests call ScreenEngine::settle() before looking at the
// result. The quit spy and the recorded calls add up until cleared, so an expected count includes
// earlier steps of the same test.
class UpdateWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(screens.loadMain(), nullptr);
        // The login window would answer the version checks too.
        screens.evaluate(QStringLiteral("appUi.dynamicComponents.loginWindow.destroy();"
                                        " appUi.dynamicComponents.loginWindow = undefined"));
        // destroy() is deferred by the QML engine, so the login window is gone only after the
        // event loop has run. The quit spy is created after that and counts nothing from the
        // startup.
        ScreenEngine::settle();
        quit = std::make_unique<QSignalSpy>(&screens.engine(), &QQmlEngine::quit);
    }

    void TearDown() override
    {
        // Dialog and windows are closed before the warnings are read, so a QML warning raised
        // while they are torn down also fails the test.
        screens.evaluate(QStringLiteral("appUi.closeConfirmDialog(); appUi.closeDynamicWindows()"));
        ScreenEngine::settle();
        const QStringList warnings = screens.gate().check();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    }

    // A bare QtObject is enough to stand in for the main window here. It stays set until a script
    // clears it, so a test that needs both situations runs the one without a main window first or
    // resets the property itself.
    void withMainWindow()
    {
        screens.evaluate(QStringLiteral("appUi.dynamicComponents.mainWindow ="
                                        " Qt.createQmlObject('import QtQml 2.2; QtObject {}', appUi)"));
    }

    // Runs the script, then looks the window up by its name in appUi. Returns null if there is no
    // such window or it is not a QQuickWindow, so callers assert on the result. The wait for
    // exposure comes first because simulated mouse clicks need a window that is on screen.
    QQuickWindow *open(const QString &script, const char *name)
    {
        screens.evaluate(script);
        auto *window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QLatin1String(name)));
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    QQuickWindow *newVersionWindow(bool forced)
    {
        return open(QStringLiteral("appUi.createNewVersionWindow(%1)").arg(forced ? "true" : "false"),
                    "newVersionWindow");
    }

    QQuickWindow *downloadWindow()
    {
        return open(QStringLiteral("appUi.createUpdateDownloadWindow()"), "updateDownloadWindow");
    }

    // Records a failure but still returns null for a missing item, since a fatal assertion cannot
    // be used in a function that returns a value. The window itself must not be null.
    QQuickItem *item(QQuickWindow *window, const char *name)
    {
        QQuickItem *found = ScreenEngine::findItem(window->contentItem(), QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void click(QQuickWindow *window, QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        // The click goes to the centre of the item, converted from item to window coordinates: an
        // item 88 wide and 32 high is hit at (44, 16) from its own top left corner.
        QTest::mouseClick(window, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    void click(QQuickWindow *window, const char *name) { click(window, item(window, name)); }

    // The first item below root made from the QML type of that name.
    static QQuickItem *itemOfType(QQuickItem *root, const QByteArray &typeName)
    {
        for (QQuickItem *child : root->childItems()) {
            // The QML engine names a generated class after its type plus "_QMLTYPE_" and a number
            // that can vary, so only the prefix is compared. The search goes depth first, and root
            // itself is never tested.
            if (QByteArray(child->metaObject()->className()).startsWith(typeName + "_QMLTYPE_"))
                return child;
            if (QQuickItem *found = itemOfType(child, typeName))
                return found;
        }
        return nullptr;
    }

    // The title bar's close button, as the user presses it.
    void closeByFrame(QQuickWindow *window)
    {
        ASSERT_NE(window, nullptr);
        QQuickItem *button = itemOfType(window->contentItem(), "CloseButton");
        ASSERT_NE(button, nullptr) << "no close button";
        click(window, button);
    }

    // Counts the calls recorded since the last fakes().reset(), or since the start of the test if
    // there was none.
    int calls(const char *method)
    {
        return screens.fakes().calls(QStringLiteral("updateModel"), QLatin1String(method)).size();
    }

    void versionChecked(bool hasNewVersion)
    {
        screens.fakes().emitSignal(QStringLiteral("updateModel"), QStringLiteral("versionChecked"), {hasNewVersion});
    }

    // The download is complete: the install area shows.
    void downloaded(QQuickWindow *window)
    {
        screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("progress"), QStringLiteral("100"));
        // The window learns of the progress by polling, not by a signal, so the install area
        // appears only after a later timer tick. The wait is bounded by kWaitBoundMs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return item(window, "installarea")->isVisible(); }, kWaitBoundMs));
    }

    bool isOpen(const char *name) { return screens.openWindows().contains(QLatin1String(name)); }

    // Null when no confirm dialog is open, because an undefined or null script result converts to
    // a null pointer.
    QObject *dialog() { return screens.evaluate(QStringLiteral("appUi.confirmDialog")).value<QObject *>(); }

    // With a scope object, the ids of that window's QML file, such as cProgress, can be used
    // directly in the script.
    QVariant js(const QString &script, QObject *scope = nullptr) { return screens.evaluate(script, scope); }

    // Declared before the spy, so it is destroyed after it and the spy never outlives the engine
    // it watches.
    ScreenEngine screens;
    std::unique_ptr<QSignalSpy> quit;
};

TEST_F(UpdateWindows, ForcedVersionOffersOnlyUpdateNowAndItsFrameQuits)
{
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced ? "forced" : "optional");
        QQuickWindow *window = newVersionWindow(forced);
        ASSERT_NE(window, nullptr);
        EXPECT_DOUBLE_EQ(window->property("realWidth").toDouble(), 296);
        EXPECT_DOUBLE_EQ(window->property("realHeight").toDouble(), 384);
        EXPECT_TRUE(item(window, "updatebutton")->isVisible());
        EXPECT_EQ(item(window, "cancelbutton")->isVisible(), !forced);
        // The row shrinks to 88 when the cancel button is hidden and takes 212 when both buttons
        // show.
        EXPECT_DOUBLE_EQ(item(window, "buttonRow")->width(), forced ? 88 : 212);
        EXPECT_EQ(js(QStringLiteral("updatebutton.btnText"), window).toString(), QStringLiteral("立即更新"));
        closeByFrame(window);
        ScreenEngine::settle();
        EXPECT_FALSE(isOpen("newVersionWindow"));
        EXPECT_EQ(quit->count(), 1);
        // Each pass must see exactly one quit of its own, and the check after the loop needs to
        // start from zero.
        quit->clear();
    }
    // With a main window the frame only closes.
    withMainWindow();
    closeByFrame(newVersionWindow(true));
    ScreenEngine::settle();
    EXPECT_FALSE(isOpen("newVersionWindow"));
    EXPECT_EQ(quit->count(), 0);
}

// The button does not start the download itself: it calls checkVersion and the window acts on the
// answer. A version still offered opens the download window and calls upgrade once, unless a
// download window is already open. A withdrawn one just closes the window if it was optional, and
// quits if it was forced.
TEST_F(UpdateWindows, UpdateNowActsOnTheNextVersionCheck)
{
    const struct {
        const char *name;
        bool downloadOpen;
        bool hasNew;
        bool forced;
        bool downloadAfter;
        int upgrades;
        int quits;
    } cases[] = {
        {"a download window is open", true, true, false, true, 0, 0},
        {"still offered", false, true, false, true, 1, 0},
        {"still offered, forced", false, true, true, true, 1, 0},
        {"withdrawn", false, false, false, false, 0, 0},
        {"withdrawn, forced", false, false, true, false, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        screens.fakes().reset();
        quit->clear();
        QQuickWindow *download = c.downloadOpen ? downloadWindow() : nullptr;
        QQuickWindow *window = newVersionWindow(c.forced);
        ASSERT_NE(window, nullptr);
        // A check that this window did not ask for changes nothing.
        versionChecked(c.hasNew);
        EXPECT_TRUE(isOpen("newVersionWindow"));
        click(window, "updatebutton");
        EXPECT_EQ(calls("checkVersion"), 1);
        versionChecked(c.hasNew);
        ScreenEngine::settle();
        // Only the withdrawn, forced case leaves this window open, because there the answer is to
        // quit. That is also the only row with a quit, so the quit count serves as the expected
        // value.
        EXPECT_EQ(isOpen("newVersionWindow"), c.quits == 1);
        EXPECT_EQ(isOpen("updateDownloadWindow"), c.downloadAfter);
        if (download) {
            // The same pointer shows that the running download kept its window instead of getting
            // a new one.
            EXPECT_EQ(screens.dynamicWindow(QStringLiteral("updateDownloadWindow")), download);
        }
        EXPECT_EQ(calls("upgrade"), c.upgrades);
        EXPECT_EQ(quit->count(), c.quits);
        // Windows left from this case would make isOpen() true at the start of the next one.
        js(QStringLiteral("appUi.closeDynamicWindows()"));
        ScreenEngine::settle();
    }
}

TEST_F(UpdateWindows, AnotherTimeQuitsOnlyWithoutMainWindow)
{
    click(newVersionWindow(false), "cancelbutton");
    ScreenEngine::settle();
    EXPECT_FALSE(isOpen("newVersionWindow"));
    EXPECT_EQ(quit->count(), 1);
    withMainWindow();
    click(newVersionWindow(false), "cancelbutton");
    ScreenEngine::settle();
    EXPECT_FALSE(isOpen("newVersionWindow"));
    // The spy is not cleared after the first half, so a count still at 1 means the second click
    // added no quit.
    EXPECT_EQ(quit->count(), 1);
}

TEST_F(UpdateWindows, DownloadProgressIsPolledUntilDone)
{
    QQuickWindow *window = downloadWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_DOUBLE_EQ(window->property("realWidth").toDouble(), 512);
    QQuickItem *bar = item(window, "cProgress");
    EXPECT_EQ(js(QStringLiteral("cProgress.interval"), window).toInt(), 50);
    EXPECT_TRUE(js(QStringLiteral("cProgress.isRunning()"), window).toBool());
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("progress"), QStringLiteral("40"));
    // The exact comparison holds because 40 / 100 rounds to the same double as the literal 0.4.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->property("value").toDouble() == 0.4; }, kWaitBoundMs));
    EXPECT_EQ(item(window, "progressText")->property("text").toString(), QStringLiteral("正在下载文件，当前已完成 40%"));
    EXPECT_FALSE(item(window, "installarea")->isVisible());
    downloaded(window);
    EXPECT_FALSE(item(window, "progressarea")->isVisible());
    // Reaching 100 must also stop the timer, not just swap the two areas.
    EXPECT_FALSE(js(QStringLiteral("cProgress.isRunning()"), window).toBool());
    EXPECT_EQ(js(QStringLiteral("installarea.children[0].text"), window).toString(), QStringLiteral("下载完成！"));
    EXPECT_EQ(item(window, "installButton")->property("btnText").toString(), QStringLiteral("立即安装"));
}

TEST_F(UpdateWindows, FailedDownloadCanBeRetried)
{
    // The retry pass runs first and adds no quit, so the second pass can expect a total of 1
    // without clearing the spy.
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retried" : "given up");
        screens.fakes().reset();
        QQuickWindow *window = downloadWindow();
        ASSERT_NE(window, nullptr);
        screens.fakes().emitSignal(QStringLiteral("updateModel"), QStringLiteral("downloadFailed"));
        // Polling has to stop as soon as the failure arrives, before the user answers the dialog.
        // Accepting it starts polling again.
        EXPECT_FALSE(js(QStringLiteral("cProgress.isRunning()"), window).toBool());
        QObject *failed = dialog();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->property("title").toString(), QStringLiteral("重试"));
        EXPECT_EQ(failed->property("okLabel").toString(), QStringLiteral("重试"));
        EXPECT_EQ(failed->property("content").toString(), QStringLiteral("下载失败！"));
        EXPECT_TRUE(failed->property("cancelEnabled").toBool());
        QMetaObject::invokeMethod(failed, retry ? "accept" : "reject");
        ScreenEngine::settle();
        EXPECT_EQ(calls("upgrade"), retry ? 1 : 0);
        if (retry) {
            EXPECT_TRUE(js(QStringLiteral("cProgress.isRunning()"), window).toBool());
        }
        EXPECT_EQ(quit->count(), retry ? 0 : 1);
    }
    // With a main window, giving up closes the window.
    withMainWindow();
    QQuickWindow *window = downloadWindow();
    ASSERT_NE(window, nullptr);
    screens.fakes().emitSignal(QStringLiteral("updateModel"), QStringLiteral("downloadFailed"));
    QMetaObject::invokeMethod(dialog(), "reject");
    ScreenEngine::settle();
    EXPECT_FALSE(isOpen("updateDownloadWindow"));
    // Still the one quit from the "given up" pass: with a main window, rejecting adds none.
    EXPECT_EQ(quit->count(), 1);
}

TEST_F(UpdateWindows, ClosingTheDownloadWindowAbortsIt)
{
    closeByFrame(downloadWindow());
    ScreenEngine::settle();
    EXPECT_EQ(calls("abort"), 1);
    EXPECT_EQ(quit->count(), 1);
    withMainWindow();
    downloadWindow();
    js(QStringLiteral("appUi.closeDynamicWindows('updateDownloadWindow')"));
    // Checked without settling first, so the abort has to happen during the close itself, not when
    // the window is later destroyed. Closing through appUi must abort just as the frame button
    // does.
    EXPECT_EQ(calls("abort"), 2);
    EXPECT_EQ(quit->count(), 1);
}

TEST_F(UpdateWindows, InstallAsksFirstWhileSignedIn)
{
    // The install button installs only while the model still reports a new version.
    // WithdrawnOrFailedInstallLeaves leaves hasNew unset and expects no install.
    screens.fakes().set(QStringLiteral("updateModel"), QStringLiteral("hasNew"), true);
    // Without a main window it installs at once.
    QQuickWindow *window = downloadWindow();
    ASSERT_NE(window, nullptr);
    downloaded(window);
    click(window, "installButton");
    EXPECT_EQ(calls("install"), 1);
    EXPECT_EQ(dialog(), nullptr);

    withMainWindow();
    // Both passes use the window opened above. Confirming keeps it open and "later" closes it, so
    // the confirmed pass has to come first.
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "later");
        click(window, "installButton");
        QObject *ask = dialog();
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->property("content").toString(),
                  QStringLiteral("哈布鲁克维尔莫拉正在运行中，安装将会退出登录，是否继续安装？"));
        EXPECT_EQ(ask->property("okLabel").toString(), QStringLiteral("立即安装"));
        EXPECT_EQ(ask->property("cancelLabel").toString(), QStringLiteral("以后再说"));
        QMetaObject::invokeMethod(ask, confirmed ? "accept" : "reject");
        ScreenEngine::settle();
        // One install came from the click without a main window and one from the confirmed pass,
        // which makes 2. The "later" pass must leave it there.
        EXPECT_EQ(calls("install"), 2);
        EXPECT_EQ(isOpen("updateDownloadWindow"), confirmed);
    }
    EXPECT_EQ(quit->count(), 0);
}

// Both ways of failing end alike: alone, the program quits and the window is still open; with a
// main window, only the download window closes.
TEST_F(UpdateWindows, WithdrawnOrFailedInstallLeaves)
{
    const struct {
        const char *name;
        bool mainWindow;
        bool failed; // installFailed() rather than a withdrawn version
        int quits;
    } cases[] = {
        {"withdrawn, alone", false, false, 1},
        {"withdrawn, signed in", true, false, 0},
        {"failed, alone", false, true, 1},
        {"failed, signed in", true, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quit->clear();
        if (c.mainWindow)
            withMainWindow();
        QQuickWindow *window = downloadWindow();
        ASSERT_NE(window, nullptr);
        if (c.failed) {
            screens.fakes().emitSignal(QStringLiteral("updateModel"), QStringLiteral("installFailed"));
            ASSERT_NE(dialog(), nullptr);
            EXPECT_EQ(dialog()->property("content").toString(), QStringLiteral("安装失败！"));
            // The failure dialog has to be answered before the window leaves, so the test accepts
            // it as the user would.
            QMetaObject::invokeMethod(dialog(), "accept");
        } else {
            downloaded(window);
            click(window, "installButton");
        }
        ScreenEngine::settle();
        EXPECT_EQ(isOpen("updateDownloadWindow"), !c.mainWindow);
        EXPECT_EQ(quit->count(), c.quits);
        // The fakes are not reset between cases, so zero here means that no case so far has called
        // install.
        EXPECT_EQ(calls("install"), 0);
        // The main window has to be cleared too, or the next "alone" case would run as signed in.
        js(QStringLiteral("appUi.closeDynamicWindows(); appUi.dynamicComponents.mainWindow = undefined"));
    }
}

} // namespace
