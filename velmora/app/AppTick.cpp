/*
 * A repeating timer drives one slot, which raises the tick signal and then compares the date of
 * this tick with that of the stored one to decide on the date signal.
 */
#include "AppTick.h"

#include "AppSignals.h"

#include <QDebug>
#include <QTimer>

namespace velmora {

AppTick::AppTick(Clock clock, int intervalMs)
    : m_timer(new QTimer(this))
    , m_clock(clock ? std::move(clock) : Clock(&QDateTime::currentDateTime))
{
    // The start time is the first reference, so the first tick raises no date signal unless
    // midnight has passed since.
    m_previousTick = m_clock();
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &AppTick::tick);
    m_timer->start();
}

void AppTick::tick()
{
    emit AppSignals::instance()->tick();

    const QDateTime now = m_clock();
    const QDate before = m_previousTick.date();
    m_previousTick = now;
    if (now.date() == before)
        return;
    qDebug().noquote() << "Date changed from" << before.toString(Qt::ISODate) << "to"
             << now.date().toString(Qt::ISODate);
    emit AppSignals::instance()->dateChanged();
}

} // namespace velmora
