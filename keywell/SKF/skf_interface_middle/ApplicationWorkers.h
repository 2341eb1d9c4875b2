// The application functions: creation (on an authenticated device handle) and deletion with
// everything the application holds, and the enumeration, opening and closing that work from
// the registries. Run by the exports in AppExports.cpp under the API lock.
// Threads: callers hold the API lock. Failure: SKF status codes.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_CreateApplication(DEVHANDLE device, LPSTR name, LPSTR adminPin, DWORD adminRetry, LPSTR userPin,
                              DWORD userRetry, DWORD createFileRights, HAPPLICATION *application);
ULONG M_SKF_EnumApplication(DEVHANDLE device, LPSTR names, ULONG *size);
ULONG M_SKF_DeleteApplication(DEVHANDLE device, LPSTR name);
ULONG M_SKF_OpenApplication(DEVHANDLE device, LPSTR name, HAPPLICATION *application);
ULONG M_SKF_CloseApplication(HAPPLICATION application);

} // namespace keywell
