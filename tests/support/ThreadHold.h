#pragma once
// Keeps the thread of an object busy, so that what is queued to it meanwhile waits until
// the hold ends, as when the thread is slow to get to its queue. Made and ended on the
// test's thread; the held thread waits at most timeoutMs. Failure: held() is false when the
// thread did not start the hold within timeoutMs.

#include <QSemaphore>

#include <memory>

class QObject;

namespace velmora::test {

class ThreadHold {
public:
    ThreadHold(QObject *owner, int timeoutMs);
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    bool held() const { return m_held; }
    // Lets the thread go on; also done at destruction.
    void release();

private:
    // Shared with the held thread, which may still wait on it after a failed test ends.
    std::shared_ptr<QSemaphore> m_released = std::make_shared<QSemaphore>();
    bool m_held = false;
    bool m_done = false;
};

} // namespace velmora::test
