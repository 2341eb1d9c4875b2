// The shared library's unload hook (dlclose, or the end of the process). Only libsealkit.so has
// it: the static archive's hosts keep the module's globals until they exit.
#include "log_file.h"
#include "p11_token.h"
#include "vlt_path.h"

namespace {

// Frees everything the module made: what C_Finalize frees, when the host did not call it (an
// SKF library that loads this module may never finalise it), then what the module made for
// itself on first use (the path store, the log). The host calls nothing of the module after
// unloading it; calls still running finish first (the context goes under the module lock).
__attribute__((destructor)) void sealkit_unload()
{
    p11_release_all();
    vlt_path_release();
    log_file_close();
}

} // namespace
