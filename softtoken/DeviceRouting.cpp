// Device enumeration and routing: SKF_EnumDev merges the device lists of every loaded backend,
// SKF_ConnectDev picks the backend by device name and makes it the active one, and
// SKF_GetDevState is forwarded to it for the connected device only.

#include "ConsoleLog.h"
#include "Dispatcher.h"
#include "NameList.h"
#include "skf.h"

#include <cstring>
#include <mutex>
#include <vector>

using namespace softtoken;

namespace {

// Compared with the sum of the counted lists before disabled names are taken out, so disabling a
// device does not lower it; a sum of exactly 1023 still passes.
constexpr ULONG kMaxMergedLength = 1023;

struct RowList {
    const char *label;
    std::vector<char> names;  // as the backend filled it, of the length it reported
    bool counted = false;
};

// One backend's device list: its length first, then the list itself.
RowList queryRow(const BackendRow &row, const skfFunctionList *functions, std::recursive_mutex &lock)
{
    RowList list{row.label, {}, false};
    if (!functions->SKF_EnumDev)
        return list;
    // Held across both queries, so no other holder of the lock gets in between the length and the
    // list. It must be recursive: SKF_AppCheckEx already holds it when its device check comes back
    // here through SKF_EnumDev.
    std::lock_guard<std::recursive_mutex> guard(lock);
    ULONG length = 0;
    const ULONG rv = functions->SKF_EnumDev(TRUE, nullptr, &length);
    logLine("lib %s get ret %p and nameLen %d", row.label, codeAsPointer(rv), static_cast<int>(length));
    if (rv != SAR_OK || length == 0)
        return list;
    list.names.assign(length, 0);
    // A failing second query leaves the zeroed buffer: it holds no name and is not counted.
    ULONG filled = length;
    functions->SKF_EnumDev(TRUE, list.names.data(), &filled);
    dumpData(reinterpret_cast<const uint8_t *>(list.names.data()), list.names.size());
    list.counted = list.names[0] != 0;
    return list;
}

// Needs a non-NULL size. For the 5 bytes of "A\0B\0\0", a NULL buffer gets size 5 and SAR_OK, a
// size of 4 gets 5 and SAR_BUFFER_TOO_SMALL with nothing copied, and a size of 5 or more gets the
// bytes with both closing zeros.
ULONG answerWithList(const std::string &merged, LPSTR buffer, ULONG *size)
{
    const ULONG length = static_cast<ULONG>(merged.size());
    if (!buffer) {
        *size = length;
        logLine("%s get buffer size %d with NULL buffer", "SKF_EnumDev", static_cast<int>(length));
        return SAR_OK;
    }
    if (*size < length) {
        *size = length;
        logLine("%s get buffer size %d with error 0x%x returned", "SKF_EnumDev", static_cast<int>(length),
                SAR_BUFFER_TOO_SMALL);
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, merged.data(), length);
    *size = length;
    logLine("%s get buffer size %d", "SKF_EnumDev", static_cast<int>(length));
    return SAR_OK;
}

} // namespace

