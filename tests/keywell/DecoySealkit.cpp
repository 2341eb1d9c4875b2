// A library that exports sealkit's names and counts every call to them. Loaded with
// RTLD_GLOBAL before the real one, it stands for another token library in the process.
#include <cstdint>

namespace {
int g_calls = 0;

unsigned long called()
{
    ++g_calls;
    return 0;
}
} // namespace

#define DECOY(name, ...) \
    __attribute__((visibility("default"))) unsigned long name(__VA_ARGS__) { return called(); }

extern "C" {

__attribute__((visibility("default"))) int decoy_calls()
{
    return g_calls;
}

__attribute__((visibility("default"))) uint32_t vlt_set_working_path(const char *)
{
    return static_cast<uint32_t>(called());
}

DECOY(C_GetFunctionList, void **)
DECOY(C_Initialize, void *)
DECOY(C_GetSlotList, unsigned char, void *, unsigned long *)
DECOY(C_GetSlotInfo, unsigned long, void *)
DECOY(C_GetTokenInfo, unsigned long, void *)
DECOY(C_DevProduce_Extend, const char *, void *, unsigned long, void *, unsigned long, void *)
DECOY(C_OpenSession, unsigned long, unsigned long, void *, void *, void *)
DECOY(C_CloseSession, unsigned long)
DECOY(C_Login, unsigned long, unsigned long, void *, unsigned long)
DECOY(C_FindObjectsInit, unsigned long, void *, unsigned long)
DECOY(C_FindObjects, unsigned long, void *, unsigned long, void *)
DECOY(C_FindObjectsFinal, unsigned long)
DECOY(C_GetAttributeValue, unsigned long, unsigned long, void *, unsigned long)
DECOY(C_DestroyObject, unsigned long, unsigned long)

} // extern "C"
