/*
 * Lets processes take turns through one System V semaphore keyed by a file. open() finds or makes
 * it and keeps its id, which acquire() and release() then use through change(). After remove() or
 * forget() the id is -1, and change() refuses until open() runs again.
 */
#include "SingleApplicationSemaphore.h"

#include "SingleApplicationFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int kKeyProject = 'Q';

union SemaphoreArgument {
    int value;
    semid_ds *status;
    unsigned short *values;
};

} // namespace

key_t SingleApplicationSemaphore::keyOf(const QString &keyFile)
{
    return keyFile.isEmpty() ? key_t(-1) : ::ftok(QFile::encodeName(keyFile).constData(), kKeyProject);
}

SingleApplicationSemaphore::Opening SingleApplicationSemaphore::open(const QString &keyFile)
{
    forget();
    m_keyFile = keyFile;
    const QByteArray path = QFile::encodeName(keyFile);
    // O_EXCL makes this fail when the file already exists, which is no error here: ftok() needs
    // only an existing file, and a missing one shows as key -1 below.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    m_key = keyOf(keyFile);
    if (m_key == -1) {
        m_error = keyFile + QStringLiteral(": ") + SingleApplicationFolder::systemError();
        return Opening::Failed;
    }
    bool made = true;
    // IPC_EXCL tells the maker from later openers, so only the maker sets the value to 1;
    // resetting a semaphore already held would let a second holder in.
    int id = ::semget(m_key, 1, 0600 | IPC_CREAT | IPC_EXCL);
    if (id < 0 && errno == EEXIST) {
        made = false;
        id = ::semget(m_key, 1, 0600);
    }
    if (id < 0) {
        const int error = errno;
        m_error = QStringLiteral("the block's lock: ") + SingleApplicationFolder::systemError();
        if (error == EACCES)
            return Opening::OtherUsers;
        return error == ENOSPC ? Opening::NoRoom : Opening::Failed;
    }
    if (made) {
        SemaphoreArgument value {};
        value.value = 1;
        ::semctl(id, 0, SETVAL, value);
    }
    m_id = id;
    return Opening::Opened;
}

bool SingleApplicationSemaphore::change(short by)
{
    if (m_id < 0) {
        m_error = QStringLiteral("the block's lock is not open");
        return false;
    }
    // From value 1, a change of -1 leaves 0 and the next -1 waits for a +1; SEM_UNDO has the
    // kernel reverse the change when the process ends.
    sembuf operation {0, by, SEM_UNDO};
    int changed = -1;
    do {
        changed = ::semop(m_id, &operation, 1);
    } while (changed != 0 && errno == EINTR);
    if (changed == 0)
        return true;
    m_error = QStringLiteral("the block's lock: ") + SingleApplicationFolder::systemError();
    return false;
}

bool SingleApplicationSemaphore::acquire()
{
    if (change(-1))
        return true;
    if (errno != EIDRM && errno != EINVAL)
        return false;
    // Removed by the block's last user while this start came to it: made again under the key.
    const QString keyFile = m_keyFile;
    return open(keyFile) == Opening::Opened && change(-1);
}

void SingleApplicationSemaphore::release()
{
    change(1);
}

void SingleApplicationSemaphore::remove()
{
    if (m_id >= 0) {
        semid_ds status {};
        SemaphoreArgument argument {};
        argument.status = &status;
        // Both owner and creator must be this user. Removal wakes waiters with EIDRM, on which
        // acquire() opens the semaphore anew.
        if (::semctl(m_id, 0, IPC_STAT, argument) == 0 && status.sem_perm.uid == ::geteuid()
            && status.sem_perm.cuid == ::geteuid()) {
            ::semctl(m_id, 0, IPC_RMID);
            // A key file replaced meanwhile gives another key and stays, since another semaphore
            // may depend on it.
            if (keyOf(m_keyFile) == m_key)
                QFile::remove(m_keyFile);
        }
    }
    forget();
}

void SingleApplicationSemaphore::forget()
{
    m_id = -1;
    m_key = -1;
}

} // namespace velmora
