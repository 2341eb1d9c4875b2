// The nine registries of keywell's records, each a list of record pointers in the order the
// records were registered (SkfRecordList), empty at load and destroyed at unload (or at exit
// when the library stays loaded), when the records still in them are freed with them: device,
// application and other token-object records live as long as the library, and so do handles a
// host never closed. They have no lock of their own: only workers under the API lock (MutexSKF)
// touch them.
#pragma once

#include "SkfRecordList.h"
#include "SkfRecords.h"

namespace keywell {

struct SkfRegistry {
    SkfRecordList<SKFHandle_od> deviceHandles;
    SkfRecordList<SKFHandle_d> devices;
    SkfRecordList<SKFHandle_oa> applicationHandles;
    SkfRecordList<SKFHandle_a> applications;
    SkfRecordList<SKFHandle_oc> containerHandles;
    SkfRecordList<SKFHandle_c> containers;
    SkfRecordList<SKFHandle_sym> symmetric;
    SkfRecordList<SKFHandle_ct> certificates;
    SkfRecordList<SKFHandle_f> files;

    SkfRegistry() = default;
    SkfRegistry(const SkfRegistry &) = delete;
    SkfRegistry &operator=(const SkfRegistry &) = delete;
    ~SkfRegistry();

    // The process's registries.
    static SkfRegistry &instance();
};

// The first device, in registry (slot) order, whose name begins with exactly the given name's
// bytes: 0 and the record, or -1 when none matches (an empty name finds the first device).
int findDevByName(const char *name, SKFHandle_d **device);

// Writes every registry's size and elements at severity 5 when the log is configured.
void listSkfHandle();

} // namespace keywell
