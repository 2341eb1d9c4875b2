/*
 * Queues a lambda to the owner's thread that signals its start, then blocks on a second semaphore
 * until release() or the timeout.
 */
#include "ThreadHold.h"

#include <QMetaObject>
#include <QObject>

namespace velmora::test {

ThreadHold::ThreadHold(QObject *owner, int timeoutMs)
{
    auto started = std::make_shared<QSemaphore>();
    // The owner must live in another thread; in the caller's own, the lambda would run at once and
    // block it.
    QMetaObject::invokeMethod(owner, [started, released = m_released, timeoutMs] {
        started->release();
        released->tryAcquire(1, timeoutMs);
    });
    m_held = started->tryAcquire(1, timeoutMs);
}

ThreadHold::~ThreadHold()
{
    release();
}

void ThreadHold::release()
{
    if (m_done)
        return;
    m_done = true;
    m_released->release();
}

} // namespace velmora::test
