// Validation of the handles that callers pass: a handle is valid while its record is in its
// registry (see SkfRegistry). Used by the workers under the API lock; holds no data.
#pragma once

#include "skf.h"

namespace keywell {

class HandleCheck {
public:
    virtual ~HandleCheck() = default;

    // SAR_OK when the pointer is in the registry, else SAR_INVALIDHANDLEERR.
    ULONG OutDevCheck(const void *handle) const;
    ULONG DevCheck(const void *device) const;
    // Also SAR_INVALIDPARAMERR for NULL.
    ULONG Check(const void *applicationHandle) const;
    ULONG AppCheck(const void *application) const;
    ULONG OutContainerCheck(const void *handle) const;
    ULONG ContainerCheck(const void *container) const;
    ULONG SymCheck(const void *handle) const;
};

} // namespace keywell
