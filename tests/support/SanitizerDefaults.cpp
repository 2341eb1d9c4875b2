// Sanitizer settings of every test program. The sanitizer runtimes call these before
// main; TestEnvironment hands the same suppressions to child processes through
// LSAN_OPTIONS. Without a sanitizer nothing calls them.

#include "SanitizerDefaults.h"

extern "C" {

// Leaks of outside libraries that are not ours to fix. Qt's own modules are named one by one,
// never all of them: anything of ours allocated under a slot, a timer or an event has Qt
// Core's frames on its stack and must stay reported. Qt's libraries carry no frame pointers,
// so the leak check's quick unwinder cuts a stack at the first Qt frame and only the
// allocating function of Qt is known:
// - the Qt platform plugins and the system libraries below them keep singletons (screens,
//   cursors, font and bus connections) until exit;
// - Qt Quick's software scene graph leaves what it drew for a window behind at exit (the
//   window's image with its painter, its render nodes, the textures of the images it showed,
//   the SVG pictures it decoded), in cycles that nothing of ours reaches; those blocks are
//   allocated in Qt Gui (QImage, QPainter, QPixmap) and Qt Quick, often in functions the cut
//   stack names only by module, so the two modules are named (the program's event delivery
//   runs in QApplication, in Qt Widgets, and stays checked);
// - Qt XmlPatterns (XmlListModel's queries) leaves its compiled queries behind the same way;
// - the browser engine inside Qt WebEngine keeps its process-wide objects (its device monitor
//   on libudev among them) until exit, and exports none of its own function names;
// - GStreamer's plug-in scan loads libsrt, which leaks one object as it loads.
const char *__lsan_default_suppressions()
{
    return "leak:libQt5Gui\n"
           "leak:libQt5Quick\n"
           "leak:libQt5XmlPatterns\n"
           "leak:libQt5WebEngineCore\n"
           "leak:libudev\n"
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
