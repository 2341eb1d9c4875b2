// The OS layer: owner-only recursive mutexes with timed entry, polling reader/writer locks,
// mutex semaphores, the allocator and the clock, with the lock rules shown across threads.

#include "qv_mutex.h"
#include "qv_rwlock.h"
#include "qv_time.h"
#include "zarv_mem.h"
#include "zarv_sem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// std::launch::async forces a new thread; a deferred call would run inside get() on the caller's
// own thread and defeat the ownership checks. get() blocks until fn is done, so lambdas may
// capture locals by reference.
template <typename Fn>
auto onOtherThread(Fn fn)
{
    return std::async(std::launch::async, fn).get();
}

// The steady clock is not moved by changes to the system time. The cast drops fractions, so a
// result of 60 means at least 60 full milliseconds.
long long millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST(QvMutex, OnlyTheOwnerLeavesAndTheOwnerMayReenter)
{
    qv_mutex *mutex = qv_mutex_init();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(qv_mutex_enter(mutex), 1);
    EXPECT_EQ(qv_mutex_timedenter(mutex, 0), 1) << "the owner enters again without waiting";

    // A leave by a thread that is not the owner fails and must not lower the count: the owner's
    // two leaves below still succeed.
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_leave(mutex); }), 0);
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_timedenter(mutex, 0); }), 0);
    // A negative timeout on a held mutex also ends in failure.
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_timedenter(mutex, -5); }), 0);

    EXPECT_EQ(qv_mutex_leave(mutex), 1);
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_timedenter(mutex, 0); }), 0)
        << "entered twice, left once: still owned";
    EXPECT_EQ(qv_mutex_leave(mutex), 1);
    // Two entries were matched by two leaves, so a third one finds no hold to give up.
    EXPECT_EQ(qv_mutex_leave(mutex), 0) << "no longer the owner";

    EXPECT_EQ(onOtherThread([&] {
                  // The entry has its own statement because the operands of + have no fixed order,
                  // and the leave must come second. 1 + 1 gives 2 when both succeed, and the mutex
                  // is free again for qv_mutex_exit.
                  const int entered = qv_mutex_timedenter(mutex, 0);
                  return entered + qv_mutex_leave(mutex);
              }),
              2);
    EXPECT_EQ(qv_mutex_exit(mutex), 1);
}

TEST(QvMutex, TimedEntryWaitsForItsTimeoutThenGivesUp)
{
    qv_mutex *mutex = qv_mutex_init();
    ASSERT_EQ(qv_mutex_enter(mutex), 1);
    // Taken before the thread starts, so the measured time covers the whole wait and cannot come
    // out shorter than it.
    const auto start = Clock::now();
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_timedenter(mutex, 60); }), 0);
    EXPECT_GE(millisSince(start), 60);
    // Only the low 32 bits count: 2^32 ms is no wait at all.
    EXPECT_EQ(onOtherThread([&] { return qv_mutex_timedenter(mutex, int64_t{1} << 32); }), 0);
    qv_mutex_leave(mutex);
    qv_mutex_exit(mutex);
}

TEST(QvMutex, TimedEntryGetsTheMutexOnceReleased)
{
    qv_mutex *mutex = qv_mutex_init();
    ASSERT_EQ(qv_mutex_enter(mutex), 1);
    std::promise<void> waiting;
    auto entered = std::async(std::launch::async, [&] {
        // The signal comes just before the timed entry, so the main thread may release the mutex
        // before or after the other one starts to wait. Both orders must give 2.
        waiting.set_value();
        // The long timeout leaves room for a slow machine, yet lets the test fail rather than hang
        // if the release goes unnoticed.
        const int got = qv_mutex_timedenter(mutex, 30000);
        return got + qv_mutex_leave(mutex);
    });
    waiting.get_future().wait();
    qv_mutex_leave(mutex);
    EXPECT_EQ(entered.get(), 2);
    qv_mutex_exit(mutex);
}

TEST(QvMutex, NullHandlesFail)
{
    // The mutex calls return 1 for success and 0 for failure; the reader/writer lock below uses 0
    // and -1.
    EXPECT_EQ(qv_mutex_enter(nullptr), 0);
    EXPECT_EQ(qv_mutex_timedenter(nullptr, 10), 0);
    EXPECT_EQ(qv_mutex_leave(nullptr), 0);
    EXPECT_EQ(qv_mutex_exit(nullptr), 0);
}

