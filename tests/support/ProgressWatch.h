#pragma once
// A hang check for a run on the test's own thread that reports its steps as it goes (start-up,
// say): when no step comes within the bound after the one before (or after the watch began),
// the process ends at once with a message naming the last step reached, rather than at the
// test runner's time-out without a word. The bound restarts at every step and is meant to
// be generous: it tells a run that waits forever from one that goes on, never fast from slow.
// step() and finish() may be called from any thread; the watch runs in a thread of its own.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::test {

class ProgressWatch {
public:
    ProgressWatch(const QString &run, int boundMs);
    ~ProgressWatch(); // finishes
    ProgressWatch(const ProgressWatch &) = delete;
    ProgressWatch &operator=(const ProgressWatch &) = delete;

    void step(const QString &name);
    // The run is over: no more bound.
    void finish();

private:
    void watch();

    const QString m_run;
    const std::chrono::milliseconds m_bound;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_lastStep = QStringLiteral("the start");
    unsigned m_steps = 0;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace velmora::test
