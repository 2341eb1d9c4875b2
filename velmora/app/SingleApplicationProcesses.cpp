#include "SingleApplicationProcesses.h"

#include "SingleApplicationFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

struct FlockEntry {
    qint64 pid;
    quint64 inode;
};

// The exclusive flock() entries of /proc/locks; false when it cannot be read.
bool exclusiveFlocks(QList<FlockEntry> &entries, QString &why)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("/proc/locks: ") + locks.errorString();
        return false;
    }
    // "1: FLOCK  ADVISORY  WRITE 6218 fe:00:10954981 0 EOF"; waiters read "1: -> FLOCK ...".
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE")
            continue;
        const QList<QByteArray> place = fields[5].split(':');
        bool pidOk = false;
        bool inodeOk = false;
        const qint64 pid = fields[4].toLongLong(&pidOk);
        const quint64 inode = place.size() == 3 ? place[2].toULongLong(&inodeOk) : 0;
        if (pidOk && inodeOk && pid > 0)
            entries.push_back({pid, inode});
    }
    return true;
}

bool ofThisUser(qint64 pid)
{
    struct stat status {};
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &status) == 0
        && status.st_uid == ::geteuid();
}

// Whether pid has a file named name in a folder named folder open as inode.
bool holdsFile(qint64 pid, quint64 inode, const QString &folder, const QString &name)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString entry = fds + QLatin1Char('/') + fd;
        QString target = QFile::symLinkTarget(entry);
        // What was unlinked while open reads so: the file a cleaner took from a living copy.
        target.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        const QFileInfo file(target);
        if (file.fileName() != name || QFileInfo(file.path()).fileName() != folder)
            continue;
        struct stat status {};
        if (::stat(QFile::encodeName(entry).constData(), &status) == 0 && quint64(status.st_ino) == inode)
            return true;
    }
    return false;
}

} // namespace

SingleApplicationProcesses::LockHolder SingleApplicationProcesses::lockHolder(const QString &folderName,
                                                                            const QString &lockFileName)
{
    LockHolder holder;
    QList<FlockEntry> entries;
    if (!exclusiveFlocks(entries, holder.why)) {
        holder.known = false;
        return holder;
    }
    const qint64 self = ::getpid();
    for (const FlockEntry &entry : qAsConst(entries)) {
        if (entry.pid != self && ofThisUser(entry.pid) && holdsFile(entry.pid, entry.inode, folderName, lockFileName)) {
            holder.pid = entry.pid;
            return holder;
        }
    }
    return holder;
}

SingleApplicationProcesses::Attachment SingleApplicationProcesses::attachment(qint64 pid, int segmentId)
{
    if (gone(pid))
        return Attachment::Gone;
    if (!ofThisUser(pid))
        return Attachment::NotAttached;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return gone(pid) ? Attachment::Gone : Attachment::Unknown;
    // "7f0c3a7b5000-7f0c3a7b6000 rw-s 00000000 00:01 32769   /SYSV5100a0b1 (deleted)": the
    // inode of a System V segment's mapping is its id.
    const QByteArray id = QByteArray::number(segmentId);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[4] == id && fields[5].startsWith("/SYSV"))
            return Attachment::Attached;
    }
    return Attachment::NotAttached;
}

bool SingleApplicationProcesses::gone(qint64 pid)
{
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace velmora