TEST(QvRwlock, ExclusiveEntryPollsItsCountWhileReadersHoldTheLock)
{
    qv_rwlock *lock = nullptr;
    ASSERT_EQ(qv_rwlock_init(&lock), 0);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(qv_rwlock_enter_shared(lock, QV_RWLOCK_WAIT_FOREVER), 0);
    // Both calls return 0 on success, so their sum is 0. The second reader gives back its own
    // hold, and the main thread's shared hold stays in place for the writer checks.
    EXPECT_EQ(onOtherThread([&] {
                  const int rc = qv_rwlock_enter_shared(lock, QV_RWLOCK_TRY_ONCE);
                  return rc + qv_rwlock_leave_shared(lock);
              }),
              0)
        << "readers share the lock";

    auto start = Clock::now();
    // The number is a count of attempts, not a time.
    EXPECT_EQ(onOtherThread([&] { return qv_rwlock_enter_exclusive(lock, 3); }), -1);
    EXPECT_GE(millisSince(start), 3) << "three attempts, each followed by a 1 ms sleep";
    EXPECT_EQ(onOtherThread([&] { return qv_rwlock_enter_exclusive(lock, QV_RWLOCK_TRY_ONCE); }),
              -1);

    std::promise<void> waiting;
    auto writer = std::async(std::launch::async, [&] {
        waiting.set_value();
        // This wait has no limit: if the main thread's shared hold were not released, writer.get()
        // would block for good.
        const int rc = qv_rwlock_enter_exclusive(lock, QV_RWLOCK_WAIT_FOREVER);
        return rc + qv_rwlock_leave_exclusive(lock);
    });
    waiting.get_future().wait();
    EXPECT_EQ(qv_rwlock_leave_shared(lock), 0);
    // get() returns after the writer has left, so nobody holds the lock when it is destroyed.
    EXPECT_EQ(writer.get(), 0);
    qv_rwlock_exit(lock);
}

TEST(QvRwlock, ReadersWaitForTheWriter)
{
    qv_rwlock *lock = nullptr;
    ASSERT_EQ(qv_rwlock_init(&lock), 0);
    ASSERT_EQ(qv_rwlock_enter_exclusive(lock, QV_RWLOCK_WAIT_FOREVER), 0);
    // Two attempts fail while the writer holds the lock; the same call succeeds once it has left.
    EXPECT_EQ(onOtherThread([&] { return qv_rwlock_enter_shared(lock, 2); }), -1);
    EXPECT_EQ(qv_rwlock_leave_exclusive(lock), 0);
    EXPECT_EQ(onOtherThread([&] {
                  const int rc = qv_rwlock_enter_shared(lock, 2);
                  return rc + qv_rwlock_leave_shared(lock);
              }),
              0);
    qv_rwlock_exit(lock);
}

TEST(QvRwlock, NullArgumentsFail)
{
    EXPECT_EQ(qv_rwlock_init(nullptr), -1);
    // Even with an unlimited wait a null lock must fail at once.
    EXPECT_EQ(qv_rwlock_enter_shared(nullptr, QV_RWLOCK_WAIT_FOREVER), -1);
    EXPECT_EQ(qv_rwlock_enter_exclusive(nullptr, 3), -1);
    EXPECT_EQ(qv_rwlock_leave_shared(nullptr), -1);
    EXPECT_EQ(qv_rwlock_leave_exclusive(nullptr), -1);
    qv_rwlock_exit(nullptr);
}

TEST(ZarvSem, GiveByAnotherThreadFailsAndLeavesTheOwnersHold)
{
    zarvSem *sem = nullptr;
    ASSERT_EQ(zarvSemMCreate(&sem, 0), 0);
    ASSERT_EQ(zarvSemTake(sem, ZARV_WAIT_FOREVER), 0);
    // The second take raises the owner's count to two, so two gives are needed below before
    // another thread can take the semaphore.
    ASSERT_EQ(zarvSemTake(sem, 10000), 0) << "recursive for its owner";

    // The failed give must leave the count alone; otherwise the owner's second give below would
    // fail.
    EXPECT_EQ(onOtherThread([&] { return zarvSemGive(sem); }), ZARV_SEM_ERR_GIVE);
    EXPECT_EQ(onOtherThread([&] { return zarvSemTake(sem, ZARV_NO_WAIT); }), ZARV_SEM_ERR_TAKE);
    EXPECT_EQ(onOtherThread([&] { return zarvSemTake(sem, 20); }), ZARV_SEM_ERR_TAKE);

    EXPECT_EQ(zarvSemGive(sem), 0);
    EXPECT_EQ(onOtherThread([&] { return zarvSemTake(sem, ZARV_NO_WAIT); }), ZARV_SEM_ERR_TAKE)
        << "taken twice, given once";
    EXPECT_EQ(zarvSemGive(sem), 0);
    EXPECT_EQ(onOtherThread([&] {
                  const int rc = zarvSemTake(sem, ZARV_NO_WAIT);
                  return rc + zarvSemGive(sem);
              }),
              0);

    // The owner takes it once more before destroying it.
    ASSERT_EQ(zarvSemTake(sem, ZARV_WAIT_FOREVER), 0);
    // Destroying succeeds although the calling thread still holds the semaphore.
    EXPECT_EQ(zarvSemDestroy(sem), 0);
}

