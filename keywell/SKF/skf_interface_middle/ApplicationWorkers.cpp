/*
 * Creates, lists, opens, closes and deletes the applications of a token. The registry holds one
 * record for each application and, separately, the handles given to callers; several handles may
 * point to one record. Creating and deleting need an authorized device handle, the rest a valid
 * one. Creation writes the token object before it registers the record, and deletion removes the
 * token's resources before the handles and the record, so a failure on the token leaves the
 * registry as it was. The registry is changed without a lock here, so callers must hold the API
 * lock.
 */
#include "ApplicationWorkers.h"

#include "SkfCascade.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "WorkerSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keywell {

namespace {

// Counted in bytes without the ending zero. The argument check scans at most 255 bytes, so 254
// pass, 255 are refused, and an endless string is not read further.
constexpr size_t kMaxPinLength = 254;
// A PIN with no tries left is locked: an application made with a count of 0 could never be
// logged in to nor unblocked.
constexpr DWORD kMinRetry = 1;
constexpr DWORD kMaxRetry = 254;
constexpr DWORD kMaxRights = 255;

// The first application record, in registry order, with exactly this name (of any device);
// `device` narrows the search to one device.
SKFHandle_a *findApplication(const char *name, const SKFHandle_d *device = nullptr)
{
    for (SKFHandle_a *application : SkfRegistry::instance().applications) {
        if (application->name == name && (!device || application->device == device))
            return application;
    }
    return nullptr;
}

// Both ends are allowed: 1 and 254 pass, 0 and 255 do not.
bool retryInRange(DWORD retry)
{
    return retry >= kMinRetry && retry <= kMaxRetry;
}

// The handle is checked before the cast, because reading state through an unknown pointer would
// touch memory that may not be a device handle.
ULONG checkAuthenticated(const char *worker, DEVHANDLE device)
{
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    if (static_cast<SKFHandle_od *>(device)->state != 2) {
        SKF_LOG(kSevError, worker, "%s return 0x%x due device is not authorized", worker, SAR_USER_NOT_LOGGED_IN);
        return SAR_USER_NOT_LOGGED_IN;
    }
    return SAR_OK;
}

// Stores the same PIN as the initial and the current one and starts with all tries left: a retry
// of 10 gives 10 of 10. The ending zero is not part of the stored bytes.
void setPins(SkfApplicationValue *value, bool admin, const char *pin, DWORD retry)
{
    const auto *bytes = reinterpret_cast<const BYTE *>(pin);
    const size_t length = std::strlen(pin);
    value->assignPin(admin ? &value->adminInitial : &value->userInitial, bytes, length);
    value->assignPin(admin ? &value->adminCurrent : &value->userCurrent, bytes, length);
    SkfPinBlock &block = admin ? value->fields.admin : value->fields.user;
    block.maxRetry = retry;
    block.remainRetry = retry;
}

// Makes a new handle for each call, so two opens of one application give two pointers to the same
// record. The handle must be in the registry as well, because closing and deleting work from that
// set.
HAPPLICATION newApplicationHandle(SKFHandle_a *application, DEVHANDLE device)
{
    auto *handle = new SKFHandle_oa;
    handle->application = application;
    handle->deviceHandle = static_cast<SKFHandle_od *>(device);
    SkfRegistry::instance().applicationHandles.insert(handle);
    return handle;
}

} // namespace

ULONG M_SKF_CreateApplication(DEVHANDLE device, LPSTR name, LPSTR adminPin, DWORD adminRetry, LPSTR userPin,
                              DWORD userRetry, DWORD createFileRights, HAPPLICATION *application)
{
    const char *worker = "M_SKF_CreateApplication";
    SKF_LOG(kSevDebug, worker, "%s entry with %p", worker, device);
    // An empty name would end the enumeration's name list where it stands.
    if (!device || !name || !*name || !adminPin || !userPin || !application
        || strnlen(adminPin, kMaxPinLength + 1) > kMaxPinLength || strnlen(userPin, kMaxPinLength + 1) > kMaxPinLength
        || !retryInRange(adminRetry) || !retryInRange(userRetry) || createFileRights > kMaxRights) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "application %s, retry %u %u, rights 0x%x", name, adminRetry, userRetry,
            createFileRights);
    if (const ULONG rv = checkAuthenticated(worker, device))
        return rv;
    SKFHandle_d *dev = static_cast<SKFHandle_od *>(device)->device;
    // The search is limited to this device, so the same name may exist on another one. It comes
    // before the session is opened, so a duplicate costs no token access.
    if (findApplication(name, dev)) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_APPLICATION_EXISTS);
        return SAR_APPLICATION_EXISTS;
    }
    SkfSession session;
    // The session's own error code goes to the log alone; the caller sees the general SAR_FAIL.
    if (const ULONG rv = openDevSession(dev, session.out())) {
        SKF_LOG(kSevError, worker, "get session failed with return 0x%x", rv);
        return SAR_FAIL;
    }
    // Held by a unique_ptr until the token has accepted the object, so the error return below
    // frees the record.
    auto record = std::make_unique<SKFHandle_a>();
    record->device = dev;
    record->loginState = 1;
    record->name = name;
    record->version = 2;
    setPins(&record->value, true, adminPin, adminRetry);
    setPins(&record->value, false, userPin, userRetry);
    record->value.fields.createFileRights = createFileRights;
    std::vector<BYTE> value;
    // The bytes are a snapshot of the fields, so the PINs, retry counts and rights must be set
    // before this call to reach the token.
    SerializationSKFValueApplication(&record->value.fields, &value);
    // The length is given explicitly: it leaves off the array's last byte and keeps any zero byte
    // inside, where a plain C string would end.
    const std::string attribute(kAppAttributeV2, sizeof(kAppAttributeV2) - 1);
    if (const ULONG rv = createDataObject(session.get(), attribute, record->name, value, &record->objectHandle)) {
        SKF_LOG(kSevError, worker, "%s update obj get 0x%x and return 0x%x", worker, rv, SAR_OBJERR);
        return SAR_OBJERR;
    }
    // From here the registry's set holds the record, and M_SKF_DeleteApplication is what deletes
    // it.
    SKFHandle_a *created = record.release();
    SkfRegistry::instance().applications.insert(created);
    *application = newApplicationHandle(created, device);
    listSkfHandle();
    SKF_LOG(kSevDebug, worker, "%s out with app %p", worker, *application);
    return SAR_OK;
}

