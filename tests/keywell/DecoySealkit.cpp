// A library that exports sealkit's names and counts every call to them. Loaded with
// RTLD_GLOBAL before the real one, it stands for another token library in the process.
#include <cstdint>

namespace {
int g_calls = 0;
}

extern "C" {

__attribute__((visibility("default"))) int decoy_calls()
{
    return g_calls;
}

__attribute__((visibility("default"))) uint32_t vlt_set_working_path(const char *)
{
    ++g_calls;
    return 0;
}

__attribute__((visibility("default"))) unsigned long C_GetFunctionList(void **)
{
    ++g_calls;
    return 0;
}

} // extern "C"
