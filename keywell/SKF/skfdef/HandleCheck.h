// Validation of the handles that callers pass: a handle is valid while its record is in its
// registry (see SkfRegistry), and the loading of a connected device's token objects into the
// registries. Used by the workers under the API lock; holds no data.
#pragma once

#include "SkfRecords.h"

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

    // Load the token objects of an owner into the registries, each on a session of its own
    // that is closed on every path. SAR_OK, or the PKCS#11 value of a failing call or an SKF
    // status; records made before a failure stay registered.
    // Applications found under the version-1 or version-2 application attribute.
    ULONG AppEnum(SKFHandle_d *device, ULONG version) const;
    ULONG ContainerEnum(SKFHandle_a *application) const;
    ULONG FileEnum(SKFHandle_a *application) const;
    ULONG CertEnum(SKFHandle_c *container) const;
};

} // namespace keywell
