/*
 * Starts a child, gathers its standard output and reads from /proc whether a process has ended.
 * output() adds what has newly arrived to m_output, so waitForOutput also finds text that came in
 * pieces.
 */
#include "ChildProcess.h"

#include "SignalWait.h"

#include <QFile>

namespace velmora::test {

ChildProcess::ChildProcess(const QString &program, const QStringList &args)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, args);
    m_process.waitForStarted(10000);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

QByteArray ChildProcess::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

bool ChildProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    return waitUntil([&] { return output().contains(text); }, timeoutMs);
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    // The program name in parentheses may itself contain ')', so the last one counts: "12 (a) b) Z
    // 1" gives the state Z, a zombie.
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

} // namespace velmora::test
