/*
 * Drives AppTick with a clock that the test sets by hand, so that midnight and clock changes need
 * no waiting. The fixture writes tick and dateChanged into one list in order of arrival; startAt
 * builds the object on the given time, and tickAt moves the clock, fires one tick and returns what
 * that tick raised. startAt has to come first, as there is no AppTick before it.
 */
#include "app/AppSignals.h"
#include "app/AppTick.h"

#include "LogCapture.h"
#include "SignalWait.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class AppTickTest : public ::testing::Test {
protected:
    AppTickTest()
    {
        QObject::connect(AppSignals::instance(), &AppSignals::tick, &m_context,
                         [this] { m_events << "tick"; });
        QObject::connect(AppSignals::instance(), &AppSignals::dateChanged, &m_context,
                         [this] { m_events << "dateChanged"; });
    }

    void startAt(const QDateTime &time)
    {
        // Set before construction: the first tick is already compared with the date of the start,
        // as the test with the clock set back a day relies on.
        m_now = time;
        m_tick = std::make_unique<AppTick>([this] { return m_now; });
    }

    // Fires the tick as the timer would, at the given clock time.
    QStringList tickAt(const QDateTime &time)
    {
        m_now = time;
        m_events.clear();
        // Called by name on the same thread, so the slot has finished and the list is filled when
        // this returns.
        EXPECT_TRUE(QMetaObject::invokeMethod(m_tick.get(), "tick"));
        return m_events;
    }

    static QDateTime at(int day, int hour, int minute, int second)
    {
        return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second));
    }

    // Receiver of both connections: its destruction cuts them from the shared AppSignals, which
    // outlives the fixture.
    QObject m_context;
    QDateTime m_now;
    QStringList m_events;
    // Declared last and so destroyed first, while the clock value it reads still exists.
    std::unique_ptr<AppTick> m_tick;
};

} // namespace

TEST_F(AppTickTest, MidnightRaisesDateChangeOnceAfterTheTick)
{
    startAt(at(14, 23, 59, 53));
    EXPECT_EQ(tickAt(at(14, 23, 59, 58)), QStringList({"tick"}));

    test::LogCapture log;
    EXPECT_EQ(tickAt(at(15, 0, 0, 3)), QStringList({"tick", "dateChanged"}));
    EXPECT_TRUE(log.contains("Date changed from 2026-12-14 to 2026-12-15"))
        << log.messages().join('\n').toStdString();

    // The new date has been remembered, so a second tick on the 15th is an ordinary one.
    EXPECT_EQ(tickAt(at(15, 0, 0, 8)), QStringList({"tick"}));
}

TEST_F(AppTickTest, OnlyTheCalendarDateCounts)
{
    startAt(at(14, 0, 0, 1));
    EXPECT_EQ(tickAt(at(14, 23, 59, 59)), QStringList({"tick"}));
    // A clock set back within the day is no change of date either.
    EXPECT_EQ(tickAt(at(14, 8, 0, 0)), QStringList({"tick"}));
}

TEST_F(AppTickTest, ClockSetBackADayIsADateChange)
{
    startAt(at(14, 12, 0, 0));
    EXPECT_EQ(tickAt(at(13, 12, 0, 5)), QStringList({"tick", "dateChanged"}));
    EXPECT_EQ(tickAt(at(13, 12, 0, 10)), QStringList({"tick"}));
}

TEST_F(AppTickTest, TimerRunsEveryFiveSecondsFromConstruction)
{
    startAt(at(14, 12, 0, 0));
    auto *timer = m_tick->findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 5000);

    // The timer, not only a direct call, drives the tick.
    QSignalSpy spy(AppSignals::instance(), &AppSignals::tick);
    // Shortened so that two ticks come at once and not after ten seconds.
    timer->setInterval(1);
    EXPECT_TRUE(test::waitForSignal(spy, 2));
}
