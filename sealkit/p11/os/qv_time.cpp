/*
 * Reads the system clock and converts times to local time, copying the results into the module's
 * fixed-width records.
 */
#include "qv_time.h"

#include <ctime>

extern "C" {

int qv_gettimeofday(qv_timeval *tv)
{
    if (!tv)
        return 1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tv->tv_sec = static_cast<int32_t>(now.tv_sec);
    // Whole microseconds, rounded down: 1,999 ns gives 1.
    tv->tv_usec = static_cast<int32_t>(now.tv_nsec / 1000);
    return 1;
}

int qv_localtime(int64_t seconds, qv_tm *out)
{
    const auto when = static_cast<time_t>(seconds);
    tm local{};
    // The reentrant form fills a local record, so concurrent callers share no result buffer.
    if (!localtime_r(&when, &local))
        return 0;
    if (!out)
        return 1;
    out->tm_sec = local.tm_sec;
    out->tm_min = local.tm_min;
    out->tm_hour = local.tm_hour;
    out->tm_mday = local.tm_mday;
    out->tm_mon = local.tm_mon + 1;
    out->tm_year = local.tm_year + 1900;
    out->tm_wday = local.tm_wday;
    out->tm_yday = local.tm_yday;
    out->tm_isdst = local.tm_isdst;
    return 1;
}

} // extern "C"
