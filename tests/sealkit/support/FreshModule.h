// Lets every case of a sealkit test program meet the module as a freshly loaded library would,
// so a program's cases also pass when they all run in one process, in any order.
//
// The token and card layers are finalised by their own teardown (C_Finalize, vlt_release); what
// only unloading libsealkit.so frees, the path store with its one-time working path and the open
// log, is freed here. Single-threaded: use from the test's thread, with no token work running.
#pragma once

namespace sealkit_test {

// Frees the path store and closes the log, as unloading libsealkit.so does: the next request
// starts them again, so the working path may be set anew.
void unloadModule();

// Unloads the module when made and again when gone, so the case neither sees the path store and
// log of the cases before it nor leaves its own to the next.
class FreshModule {
public:
    FreshModule();
    ~FreshModule();
    FreshModule(const FreshModule &) = delete;
    FreshModule &operator=(const FreshModule &) = delete;
};

} // namespace sealkit_test
