/*
 * Wraps a POSIX reader/writer lock so that a caller can block, try once or poll for a bounded
 * time. Both entry functions pass their blocking and their try call to enter, which picks the
 * strategy from the count. The lock is allocated by qv_rwlock_init and freed by qv_rwlock_exit.
 */
#include "qv_rwlock.h"

#include "zarv_mem.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

struct qv_rwlock {
    pthread_rwlock_t handle;
};

namespace {

using LockFn = int (*)(pthread_rwlock_t *);

void sleep_one_milli()
{
    timespec left{0, 1000000};
    // A signal ends nanosleep early and leaves the remaining time in left, so the loop sleeps only
    // the rest.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

int enter(qv_rwlock *lock, int32_t count, LockFn block, LockFn attempt)
{
    if (!lock)
        return -1;
    if (count == QV_RWLOCK_WAIT_FOREVER)
        return block(&lock->handle) == 0 ? 0 : -1;
    if (count == QV_RWLOCK_TRY_ONCE)
        return attempt(&lock->handle) == 0 ? 0 : -1;
    // Negative counts other than -1 become huge: -2 allows 4,294,967,294 attempts. A count of 3
    // makes three attempts and sleeps after each, so it fails after at least 3 ms.
    const auto attempts = static_cast<uint32_t>(count);
    for (uint32_t failed = 0; failed < attempts;) {
        if (attempt(&lock->handle) == 0)
            return 0;
        sleep_one_milli();
        ++failed;
    }
    return -1;
}

} // namespace

extern "C" {

int qv_rwlock_init(qv_rwlock **lock)
{
    if (!lock)
        return -1;
    auto *created = static_cast<qv_rwlock *>(zarvCalloc(1, sizeof(qv_rwlock)));
    if (!created)
        return -1;
    // Writers go first: the module lock is polled by writers, and a steady stream of readers
    // would otherwise keep them out for good.
    pthread_rwlockattr_t attr;
    bool ok = pthread_rwlockattr_init(&attr) == 0;
    // With this kind a reader that enters again while a writer waits can deadlock, so shared
    // entries must not be nested.
    ok = ok
         && pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP) == 0
         && pthread_rwlock_init(&created->handle, &attr) == 0;
    pthread_rwlockattr_destroy(&attr);
    if (!ok) {
        zarvFree(created);
        return -1;
    }
    *lock = created;
    return 0;
}

int qv_rwlock_enter_shared(qv_rwlock *lock, int32_t count)
{
    return enter(lock, count, pthread_rwlock_rdlock, pthread_rwlock_tryrdlock);
}

int qv_rwlock_enter_exclusive(qv_rwlock *lock, int32_t count)
{
    return enter(lock, count, pthread_rwlock_wrlock, pthread_rwlock_trywrlock);
}

int qv_rwlock_leave_shared(qv_rwlock *lock)
{
    if (!lock)
        return -1;
    return pthread_rwlock_unlock(&lock->handle) == 0 ? 0 : -1;
}

int qv_rwlock_leave_exclusive(qv_rwlock *lock)
{
    // POSIX has one unlock call for both modes.
    return qv_rwlock_leave_shared(lock);
}

void qv_rwlock_exit(qv_rwlock *lock)
{
    if (!lock)
        return;
    pthread_rwlock_destroy(&lock->handle);
    zarvFree(lock);
}

} // extern "C"
