// Reader/writer locks with shared and exclusive modes. They are not recursive in either mode and
// cannot be upgraded. A bounded entry polls: one attempt, then a 1 ms sleep after each failure.
// Results are 0 for success and -1 for failure; none of these functions logs.
#pragma once

#include <cstdint>

struct qv_rwlock;

// Entry counts: block until acquired, or make a single attempt. Any other count n allows up to
// n attempts (n taken as unsigned).
constexpr int32_t QV_RWLOCK_WAIT_FOREVER = -1;
constexpr int32_t QV_RWLOCK_TRY_ONCE = 0;

extern "C" {
// Allocates and initialises a lock and stores it in *lock; -1 when memory is short (or `lock` is
// NULL), *lock is then untouched.
int qv_rwlock_init(qv_rwlock **lock);
int qv_rwlock_enter_shared(qv_rwlock *lock, int32_t count);
int qv_rwlock_enter_exclusive(qv_rwlock *lock, int32_t count);
// Release the mode the caller holds; -1 for NULL.
int qv_rwlock_leave_shared(qv_rwlock *lock);
int qv_rwlock_leave_exclusive(qv_rwlock *lock);
// Frees the lock (NULL ignored); the lock must not be held.
void qv_rwlock_exit(qv_rwlock *lock);
}
