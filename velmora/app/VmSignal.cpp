/*
 * Creates the process-wide signal object on the first instance() call.
 */
#include "VmSignal.h"

namespace velmora {

VmSignal *VmSignal::instance()
{
    static VmSignal bus;
    return &bus;
}

} // namespace velmora
