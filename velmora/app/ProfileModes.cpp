/*
 * Walks folder trees and strips the permission bits of group and others from what it finds.
 * tightenProfile gathers the folders, runs tightenTree over each and sums the counts. tightenTree
 * hands its path to the recursive tighten, which collects changes and failures in one result
 * passed down by reference.
 */
#include "ProfileModes.h"

#include "AppDirectories.h"
#include "UserDirectories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace velmora {

namespace {

constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;

void tighten(const QByteArray &path, TightenResult &result)
{
    // lstat describes a link itself; stat would describe its target, and the link test below could
    // not work.
    struct stat info {};
    // Gone meanwhile, or a link: left as it is.
    if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return;
    if (info.st_mode & kOthersRights) {
        // Keeping the owner's bits alone turns 0755 into 0700 and 0644 into 0600; setuid, setgid
        // and sticky bits go as well.
        if (::chmod(path.constData(), info.st_mode & S_IRWXU) == 0)
            ++result.changed;
        else
            ++result.failed;
    }
    if (!S_ISDIR(info.st_mode))
        return;
    DIR *dir = ::opendir(path.constData());
    if (!dir) {
        ++result.failed;
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            tighten(path + '/' + entry->d_name, result);
    }
    ::closedir(dir);
}

void add(TightenResult &total, const TightenResult &part)
{
    total.changed += part.changed;
    total.failed += part.failed;
}

// The whole name has to parse as a 64-bit decimal number: "1024" passes, "1024-old" and an empty
// name do not.
bool isAccountFolderName(const QString &name)
{
    bool number = false;
    name.toLongLong(&number);
    return number;
}

bool isInside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QDir::cleanPath(folder);
    // The added slash keeps siblings apart: /data/velmora-old is not inside /data/velmora.
    return clean == parent || clean.startsWith(parent + QLatin1Char('/'));
}

// The folders the program keeps under a data root of the person's choice.
QStringList programFoldersUnder(const QString &root)
{
    QStringList folders;
    // Links are left out here as well, so a linked folder with a matching name is not taken for
    // one of the program's.
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name == QLatin1String("portrait") || name == QLatin1String("screenshot") || isAccountFolderName(name))
            folders << entry.filePath();
    }
    return folders;
}

} // namespace

TightenResult tightenTree(const QString &path)
{
    TightenResult result;
    if (!path.isEmpty())
        tighten(QFile::encodeName(path), result);
    return result;
}

TightenResult tightenProfile()
{
    const QString dataFolder = appDataDir();
    QStringList folders{appConfigDir(), dataFolder};
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (QFileInfo(cache).isDir())
        folders << cache;
    const QString root = dataRoot();
    // A root inside the data folder is reached by the walk over that folder, so adding it would
    // only repeat work.
    if (!root.isEmpty() && !isInside(root, dataFolder))
        folders << programFoldersUnder(root);

    TightenResult total;
    for (const QString &folder : folders)
        add(total, tightenTree(folder));
    if (total.changed > 0)
        qInfo() << "Took group and others' rights off" << total.changed << "files and folders of the profile";
    if (total.failed > 0)
        qWarning() << "Fail to keep" << total.failed << "files and folders of the profile to their owner";
    return total;
}

} // namespace velmora
