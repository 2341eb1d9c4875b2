#pragma once
// A private X display for screenshots: starts Xvfb on the first free display number (it
// reports the number through -displayfd), points DISPLAY at it and the Qt platform at xcb
// with Mesa's software OpenGL, so effects such as DropShadow render. The server dies with
// the thread that started it; the destructor stops it. Create before the application
// object, on the main thread.

#include <QString>

#include <sys/types.h>

namespace velmora::test {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":N", or empty when the server did not start.
    const QString &name() const { return m_name; }

    // Writes a fontconfig file into folder that includes the system's configuration and
    // resolves "Microsoft YaHei" (also by its Chinese name) to Noto Sans CJK SC, and points
    // FONTCONFIG_FILE at it.
    static void aliasProductFont(const QString &folder);

private:
    pid_t m_pid = -1;
    QString m_name;
};

} // namespace velmora::test
