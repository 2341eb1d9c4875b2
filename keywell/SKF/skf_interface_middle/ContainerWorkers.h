// The container functions: containers are data objects of their application; their key pairs
// are found by the key identifier. Run by the exports in AppExports.cpp under the API lock.
// Threads: callers hold the API lock. Failure: SKF status codes.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_CreateContainer(HAPPLICATION application, LPSTR name, HCONTAINER *container);
ULONG M_SKF_DeleteContainer(HAPPLICATION application, LPSTR name);
ULONG M_SKF_OpenContainer(HAPPLICATION application, LPSTR name, HCONTAINER *container);
ULONG M_SKF_CloseContainer(HCONTAINER container);
ULONG M_SKF_EnumContainer(HAPPLICATION application, LPSTR names, ULONG *size);
ULONG M_SKF_GetContainerType(HCONTAINER container, ULONG *type);

} // namespace keywell
