/*
 * Runs a watchdog thread that sleeps on a condition variable until a step, the finish or the bound
 * wakes it. The mutex guards the step name, the step count and the finished flag.
 */
#include "ProgressWatch.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::test {

ProgressWatch::ProgressWatch(const QString &run, int boundMs)
    : m_run(run)
    , m_bound(boundMs)
    , m_thread([this] { watch(); })
{
}

ProgressWatch::~ProgressWatch()
{
    // Must precede the join: the thread leaves its loop only once m_finished is set.
    finish();
    m_thread.join();
}

void ProgressWatch::step(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStep = name;
    ++m_steps;
    m_changed.notify_all();
}

void ProgressWatch::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

void ProgressWatch::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_finished) {
        // Comparing counts, not names, lets a repeated step name restart the bound too.
        const unsigned seen = m_steps;
        if (m_changed.wait_for(lock, m_bound, [&] { return m_finished || m_steps != seen; }))
            continue;
        std::fprintf(stderr, "%s went no further than %s for %lld ms: it waits forever\n",
                     qPrintable(m_run), qPrintable(m_lastStep), static_cast<long long>(m_bound.count()));
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace velmora::test
