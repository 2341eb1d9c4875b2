#include "KeywellLibrary.h"

#include "TestEnvironment.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace keywell_test {

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

bool loaded(const char *library)
{
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

} // namespace

std::string freshFolder(const char *name)
{
    return velmora::test::newCaseFolder(name);
}

KeywellLibrary::KeywellLibrary()
    : KeywellLibrary(freshFolder("token"))
{
}

KeywellLibrary::KeywellLibrary(const std::string &workingPath)
    : m_workingPath(workingPath)
{
    // A library still in memory would carry the last case's working path and devices.
    if (loaded(KEYWELL_LIBRARY_PATH) || loaded("libsealkit.so"))
        fail("still loaded from an earlier case:", KEYWELL_LIBRARY_PATH);
    m_handle = ::dlopen(KEYWELL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        fail("dlopen", std::string(KEYWELL_LIBRARY_PATH) + ": " + ::dlerror());
    std::filesystem::create_directories(m_workingPath);
    if (KW(*this, SKF_SetworkingPath)(m_workingPath.data()) != 0)
        fail("SKF_SetworkingPath failed:", m_workingPath);
}

KeywellLibrary::~KeywellLibrary()
{
    // As a host: keywell's unload finalises the sealkit it initialised and unloads it.
    ::dlclose(m_handle);
}

const CK_FUNCTION_LIST_EXTEND *loadedSealkit()
{
    void *handle = ::dlopen("libsealkit.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    // keywell holds the library: the list stays valid while it is loaded.
    ::dlclose(handle);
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
