#include "GlDriverKeeper.h"

#include <dlfcn.h>
#include <stdlib.h>

int vm_keep_gl_driver_loaded(void)
{
    static const char *const paths[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                        "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so"};
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        if (dlopen(paths[i], RTLD_NOW | RTLD_NODELETE))
            return 1;
    }
    return 0;
}

#ifdef VM_GL_KEEPER_PRELOAD
/* Preloaded into everything a sanitized test starts: only sanitized programs that may open a
 * display take the driver; the broker, the X server and the command-line tools load nothing. */
__attribute__((constructor)) static void keepForSanitizedDisplayPrograms(void)
{
    if (!dlsym(RTLD_DEFAULT, "__asan_init") || !getenv("DISPLAY"))
        return;
    vm_keep_gl_driver_loaded();
}
#endif
