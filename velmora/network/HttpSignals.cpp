/*
 * Creates the signal object in a function-local static, so concurrent first callers share one.
 */
#include "HttpSignals.h"

namespace velmora {

HttpSignals *HttpSignals::instance()
{
    static HttpSignals *bus = new HttpSignals;
    return bus;
}

} // namespace velmora
