// The shared library's unload hook (dlclose, or the end of the process). Only libsealkit.so has
// it: the static archive's hosts keep the module's globals until they exit.
#include "log_file.h"
#include "p11x_slot.h"
#include "vlt_path.h"

namespace {

// Frees what the module made for itself on first use (the path store, the log) once no token
// work can follow. A host that unloads without C_Finalize leaves the module context alive, and
// with it everything it uses: nothing is freed then.
__attribute__((destructor)) void sealkit_unload()
{
    if (p11_ctx)
        return;
    vlt_path_release();
    log_file_close();
}

} // namespace
