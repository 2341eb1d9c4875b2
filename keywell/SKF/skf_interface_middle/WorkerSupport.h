// Steps the SKF workers share: the checks of a device or application handle with their log
// texts, the name lists of the enumerations, and the creation and rewriting of the data
// objects behind applications, files and containers.
// Threads: callers hold the API lock. Failure: SKF status codes, or PKCS#11 values where said.
#pragma once

#include "SkfRecords.h"

#include <string>
#include <vector>

namespace keywell {

// The log text of a failed handle check; returns SAR_INVALIDHANDLEERR.
ULONG handleCheckFailed(const char *worker);
// SAR_INVALIDPARAMERR for NULL, SAR_INVALIDHANDLEERR for a handle not registered.
ULONG checkDeviceHandle(const char *worker, DEVHANDLE device);
// HandleCheck::Check's status, logged on failure.
ULONG checkApplicationHandle(const char *worker, HAPPLICATION application);

// SAR_INVALIDHANDLEERR (logged) for a container handle not registered; the caller checks NULL.
ULONG checkContainerHandle(const char *worker, HCONTAINER container);
// The same for a session key or digest handle.
ULONG checkSymHandle(const char *worker, HANDLE handle);
// The opening checks of the functions on a session key or digest handle: SAR_INVALIDPARAMERR
// for a NULL handle or when the other arguments are not `present`, then checkSymHandle.
ULONG checkSymCall(const char *worker, HANDLE handle, bool present);
// The same for the functions that need a session key: a digest handle, which shares the
// registry but holds no key and no session and keeps its device handle unchecked, is refused
// with SAR_INVALIDHANDLEERR (logged) before anything reads through it.
ULONG checkKeyCall(const char *worker, HANDLE handle, bool present);
// The size answer of the functions that write `needed` bytes to a caller's buffer: true when
// they fit. Otherwise *outLength becomes `needed` and *status SAR_OK for a NULL output (a size
// request) or SAR_BUFFER_TOO_SMALL (logged) for a short one.
bool outputFits(const char *worker, const void *out, ULONG *outLength, ULONG needed, ULONG *status);
// SAR_USER_NOT_LOGGED_IN (logged with `action`, e.g. "sign data") unless the user is logged in
// to the application.
ULONG requireUserLogin(const char *worker, const SKFHandle_a &application, const char *action);
// The log text of a failed argument check; returns SAR_INVALIDPARAMERR.
ULONG invalidParameter(const char *worker);

// The records behind checked handles.
inline SKFHandle_oc &containerHandleOf(HCONTAINER handle)
{
    return *static_cast<SKFHandle_oc *>(handle);
}
inline SKFHandle_c &containerOf(HCONTAINER handle)
{
    return *containerHandleOf(handle).container;
}
inline SKFHandle_d &deviceOf(DEVHANDLE handle)
{
    return *static_cast<SKFHandle_od *>(handle)->device;
}

// The application record behind a checked application handle.
inline SKFHandle_a &applicationOf(HAPPLICATION handle)
{
    return *static_cast<SKFHandle_oa *>(handle)->application;
}

// Hands out a list of names, each followed by a zero byte and the whole by one more (an empty
// list has size 0): a NULL buffer asks for the size; a buffer smaller than the list gives
// SAR_BUFFER_TOO_SMALL with the needed size. The copied list is dumped to the log at
// `severity` under `caption`.
ULONG returnNameList(const char *worker, const std::vector<std::string> &names, LPSTR buffer, ULONG *size,
                     int severity, const char *caption);

// C_CreateObject of a token-private data object; the PKCS#11 value.
ULONG createDataObject(ULONG session, const std::string &owner, const std::string &label,
                       const std::vector<BYTE> &value, ULONG *object);
// C_SetAttributeValue of an object's CKA_VALUE; the PKCS#11 value.
ULONG writeObjectValue(ULONG session, ULONG object, const std::vector<BYTE> &value);

} // namespace keywell
