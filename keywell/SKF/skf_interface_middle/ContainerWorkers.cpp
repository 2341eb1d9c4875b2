/*
 * Tracks SKF containers through two kinds of registry entries: one SKFHandle_c record per
 * container, and a separate SKFHandle_oc handle for each successful create or open. Creating and
 * deleting work on the token first and on the record second, so a failure on the token neither
 * adds nor drops a record here. Both need a user login on the application, while opening and
 * listing need only a valid application handle. Lookups by name read the registry and not the
 * token, so a container has to be registered before it can be opened or listed.
 */
#include "ContainerWorkers.h"

#include "HandleCheck.h"
#include "SkfCascade.h"
#include "SkfErrors.h"
#include "SkfLog.h"
#include "SkfObjects.h"
#include "SkfRegistry.h"
#include "SkfSession.h"
#include "WorkerSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace keywell {

namespace {

constexpr ULONG kNoKeyPair = 0;
constexpr ULONG kSm2Container = 2;

// Compares the address of the application record as well as the name, so two applications can each
// hold a container of the same name. The registry still owns the result; null means no match,
// which is an error for open and delete but the normal case for create.
SKFHandle_c *findContainer(const SKFHandle_a &application, const char *name)
{
    for (SKFHandle_c *container : SkfRegistry::instance().containers) {
        if (container->application == &application && container->name == name)
            return container;
    }
    return nullptr;
}

// Two opens of one container give two handles to the same record, and each needs its own close.
// The application handle must have passed its check before this call, because the cast itself
// verifies nothing.
HCONTAINER newContainerHandle(SKFHandle_c *container, HAPPLICATION application)
{
    auto *handle = new SKFHandle_oc;
    handle->container = container;
    handle->applicationHandle = static_cast<SKFHandle_oa *>(application);
    SkfRegistry::instance().containerHandles.insert(handle);
    return handle;
}

// Argument and handle checks shared by the functions that take an application and a name.
ULONG checkApplicationAndName(const char *worker, HAPPLICATION application, const void *name, const void *out = "")
{
    // The default for out is a non-null string, so a caller without an output pointer passes this
    // test.
    if (!application || !name || !out) {
        SKF_LOG(kSevError, worker, "%s exit 0x%x", worker, SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    // Every failure of the handle check becomes SAR_INVALIDHANDLEERR. SAR_OK is zero, so callers
    // can return on any non-zero result.
    return checkApplicationHandle(worker, application) == SAR_OK ? SAR_OK : SAR_INVALIDHANDLEERR;
}

} // namespace

ULONG M_SKF_CreateContainer(HAPPLICATION application, LPSTR name, HCONTAINER *container)
{
    const char *worker = "M_SKF_CreateContainer";
    if (const ULONG rv = checkApplicationAndName(worker, application, name, container))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    if (const ULONG rv = requireUserLogin(worker, app, "create container"))
        return rv;
    // An existing name is no error: the caller gets SAR_OK and a new handle to the old record, and
    // no second data object is created.
    if (SKFHandle_c *existing = findContainer(app, name)) {
        *container = newContainerHandle(existing, application);
        SKF_LOG(kSevDebug, worker, "%s exit 0x%p for existing container", worker, *container);
        return SAR_OK;
    }
    // The unique_ptr frees the record on each failure return below, until release hands it to the
    // registry.
    auto record = std::make_unique<SKFHandle_c>();
    record->application = &app;
    record->name = name;
    {
        SkfSession session;
        if (const ULONG rv = openAppSession(&app, session.out())) {
            SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
            return SAR_FAIL;
        }
        if (const ULONG rv = createDataObject(session.get(), ownerName(app, "container"), record->name, {'1'},
                                              &record->objectHandle)) {
            SKF_LOG(kSevError, worker, "%s create cont error 0x%x", worker, rv);
            return p11Error2SkfError(rv);
        }
    }
    SKFHandle_c *created = record.release();
    SkfRegistry::instance().containers.insert(created);
    *container = newContainerHandle(created, application);
    listSkfHandle();
    return SAR_OK;
}

ULONG M_SKF_DeleteContainer(HAPPLICATION application, LPSTR name)
{
    const char *worker = "M_SKF_DeleteContainer";
    if (const ULONG rv = checkApplicationAndName(worker, application, name))
        return rv;
    SKFHandle_a &app = applicationOf(application);
    if (const ULONG rv = requireUserLogin(worker, app, "delete container"))
        return rv;
    SKFHandle_c *container = findContainer(app, name);
    if (!container)
        return SAR_INDATAERR;
    // If this fails the record stays registered, so the container can still be found. The caller
    // sees only SAR_FAIL; the detailed status goes to the log.
    if (const ULONG rv = deleteContainerResource(container)) {
        SKF_LOG(kSevError, worker, "%s deleteContainerResource return 0x%x", worker, rv);
        return SAR_FAIL;
    }
    // The set stores the bare pointer, so it is erased before the delete; a freed record left
    // there would be read by the next findContainer.
    SkfRegistry::instance().containers.erase(container);
    delete container;
    listSkfHandle();
    return SAR_OK;
}

ULONG M_SKF_OpenContainer(HAPPLICATION application, LPSTR name, HCONTAINER *container)
{
    const char *worker = "M_SKF_OpenContainer";
    if (const ULONG rv = checkApplicationAndName(worker, application, name, container))
        return rv;
    SKFHandle_c *existing = findContainer(applicationOf(application), name);
    if (!existing)
        return SAR_INDATAERR;
    *container = newContainerHandle(existing, application);
    SKF_LOG(kSevDebug, worker, "%s exit with input %p and existing container %p", worker, application,
            static_cast<void *>(existing));
    listSkfHandle();
    return SAR_OK;
}

ULONG M_SKF_CloseContainer(HCONTAINER container)
{
    const char *worker = "M_SKF_CloseContainer";
    if (!container)
        return SAR_INVALIDPARAMERR;
    // The handle is an untyped pointer from the caller, so it has to pass this check before it is
    // cast and used.
    if (HandleCheck().OutContainerCheck(container) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    auto *handle = static_cast<SKFHandle_oc *>(container);
    // Only the handle goes away. The container's record stays registered and can be opened again.
    SkfRegistry::instance().containerHandles.erase(handle);
    SKF_LOG(kSevDebug, worker, "%s exit with %p,return 0x%x", worker, container, SAR_OK);
    delete handle;
    listSkfHandle();
    return SAR_OK;
}

ULONG M_SKF_EnumContainer(HAPPLICATION application, LPSTR names, ULONG *size)
{
    const char *worker = "M_SKF_EnumContainer";
    // The size pointer takes the place of the name in this check, so a null size is refused, while
    // a null names pointer goes on to returnNameList.
    if (const ULONG rv = checkApplicationAndName(worker, application, size))
        return rv;
    const SKFHandle_a *app = &applicationOf(application);
    std::vector<std::string> list;
    for (const SKFHandle_c *container : SkfRegistry::instance().containers) {
        if (container->application == app)
            list.push_back(container->name);
    }
    return returnNameList(worker, list, names, size, kSevVerbose, "container enum result:");
}

// The type is set to 0 before the token is asked, so a container without a key pair gives SAR_OK
// with 0 and one with an SM2 pair gives SAR_OK with 2. A failure after that point also leaves 0,
// so the status must be read first.
ULONG M_SKF_GetContainerType(HCONTAINER container, ULONG *type)
{
    const char *worker = "M_SKF_GetContainerType";
    if (!container || !type)
        return SAR_INVALIDPARAMERR;
    if (HandleCheck().OutContainerCheck(container) != SAR_OK)
        return SAR_INVALIDHANDLEERR;
    *type = kNoKeyPair;
    const SKFHandle_c *record = static_cast<SKFHandle_oc *>(container)->container;
    SkfSession session;
    if (const ULONG rv = openContainerSession(record, session.out())) {
        SKF_LOG(kSevError, worker, "%s get session failed 0x%x and return 0x%x", worker, rv, SAR_FAIL);
        return SAR_FAIL;
    }
    std::vector<BYTE> id = assembleKeyId(*record, true);
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    // The template limits the search to public keys stored on the token under this identifier. It
    // points into id and the locals above, which must stay alive and unchanged until findObjects
    // returns.
    CK_ATTRIBUTE templ[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                            {CKA_ID, id.data(), id.size()},
                            {CKA_CLASS, &publicKey, sizeof(publicKey)}};
    std::vector<CK_OBJECT_HANDLE> found;
    if (const CK_RV rv = findObjects(session.get(), templ, 3, &found)) {
        SKF_LOG(kSevError, worker, "%s find failed 0x%x and return 0x%x", worker, static_cast<ULONG>(rv), SAR_FAIL);
        return SAR_FAIL;
    }
    if (found.empty()) {
        SKF_LOG(kSevDebug, worker, "%s find no keypair and return 0x%x", worker, SAR_OK);
        return SAR_OK;
    }
    // Only the first match is read; its key type stands for the whole container.
    CK_KEY_TYPE keyType = 0;
    CK_ATTRIBUTE read = {CKA_KEY_TYPE, &keyType, sizeof(keyType)};
    if (const CK_RV rv = p11()->standard.C_GetAttributeValue(session.get(), found[0], &read, 1)) {
        SKF_LOG(kSevError, worker, "%s read container failed 0x%x and return 0x%x", worker, static_cast<ULONG>(rv),
                SAR_FAIL);
        return SAR_FAIL;
    }
    if (keyType != CKK_SM2) {
        SKF_LOG(kSevError, worker, "%s find unkonwn keypair and return 0x%x", worker, SAR_FAIL);
        return SAR_FAIL;
    }
    *type = kSm2Container;
    SKF_LOG(kSevDebug, worker, "return 0x%x and type %d", SAR_OK, static_cast<int>(*type));
    return SAR_OK;
}

} // namespace keywell
