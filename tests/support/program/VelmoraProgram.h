#pragma once
// The velmora program started by a test as a process, in the test's private HOME and XDG
// folders (the test main makes them, the child inherits them): serverinfo.ini naming a
// server with its CA file, the lines of the program's log files, and the QML warnings among
// them.
//
// Owned and driven by the test's main thread. The process never outlives the test: the
// destructor asks it to end and kills it after a bounded wait, and the kernel kills it
// should the test's main thread end first. Failures are reported by return values.

#include "ParentBoundProcess.h"
#include "Peer.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace velmora::test {

class VelmoraProgram {
public:
    // The program's configuration or data folder below the XDG folder the variable names,
    // or below xdgFolder when given (a child's private tree).
    static QString folder(const char *xdgVariable, const QString &xdgFolder = QString());
    // Writes serverinfo.ini for the server into the configuration folder below
    // configHome (the test's XDG_CONFIG_HOME when empty): its address for the account, IM
    // and workbench servers, the broker, the service account and the CA file.
    static bool writeServerInfo(const Peer::Server &server, const QString &configHome = QString());
    // Every line of the program's log files below dataHome (the test's XDG_DATA_HOME when
    // empty), oldest file first.
    static QStringList logLines(const QString &dataHome = QString());
    // The warning lines that name a QML file and line.
    static QStringList qmlWarnings(const QString &dataHome = QString());
    static int logFileCount();

    // path: the program file; arguments, when given, go to it (velmora itself takes none:
    // for a launcher that starts it).
    explicit VelmoraProgram(const QString &path, const QStringList &arguments = {});
    ~VelmoraProgram();

    VelmoraProgram(const VelmoraProgram &) = delete;
    VelmoraProgram &operator=(const VelmoraProgram &) = delete;

    // Starts it with the test's environment plus extra; false when it did not start.
    bool start(const QProcessEnvironment &extra = QProcessEnvironment());
    // Asks it to end (SIGTERM) and waits at most timeoutMs, then kills it. Its exit code, or
    // -1 when it had to be killed or a signal ended it.
    int stop(int timeoutMs = 15000);
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Its standard output and error so far.
    QByteArray output();

private:
    QString m_path;
    QStringList m_arguments;
    ParentBoundProcess m_process;
};

} // namespace velmora::test
