/*
 * Polls conditions while turning the calling thread's event loop, and cuts a receiver off from
 * senders in other threads.
 */
#include "SignalWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

namespace velmora::test {

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still succeeds if it already
    // holds.
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool waitForSignal(QSignalSpy &spy, int count, int timeoutMs)
{
    return waitUntil([&] { return spy.count() >= count; }, timeoutMs);
}

void stopHearing(QObject *receiver, std::initializer_list<QObject *> senders,
                 std::initializer_list<QObject *> busy)
{
    for (QObject *sender : senders)
        if (sender)
            QObject::disconnect(sender, nullptr, receiver, nullptr);
    for (QObject *object : busy) {
        // A blocking call to the current thread would deadlock, and a stopped thread would never
        // answer it.
        if (!object || object->thread() == QThread::currentThread() || !object->thread()->isRunning())
            continue;
        QMetaObject::invokeMethod(object, [] {}, Qt::BlockingQueuedConnection);
    }
}

} // namespace velmora::test