ULONG M_SKF_EnumApplication(DEVHANDLE device, LPSTR names, ULONG *size)
{
    const char *worker = "M_SKF_EnumApplication";
    if (!size) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    const SKFHandle_d *dev = static_cast<SKFHandle_od *>(device)->device;
    std::vector<std::string> list;
    // The registry spans all devices, so the records are filtered by the one behind this handle.
    // No match leaves an empty list, which is still passed on and is no error here.
    for (const SKFHandle_a *application : SkfRegistry::instance().applications) {
        if (application->device == dev)
            list.push_back(application->name);
    }
    return returnNameList(worker, list, names, size, kSevInfo, "app enum result:");
}

ULONG M_SKF_DeleteApplication(DEVHANDLE device, LPSTR name)
{
    const char *worker = "M_SKF_DeleteApplication";
    if (!device || !name) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevVerbose, worker, "application to be deleted: %s", name);
    if (const ULONG rv = checkAuthenticated(worker, device))
        return rv;
    SKFHandle_a *application = findApplication(name);
    if (!application) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_APPLICATION_NOT_EXISTS);
        return SAR_APPLICATION_NOT_EXISTS;
    }
    // Goes first, while the record and its handles still exist: if it fails, nothing in memory has
    // been removed yet.
    if (const ULONG rv = deleteAppResource(application)) {
        SKF_LOG(kSevError, worker, "%s, deleteappresource return 0x%x", worker, rv);
        return SAR_FAIL;
    }
    SkfRegistry &registry = SkfRegistry::instance();
    // A copy, because the loop erases from the registry's own set, and erasing the current element
    // there would invalidate the iterator.
    const auto handles = registry.applicationHandles;
    for (SKFHandle_oa *handle : handles) {
        if (handle->application->name != application->name)
            continue;
        SKF_LOG(kSevDebug, worker, "release happ: %p", static_cast<void *>(handle));
        registry.applicationHandles.erase(handle);
        delete handle;
    }
    registry.applications.erase(application);
    SKF_LOG(kSevDebug, worker, "%s exit with %p, delete %s", worker, device, name);
    // Last, since the loop above still reads the record through the handles and for its name.
    delete application;
    listSkfHandle();
    return SAR_OK;
}

ULONG M_SKF_OpenApplication(DEVHANDLE device, LPSTR name, HAPPLICATION *application)
{
    const char *worker = "M_SKF_OpenApplication";
    if (!device || !name || !application) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    SKF_LOG(kSevDebug, worker, "application to be opened: %s", name);
    if (const ULONG rv = checkDeviceHandle(worker, device))
        return rv;
    SKFHandle_a *record = findApplication(name);
    if (!record) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_APPLICATION_NOT_EXISTS);
        listSkfHandle();
        return SAR_APPLICATION_NOT_EXISTS;
    }
    // The login state belongs to the record and not to the handle, so a further open raises 0 to 1
    // but leaves any other state alone and does not undo a login made through another handle.
    if (record->loginState == 0)
        record->loginState = 1;
    *application = newApplicationHandle(record, device);
    SKF_LOG(kSevDebug, worker, "%s exit with %p, name %s", worker, *application, name);
    return SAR_OK;
}

ULONG M_SKF_CloseApplication(HAPPLICATION application)
{
    const char *worker = "M_SKF_CloseApplication";
    if (!application) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    if (const ULONG rv = checkApplicationHandle(worker, application))
        return rv;
    auto *handle = static_cast<SKFHandle_oa *>(application);
    // Runs while the handle is still registered; on failure the handle stays in the set and can be
    // closed again.
    if (const ULONG rv = releaseAppResource(handle)) {
        SKF_LOG(kSevError, worker, "%s return 0x%x for handle check failer", worker, rv);
        return SAR_FAIL;
    }
    // Taken out of the set before it is deleted, so the registry does not keep a dangling pointer.
    // The record itself stays.
    SkfRegistry::instance().applicationHandles.erase(handle);
    SKF_LOG(kSevDebug, worker, "%s exit with %p", worker, application);
    delete handle;
    listSkfHandle();
    return SAR_OK;
}

} // namespace keywell
