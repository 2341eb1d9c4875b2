// Sanitizer settings of every test program. The sanitizer runtimes call these before
// main; TestEnvironment hands the same suppressions to child processes through
// LSAN_OPTIONS. Without a sanitizer nothing calls them.

#include "SanitizerDefaults.h"

extern "C" {

// Leaks of outside libraries that are not ours to fix (Qt platform plugins and the
// system libraries below them keep singletons until exit; GStreamer's plug-in scan loads
// libsrt, which leaks one object as it loads).
const char *__lsan_default_suppressions()
{
    return "leak:libQt5\n"
           "leak:libqoffscreen\n"
           "leak:/qt5/plugins/\n"
           "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libglib\n"
           "leak:libgobject\n"
           "leak:libgio\n"
           "leak:swrast_dri\n"
           "leak:libglapi\n"
           "leak:libsrt-gnutls\n";
}

// This compiler's runtime takes some of glibc's dynamic TLS blocks for an older layout and
// its leak check then crashes at exit reading them ("Tracer caught signal 11"), failing a
// program that passed. Without the __tls_get_addr interception it still scans every
// thread's stack and static TLS.
const char *__lsan_default_options()
{
    return "intercept_tls_get_addr=0";
}

const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

} // extern "C"

namespace velmora::test {

const char *leakSuppressions()
{
    return __lsan_default_suppressions();
}

const char *leakOptions()
{
    return __lsan_default_options();
}

} // namespace velmora::test
