// The API lock of keywell: one recursive mutex for the whole process. Every export that
// touches the registries or the token holds it for the whole worker call; the exports that
// only refuse, the log set-up and the working path never take it.
// Threads: any; the lock serialises them. Failure: none (lock() waits without a time limit).
#pragma once

#include <mutex>

namespace keywell {

class MutexSKF {
public:
    virtual ~MutexSKF() = default;

    // The process's one lock, made on first use and destroyed at unload.
    static MutexSKF &instance();

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    MutexSKF() = default;
    std::recursive_mutex m_mutex;
};

// Runs a worker under the API lock and returns its status.
template <typename Worker>
auto underApiLock(Worker &&worker)
{
    std::lock_guard<MutexSKF> guard(MutexSKF::instance());
    return worker();
}

} // namespace keywell
