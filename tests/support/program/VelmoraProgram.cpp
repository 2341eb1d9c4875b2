/*
 * Runs the program as a child process and exchanges files with it through its configuration and
 * data folders. The static methods need no running process: they work out the folder from an XDG
 * variable or a given path, write the server settings there and read the logs back.
 * writeServerInfo() belongs before start() if the program is to find the settings as it comes up.
 * An object handles one process, from start() through output() to stop(), which the destructor
 * calls as well.
 */
#include "VelmoraProgram.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace velmora::test {

namespace {

QDir logFolder(const QString &dataHome)
{
    return QDir(VelmoraProgram::folder("XDG_DATA_HOME", dataHome) + QStringLiteral("/log"));
}

// The log files' names sort by their opening time.
QStringList logFiles(const QString &dataHome = QString())
{
    // A log folder that does not exist yet gives an empty list, so callers see no lines and a
    // count of 0.
    const QDir logs = logFolder(dataHome);
    QStringList paths;
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
        paths << logs.filePath(name);
    return paths;
}

} // namespace

QString VelmoraProgram::folder(const char *xdgVariable, const QString &xdgFolder)
{
    // The organization's and the program's names, as the program sets them.
    const QString base = xdgFolder.isEmpty() ? QString::fromLocal8Bit(qgetenv(xdgVariable)) : xdgFolder;
    return base + QStringLiteral("/Harbrook/velmora");
}

bool VelmoraProgram::writeServerInfo(const Peer::Server &server, const QString &configHome)
{
    const QString dir = folder("XDG_CONFIG_HOME", configHome);
    QFile file(dir + QStringLiteral("/serverinfo.ini"));
    // The folder is made first, because opening a file for writing does not create missing parent
    // folders.
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QTextStream(&file) << "[General]\naccount_url=" << server.baseUrl << "\nim_url=" << server.baseUrl
                       << "\nwork_bench_url=" << server.baseUrl << "\nmqtt_url=" << server.mqttHost
                       << "\nmqtt_port=" << server.mqttPort << "\nservice_account_id=" << server.serviceAccountId
                       << "\nca_file=" << server.caPath << '\n';
    // The temporary stream has handed its text to the file by the end of its statement; this flush
    // pushes it to the disk file and reports a failed write.
    return file.flush();
}

QStringList VelmoraProgram::logLines(const QString &dataHome)
{
    QStringList lines;
    for (const QString &path : logFiles(dataHome)) {
        QFile file(path);
        // A file that cannot be opened is skipped, so its lines are missing from the result
        // without an error.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            lines << QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return lines;
}

QStringList VelmoraProgram::qmlWarnings(const QString &dataHome)
{
    static const QRegularExpression qmlLocation(QStringLiteral("\\.qml:\\d+"));
    QStringList found;
    for (const QString &line : logLines(dataHome)) {
        // Both must hold: a line starting with "[W]" that contains "Main.qml:12" counts, one
        // without a line number after ".qml" does not.
        if (line.startsWith(QLatin1String("[W]")) && qmlLocation.match(line).hasMatch())
            found << line;
    }
    return found;
}

int VelmoraProgram::logFileCount()
{
    return logFiles().size();
}

VelmoraProgram::VelmoraProgram(const QString &path, const QStringList &arguments)
    : m_path(path)
    , m_arguments(arguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

VelmoraProgram::~VelmoraProgram()
{
    stop();
}

bool VelmoraProgram::start(const QProcessEnvironment &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inserted last, so a variable in extra replaces the test's own value of the same name.
    environment.insert(extra);
    m_process.setProcessEnvironment(environment);
    m_process.start(m_path, m_arguments);
    return m_process.waitForStarted(10000);
}

int VelmoraProgram::stop(int timeoutMs)
{
    // A process that has already ended is not signalled again; its exit code is returned at once.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(5000);
            return -1;
        }
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray VelmoraProgram::output()
{
    // Reading takes the bytes out of the buffer, so a second call returns just what arrived after
    // the first. Standard error is in here because the channels are merged.
    return m_process.readAll();
}

} // namespace velmora::test
