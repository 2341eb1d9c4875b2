/*
 * Picks, makes and checks directories that belong to the effective user alone. meetingPlace()
 * hands the list from candidates() to firstOwn(), which tests the path length, makes the parents
 * and lets openOwn() judge the folder itself. The functions keep no state between calls. Failures
 * travel as text, and an empty string from makeParents() means success; system errors come from
 * errno, so systemError() has to run before another call can change it.
 */
#include "SingleApplicationFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {

namespace {

const char kNotOwnFolder[] = "it is not a folder of this user's alone";

// Counts encoded bytes, not characters. On Linux sun_path has 108 bytes: "/tmp/velmora-1000" (17)
// with a 40-byte name gives 17 + 1 + 40 = 58 and fits, while a sum of 108 would leave no byte for
// the zero.
bool roomForSocket(const QString &folder, int nameLength)
{
    // "/", the name and the terminating zero of a socket address.
    return QFile::encodeName(folder).size() + 1 + nameLength < int(sizeof(sockaddr_un::sun_path));
}

} // namespace

QString SingleApplicationFolder::systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString SingleApplicationFolder::uidFolderName()
{
    return QStringLiteral("velmora-") + QString::number(::geteuid());
}

QString SingleApplicationFolder::canonicalDataFolder(const QString &dataFolder)
{
    if (dataFolder.isEmpty())
        return QString();
    const QString cleaned = QDir::cleanPath(QDir(dataFolder).absolutePath());
    // makeParents() makes only what lies above its argument, so the added "/x" gets the data
    // folder itself made; "x" never is. The folder must exist first because canonicalFilePath() is
    // empty for a missing path.
    if (makeParents(cleaned + QStringLiteral("/x")).isEmpty()) {
        const QString canonical = QFileInfo(cleaned).canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    return cleaned;
}

QStringList SingleApplicationFolder::candidates(const QString &dataFolder, const QString &userDataFolder)
{
    QStringList folders{QStringLiteral("/tmp/") + uidFolderName()};
    for (const QString &folder : {dataFolder, userDataFolder}) {
        const QString candidate = folder + QLatin1Char('/') + uidFolderName();
        // Emptiness is tested on folder, as candidate is never empty: without a folder it would
        // name a directory at the root.
        if (!folder.isEmpty() && !folders.contains(candidate))
            folders << candidate;
    }
    return folders;
}

SingleApplicationFolder::Place SingleApplicationFolder::meetingPlace(const QString &dataFolder,
                                                                     const QString &userDataFolder, int nameLength)
{
    return firstOwn(candidates(dataFolder, userDataFolder), nameLength);
}

SingleApplicationFolder::Place SingleApplicationFolder::firstOwn(const QStringList &folders, int nameLength)
{
    QStringList reasons;
    for (const QString &folder : folders) {
        QString why;
        if (!roomForSocket(folder, nameLength)) {
            why = QStringLiteral("too long for a socket address");
        } else {
            why = makeParents(folder);
            // A failed makeParents() skips openOwn(), so its reason stays in why. Tightening is
            // off here: a folder open to others is passed over, not changed.
            const int fd = why.isEmpty() ? openOwn(folder, true, false, why) : -1;
            if (fd >= 0) {
                ::close(fd);
                return {folder, QString()};
            }
        }
        reasons << folder + QStringLiteral(": ") + why;
    }
    return {QString(), reasons.isEmpty() ? QStringLiteral("no folder to try") : reasons.join(QStringLiteral("; "))};
}

int SingleApplicationFolder::openOwn(const QString &path, bool create, bool tighten, QString &why)
{
    const QByteArray name = QFile::encodeName(path);
    // Something already there is no failure yet: the open and fstat below judge it.
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        why = systemError();
        return -1;
    }
    // O_NOFOLLOW: a link planted in the folder's place is refused, not followed.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? QString::fromLatin1(kNotOwnFolder) : systemError();
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        why = systemError();
        ::close(fd);
        return -1;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        why = QString::fromLatin1(kNotOwnFolder);
        ::close(fd);
        return -1;
    }
    // Only group and other bits count: 0750 leaves 050 and goes on to the tightening or refusal,
    // 0700 leaves 0 and passes.
    if ((status.st_mode & 077) == 0)
        return fd;
    // Through the descriptor checked above: the folder cannot be swapped in between.
    if (tighten && ::fchmod(fd, 0700) == 0) {
        qInfo() << "SingleApplication: Took group and others' rights off" << path;
        return fd;
    }
    // Read before the close, which could overwrite the errno left by fchmod.
    why = tighten ? systemError() : QString::fromLatin1(kNotOwnFolder);
    ::close(fd);
    return -1;
}

bool SingleApplicationFolder::isOwn(const QString &path, bool create)
{
    QString why;
    const int fd = openOwn(path, create, false, why);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QString SingleApplicationFolder::makeParents(const QString &path)
{
    const QString parent = QFileInfo(path).path();
    // The root is its own parent, which ends the recursion. For "/a/b/c" with only "/a" there, the
    // inner call finds "/a" and returns, then this one makes "/a/b".
    if (parent == path || QFileInfo(parent).isDir())
        return QString();
    const QString error = makeParents(parent);
    if (!error.isEmpty())
        return error;
    // EEXIST is accepted because another process may make the same folder between the check and
    // this call.
    if (::mkdir(QFile::encodeName(parent).constData(), 0777) != 0 && errno != EEXIST)
        return systemError();
    return QString();
}

} // namespace velmora