extern "C" {

// The BOOL is ignored: backends are asked with TRUE whatever the caller passes. Names come out in
// kEnumerationOrder, and one reported by two backends appears twice. No connect is needed, only
// initialisation.
ULONG SKF_EnumDev(BOOL, LPSTR nameList, ULONG *size)
{
    Dispatcher &dispatcher = Dispatcher::instance();
    if (!dispatcher.initialised()) {
        logLine("SKF_EnumDev, not inited!");
        return SAR_NOTINITIALIZEERR;
    }
    if (!size) {
        logLine("SKF_EnumDev, Input ULONG* NULL, return %p!", codeAsPointer(SAR_INVALIDPARAMERR));
        return SAR_INVALIDPARAMERR;
    }
    std::vector<RowList> rows;
    size_t mergedLength = 0;
    int number = 0;
    for (Row row : kEnumerationOrder) {
        const skfFunctionList *functions = dispatcher.published(row);
        logLine("skf dev func %d ptr %p for lib %s", ++number, static_cast<const void *>(functions),
                backendRow(row).label);
        if (!functions)
            continue;
        rows.push_back(queryRow(backendRow(row), functions, dispatcher.apiLock()));
        // Every list closes with an extra zero and the merged one needs just one, so each later
        // list counts one byte less: "A\0\0" and "B\0\0" give 3 + 2 = 5. The sum serves the limit
        // below; the length answered is that of merged itself.
        if (rows.back().counted)
            mergedLength += rows.back().names.size() - (mergedLength ? 1 : 0);
    }
    if (mergedLength > kMaxMergedLength) {
        logLine("%s get dev name list size %d excceed max, return SAR_NO_ROOM 0x%x", "SKF_EnumDev",
                static_cast<int>(mergedLength), SAR_NO_ROOM);
        return SAR_NO_ROOM;
    }
    std::string merged;
    {
        // The disabled set is shared and needs the lock, which queryRow gave up after each
        // backend.
        std::lock_guard<std::recursive_mutex> guard(dispatcher.apiLock());
        for (const RowList &row : rows) {
            // The shortest list with a name, one character and two zeros, takes 3 bytes.
            if (row.names.size() <= 2)
                continue;
            for (const std::string &name : readNameList(row.names.data(), row.names.size())) {
                if (dispatcher.disabled().count(name)) {
                    logLine("%s get dev %s but disabled by user", "SKF_EnumDev", name.c_str());
                    continue;
                }
                merged.append(name).push_back('\0');
            }
        }
    }
    // Also reached when every listed name is disabled. It counts as success, and the caller's
    // buffer is left as it was.
    if (merged.empty()) {
        *size = 0;
        logLine("%s find NO device, return %p", "SKF_EnumDev", codeAsPointer(SAR_OK));
        return SAR_OK;
    }
    merged.push_back('\0');
    return answerWithList(merged, nameList, size);
}

// The backend is chosen by name until one connect succeeds; from then on that backend and
// that device name are fixed for the life of the process. A failed connect binds nothing, so
// a missing or broken device does not shut the caller out of the others.
ULONG SKF_ConnectDev(LPSTR name, DEVHANDLE *dev)
{
    logLine("%s IN adapter", "SKF_ConnectDev");
    Dispatcher &dispatcher = Dispatcher::instance();
    if (!dispatcher.initialised())
        return SAR_NOTINITIALIZEERR;
    if (!name || !*name) {
        logLine("%s invalid input szName, return SAR_INVALIDPARAMERR 0x%x", "SKF_ConnectDev", SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    logLine("%s IN 1", "SKF_ConnectDev");
    // Covers the choice, the backend's connect and the binding, so two threads making the first
    // connect cannot bind different backends.
    std::lock_guard<std::recursive_mutex> guard(dispatcher.apiLock());
    logLine("%s IN 2", "SKF_ConnectDev");
    // Tested ahead of the active name, so disabling the connected device also refuses a new
    // connect to it.
    if (dispatcher.disabled().count(name)) {
        logLine("%s input szName %s disabled by user, return SAR_DEVICE_REMOVED 0x%x", "SKF_ConnectDev", name,
                SAR_DEVICE_REMOVED);
        return SAR_DEVICE_REMOVED;
    }
    std::string &activeName = dispatcher.activeName();
    if (!activeName.empty() && activeName != name) {
        logLine("devNameActive: %s, szName: %s", activeName.c_str(), name);
        return SAR_NOTSUPPORTYETERR;
    }
    const skfFunctionList *functions = dispatcher.active();
    if (functions) {
        logLine("devFuncPtrActive is loaded: %p", static_cast<const void *>(functions));
    } else {
        Row row;
        if (!routeDeviceName(name, &row)) {
            logLine("error card name: %s", name);
            return SAR_DEVICE_REMOVED;
        }
        functions = dispatcher.published(row);
        // A name that is recognised but whose backend was not published gets its own code, apart
        // from the SAR_DEVICE_REMOVED of an unknown name.
        if (!functions) {
            logLine("devFuncPtrActive is NULL while input devName as %s", name);
            return SAR_NOTINITIALIZEERR;
        }
    }
    if (!functions->SKF_ConnectDev) {
        logLine("%s return due 0x%x", "SKF_ConnectDev", SAR_NOTSUPPORTYETERR);
        return SAR_NOTSUPPORTYETERR;
    }
    logLine("%s IN 4", "SKF_ConnectDev");
    const ULONG rv = functions->SKF_ConnectDev(name, dev);
    logLine("%s IN 5", "SKF_ConnectDev");
    // From here on the forwarders and the SKF_Ext functions find an active backend. A later
    // reconnect skips this, since the name is already set.
    if (rv == SAR_OK && activeName.empty()) {
        activeName = name;
        dispatcher.setActive(functions);
    }
    return rv;
}

ULONG SKF_GetDevState(LPSTR name, ULONG *state)
{
    Dispatcher &dispatcher = Dispatcher::instance();
    const skfFunctionList *functions = dispatcher.active();
    if (!functions)
        return SAR_NOTINITIALIZEERR;
    std::lock_guard<std::recursive_mutex> guard(dispatcher.apiLock());
    const std::string &activeName = dispatcher.activeName();
    // Once a name is bound, NULL is refused like any other name; the test of name also keeps the
    // comparison from reading NULL.
    if (!activeName.empty() && (!name || activeName != name)) {
        logLine("devNameActive: %s, szName: %s", activeName.c_str(), name ? name : "(null)");
        return SAR_NOTSUPPORTYETERR;
    }
    if (!functions->SKF_GetDevState) {
        logLine("%s return due 0x%x", "SKF_GetDevState", SAR_NOTSUPPORTYETERR);
        return SAR_NOTSUPPORTYETERR;
    }
    return functions->SKF_GetDevState(name, state);
}

} // extern "C"
