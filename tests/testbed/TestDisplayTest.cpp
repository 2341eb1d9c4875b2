// The tests' private X server as a test's real key events meet it: a key whose release
// comes late, as when a busy machine leaves xdotool between a key's press and its release,
// types its character once.

#include "SignalWait.h"
#include "ToolRun.h"
#include "XdoTool.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace velmora::test;

namespace {

// Counts the key releases a widget gets.
class KeyReleases : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

TEST(TestDisplay, AKeyReleasedLateTypesOnce)
{
    QLineEdit field;
    KeyReleases releases;
    field.installEventFilter(&releases);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field, kWaitBoundMs));
    ASSERT_TRUE(XdoTool::focus(field.winId())) << XdoTool::lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));

    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("x")}, {}).exitCode, 0);
    // Held well past an X server's usual repeat delay (660 ms) and a few repeat intervals.
    QTest::qWait(1500);
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("x")}, {}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return releases.count > 0; }));
    EXPECT_EQ(field.text().toStdString(), "x");
}

} // namespace
