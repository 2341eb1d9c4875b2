// Mutex semaphores: the recursive, owner-only lock behind every lock of sealkit except the
// PKCS#11 module lock. Each take must be matched by exactly one give on the same thread.
// Results are 0 for success or one of the negative codes below; none of these functions logs.
#pragma once

#include <cstdint>

struct qv_mutex;

constexpr uint32_t ZARV_SEM_TYPE_MUTEX = 3;

constexpr int ZARV_SEM_ERR_CREATE = -100;
constexpr int ZARV_SEM_ERR_NULL = -107;
constexpr int ZARV_SEM_ERR_TYPE = -1100;
constexpr int ZARV_SEM_ERR_TAKE = -1102;
constexpr int ZARV_SEM_ERR_GIVE = -1103;

// Take time-outs in milliseconds: wait without limit, or make a single attempt.
constexpr int32_t ZARV_WAIT_FOREVER = -1;
constexpr int32_t ZARV_NO_WAIT = 0;

struct zarvSem {
    qv_mutex *mutex;
    uint32_t type;
};

extern "C" {
// Creates the semaphore and stores it in *sem. `options` is ignored. -100 when the mutex or the
// record cannot be made, -107 when `sem` is NULL.
int zarvSemMCreate(zarvSem **sem, int options);
// -1 waits without limit; any other value is a time-out taken as an unsigned 32-bit number of
// milliseconds (0 makes one attempt). -1102 when the wait fails or times out.
int zarvSemTake(zarvSem *sem, int32_t timeout_ms);
// Leaves once; -1103 when the caller does not own the semaphore.
int zarvSemGive(zarvSem *sem);
// Closes the mutex and frees the record. Take it once more first, so no other thread is inside.
int zarvSemDestroy(zarvSem *sem);
}
