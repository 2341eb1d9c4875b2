/*
 * Runs a child program and turns its standard output into the events JsonLink keeps. Commands are
 * written as compact JSON lines, and poll() cuts the incoming bytes at newlines whenever a wait or
 * a query asks for events. finish() ends the child by closing its input; the destructor calls it
 * too, which costs nothing when the child has already ended.
 */
#include "ChildLink.h"

#include "SignalWait.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace velmora::test {

ChildLink::ChildLink(const QString &program, const QStringList &arguments, const QString &name,
                     const QProcessEnvironment &extra)
    : m_root(QDir::tempPath() + QStringLiteral("/child-") + name)
{
    // Later entries win: the private tree replaces the inherited variables, the logging rule is
    // set only where none was inherited, and the caller's variables go in last so that they can
    // override both.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, path] : makePrivateTree(m_root.toStdString()))
        environment.insert(QString::fromStdString(variable), QString::fromStdString(path));
    // Warnings reach the test's output; debug lines only on request.
    if (!environment.contains(QStringLiteral("QT_LOGGING_RULES")))
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    environment.insert(extra);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
    m_process.waitForStarted(10000);
}

ChildLink::~ChildLink()
{
    finish();
}

void ChildLink::command(const QJsonObject &command)
{
    write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void ChildLink::write(const QByteArray &bytes)
{
    m_process.write(bytes);
}

void ChildLink::poll()
{
    m_pending += m_process.readAllStandardOutput();
    int end = 0;
    // A read can end in the middle of a line, so the rest waits in m_pending for its newline. From
    // {"a":1}, a newline and {"b" the newline is found at 7: seven bytes become an event, eight
    // are removed, and {"b" stays.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        add(document.isObject() ? document.object()
                                : QJsonObject{{"event", "line"}, {"text", QString::fromUtf8(line)}});
    }
}

int ChildLink::finish(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    // The child sees the end of its input only after the commands still waiting to be written have
    // gone out.
    m_process.closeWriteChannel();
    // The loop runs meanwhile, so output keeps being read.
    if (!waitUntil([this] { poll(); return m_process.state() == QProcess::NotRunning; }, timeoutMs)) {
        m_process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while it
        // still runs.
        m_process.waitForFinished(5000);
        return -1;
    }
    poll();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

} // namespace velmora::test
