/*
 * Lists the paths of a tree and reads each entry's mode with lstat, so that a link is seen as
 * itself. openToOthers filters the map that modesBelow builds, while loosen goes over the same
 * path list and changes the modes with chmod.
 */
#include "FileModes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

namespace velmora::test {

namespace {

bool statOf(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

QStringList pathsBelow(const QString &root)
{
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return paths;
}

} // namespace

QMap<QString, uint> modesBelow(const QString &root)
{
    const QDir base(root);
    QMap<QString, uint> modes;
    for (const QString &path : pathsBelow(root)) {
        struct stat info {};
        if (statOf(path, &info))
            modes.insert(base.relativeFilePath(path), info.st_mode & 07777);
    }
    return modes;
}

QStringList openToOthers(const QString &root)
{
    QStringList open;
    const QMap<QString, uint> modes = modesBelow(root);
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        struct stat info {};
        const bool link = statOf(QDir(root).filePath(it.key()), &info) && S_ISLNK(info.st_mode);
        // A link's own bits are usually 0777 and would match without meaning anything. For a file
        // of mode 0640, 0640 & 077 is 040, so it is listed as "path 0640".
        if (!link && (it.value() & 077) != 0)
            open << QStringLiteral("%1 0%2").arg(it.key()).arg(it.value(), 3, 8, QLatin1Char('0'));
    }
    return open;
}

bool loosen(const QString &root)
{
    bool ok = true;
    for (const QString &path : pathsBelow(root)) {
        struct stat info {};
        if (!statOf(path, &info) || S_ISLNK(info.st_mode))
            continue;
        const mode_t mode = S_ISDIR(info.st_mode) ? 0755 : 0644;
        // chmod stands before "&& ok" so that it still runs on the remaining entries after one has
        // failed.
        ok = ::chmod(QFile::encodeName(path).constData(), mode) == 0 && ok;
    }
    return ok;
}

} // namespace velmora::test
