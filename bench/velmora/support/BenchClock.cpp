/*
 * Reads the calling thread's CPU clock and the one-minute load average directly from the system.
 */
#include "BenchClock.h"

#include <cstdlib>
#include <ctime>

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}
