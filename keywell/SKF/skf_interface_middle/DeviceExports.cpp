// The device exports: each takes the API lock, runs its worker and returns its status.
// SKF_EnumDev also reports its entry and result on standard output, outside the lock.

#include "DeviceWorkers.h"
#include "MutexSKF.h"
#include "skf.h"

#include <cstdio>

using namespace keywell;

extern "C" {

ULONG SKF_EnumDev(BOOL present, LPSTR nameList, ULONG *size)
{
    std::printf("%s IN0\n", "SKF_EnumDev");
    std::fflush(stdout);
    const ULONG rv = underApiLock([&] { return M_SKF_EnumDev(present, nameList, size); });
    std::printf("%s out, rv = 0x%x\n", "SKF_EnumDev", rv);
    std::fflush(stdout);
    return rv;
}

ULONG SKF_ConnectDev(LPSTR name, DEVHANDLE *device)
{
    return underApiLock([&] { return M_SKF_ConnectDev(name, device); });
}

ULONG SKF_DisConnectDev(DEVHANDLE device)
{
    return underApiLock([&] { return M_SKF_DisConnectDev(device); });
}

ULONG SKF_GetDevState(LPSTR name, ULONG *state)
{
    return underApiLock([&] { return M_SKF_GetDevState(name, state); });
}

ULONG SKF_SetLabel(DEVHANDLE device, LPSTR label)
{
    return underApiLock([&] { return M_SKF_SetLabel(device, label); });
}

ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO *info)
{
    return underApiLock([&] { return M_SKF_GetDevInfo(device, info); });
}

ULONG SKF_LockDev(DEVHANDLE device, ULONG timeout)
{
    return underApiLock([&] { return M_SKF_LockDev(device, timeout); });
}

ULONG SKF_UnlockDev(DEVHANDLE device)
{
    return underApiLock([&] { return M_SKF_UnlockDev(device); });
}

} // extern "C"
