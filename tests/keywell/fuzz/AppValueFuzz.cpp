// The application record reader on arbitrary bytes: both of its steps (lengths, then PINs
// into buffers of those lengths) must stay inside the value, and a short value must give
// SAR_INDATALENERR.
#include "SkfValueApplication.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    keywell::SkfApplicationValue value;
    const ULONG rv = value.load(data, static_cast<ULONG>(size));
    if (rv != SAR_OK && rv != SAR_INDATALENERR && !(size == 0 && rv == SAR_INVALIDPARAMERR))
        std::abort();
    if (rv == SAR_OK && size < 40)
        std::abort();
    return 0;
}
