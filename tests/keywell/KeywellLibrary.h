// The built libkeywell.so loaded as a host loads it (dlopen of the file, RTLD_LOCAL), its
// exports reached by name, on a fresh working path below the test's private TMPDIR. The
// destructor unloads keywell, which finalises the libsealkit.so beside it and unloads it too, so
// the next load of the process starts from a fresh module state as a new process would (keywell
// and sealkit keep theirs process-wide: the working path, the device registries, the shared
// session, the log).
// Threads: the test's. Failure: aborts the process when the library does not load, or when a
// load finds the previous one still in memory.
#pragma once

#include "sealkit_vendor.h"
#include "skf.h"

#include <string>

namespace keywell_test {

class KeywellLibrary {
public:
    // On a fresh working path, or on `workingPath` (made if missing).
    KeywellLibrary();
    explicit KeywellLibrary(const std::string &workingPath);
    ~KeywellLibrary();

    KeywellLibrary(const KeywellLibrary &) = delete;
    KeywellLibrary &operator=(const KeywellLibrary &) = delete;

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

// A new, empty folder below TMPDIR whose name begins with `name`.
std::string freshFolder(const char *name);

// The sealkit keywell loaded (the copy beside libkeywell.so), through its own function list;
// NULL before keywell is loaded.
const CK_FUNCTION_LIST_EXTEND *loadedSealkit();

} // namespace keywell_test

// An export of the loaded library with the type of its declaration in skf.h.
#define KW(library, name) (library).function<decltype(&name)>(#name)
