/*
 * Checks how file sizes and times are worded for display. The time formats depend on the current
 * moment, so those tests replace the program's clock with a fixed one before they format anything.
 */
#include "QtPrinters.h"
#include "media/TextFormat.h"
#include "util/WallClock.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

qint64 at(int year, int month, int day, int hour, int minute)
{
    // Built from local time, so that the expected hours match on machines in different time zones.
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

// Freezes "now" at a local time for one test.
class FrozenClock {
public:
    explicit FrozenClock(qint64 msecs)
    {
        // The time is captured by value because the function is called after the constructor has
        // returned.
        WallClock::setSource([msecs] { return QDateTime::fromMSecsSinceEpoch(msecs); });
    }
    ~FrozenClock() { WallClock::setSource({}); }
};

} // namespace

TEST(FormatFileSize, WholeUnitsTruncated)
{
    // Fractions are cut, not rounded: 1048575 bytes is just under 1024 KB and gives 1023KB, and
    // 1.5 MB gives 1MB. MB is the largest unit, hence 5120MB.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0B"},        {1023, "1023B"},     {1024, "1KB"},     {1048575, "1023KB"},
        {1048576, "1MB"}, {1572864, "1MB"},    {-5, "-5B"},       {5368709120LL, "5120MB"}};
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatFileSize(bytes), expected) << bytes;
}

TEST(FormatMessageTime, TodayWeekdayOrDate)
{
    // The weekday is used when both moments fall in the same week, counted from Monday to Sunday.
    // That is why yesterday seen on a Monday already shows a date, and tomorrow can show a
    // weekday.
    struct Case {
        const char *label;
        qint64 now;
        qint64 message;
        const char *expected;
    };
    // 10 June 2024 is a Monday.
    const Case cases[] = {
        {"zero", at(2024, 6, 11, 9, 0), 0, ""},
        {"today", at(2024, 6, 11, 9, 0), at(2024, 6, 11, 7, 5), "07:05"},
        {"yesterday on a Tuesday", at(2024, 6, 11, 9, 0), at(2024, 6, 10, 23, 59), "Monday 23:59"},
        {"yesterday on a Monday", at(2024, 6, 10, 9, 0), at(2024, 6, 9, 14, 5), "2024/6/9 14:05"},
        {"Monday seen on Sunday", at(2024, 6, 16, 9, 0), at(2024, 6, 10, 8, 0), "Monday 08:00"},
        {"last Sunday seen on Sunday", at(2024, 6, 16, 9, 0), at(2024, 6, 9, 8, 0), "2024/6/9 08:00"},
        {"future", at(2024, 6, 11, 9, 0), at(2024, 6, 12, 10, 30), "Wednesday 10:30"},
        {"last year", at(2024, 1, 2, 9, 0), at(2023, 12, 25, 18, 0), "2023/12/25 18:00"},
    };
    for (const Case &c : cases) {
        // Made inside the loop, as each case has its own "now".
        FrozenClock clock(c.now);
        EXPECT_EQ(formatMessageTime(c.message), c.expected) << c.label;
    }
}

TEST(FormatConversationTime, TodayTimeElseMonthAndDay)
{
    FrozenClock clock(at(2024, 6, 11, 9, 0));
    EXPECT_EQ(formatConversationTime(0), "");
    EXPECT_EQ(formatConversationTime(at(2024, 6, 11, 0, 1)), "00:01");
    EXPECT_EQ(formatConversationTime(at(2024, 6, 10, 23, 59)), "06/10");
    // The year is left out, even for a message from an earlier year.
    EXPECT_EQ(formatConversationTime(at(2023, 1, 2, 3, 4)), "01/02");
}
