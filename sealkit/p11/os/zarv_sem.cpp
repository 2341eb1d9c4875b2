/*
 * Builds the semaphore as a small tagged record around a qv_mutex. Take, give and destroy first
 * run check, which refuses a NULL record or a wrong tag, and then turn the mutex's non-zero
 * success into 0 and its failure into a negative code.
 */
#include "zarv_sem.h"

#include "qv_mutex.h"
#include "zarv_mem.h"

namespace {

int check(const zarvSem *sem)
{
    if (!sem)
        return ZARV_SEM_ERR_NULL;
    if (sem->type != ZARV_SEM_TYPE_MUTEX)
        return ZARV_SEM_ERR_TYPE;
    return 0;
}

} // namespace

extern "C" {

int zarvSemMCreate(zarvSem **sem, int /*options*/)
{
    if (!sem)
        return ZARV_SEM_ERR_NULL;
    qv_mutex *mutex = qv_mutex_init();
    if (!mutex)
        return ZARV_SEM_ERR_CREATE;
    auto *created = static_cast<zarvSem *>(zarvMalloc(sizeof(zarvSem)));
    if (!created) {
        // Without the record nobody could reach the mutex to close it.
        qv_mutex_exit(mutex);
        return ZARV_SEM_ERR_CREATE;
    }
    created->mutex = mutex;
    created->type = ZARV_SEM_TYPE_MUTEX;
    *sem = created;
    return 0;
}

int zarvSemTake(zarvSem *sem, int32_t timeout_ms)
{
    if (int rc = check(sem))
        return rc;
    // -1 needs its own call, since the cast would turn it into a time-out of 4294967295 ms.
    const int owned = timeout_ms == ZARV_WAIT_FOREVER
                          ? qv_mutex_enter(sem->mutex)
                          : qv_mutex_timedenter(sem->mutex, static_cast<uint32_t>(timeout_ms));
    return owned ? 0 : ZARV_SEM_ERR_TAKE;
}

int zarvSemGive(zarvSem *sem)
{
    if (int rc = check(sem))
        return rc;
    return qv_mutex_leave(sem->mutex) ? 0 : ZARV_SEM_ERR_GIVE;
}

int zarvSemDestroy(zarvSem *sem)
{
    if (int rc = check(sem))
        return rc;
    qv_mutex_exit(sem->mutex);
    sem->mutex = nullptr;
    sem->type = 0;
    zarvFree(sem);
    return 0;
}

} // extern "C"
