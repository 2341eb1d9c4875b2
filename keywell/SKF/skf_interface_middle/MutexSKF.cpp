/*
 * A function-local static gives racing first callers the same, once-constructed lock.
 */
#include "MutexSKF.h"

namespace keywell {

MutexSKF &MutexSKF::instance()
{
    static MutexSKF lock;
    return lock;
}

} // namespace keywell
