#pragma once
// A real window manager (openbox, with its default settings) on the test's X server
// (DISPLAY), and what it says about the windows it manages: their stacking order and the
// owner each names (WM_TRANSIENT_FOR). Window ids are X ids, as JourneyClient's windows
// carry them; rectangles are the screen's pixels.
//
// Make and use it on the test's main thread, after the X server and before the windows it
// is to manage; it stops openbox when it goes, and the kernel kills openbox should the test
// die first. Failures: false or an empty result, the reason in error().

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace velmora::test {

class ParentBoundProcess;

class WindowManager {
public:
    // Starts openbox and waits, bounded, until it has taken the screen.
    WindowManager();
    ~WindowManager();

    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }

    // The managed windows from the bottom of the stack to its top
    // (_NET_CLIENT_LIST_STACKING).
    QList<quint64> stacking();
    // The window the window names as its owner; 0 for none.
    quint64 transientFor(quint64 window);
    // The window's place on the screen and its size; invalid on failure.
    QRect geometry(quint64 window);
    // The whole screen.
    QRect screen();
    // Asks the window manager to move the window, as a program moving its own window does;
    // where it lies afterwards is the window manager's choice (geometry()).
    bool move(quint64 window, const QPoint &to);

private:
    struct Connection;
    QList<quint32> windowsProperty(quint64 window, const char *name, quint32 type);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<ParentBoundProcess> m_process;
    bool m_ok = false;
    QString m_error;
};

} // namespace velmora::test
