/*
 * Goes through a process's descriptors under /proc, keeps those whose link names inotify, and
 * collects the watch lines from the fdinfo entry of the same number.
 */
#include "InotifyWatches.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace velmora::test {

namespace {

// Where the descriptor's link points, as the kernel words it ("anon_inode:inotify").
QByteArray linkTarget(const QString &path)
{
    char target[256];
    // readlink adds no terminating null, so the returned length bounds the text.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

} // namespace

QStringList inotifyWatches(qint64 pid, bool *ok)
{
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QDir descriptors(proc + QStringLiteral("/fd"));
    // QDir::System brings in links whose target is no existing path, as "anon_inode:inotify" is.
    const QStringList entries = descriptors.entryList(QDir::System | QDir::NoDotAndDotDot);
    // A folder that cannot be read also lists as empty, so no entries counts as failure.
    if (ok)
        *ok = !entries.isEmpty();
    QStringList watches;
    for (const QString &fd : entries) {
        if (linkTarget(descriptors.filePath(fd)) != "anon_inode:inotify")
            continue;
        QFile info(proc + QStringLiteral("/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("inotify wd:"))
                watches << QStringLiteral("fd %1: %2").arg(fd, QString::fromLatin1(line));
        }
    }
    return watches;
}

} // namespace velmora::test
