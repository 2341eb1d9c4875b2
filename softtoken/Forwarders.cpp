// The forwarded SKF functions and the fixed answers, expanded from the function table.
// A forwarder needs an active backend (SAR_NOTINITIALIZEERR before the first successful
// connect), checks the very entry it calls (SAR_NOTSUPPORTYETERR when the backend lacks it),
// and calls it under the API lock with the caller's arguments, returning its status as is.
// The fixed answers refuse at once, without a backend and without the lock.

#include "ConsoleLog.h"
#include "Dispatcher.h"
#include "SkfFunctionList.h"

#include <cstring>
#include <mutex>

using namespace softtoken;

namespace {

// The active backend's entry for `entry`, or NULL after printing why not. `result` receives
// the status to return when there is none.
template <typename Entry>
Entry activeEntry(const char *name, Entry skfFunctionList::*entry, ULONG *result)
{
    const skfFunctionList *functions = Dispatcher::instance().active();
    if (!functions) {
        *result = SAR_NOTINITIALIZEERR;
        // Kept from the original texts: this one function also says why before a connect.
        if (std::strcmp(name, "SKF_DeriveModemRK") == 0)
            logLine("%s return due 0x%x", name, SAR_NOTINITIALIZEERR);
        return nullptr;
    }
    if (!(functions->*entry)) {
        *result = SAR_NOTSUPPORTYETERR;
        logLine("%s return due 0x%x", name, SAR_NOTSUPPORTYETERR);
        return nullptr;
    }
    return functions->*entry;
}

} // namespace

#define SKF_EXPORT_FWD(name, params, args)                                                     \
    ULONG name params                                                                        \
    {                                                                                        \
        ULONG result = SAR_OK;                                                               \
        auto entry = activeEntry(#name, &skfFunctionList::name, &result);                    \
        if (!entry)                                                                          \
            return result;                                                                   \
        std::lock_guard<std::recursive_mutex> guard(Dispatcher::instance().apiLock());       \
        return entry args;                                                                   \
    }
#define SKF_EXPORT_FIXED(name, params, args) \
    ULONG name params                        \
    {                                        \
        return SAR_NOTSUPPORTYETERR;         \
    }
#define SKF_EXPORT_OWN(name, params, args)
#define SKF_EXPORT(kind, name, params, args) SKF_EXPORT_##kind(name, params, args)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
extern "C" {
SKF_FUNCTIONS(SKF_EXPORT)
}
#pragma GCC diagnostic pop
