// The configuration exports: QvSKF_SetPath hands the log set-up to the backends that take it
// and the working path to the soft token; QvDisableDev replaces the set of hidden device
// names. ELF has no decorated names, so both are exported under their plain names.

#include "ConsoleLog.h"
#include "Dispatcher.h"
#include "NameList.h"
#include "skf.h"

#include <mutex>

using namespace softtoken;

extern "C" {

// Runs without the API lock, before the first enumeration; the functions are looked up at
// each call, so this works whatever the initialisation state.
ULONG QvSKF_SetPath(ULONG level, LPSTR logDirectory, LPSTR workingPath)
{
    Dispatcher &dispatcher = Dispatcher::instance();
    using ConfigLog = ULONG (*)(ULONG, LPSTR);
    for (Row row : kLogConfigOrder) {
        const skfLibLoader *loader = dispatcher.loader(row);
        if (!loader)
            continue;
        if (auto configLog = reinterpret_cast<ConfigLog>(loader->symbol("SKF_ConfigLogEx")))
            configLog(level, logDirectory);
    }
    using SetWorkingPath = ULONG (*)(LPSTR);
    const skfLibLoader *soft = dispatcher.loader(Row::Keywell);
    auto setPath = soft ? reinterpret_cast<SetWorkingPath>(soft->symbol("SKF_SetworkingPath")) : nullptr;
    if (!setPath)
        return 0;
    const ULONG result = setPath(workingPath);
    if (result != 0)
        logLine("vt_setworkingpath error, return: %d", static_cast<int>(result));
    return result;
}

ULONG QvDisableDev(LPSTR names, ULONG size)
{
    if (!names || size < 2)
        return SAR_INVALIDPARAMERR;
    Dispatcher &dispatcher = Dispatcher::instance();
    std::lock_guard<std::recursive_mutex> guard(dispatcher.apiLock());
    dispatcher.disabled().clear();
    logLine("QvDisableDev In with size %d", static_cast<int>(size));
    if (size == 2)  // the empty list, whatever its bytes
        return SAR_OK;
    for (const std::string &name : readNameList(names, size)) {
        logLine("QvDisableDev for %s", name.c_str());
        dispatcher.disabled().insert(name);
    }
    return SAR_OK;
}

} // extern "C"
