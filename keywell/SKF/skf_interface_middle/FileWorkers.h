// The file functions: files are data objects of their application holding the two rights
// words and the content, which the file records cache; reading, listing and querying answer
// from the cache. Run by the exports in AppExports.cpp under the API lock.
// Threads: callers hold the API lock. Failure: SKF status codes.
#pragma once

#include "skf.h"

namespace keywell {

ULONG M_SKF_CreateFile(HAPPLICATION application, LPSTR name, ULONG size, ULONG readRights, ULONG writeRights);
ULONG M_SKF_DeleteFile(HAPPLICATION application, LPSTR name);
ULONG M_SKF_EnumFiles(HAPPLICATION application, LPSTR names, ULONG *size);
ULONG M_SKF_GetFileInfo(HAPPLICATION application, LPSTR name, FILEATTRIBUTE *info);
ULONG M_SKF_ReadFile(HAPPLICATION application, LPSTR name, ULONG offset, ULONG size, BYTE *out, ULONG *outLength);
ULONG M_SKF_WriteFile(HAPPLICATION application, LPSTR name, ULONG offset, BYTE *data, ULONG size);

} // namespace keywell
