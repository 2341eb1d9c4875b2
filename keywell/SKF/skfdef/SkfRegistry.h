// The nine registries of keywell's records, each an ordered set of record pointers (so they
// iterate in address order), empty at load and destroyed at unload (or at exit when the library
// stays loaded), when the records still in them are freed with them: device, application and
// other token-object records live as long as the library, and so do handles a host never
// closed. They have no lock of their own: only workers under the API lock (MutexSKF) touch
// them.
#pragma once

#include "SkfRecords.h"

#include <set>

namespace keywell {

struct SkfRegistry {
    std::set<SKFHandle_od *> deviceHandles;
    std::set<SKFHandle_d *> devices;
    std::set<SKFHandle_oa *> applicationHandles;
    std::set<SKFHandle_a *> applications;
    std::set<SKFHandle_oc *> containerHandles;
    std::set<SKFHandle_c *> containers;
    std::set<SKFHandle_sym *> symmetric;
    std::set<SKFHandle_ct *> certificates;
    std::set<SKFHandle_f *> files;

    SkfRegistry() = default;
    SkfRegistry(const SkfRegistry &) = delete;
    SkfRegistry &operator=(const SkfRegistry &) = delete;
    ~SkfRegistry();

    // The process's registries.
    static SkfRegistry &instance();
};

// The first device, in registry order, whose name begins with exactly the given name's
// bytes: 0 and the record, or -1 when none matches (an empty name finds the first device).
int findDevByName(const char *name, SKFHandle_d **device);

// Writes every registry's size and elements at severity 5 when the log is configured.
void listSkfHandle();

} // namespace keywell
