/*
 * Turns byte counts and epoch milliseconds into short display text. Both time functions treat 0 as
 * no time, convert to local time and compare calendar dates with today, not elapsed hours: at
 * 00:01, a message from 23:59 is no longer today's.
 */
#include "TextFormat.h"

#include "util/WallClock.h"

#include <QCoreApplication>
#include <QDateTime>

namespace velmora {

namespace {

// Translated in the context "QObject", as the catalogue holds them.
QString weekdayName(int isoDay)
{
    // In ISO order, Monday = 1 to Sunday = 7; isoDay must lie in that range, since it is used as
    // an index.
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("QObject", "Monday"),   QT_TRANSLATE_NOOP("QObject", "Tuesday"),
        QT_TRANSLATE_NOOP("QObject", "Wednesday"), QT_TRANSLATE_NOOP("QObject", "Thursday"),
        QT_TRANSLATE_NOOP("QObject", "Friday"),   QT_TRANSLATE_NOOP("QObject", "Saturday"),
        QT_TRANSLATE_NOOP("QObject", "Sunday")};
    return QCoreApplication::translate("QObject", names[isoDay - 1]);
}

} // namespace

QString formatFileSize(qint64 bytes)
{
    // The shifts drop the remainder: 1048575 bytes give "1023KB", one more gives "1MB".
    if ((bytes >> 20) >= 1)
        return QString::number(bytes >> 20) + QStringLiteral("MB");
    if ((bytes >> 10) >= 1)
        return QString::number(bytes >> 10) + QStringLiteral("KB");
    return QString::number(bytes) + QStringLiteral("B");
}

QString formatMessageTime(qint64 msecsSinceEpoch)
{
    if (msecsSinceEpoch == 0)
        return {};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    const QDate date = time.date();
    // The week starts on Monday: on a Wednesday (3), Monday is 2 days back and gets its weekday,
    // Sunday is 3 back and gets the date.
    const QDate today = WallClock::now().date();
    if (date == today)
        return time.toString(QStringLiteral("HH:mm"));
    // Since Monday of this week (and any future date): the weekday.
    if (date.daysTo(today) < today.dayOfWeek())
        return time.toString(QStringLiteral("%1 HH:mm")).arg(weekdayName(date.dayOfWeek()));
    // toString fills in the time and leaves %1 to %3 for arg, which adds no leading zeros:
    // "2024/3/5 09:07".
    return time.toString(QCoreApplication::translate("QObject", "%1/%2/%3 HH:mm"))
        .arg(QString::number(date.year()), QString::number(date.month()),
             QString::number(date.day()));
}

QString formatConversationTime(qint64 msecsSinceEpoch)
{
    if (msecsSinceEpoch == 0)
        return {};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    if (time.date() == WallClock::now().date())
        return time.toString(QStringLiteral("HH:mm"));
    return time.toString(QStringLiteral("MM/dd"));
}

} // namespace velmora
