#include "ManualTimers.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace velmora::test {

namespace {

// Every manual timer made in the process: a service lives until the process ends, and so
// do the timers it made under the ManualTimers of an earlier test.
QMutex g_madeLock;
QList<QPointer<ManualTimer>> g_made;

} // namespace

ManualTimer::ManualTimer(const QString &name, int intervalMs, QObject *parent)
    : SingleShotTimer(name, intervalMs, parent)
{
}

void ManualTimer::start()
{
    m_active = true;
    ++m_starts;
}

void ManualTimer::stop()
{
    m_active = false;
}

bool ManualTimer::fire()
{
    bool fired = false;
    const auto fireHere = [this, &fired] {
        if (!m_active.exchange(false))
            return;
        fired = true;
        emit timeout();
    };
    if (thread() == QThread::currentThread())
        fireHere();
    else
        QMetaObject::invokeMethod(this, fireHere, Qt::BlockingQueuedConnection);
    return fired;
}

ManualTimers::ManualTimers()
{
    {
        QMutexLocker made(&g_madeLock);
        g_made.removeAll(nullptr);
        m_timers = g_made;
    }
    // Counted from this test on, as for timers made in it.
    for (const QPointer<ManualTimer> &timer : qAsConst(m_timers))
        timer->m_starts = 0;
    SingleShotTimer::setFactory([this](const QString &name, int intervalMs, QObject *parent) {
        auto *timer = new ManualTimer(name, intervalMs, parent);
        {
            QMutexLocker made(&g_madeLock);
            g_made.append(timer);
        }
        QMutexLocker locker(&m_lock);
        m_timers.append(timer);
        return timer;
    });
}

ManualTimers::~ManualTimers()
{
    SingleShotTimer::setFactory(nullptr);
}

ManualTimer *ManualTimers::find(const QString &name) const
{
    QMutexLocker locker(&m_lock);
    for (auto it = m_timers.crbegin(); it != m_timers.crend(); ++it) {
        if (*it && (*it)->objectName() == name)
            return *it;
    }
    return nullptr;
}

} // namespace velmora::test
