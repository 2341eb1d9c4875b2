// A stand-in for velmora's start-up around the single-instance object: it prints its role
// and every greeting, quits on the signals main quits on, and follows the restart protocol
// of main. Tests start it as a child.
//   PROBE_LOG=<file>          also append every output line to this file
//   PROBE_RESTART_MARKER=<f>  first run: create f and end the loop with the restart code

#include "app/QuitSignals.h"
#include "app/Restart.h"
#include "app/SingleApplication.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

void emitLine(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
    const QByteArray log = qgetenv("PROBE_LOG");
    if (log.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(log));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

} // namespace

int main(int argc, char *argv[])
{
    int code = 0;
    QString executable;
    {
        velmora::SingleApplication app(argc, argv, 1000);
        const velmora::QuitSignals quitSignals;
        emitLine("PRIMARY " + QByteArray::number(QCoreApplication::applicationPid()) + ' ' + app.blockName().toLatin1()
                 + ' ' + QFile::encodeName(app.serverPath()));
        QObject::connect(&app, &velmora::SingleApplication::instanceStarted, [] { emitLine("GREETED"); });
        QObject::connect(&app, &velmora::SingleApplication::receivedMessage,
                         [](uint, const QByteArray &bytes) { emitLine("MESSAGE " + bytes.toHex()); });

        const QString marker = QString::fromLocal8Bit(qgetenv("PROBE_RESTART_MARKER"));
        if (!marker.isEmpty() && !QFile::exists(marker)) {
            QFile(marker).open(QIODevice::WriteOnly);
            QTimer::singleShot(0, [] { QCoreApplication::exit(velmora::kRestartExitCode); });
        }
        code = QCoreApplication::exec();
        if (code == velmora::kRestartExitCode)
            executable = QCoreApplication::applicationFilePath();
    }
    return velmora::finishRun(code, executable);
}
