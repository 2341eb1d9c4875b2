#include "SocketBacklog.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velmora::test {

int pendingConnections(qint64 pid)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-xlpH")});
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        return -1;
    // The address is where the socket was bound, which Qt renames afterwards: the owner is
    // what names it.
    const QByteArray owner = "pid=" + QByteArray::number(pid) + ',';
    int pending = -1;
    for (const QByteArray &line : ss.readAllStandardOutput().split('\n')) {
        // Netid State Recv-Q ...; Recv-Q of a listening socket is its backlog.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && line.contains(owner))
            pending = qMax(pending, 0) + fields[2].toInt();
    }
    return pending;
}

} // namespace velmora::test
