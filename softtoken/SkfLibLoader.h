// One backend library of softtoken: opened once when softtoken loads and closed when softtoken
// unloads (so the backend goes with it, and a later load of softtoken finds a fresh one), with
// the addresses of its SKF functions. The library is opened by absolute path from the folder
// softtoken itself was loaded from, never through the library search path, so neither
// LD_LIBRARY_PATH nor the host program's own search folders can slip another library in.
// Threads: built during load-time initialisation; read-only afterwards. Failure: a library
// that does not load leaves handle() NULL and every entry absent (logged); a missing function
// leaves its entry NULL.
#pragma once

#include "SkfFunctionList.h"

#include <string>

namespace softtoken {

class skfLibLoader {
public:
    // `folder` is an absolute folder (empty: none known, nothing is loaded); `fileName` the
    // library's name without "lib" and ".so".
    skfLibLoader(const std::string &folder, const char *fileName);
    ~skfLibLoader();

    skfLibLoader(const skfLibLoader &) = delete;
    skfLibLoader &operator=(const skfLibLoader &) = delete;

    void *handle() const { return m_handle; }
    const skfFunctionList &functions() const { return m_functions; }
    // A function looked up by name at the time of the call (NULL when absent or not loaded).
    void *symbol(const char *name) const;

private:
    void lookUpFunctions(const std::string &path);

    void *m_handle = nullptr;
    skfFunctionList m_functions;
};

} // namespace softtoken
