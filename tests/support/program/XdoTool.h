#pragma once
// Real key and mouse events on the test's X server (DISPLAY) through the xdotool program:
// they go through the XTEST extension, so the program under test gets them as it gets a
// user's. Points are the screen's pixels of the window (a program on a scaled screen has
// more of them than of its own). Each call runs xdotool once and waits for it at most a
// bounded time (xdotool's own --sync waits included), killing it after that.
//
// Used from the test's main thread. Failures are reported by false or an empty result, the
// reason in lastError().

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace velmora::test {

class XdoTool {
public:
    // The visible windows of a process, found by the process id they carry; empty when there
    // is none (yet).
    static QList<quint64> windowsOf(qint64 pid);
    // The window's position on the screen and size; invalid on failure.
    static QRect geometry(quint64 window);
    // Gives the window the keyboard focus and waits until it has it.
    static bool focus(quint64 window);
    // The window that has the keyboard focus, as the window manager left it; 0 for none or
    // on failure.
    static quint64 focused();
    // Puts the window above the others, so that clicks at its place reach it.
    static bool raise(quint64 window);
    // Asks the window manager to minimise the window, as a task bar does; it does not wait
    // for the window manager to do it.
    static bool minimise(quint64 window);
    // Moves the pointer to the point of the window, waits until it is there, and clicks
    // the button (1 left, 3 right) the given number of times, as a double click does.
    static bool click(quint64 window, const QPoint &at, int button = 1, int times = 1);
    // Presses the left button at one point of the window, moves to the other and releases.
    static bool drag(quint64 window, const QPoint &from, const QPoint &to);
    // Types the text key by key.
    static bool type(const QString &text);
    // Presses and releases a key by its X name ("Tab", "Return").
    static bool key(const QString &name);

    static QString lastError();

private:
    static QStringList moveTo(quint64 window, const QPoint &point);
    static bool run(const QStringList &arguments, QByteArray *output = nullptr);
};

} // namespace velmora::test