TEST(ZarvSem, RecordsAreChecked)
{
    EXPECT_EQ(zarvSemMCreate(nullptr, 0), ZARV_SEM_ERR_NULL);
    EXPECT_EQ(zarvSemTake(nullptr, ZARV_WAIT_FOREVER), ZARV_SEM_ERR_NULL);
    EXPECT_EQ(zarvSemGive(nullptr), ZARV_SEM_ERR_NULL);
    EXPECT_EQ(zarvSemDestroy(nullptr), ZARV_SEM_ERR_NULL);

    zarvSem *sem = nullptr;
    ASSERT_EQ(zarvSemMCreate(&sem, 0), 0);
    // Writing the field directly makes a record of a foreign type. The three calls refuse it, and
    // the refused destroy leaves the record in place.
    sem->type = 2;
    EXPECT_EQ(zarvSemTake(sem, ZARV_WAIT_FOREVER), ZARV_SEM_ERR_TYPE);
    EXPECT_EQ(zarvSemGive(sem), ZARV_SEM_ERR_TYPE);
    EXPECT_EQ(zarvSemDestroy(sem), ZARV_SEM_ERR_TYPE);
    // With its type restored the semaphore can be destroyed for real.
    sem->type = ZARV_SEM_TYPE_MUTEX;
    EXPECT_EQ(zarvSemDestroy(sem), 0);
}

TEST(ZarvMem, ZeroSizesAreRefused)
{
    EXPECT_EQ(zarvMalloc(0), nullptr);
    EXPECT_EQ(zarvCalloc(0, 16), nullptr);
    EXPECT_EQ(zarvCalloc(16, 0), nullptr);
    // In size_t arithmetic the product wraps to SIZE_MAX - 1.
    EXPECT_EQ(zarvCalloc(SIZE_MAX, 2), nullptr) << "an overflowing product";
    zarvFree(nullptr);

    auto *block = static_cast<unsigned char *>(zarvCalloc(4, 8));
    ASSERT_NE(block, nullptr);
    // 4 elements of 8 bytes make 32 bytes, each of which must read zero.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(block[i], 0);
    zarvFree(block);
}

TEST(QvTime, TimeOfDayFollowsTheSystemClock)
{
    // Read first, so it is a lower bound for the second that qv_gettimeofday reports; the upper
    // bound leaves two seconds for a slow run.
    const auto before = static_cast<int32_t>(std::time(nullptr));
    qv_timeval now{};
    EXPECT_EQ(qv_gettimeofday(&now), 1);
    EXPECT_GE(now.tv_sec, before);
    EXPECT_LE(now.tv_sec, before + 2);
    EXPECT_GE(now.tv_usec, 0);
    EXPECT_LE(now.tv_usec, 999999);
    // A null output is not an error here, unlike in the mutex calls.
    EXPECT_EQ(qv_gettimeofday(nullptr), 1);
}

// POSIX TZ offsets count westward, so "CST-8" lies eight hours ahead of UTC and time 0 is 08:00 on
// 1 January 1970. The C library's struct tm would hold year 70 and month 0 for it.
TEST(QvTime, LocalTimeCountsMonthsFromOneAndYearsInFull)
{
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    qv_tm local{};
    ASSERT_EQ(qv_localtime(0, &local), 1);
    EXPECT_EQ(local.tm_year, 1970);
    EXPECT_EQ(local.tm_mon, 1);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 8);
    EXPECT_EQ(local.tm_min, 0);
    // Weekdays count from Sunday as 0, so 4 is Thursday; the day of the year also counts from 0,
    // unlike the month.
    EXPECT_EQ(local.tm_wday, 4);
    EXPECT_EQ(local.tm_yday, 0);

    ASSERT_EQ(qv_localtime(1709600823, &local), 1); // 2024-03-05 01:07:03 UTC
    EXPECT_EQ(local.tm_year, 2024);
    EXPECT_EQ(local.tm_mon, 3);
    EXPECT_EQ(local.tm_mday, 5);
    // 01:07 UTC plus eight hours.
    EXPECT_EQ(local.tm_hour, 9);
    EXPECT_EQ(local.tm_min, 7);
    EXPECT_EQ(local.tm_sec, 3);

    EXPECT_EQ(qv_localtime(0, nullptr), 1);
}
