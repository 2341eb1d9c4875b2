#pragma once
// The process-wide Qt message handler: every message becomes one line in a log file named
// by its opening time, a new file starts after kRotateCount characters, and each message
// is passed on to the handler installed before. The URL in Qt's own lines about a file or
// link its desktop services could not hand over is cut out first ("[url withheld]"): the
// log holds no received file's path. Shared by velmora and workbench; at most one install
// per process.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class QMessageLogContext;

namespace velmora {

class LogHandler {
public:
    // Characters (UTF-16 units of the formatted lines) after which a new file starts.
    static constexpr qint32 kRotateCount = 15 * 1024 * 1024;
    // Log files named at least this many calendar days ago, and not modified since, go.
    static constexpr int kKeepDays = 7;
    // The Qt message pattern both programs set first thing in main().
    static constexpr char kMessagePattern[] =
        "[%{if-debug}D%{endif}%{if-info}I%{endif}%{if-warning}W%{endif}%{if-critical}C%{endif}%{if-fatal}F%{endif}]"
        "[%{time yyyy-MM-dd hh:mm:ss.zzz}][%{file}:%{line}][%{threadid}] %{message}";

    // Sets the filter rules, opens the first file and installs the handler. A second
    // call in one process changes nothing and returns false.
    static bool install(const QString &logDir, const QString &name);
    // Restores Qt's default handler and closes the file. The process cannot install again
    // until forgetInstall().
    static void uninstall();
    // After uninstall(), returns the handler to the state of a fresh process (no log
    // folder, nothing counted), so install() works once more: for a host that installs
    // the handler for one piece of work at a time (tests, one per case). Does nothing
    // while the handler is installed.
    static void forgetInstall();

    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // Path of the file now written to, empty when none is open.
    static QString currentFilePath();

    // Formats one line exactly as written to the file, CR LF included.
    static QString formatLine(QtMsgType type, const char *file, int line, const QString &message);

private:
    struct State;
    static State &state();
    static bool openLogFile(State &s);
};

// Deletes the log files in logDir whose name says they are at least kKeepDays old and
// that were not modified in that time either. Runs once per start, off the GUI thread.
void removeOutdatedLogs(const QString &logDir, const QDateTime &now = QDateTime::currentDateTime());

} // namespace velmora
