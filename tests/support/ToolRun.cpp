/*
 * Feeds the whole input to a child process and waits for its end; the early returns leave exit
 * code -1 and empty texts.
 */
#include "ToolRun.h"

#include <QProcess>
#include <QStandardPaths>

namespace velmora::test {

ToolRun runTool(const QString &tool, const QStringList &arguments, const QByteArray &input, int timeoutMs)
{
    ToolRun run;
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return run;
    QProcess process;
    process.start(exe, arguments);
    process.write(input);
    // A tool that reads its script to the end of input would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace velmora::test
