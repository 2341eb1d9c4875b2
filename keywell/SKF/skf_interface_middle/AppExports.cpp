// The exports of device authentication, PINs, applications, files and containers (and of the
// random numbers that carry the authentication challenge): each takes the API lock, runs its
// worker and returns its status.

#include "ApplicationWorkers.h"
#include "AuthWorkers.h"
#include "ContainerWorkers.h"
#include "FileWorkers.h"
#include "MutexSKF.h"
#include "SkfLog.h"
#include "skf.h"

using namespace keywell;

extern "C" {

// The pattern of the exports here: the lambda holds references to the arguments, which works
// because it runs before the export returns, and the worker's status comes back through
// underApiLock unchanged.
ULONG SKF_GenRandom(DEVHANDLE dev, BYTE *random, ULONG len)
{
    return underApiLock([&] { return M_SKF_GenRandom(dev, random, len); });
}

// Follows SKF_GenRandom, which supplies the challenge. The workers that create and delete
// applications refuse a device handle that is not authorized; opening and enumerating applications
// need no authentication.
ULONG SKF_DevAuth(DEVHANDLE dev, BYTE *authData, ULONG len)
{
    return underApiLock([&] { return M_SKF_DevAuth(dev, authData, len); });
}

ULONG SKF_ChangeDevAuthKey(DEVHANDLE dev, BYTE *key, ULONG keyLen)
{
    return underApiLock([&] { return M_SKF_ChangeDevAuthKey(dev, key, keyLen); });
}

// The tries that a PIN starts with are those given to SKF_CreateApplication as adminRetry and
// userRetry.
ULONG SKF_VerifyPIN(HAPPLICATION app, ULONG pinType, LPSTR pin, ULONG *retry)
{
    return underApiLock([&] { return M_SKF_VerifyPIN(app, pinType, pin, retry); });
}

ULONG SKF_ChangePIN(HAPPLICATION app, ULONG pinType, LPSTR oldPin, LPSTR newPin, ULONG *retry)
{
    return underApiLock([&] { return M_SKF_ChangePIN(app, pinType, oldPin, newPin, retry); });
}

ULONG SKF_GetPINInfo(HAPPLICATION app, ULONG pinType, ULONG *maxRetry, ULONG *remainRetry, BOOL *defaultPin)
{
    return underApiLock([&] { return M_SKF_GetPINInfo(app, pinType, maxRetry, remainRetry, defaultPin); });
}

ULONG SKF_UnblockPIN(HAPPLICATION app, LPSTR adminPin, LPSTR newUserPin, ULONG *retry)
{
    return underApiLock([&] { return M_SKF_UnblockPIN(app, adminPin, newUserPin, retry); });
}

ULONG SKF_ClearSecureState(HAPPLICATION app)
{
    return underApiLock([&] { return M_SKF_ClearSecureState(app); });
}

// The worker searches the registry for the name and later inserts the new record without a lock of
// its own. The lock held here around both steps keeps two threads from creating the same
// application on one device.
ULONG SKF_CreateApplication(DEVHANDLE dev, LPSTR appName, LPSTR adminPin, DWORD adminRetry, LPSTR userPin, DWORD userRetry, DWORD createFileRights, HAPPLICATION *app)
{
    return underApiLock([&] { return M_SKF_CreateApplication(dev, appName, adminPin, adminRetry, userPin, userRetry, createFileRights, app); });
}

ULONG SKF_EnumApplication(DEVHANDLE dev, LPSTR appNames, ULONG *size)
{
    return underApiLock([&] { return M_SKF_EnumApplication(dev, appNames, size); });
}

// Besides the stored application, the worker deletes the application handles still open on it,
// including those another thread obtained. Such a handle must not be used afterwards, not even to
// close it.
ULONG SKF_DeleteApplication(DEVHANDLE dev, LPSTR appName)
{
    return underApiLock([&] { return M_SKF_DeleteApplication(dev, appName); });
}

ULONG SKF_OpenApplication(DEVHANDLE dev, LPSTR appName, HAPPLICATION *app)
{
    return underApiLock([&] { return M_SKF_OpenApplication(dev, appName, app); });
}

// Ends this one handle. The application's record stays in the registry, so it can be opened again
// and its other handles remain.
ULONG SKF_CloseApplication(HAPPLICATION app)
{
    return underApiLock([&] { return M_SKF_CloseApplication(app); });
}

ULONG SKF_CreateFile(HAPPLICATION app, LPSTR fileName, ULONG fileSize, ULONG readRights, ULONG writeRights)
{
    return underApiLock([&] { return M_SKF_CreateFile(app, fileName, fileSize, readRights, writeRights); });
}

ULONG SKF_DeleteFile(HAPPLICATION app, LPSTR fileName)
{
    return underApiLock([&] { return M_SKF_DeleteFile(app, fileName); });
}

ULONG SKF_EnumFiles(HAPPLICATION app, LPSTR fileList, ULONG *size)
{
    return underApiLock([&] { return M_SKF_EnumFiles(app, fileList, size); });
}

ULONG SKF_GetFileInfo(HAPPLICATION app, LPSTR fileName, FILEATTRIBUTE *info)
{
    return underApiLock([&] { return M_SKF_GetFileInfo(app, fileName, info); });
}

// offset and size are 32-bit byte counts, and out must have room for what is read before the call
// is made.
ULONG SKF_ReadFile(HAPPLICATION app, LPSTR fileName, ULONG offset, ULONG size, BYTE *out, ULONG *outLen)
{
    return underApiLock([&] { return M_SKF_ReadFile(app, fileName, offset, size, out, outLen); });
}

ULONG SKF_WriteFile(HAPPLICATION app, LPSTR fileName, ULONG offset, BYTE *data, ULONG size)
{
    return underApiLock([&] { return M_SKF_WriteFile(app, fileName, offset, data, size); });
}

ULONG SKF_CreateContainer(HAPPLICATION app, LPSTR name, HCONTAINER *container)
{
    return underApiLock([&] { return M_SKF_CreateContainer(app, name, container); });
}

ULONG SKF_DeleteContainer(HAPPLICATION app, LPSTR name)
{
    return underApiLock([&] { return M_SKF_DeleteContainer(app, name); });
}

ULONG SKF_OpenContainer(HAPPLICATION app, LPSTR name, HCONTAINER *container)
{
    return underApiLock([&] { return M_SKF_OpenContainer(app, name, container); });
}

ULONG SKF_CloseContainer(HCONTAINER container)
{
    return underApiLock([&] { return M_SKF_CloseContainer(container); });
}

ULONG SKF_EnumContainer(HAPPLICATION app, LPSTR names, ULONG *size)
{
    return underApiLock([&] { return M_SKF_EnumContainer(app, names, size); });
}

ULONG SKF_GetContainerType(HCONTAINER container, ULONG *type)
{
    return underApiLock([&] { return M_SKF_GetContainerType(container, type); });
}

// Differs from the other exports in testing its pointers itself, ahead of the lock, since the test
// touches no shared state.
ULONG SKF_GetContainerProperty(HCONTAINER container, ULONG *property)
{
    if (!container || !property) {
        // The name is a log label; no worker of this name is called here.
        SKF_LOG(kSevError, "M_SKF_GetContainerProperty", "%s exit 0x%x", "M_SKF_GetContainerProperty",
                SAR_INVALIDPARAMERR);
        return SAR_INVALIDPARAMERR;
    }
    // The type worker answers this call too, so for one container the property and the type are
    // the same value.
    return underApiLock([&] { return M_SKF_GetContainerType(container, property); });
}

} // extern "C"
