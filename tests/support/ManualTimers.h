#pragma once
// Timers that tests fire by hand. While a ManualTimers lives, every SingleShotTimer a
// service makes is a ManualTimer, found again by its name; it never fires by itself.
// Create it before the service that makes the timers. A service outlives the test that
// made it: the manual timers it made under an earlier ManualTimers are found too,
// their starts counted anew.

#include "util/SingleShotTimer.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>

#include <atomic>

namespace velmora::test {

class ManualTimer : public SingleShotTimer {
    Q_OBJECT
public:
    ManualTimer(const QString &name, int intervalMs, QObject *parent);

    void start() override;
    void stop() override;
    bool isActive() const override { return m_active.load(); }
    // How often it was started (or started over).
    int starts() const { return m_starts.load(); }
    // When it runs: stops it and emits timeout() in the timer's thread, returning once the
    // receivers there have run. False, and nothing emitted, when it was not running.
    bool fire();

private:
    friend class ManualTimers;
    std::atomic<bool> m_active{false};
    std::atomic<int> m_starts{0};
};

class ManualTimers {
public:
    ManualTimers();
    ~ManualTimers();
    ManualTimers(const ManualTimers &) = delete;
    ManualTimers &operator=(const ManualTimers &) = delete;

    // The timer made last under name, while it exists; null otherwise.
    ManualTimer *find(const QString &name) const;

private:
    mutable QMutex m_lock;
    QList<QPointer<ManualTimer>> m_timers;
};

} // namespace velmora::test
