#pragma once
// The file descriptors a run of velmora needs, checked against the process's limit (ulimit
// -n) before anything is started: short of them, Qt's and GLib's threads, the stores and the
// sockets fail wherever their descriptor runs out, often by aborting the process, and a
// start that became the profile's copy would die later. A signed-in run with a conversation
// open holds about 80 (an event descriptor per thread, the sockets of the servers, the
// display and the session bus, each store's file and journals on every thread that uses
// it); the bound leaves room for the pool threads' connections, downloads, media and dialogs.
//
// Thread: main's, before any other exists. Uses no Qt, which needs descriptors itself.
// Fails by reporting: with the limit below the bound, enough() writes why to standard error.

#include <sys/resource.h>

namespace velmora {

class DescriptorLimit {
public:
    static constexpr rlim_t kNeeded = 256;

    // Whether the soft limit on open files allows kNeeded; when not, says so on standard
    // error ("velmora: ... not starting."). A limit that cannot be read counts as enough.
    static bool enough();
};

} // namespace velmora
