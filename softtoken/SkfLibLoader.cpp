/*
 * Opens one backend library by a path built from a folder and a short name, then fills the
 * function table by looking up each row of SKF_FUNCTIONS by name. The constructor does all of this
 * once, and the lookup runs only after the open has succeeded, so a failed load leaves the whole
 * table null. The handle is shared by the table lookup, the later lookups by name and the
 * destructor that closes it. Addresses taken from an object are therefore usable only while that
 * object lives.
 */
#include "SkfLibLoader.h"

#include "ConsoleLog.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace softtoken {

namespace {

constexpr const char *kWho = "skfLibLoader::skfLibLoader";

// The extensions whose absence is worth a line at load.
bool reportedWhenMissing(const char *name)
{
    // The spelling has to match the rows of SKF_FUNCTIONS exactly, because the text compared is
    // the row's name turned into a string. Other functions that a backend lacks stay null without
    // a log line.
    static const char *const reported[] = {
        "SKF_ECCPrvKeyDecryptEx",    "SKF_GetKeyInfoEx",    "SKF_ECCWrapSessionKeyEx",
        "SKF_EncryptUpdateWithIvEx", "SKF_DecryptUpdateWithIvEx", "SKF_DevExistCheckEx",
        "SKF_AppCheckEx",            "SKF_TEESetSymmKey"};
    for (const char *candidate : reported) {
        if (std::strcmp(candidate, name) == 0)
            return true;
    }
    return false;
}

} // namespace

skfLibLoader::skfLibLoader(const std::string &folder, const char *fileName)
{
    // Folder "/a/b" with the name "x" gives "/a/b/libx.so". An empty folder gives an empty path,
    // which skips the open below and ends in the failure branch.
    const std::string path = folder.empty() ? std::string() : folder + "/lib" + fileName + ".so";
    logLine("%s IN,path = [%s]", kWho, path.empty() ? fileName : path.c_str());
    // Only an absolute path: a bare name would go through the library search path.
    if (!path.empty() && path.front() == '/') {
        // dlopen describes its errors through dlerror and need not set errno. Clearing it first
        // keeps an older value from being logged as the result of this open; if it is still zero
        // after a failure, ENOENT is logged instead.
        errno = 0;
        // RTLD_NOW makes a backend with unresolved functions fail here rather than in the middle
        // of a later call. RTLD_LOCAL keeps its symbols out of the global scope, which matters
        // because backends export the same SKF names.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!m_handle) {
        logLine("%s failed load %s due error %d", kWho, fileName, errno ? errno : ENOENT);
    } else {
        lookUpFunctions(path);
        logLine("%s dlsym END", kWho);
        logLine("skfFunctionList.SKF_ConnectDev = %p ", reinterpret_cast<void *>(m_functions.SKF_ConnectDev));
    }
    logLine("%s END,handle = [%p]", kWho, m_handle);
}

skfLibLoader::~skfLibLoader()
{
    // After this the addresses in the table, and those handed out by symbol(), may point into
    // unmapped code. Copying is deleted in the class, so a handle is not closed twice through a
    // copy.
    if (m_handle)
        dlclose(m_handle);
}

void skfLibLoader::lookUpFunctions(const std::string &path)
{
// Uses the row's name twice: as the member to assign and, through #name, as the string given to
// dlsym. decltype takes the pointer type from the member, so the signature is not repeated. The
// log text is joined from adjacent literals when compiled.
#define SKF_LOOK_UP(kind, name, params, args)                                                     \
    m_functions.name = reinterpret_cast<decltype(m_functions.name)>(dlsym(m_handle, #name));       \
    if (!m_functions.name && reportedWhenMissing(#name))                                          \
        logLine("%s %s dlsym " #name " get NULL", kWho, path.c_str());
    SKF_FUNCTIONS(SKF_LOOK_UP)
#undef SKF_LOOK_UP
}

void *skfLibLoader::symbol(const char *name) const
{
    // The null test is needed because a null handle can mean RTLD_DEFAULT to dlsym, which would
    // search the libraries already loaded in the process and could return a function of another
    // one.
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

} // namespace softtoken
