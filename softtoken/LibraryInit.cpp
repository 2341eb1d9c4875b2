// Load-time initialisation of libsofttoken.so (only the shared library has it): the API lock
// comes with the dispatcher, the six backends are opened from the folder this library was
// loaded from, and the function lists are published.

#include "Dispatcher.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The absolute folder of this library's file; empty when it cannot be told.
std::string ownFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&ownFolder), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    std::string path(resolved);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash ? slash : 1);
}

__attribute__((constructor)) void loadSofttoken()
{
    softtoken::Dispatcher::instance().load(ownFolder());
}

} // namespace
