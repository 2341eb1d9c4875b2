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
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velmora {

namespace {

// The file a lock is on, as /proc/locks names it: the device's major and minor numbers (hex)
// and the inode.
struct FileId {
    quint64 major = 0;
    quint64 minor = 0;
    quint64 inode = 0;
    // On an overlay file system stat() gives the overlay's device while the kernel's record
    // of locks gives the underlying one's: there the inode alone tells.
    bool overlay = false;

    bool sameAs(const FileId &other) const
    {
        return inode == other.inode && (overlay || other.overlay || (major == other.major && minor == other.minor));
    }
};

// 0x794c7630: the overlay file system's magic number (linux/magic.h).
constexpr long kOverlayMagic = 0x794c7630;

bool fileIdOf(const QByteArray &path, FileId &id)
{
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return false;
    struct statfs system {};
    id = {major(status.st_dev), minor(status.st_dev), quint64(status.st_ino),
          ::statfs(path.constData(), &system) == 0 && long(system.f_type) == kOverlayMagic};
    return true;
}

struct FlockEntry {
    qint64 pid;
    FileId file;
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
        if (place.size() != 3)
            continue;
        bool ok[4] = {};
        const qint64 pid = fields[4].toLongLong(&ok[0]);
        const FileId file{place[0].toULongLong(&ok[1], 16), place[1].toULongLong(&ok[2], 16),
                          place[2].toULongLong(&ok[3])};
        if (ok[0] && ok[1] && ok[2] && ok[3] && pid > 0)
            entries.push_back({pid, file});
    }
    return true;
}

bool ofThisUser(qint64 pid)
{
    struct stat status {};
    return ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &status) == 0
        && status.st_uid == ::geteuid();
}

// Whether pid has the locked file open under the name name, in whatever folder.
bool holdsFile(qint64 pid, const FileId &locked, const QString &name)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString entry = fds + QLatin1Char('/') + fd;
        QString target = QFile::symLinkTarget(entry);
        // What was unlinked while open reads so: the file a cleaner took from a living copy.
        target.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
        if (QFileInfo(target).fileName() != name)
            continue;
        FileId open;
        if (fileIdOf(QFile::encodeName(entry), open) && open.sameAs(locked))
            return true;
    }
    return false;
}

} // namespace

SingleApplicationProcesses::LockHolder SingleApplicationProcesses::lockHolder(const QString &lockFileName)
{
    LockHolder holder;
    QList<FlockEntry> entries;
    if (!exclusiveFlocks(entries, holder.why)) {
        holder.known = false;
        return holder;
    }
    const qint64 self = ::getpid();
    for (const FlockEntry &entry : qAsConst(entries)) {
        if (entry.pid == self || !ofThisUser(entry.pid))
            continue;
        if (holdsFile(entry.pid, entry.file, lockFileName)) {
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
