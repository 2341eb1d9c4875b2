#pragma once
// A private X server for tests that need a real display (QtWebEngine does not run on the
// offscreen platform): Xvfb on the first free display number, found with -displayfd,
// local connections only, without key repeat. DISPLAY points at it while it lives, for this
// process and its children; the destructor stops it, and the kernel kills it should the
// test die first.
// Make it on the main thread, before other threads exist.

#include <string>
#include <sys/types.h>

namespace velmora::test {

class XvfbServer {
public:
    // Starts Xvfb with a screen of the size (in pixels, 24 bits deep) and waits, bounded,
    // until it accepts connections. Check ok().
    explicit XvfbServer(int width = 1280, int height = 1024);
    ~XvfbServer();

    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool ok() const { return m_pid > 0 && !m_display.empty(); }
    // ":<n>"
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Sets up a test process for QtWebEngine before its application object exists: the
// display, the xcb platform, the sandbox flags through the environment (tests may run
// as root) and the shared OpenGL contexts.
void prepareWebEngine(const XvfbServer &display);

} // namespace velmora::test
