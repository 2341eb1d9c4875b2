#include "SingleApplicationLock.h"

#include "SingleApplicationFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

SingleApplicationLock::SingleApplicationLock(const QString &folder, const QString &name)
    : m_folder(folder)
    , m_name(name)
{
}

SingleApplicationLock::~SingleApplicationLock()
{
    release();
}

bool SingleApplicationLock::open()
{
    if (m_folder.isEmpty() || !QDir::isAbsolutePath(m_folder)) {
        m_why = QStringLiteral("there is no profile folder");
        return false;
    }
    QString why = SingleApplicationFolder::makeParents(m_folder);
    const int folder = why.isEmpty() ? SingleApplicationFolder::openOwn(m_folder, true, true, why) : -1;
    if (folder < 0) {
        m_why = m_folder + QStringLiteral(": ") + why;
        return false;
    }
    // Opened through the folder checked above, so nothing can swap the folder in between.
    m_fd = ::openat(folder, QFile::encodeName(m_name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QString error = SingleApplicationFolder::systemError();
    ::close(folder);
    if (m_fd < 0) {
        m_why = m_folder + QLatin1Char('/') + m_name + QStringLiteral(": ") + error;
        return false;
    }
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || status.st_nlink != 1) {
        m_why = m_folder + QLatin1Char('/') + m_name + QStringLiteral(": it is not a file of this user's alone");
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
        return State::Held;
    }
    if (errno == EWOULDBLOCK)
        return State::Busy;
    m_why = m_folder + QLatin1Char('/') + m_name + QStringLiteral(": ") + SingleApplicationFolder::systemError();
    return State::Unavailable;
}

void SingleApplicationLock::release()
{
    if (m_fd < 0)
        return;
    // Let go explicitly: a child forked but not yet started may still share the descriptor.
    if (m_held)
        ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_held = false;
}

} // namespace velmora
