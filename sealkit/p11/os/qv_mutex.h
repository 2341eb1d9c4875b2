// Recursive mutexes that only their owner can leave, with an untimed and a timed entry.
// Results are 1 for success and 0 for failure; none of these functions logs.
#pragma once

#include <cstdint>

struct qv_mutex;

extern "C" {
// A new unowned mutex, or NULL when the system refuses one.
qv_mutex *qv_mutex_init(void);
// Waits without limit. 1 once the caller owns the mutex; 0 for NULL or a failed wait.
int qv_mutex_enter(qv_mutex *mutex);
// A timeout of zero or below makes one attempt; a positive one waits up to its low 32 bits in
// milliseconds, measured on the monotonic clock. 1 when owned, 0 for NULL or time-out. The
// owner may enter again (the mutex is recursive) and must leave once per entry.
int qv_mutex_timedenter(qv_mutex *mutex, int64_t timeout_ms);
// 1 when released; 0 for NULL or when the caller does not own the mutex.
int qv_mutex_leave(qv_mutex *mutex);
// Closes the mutex; 1 when closed, 0 for NULL. The mutex must not be held.
int qv_mutex_exit(qv_mutex *mutex);
}
