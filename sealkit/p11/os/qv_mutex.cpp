#include "qv_mutex.h"

#include "zarv_mem.h"

#include <ctime>
#include <pthread.h>

struct qv_mutex {
    pthread_mutex_t handle;
};

namespace {

constexpr long kNanosPerMilli = 1000000;
constexpr long kNanosPerSecond = 1000000000;

timespec monotonic_deadline(uint32_t timeout_ms)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * kNanosPerMilli;
    if (deadline.tv_nsec >= kNanosPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosPerSecond;
    }
    return deadline;
}

} // namespace

extern "C" {

qv_mutex *qv_mutex_init(void)
{
    auto *mutex = static_cast<qv_mutex *>(zarvCalloc(1, sizeof(qv_mutex)));
    if (!mutex)
        return nullptr;
    // A recursive POSIX mutex also checks ownership on unlock, which gives owner-only release.
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
         && pthread_mutex_init(&mutex->handle, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        zarvFree(mutex);
        return nullptr;
    }
    return mutex;
}

int qv_mutex_enter(qv_mutex *mutex)
{
    if (!mutex)
        return 0;
    return pthread_mutex_lock(&mutex->handle) == 0 ? 1 : 0;
}

int qv_mutex_timedenter(qv_mutex *mutex, int64_t timeout_ms)
{
    if (!mutex)
        return 0;
    const auto wait_ms = timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0u;
    if (wait_ms == 0)
        return pthread_mutex_trylock(&mutex->handle) == 0 ? 1 : 0;
    // The monotonic clock keeps the wait honest when the wall clock is set.
    const timespec deadline = monotonic_deadline(wait_ms);
    return pthread_mutex_clocklock(&mutex->handle, CLOCK_MONOTONIC, &deadline) == 0 ? 1 : 0;
}

int qv_mutex_leave(qv_mutex *mutex)
{
    if (!mutex)
        return 0;
    return pthread_mutex_unlock(&mutex->handle) == 0 ? 1 : 0;
}

int qv_mutex_exit(qv_mutex *mutex)
{
    if (!mutex)
        return 0;
    // Owners close their semaphores while holding them; drop the caller's own holds first, since
    // a locked POSIX mutex must not be destroyed. Unlocking stops as soon as the caller no
    // longer owns it.
    while (pthread_mutex_unlock(&mutex->handle) == 0) {
    }
    pthread_mutex_destroy(&mutex->handle);
    zarvFree(mutex);
    return 1;
}

} // extern "C"
