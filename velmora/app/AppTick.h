#pragma once
// Raises AppSignals::tick() every 5 seconds on the GUI thread, and AppSignals::dateChanged()
// at the first tick whose local calendar date differs from the previous tick's (either
// way: a clock set back a day counts too). The clock is injectable so that tests can move
// time instead of waiting for it.

#include <QDateTime>
#include <QObject>

#include <functional>

class QTimer;

namespace velmora {

class AppTick : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int IntervalMs = 5000;

    // Without a clock the local system time is used. Tests may shorten the interval.
    explicit AppTick(Clock clock = Clock(), int intervalMs = IntervalMs);

private slots:
    void tick();

private:
    QTimer *m_timer;
    QDateTime m_previousTick;
    Clock m_clock;
};

} // namespace velmora
