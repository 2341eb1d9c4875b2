/*
 * Compares the soft limit on open files with the number needed and reports a shortfall through
 * stdio.
 */
#include "app/DescriptorLimit.h"

#include <cstdio>

namespace velmora {

bool DescriptorLimit::enough()
{
    struct rlimit limit {};
    // RLIM_INFINITY is the largest rlim_t on Linux, so an unlimited process passes too.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kNeeded)
        return true;
    std::fprintf(stderr,
                 "velmora: this start may open at most %llu files (ulimit -n), and velmora needs %llu; "
                 "not starting.\n",
                 static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(kNeeded));
    return false;
}

} // namespace velmora
