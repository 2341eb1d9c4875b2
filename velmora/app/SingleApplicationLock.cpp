#include "SingleApplicationLock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// A record is one socket path and a line end; far longer is not one.
constexpr int kMaxRecord = 4096;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

const char kNotOwnFolder[] = "it is not a folder of this user's alone";

// A descriptor of the folder at path when it is a folder (not a link to one) owned by this
// process's user, else -1 with why set. With create, a missing one is made 0700 first; with
// tighten, group and others' rights are taken off it, else a folder with any is refused.
int openOwnFolder(const QByteArray &path, bool create, bool tighten, QString &why)
{
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        why = systemError();
        return -1;
    }
    // O_NOFOLLOW: a link planted in the folder's place is refused, not followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? QString::fromLatin1(kNotOwnFolder) : systemError();
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        why = QString::fromLatin1(kNotOwnFolder);
        ::close(fd);
        return -1;
    }
    if ((status.st_mode & 077) == 0)
        return fd;
    // Through the descriptor checked above: the folder cannot be swapped in between.
    if (tighten && ::fchmod(fd, 0700) == 0) {
        qInfo() << "SingleApplication: Took group and others' rights off" << QFile::decodeName(path);
        return fd;
    }
    why = tighten ? systemError() : QString::fromLatin1(kNotOwnFolder);
    ::close(fd);
    return -1;
}

// Makes the missing folders above path as QDir::mkpath does; the system's error when one
// cannot be made, else empty.
QString makeParents(const QString &path)
{
    const QString parent = QFileInfo(path).path();
    if (parent == path || QFileInfo(parent).isDir())
        return QString();
    const QString error = makeParents(parent);
    if (!error.isEmpty())
        return error;
    if (::mkdir(QFile::encodeName(parent).constData(), 0777) != 0 && errno != EEXIST)
        return systemError();
    return QString();
}

} // namespace

SingleApplicationLock::SingleApplicationLock(const QString &folder, const QString &name)
    : m_folder(folder)
    , m_name(name)
{
}

SingleApplicationLock::~SingleApplicationLock()
{
    release();
}

int SingleApplicationLock::openPrivateFolder(const QString &path, bool create)
{
    QString why;
    return openOwnFolder(QFile::encodeName(path), create, false, why);
}

bool SingleApplicationLock::open()
{
    if (m_folder.isEmpty() || !QDir::isAbsolutePath(m_folder)) {
        qWarning() << "SingleApplication: No profile folder for the instance lock.";
        return false;
    }
    // Inside the profile, so a folder of the user's own that an older version or a copy left
    // open to others is made the user's alone, as the rest of the profile is at each start.
    QString why = makeParents(m_folder);
    const int folder = why.isEmpty() ? openOwnFolder(QFile::encodeName(m_folder), true, true, why) : -1;
    if (folder < 0) {
        qWarning() << "SingleApplication: Not using" << m_folder << "for the instance lock:" << qPrintable(why);
        return false;
    }
    // Opened through the folder checked above, so nothing can swap the folder in between.
    m_fd = ::openat(folder, QFile::encodeName(m_name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QString error = systemError();
    ::close(folder);
    if (m_fd < 0) {
        qWarning() << "SingleApplication: Cannot open the instance lock" << m_name << "in" << m_folder << ":" << error;
        return false;
    }
    struct stat status {};
    // A second link to a file of this user's, put there while the folder was open to others,
    // would have that file cleared by the holder.
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || status.st_nlink != 1) {
        qWarning() << "SingleApplication: The instance lock" << m_name << "in" << m_folder << "is not a file of this user's alone.";
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

SingleApplicationLock::State SingleApplicationLock::tryLock()
{
    if (m_held)
        return State::Held;
    if (m_fd < 0 && !open())
        return State::Unavailable;
    // flock, not fcntl: an fcntl lock goes when any descriptor of the file closes in the process.
    int locked = -1;
    do {
        locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        m_held = true;
        // A former holder that was killed left its record.
        if (::ftruncate(m_fd, 0) != 0)
            qWarning() << "SingleApplication: Cannot clear the instance lock's record:" << systemError();
        return State::Held;
    }
    if (errno == EWOULDBLOCK)
        return State::Busy;
    qWarning() << "SingleApplication: Cannot take the instance lock" << m_name << "in" << m_folder << ":" << systemError();
    return State::Unavailable;
}

bool SingleApplicationLock::record(const QString &serverPath)
{
    if (!m_held)
        return false;
    const QByteArray line = QFile::encodeName(serverPath) + '\n';
    return ::ftruncate(m_fd, 0) == 0 && ::pwrite(m_fd, line.constData(), size_t(line.size()), 0) == line.size();
}

std::optional<QString> SingleApplicationLock::recorded() const
{
    if (m_fd < 0)
        return std::nullopt;
    QByteArray content(kMaxRecord, '\0');
    const ssize_t size = ::pread(m_fd, content.data(), size_t(content.size()), 0);
    if (size <= 0)
        return std::nullopt;
    content.truncate(int(size));
    // Only a whole line is a record: the holder may be writing it now.
    if (content.indexOf('\n') != content.size() - 1)
        return std::nullopt;
    content.chop(1);
    return QFile::decodeName(content);
}

void SingleApplicationLock::release()
{
    if (m_fd < 0)
        return;
    if (m_held && ::ftruncate(m_fd, 0) != 0)
        qWarning() << "SingleApplication: Cannot clear the instance lock's record:" << systemError();
    // Let go explicitly: a child forked but not yet started may still share the descriptor.
    if (m_held)
        ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_held = false;
}

} // namespace velmora
