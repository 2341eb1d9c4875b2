#pragma once
// A QSignalSpy on an object that emits in another thread (a service on its own thread).
// QSignalSpy appends in the emitting thread and, when it goes, frees its list before it
// stops hearing the sender, so a signal emitted while a spy goes writes to freed memory.
// This spy first stops hearing and lets the sender's thread finish what it was emitting.
// Made and ended in the test's thread; the count may be read there while signals arrive.

#include "SignalWait.h"

#include <QSignalSpy>

namespace velmora::test {

class ThreadSpy : public QSignalSpy {
public:
    template <typename Sender, typename Signal>
    ThreadSpy(Sender *sender, Signal signal) : QSignalSpy(sender, signal), m_sender(sender)
    {
    }
    ~ThreadSpy() override { stopHearing(this, {m_sender}, {m_sender}); }

    ThreadSpy(const ThreadSpy &) = delete;
    ThreadSpy &operator=(const ThreadSpy &) = delete;

private:
    QObject *const m_sender;
};

} // namespace velmora::test
