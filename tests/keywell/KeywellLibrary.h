// The built libkeywell.so loaded as a host loads it (dlopen of the file, RTLD_LOCAL), its
// exports reached by name, on a fresh working path below the test's private TMPDIR.
// Threads: the test's. Failure: aborts the process when the library does not load.
#pragma once

#include "skf.h"

#include <string>

namespace keywell_test {

class KeywellLibrary {
public:
    KeywellLibrary();

    void *symbol(const char *name) const;
    template <typename Function>
    Function function(const char *name) const
    {
        return reinterpret_cast<Function>(symbol(name));
    }
    // The working path given to SKF_SetworkingPath (created by the constructor).
    const std::string &workingPath() const { return m_workingPath; }

private:
    void *m_handle = nullptr;
    std::string m_workingPath;
};

// A temporary folder below TMPDIR, created.
std::string freshFolder(const char *name);

} // namespace keywell_test

// An export of the loaded library with the type of its declaration in skf.h.
#define KW(library, name) (library).function<decltype(&name)>(#name)
