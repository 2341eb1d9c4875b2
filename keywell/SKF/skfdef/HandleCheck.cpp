#include "HandleCheck.h"

#include "SkfLog.h"
#include "SkfRegistry.h"

namespace keywell {

namespace {

// Compares addresses only; the pointer is never followed.
template <typename Record>
ULONG inRegistry(const std::set<Record *> &registry, const void *pointer)
{
    return registry.count(static_cast<Record *>(const_cast<void *>(pointer))) ? SAR_OK : SAR_INVALIDHANDLEERR;
}

} // namespace

ULONG HandleCheck::OutDevCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().deviceHandles, handle);
}

ULONG HandleCheck::DevCheck(const void *device) const
{
    return inRegistry(SkfRegistry::instance().devices, device);
}

ULONG HandleCheck::Check(const void *applicationHandle) const
{
    const char *name = "HandleCheck::Check";
    if (!applicationHandle) {
        SKF_LOG(kSevError, name, "%s app null", name);
        return SAR_INVALIDPARAMERR;
    }
    const auto &handles = SkfRegistry::instance().applicationHandles;
    SKF_LOG(kSevError, name, "%s, setoutapphandle size: %d", name, static_cast<int>(handles.size()));
    if (logEnabled(kSevDebug)) {
        for (const SKFHandle_oa *element : handles)
            logMessage(kSevDebug, name, __LINE__, "*it = %p", static_cast<const void *>(element));
    }
    return inRegistry(handles, applicationHandle);
}

ULONG HandleCheck::AppCheck(const void *application) const
{
    return inRegistry(SkfRegistry::instance().applications, application);
}

ULONG HandleCheck::OutContainerCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().containerHandles, handle);
}

ULONG HandleCheck::ContainerCheck(const void *container) const
{
    return inRegistry(SkfRegistry::instance().containers, container);
}

ULONG HandleCheck::SymCheck(const void *handle) const
{
    return inRegistry(SkfRegistry::instance().symmetric, handle);
}

} // namespace keywell
