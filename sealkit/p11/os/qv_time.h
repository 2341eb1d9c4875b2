// Time of day and its local broken-down form, in the module's own fixed-width records.
#pragma once

#include <cstdint>

// Seconds since 1970-01-01 00:00 UTC, then microseconds (0 to 999,999).
struct qv_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Local time; month counts 1 to 12 and year is the full year (2020, not 120).
struct qv_tm {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
};

extern "C" {
// Fills *tv from the system clock. Returns 1 in every case; a NULL argument is ignored.
int qv_gettimeofday(qv_timeval *tv);
// Converts seconds since 1970 to local time. 1 when the conversion succeeds (also with a NULL
// `out`, which is then not written), 0 otherwise.
int qv_localtime(int64_t seconds, qv_tm *out);
}
