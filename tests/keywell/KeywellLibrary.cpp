#include "KeywellLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace keywell_test {

std::string freshFolder(const char *name)
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp ? tmp : "/tmp") + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

KeywellLibrary::KeywellLibrary()
    : KeywellLibrary(freshFolder("token"))
{
}

KeywellLibrary::KeywellLibrary(const std::string &workingPath)
    : m_handle(::dlopen(KEYWELL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
    , m_workingPath(workingPath)
{
    std::filesystem::create_directories(m_workingPath);
    if (!m_handle) {
        std::fprintf(stderr, "dlopen %s: %s\n", KEYWELL_LIBRARY_PATH, ::dlerror());
        std::abort();
    }
    if (KW(*this, SKF_SetworkingPath)(m_workingPath.data()) != 0) {
        std::fprintf(stderr, "SKF_SetworkingPath %s failed\n", m_workingPath.c_str());
        std::abort();
    }
}

const CK_FUNCTION_LIST_EXTEND *loadedSealkit()
{
    void *handle = ::dlopen("libsealkit.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!get || get(&list) != CKR_OK)
        return nullptr;
    return reinterpret_cast<const CK_FUNCTION_LIST_EXTEND *>(list);
}

void *KeywellLibrary::symbol(const char *name) const
{
    return ::dlsym(m_handle, name);
}

} // namespace keywell_test
