// Workbench app cards load their icons from the web: a loopback server answers one icon and
// 404 for another; the missing icon leaves the default icon showing.

#include "LoopbackHttp.h"
#include "ScreenEngine.h"
#include "SignalWait.h"
#include "SolidPng.h"

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmora::test;
using ::testing::IsEmpty;

namespace {

// Builds the card through the QML engine, with appUi as its parent. The icon address is pasted
// into a quoted script string, so it must not contain a single quote. Gives null when no item came
// out, which the tests check first.
QQuickItem *card(ScreenEngine &screens, const QString &icon)
{
    const QVariant made = screens.evaluate(QStringLiteral(
        "Qt.createComponent('qrc:/parts/AppListItem.qml').createObject(appUi, { iconUrl: '%1', appName: 'Mail' })")
        .arg(icon));
    return qobject_cast<QQuickItem *>(qvariant_cast<QObject *>(made));
}

// The masked icon's holder (hidden when the icon fails) and the icon's status.
bool iconShown(QQuickItem *item)
{
    QQuickItem *icon = ScreenEngine::findItem(item, QStringLiteral("appIcon"));
    return icon && icon->parentItem()->isVisible();
}

} // namespace

TEST(AppIcons, AMissingIconLeavesTheDefaultIcon)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    LoopbackHttp server;
    // Only this path has an answer; the other card's icon gets a 404.
    server.serve(QStringLiteral("/icons/mail.png"), "image/png", solidPng(QSize(32, 32), Qt::red));

    QQuickItem *served = card(screens, server.base() + QStringLiteral("/icons/mail.png"));
    QQuickItem *missing = card(screens, server.base() + QStringLiteral("/icons/gone.png"));
    ASSERT_NE(served, nullptr);
    ASSERT_NE(missing, nullptr);
    // Announced before the waits, because the failed load writes a QML warning while they run, and
    // the gate check at the end would otherwise report it.
    screens.gate().expect(QStringLiteral("/icons/gone.png"));
    // In Qt Quick's Image.Status, 1 is Ready and 3 is Error. Visibility is read only after both
    // loads have ended, as it depends on the outcome.
    EXPECT_TRUE(QTest::qWaitFor([&] { return served->property("iconStatus").toInt() == 1; }, kWaitBoundMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return missing->property("iconStatus").toInt() == 3; }, kWaitBoundMs));

    EXPECT_TRUE(iconShown(served));
    EXPECT_FALSE(iconShown(missing));
    QQuickItem *fallback = ScreenEngine::findItem(missing, QStringLiteral("defaultIcon"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(fallback->isVisible());
    EXPECT_EQ(fallback->property("source").toUrl(), QUrl(QStringLiteral("qrc:/benchDefaultIcon.svg")));
    EXPECT_EQ(fallback->property("status").toInt(), 1);
    // The two icons load side by side, so their requests can arrive in either order.
    EXPECT_THAT(server.lines, ::testing::UnorderedElementsAre(QStringLiteral("GET /icons/mail.png HTTP/1.1"),
                                                                 QStringLiteral("GET /icons/gone.png HTTP/1.1")));
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}
