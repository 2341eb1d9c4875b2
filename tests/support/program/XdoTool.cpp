#include "XdoTool.h"

#include <QProcess>

namespace velmora::test {

namespace {

constexpr int kCallTimeoutMs = 20000;
// Between two typed keys: the program handles each before the next arrives.
constexpr char kTypeDelayMs[] = "40";

QString g_lastError;

} // namespace

bool XdoTool::run(const QStringList &arguments, QByteArray *output)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    if (!xdotool.waitForStarted(kCallTimeoutMs)) {
        g_lastError = QStringLiteral("xdotool did not start: ") + xdotool.errorString();
        return false;
    }
    if (!xdotool.waitForFinished(kCallTimeoutMs)) {
        xdotool.kill();
        xdotool.waitForFinished(5000);
        g_lastError = QStringLiteral("xdotool timed out: ") + arguments.join(QLatin1Char(' '));
        return false;
    }
    if (output)
        *output = xdotool.readAllStandardOutput();
    if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0) {
        g_lastError = QStringLiteral("xdotool %1 failed: %2")
                          .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(xdotool.readAllStandardError()));
        return false;
    }
    return true;
}

QList<quint64> XdoTool::windowsOf(qint64 pid)
{
    QByteArray output;
    QList<quint64> windows;
    // Exit code 1 only says that nothing matched.
    if (!run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
             &output))
        return windows;
    for (const QByteArray &line : output.split('\n')) {
        bool ok = false;
        const quint64 window = line.trimmed().toULongLong(&ok);
        if (ok)
            windows << window;
    }
    return windows;
}

QRect XdoTool::geometry(quint64 window)
{
    QByteArray output;
    if (!run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)}, &output))
        return {};
    // Lines "X=..", "Y=..", "WIDTH=..", "HEIGHT=..".
    int values[4] = {0, 0, -1, -1};
    const char *names[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QByteArray &line : output.split('\n')) {
        for (int i = 0; i < 4; ++i) {
            if (line.startsWith(names[i]))
                values[i] = line.mid(int(qstrlen(names[i]))).toInt();
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

bool XdoTool::focus(quint64 window)
{
    return run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
}

quint64 XdoTool::focused()
{
    QByteArray output;
    // -f: the focused window itself, not an ancestor with a name.
    if (!run({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}, &output))
        return 0;
    return output.trimmed().toULongLong();
}

bool XdoTool::raise(quint64 window)
{
    return run({QStringLiteral("windowraise"), QString::number(window)});
}

bool XdoTool::minimise(quint64 window)
{
    return run({QStringLiteral("windowminimize"), QString::number(window)});
}

// Moves the pointer to a point of the window and waits until it is there. A move with
// --sync waits for the pointer to leave where it was, which it never does when it is there
// already (a second click on the same button): xdotool then gives up only after some 16 s,
// longer still on a loaded machine. A step one pixel aside first makes every such move a
// move.
QStringList XdoTool::moveTo(quint64 window, const QPoint &point)
{
    const QString id = QString::number(window);
    return {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(point.x() + 1),
            QString::number(point.y()), QStringLiteral("mousemove"), QStringLiteral("--window"), id,
            QStringLiteral("--sync"), QString::number(point.x()), QString::number(point.y())};
}

bool XdoTool::click(quint64 window, const QPoint &at, int button, int times)
{
    // Clicks of one double click come 100 ms apart, well within its interval.
    return run(moveTo(window, at) << QStringLiteral("click") << QStringLiteral("--repeat") << QString::number(times)
                                  << QStringLiteral("--delay") << QStringLiteral("100") << QString::number(button));
}

bool XdoTool::drag(quint64 window, const QPoint &from, const QPoint &to)
{
    const QString id = QString::number(window);
    // While the button is down the steps go straight: a step aside would draw.
    const auto stepTo = [&](const QPoint &point) {
        return QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("--sync"),
                           QString::number(point.x()), QString::number(point.y()), QStringLiteral("sleep"),
                           QStringLiteral("0.05")};
    };
    // Moved in steps, as a hand moves: a single jump may reach the program as no move.
    constexpr int kSteps = 6;
    QStringList arguments = moveTo(window, from) << QStringLiteral("sleep") << QStringLiteral("0.05")
                                                 << QStringLiteral("mousedown") << QStringLiteral("1");
    QPoint last = from;
    for (int step = 1; step <= kSteps; ++step) {
        const QPoint next = from + (to - from) * step / kSteps;
        if (next == last)
            continue; // no move to wait for
        arguments << stepTo(next);
        last = next;
    }
    arguments << QStringLiteral("mouseup") << QStringLiteral("1");
    return run(arguments);
}

bool XdoTool::type(const QString &text)
{
    return run({QStringLiteral("type"), QStringLiteral("--delay"), QLatin1String(kTypeDelayMs), QStringLiteral("--"),
                text});
}

bool XdoTool::key(const QString &name)
{
    return run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), name});
}

QString XdoTool::lastError()
{
    return g_lastError;
}

} // namespace velmora::test
