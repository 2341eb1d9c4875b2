#include "SingleApplicationBlock.h"

#include "SingleApplicationFolder.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

constexpr int kCrcOffset = 16;
// How long a block may stay unwritten before it is taken for a dead start's, and how often
// it is looked at meanwhile.
constexpr qint64 kUnwrittenLimitMs = 5000;
constexpr unsigned long kRecheckMs = 10;

quint16 crcOf(const void *data)
{
    return qChecksum(static_cast<const char *>(data), kCrcOffset);
}

// The key files as earlier versions (through Qt) name them: a prefix, the key's letters and
// the hex SHA-1 of the key.
const QLatin1String kMemoryPrefix("qipc_sharedmemory_");
const QLatin1String kSemaphorePrefix("qipc_systemsem_");

QString keyFileName(const QString &key, QLatin1String prefix)
{
    QString name = prefix;
    for (const QChar c : key) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            name += c;
    }
    return name + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

struct KeyFiles {
    QString memory;
    QString semaphore;
};

KeyFiles keyFilesFor(const QString &keyPath, int keyIndex)
{
    return {SingleApplicationBlock::memoryKeyFile(keyPath, keyIndex),
            SingleApplicationBlock::semaphoreKeyFile(keyPath, keyIndex)};
}

void makeKeyFile(const QString &path)
{
    if (path.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

key_t ipcKeyOf(const QString &keyFile)
{
    return SingleApplicationSemaphore::keyOf(keyFile);
}

enum class Holder { Nobody, ThisUser, OtherUser };

// The creator counts too: one who hands an object to this user keeps the rights over it.
Holder holderBy(const ipc_perm &perm)
{
    return perm.uid == ::geteuid() && perm.cuid == ::geteuid() ? Holder::ThisUser : Holder::OtherUser;
}

// An object that may not even be looked at is another user's.
Holder holderAfterError()
{
    return errno == EACCES ? Holder::OtherUser : Holder::Nobody;
}

Holder segmentHolder(const QString &keyFile)
{
    const key_t key = ipcKeyOf(keyFile);
    if (key == -1)
        return Holder::Nobody;
    const int id = ::shmget(key, 0, 0);
    if (id < 0)
        return holderAfterError();
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) != 0)
        return holderAfterError();
    return holderBy(status.shm_perm);
}

union SemaphoreArgument {
    int value;
    semid_ds *status;
    unsigned short *values;
};

// The id of the semaphore set under a key file and who holds it; id -1 when there is none.
std::pair<int, Holder> semaphoreOf(const QString &keyFile)
{
    const key_t key = ipcKeyOf(keyFile);
    if (key == -1)
        return {-1, Holder::Nobody};
    const int id = ::semget(key, 0, 0);
    if (id < 0)
        return {-1, holderAfterError()};
    semid_ds status {};
    SemaphoreArgument argument {};
    argument.status = &status;
    if (::semctl(id, 0, IPC_STAT, argument) != 0)
        return {-1, holderAfterError()};
    return {id, holderBy(status.sem_perm)};
}

struct KeyHolders {
    Holder segment = Holder::Nobody;
    Holder semaphore = Holder::Nobody;
    bool otherUser() const { return segment == Holder::OtherUser || semaphore == Holder::OtherUser; }
};

KeyHolders holdersOf(const KeyFiles &files)
{
    return {segmentHolder(files.memory), semaphoreOf(files.semaphore).second};
}

} // namespace

SingleApplicationBlock::~SingleApplicationBlock()
{
    close(false);
}

QString SingleApplicationBlock::keyFor(const QString &keyPath, int keyIndex)
{
    const QString name = QFileInfo(keyPath).fileName();
    return keyIndex == 0 ? name : name + QLatin1Char('-') + QString::number(keyIndex);
}

QString SingleApplicationBlock::memoryKeyFile(const QString &keyPath, int keyIndex)
{
    return QFileInfo(keyPath).path() + QLatin1Char('/') + keyFileName(keyFor(keyPath, keyIndex), kMemoryPrefix);
}

QString SingleApplicationBlock::semaphoreKeyFile(const QString &keyPath, int keyIndex)
{
    return QFileInfo(keyPath).path() + QLatin1Char('/') + keyFileName(keyFor(keyPath, keyIndex), kSemaphorePrefix);
}

bool SingleApplicationBlock::create(QSharedMemory &memory, const QString &keyPath, int keyIndex)
{
    memory.setNativeKey(memoryKeyFile(keyPath, keyIndex));
    return memory.create(kSize);
}

bool SingleApplicationBlock::attach(QSharedMemory &memory, const QString &keyPath, int keyIndex)
{
    memory.setNativeKey(memoryKeyFile(keyPath, keyIndex));
    return memory.attach();
}

SingleApplicationBlock::FileId SingleApplicationBlock::fileIdOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

bool SingleApplicationBlock::keyFilesKept() const
{
    const KeyFiles files {m_memory->nativeKey(), m_semaphore.keyFile()};
    return fileIdOf(files.memory) == m_memoryFile && fileIdOf(files.semaphore) == m_semaphoreFile;
}

SingleApplicationBlock::Opening SingleApplicationBlock::open(const QString &keyPath)
{
    for (int index = 0; index < kKeys; ++index) {
        const Opening opened = openUnder(keyPath, index);
        if (opened == Opening::Created) {
            lock();
            write(Content());
            unlock();
        }
        if (opened != Opening::OtherUsers && opened != Opening::NoRoom)
            return opened;
        const KeyFiles files = keyFilesFor(keyPath, index);
        m_passedKeyFiles << files.memory << files.semaphore;
        if (opened == Opening::NoRoom)
            return opened;
        qWarning() << "SingleApplication: Key" << index << "of the shared memory block is held by another user; trying the next.";
    }
    m_error = QStringLiteral("every key is held by another user");
    return Opening::OtherUsers;
}

SingleApplicationBlock::Opening SingleApplicationBlock::openUnder(const QString &keyPath, int keyIndex)
{
    // Made before the look, the key files fix the ftok keys looked at, for later starts too.
    const KeyFiles files = keyFilesFor(keyPath, keyIndex);
    makeKeyFile(files.memory);
    makeKeyFile(files.semaphore);
    if (holdersOf(files).otherUser())
        return Opening::OtherUsers;
    const Opening opened = createOrAttach(keyPath, keyIndex, segmentHolder(files.memory) == Holder::ThisUser);
    if (opened != Opening::Created && opened != Opening::Attached)
        return opened;
    const Opening locked = openSemaphore(files.semaphore);
    // Another user may have been quicker between the look and the opening (root opens any).
    if (locked != Opening::Created || holdersOf(files).otherUser()) {
        m_memory->detach();
        m_semaphore.forget();
        return locked != Opening::Created ? locked : Opening::OtherUsers;
    }
    m_memoryFile = fileIdOf(files.memory);
    m_semaphoreFile = fileIdOf(files.semaphore);
    m_segmentId = ::shmget(ipcKeyOf(files.memory), 0, 0);
    return opened;
}

SingleApplicationBlock::Opening SingleApplicationBlock::openSemaphore(const QString &keyFile)
{
    switch (m_semaphore.open(keyFile)) {
    case SingleApplicationSemaphore::Opening::Opened:
        return Opening::Created;
    case SingleApplicationSemaphore::Opening::OtherUsers:
        m_error = m_semaphore.errorString();
        return Opening::OtherUsers;
    case SingleApplicationSemaphore::Opening::NoRoom:
        m_error = m_semaphore.errorString();
        return Opening::NoRoom;
    case SingleApplicationSemaphore::Opening::Failed:
        break;
    }
    m_error = m_semaphore.errorString();
    return Opening::Failed;
}

SingleApplicationBlock::Opening SingleApplicationBlock::createOrAttach(const QString &keyPath, int keyIndex,
                                                                       bool segmentExists)
{
    // A block that comes or goes between the look and the opening turns the try.
    bool attachIt = segmentExists;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attachIt ? attach(*m_memory, keyPath, keyIndex) : create(*m_memory, keyPath, keyIndex))
            return attachIt ? Opening::Attached : Opening::Created;
        const QString systemError = SingleApplicationFolder::systemError();
        m_error = m_memory->errorString() + QStringLiteral(" (") + systemError + QLatin1Char(')');
        const QSharedMemory::SharedMemoryError error = m_memory->error();
        if (error == QSharedMemory::PermissionDenied)
            return Opening::OtherUsers;
        // The system's tables of segments and semaphores are shared by all its users.
        if (error == QSharedMemory::OutOfResources)
            return Opening::NoRoom;
        if (attachIt && error != QSharedMemory::NotFound)
            return Opening::Failed;
        attachIt = !attachIt;
    }
    return Opening::Failed;
}

SingleApplicationBlock::Content SingleApplicationBlock::read() const
{
    const auto *data = static_cast<const uchar *>(m_memory->constData());
    return {data[0] != 0, qFromLittleEndian<qint64>(data + 8)};
}

void SingleApplicationBlock::write(const Content &content)
{
    auto *data = static_cast<uchar *>(m_memory->data());
    std::fill(data, data + kSize, uchar(0));
    data[0] = content.primary ? 1 : 0;
    qToLittleEndian<qint64>(content.primaryPid, data + 8);
    qToLittleEndian<quint16>(crcOf(data), data + kCrcOffset);
}

bool SingleApplicationBlock::consistent() const
{
    const auto *data = static_cast<const uchar *>(m_memory->constData());
    return qFromLittleEndian<quint16>(data + kCrcOffset) == crcOf(data);
}

bool SingleApplicationBlock::unwritten() const
{
    const auto *data = static_cast<const char *>(m_memory->constData());
    return std::all_of(data, data + kSize, [](char byte) { return byte == 0; });
}

SingleApplicationBlock::Content SingleApplicationBlock::lockConsistent()
{
    // Every write of the block is whole and made under its lock, save the first: a block
    // another start has just made reads as zeros until its maker locks and writes it,
    // microseconds later. So an unwritten block is looked at again every few milliseconds
    // and reset only when it stays so; a written one that fails its checksum was left by a
    // process that died while writing it, and nobody will mend it: it is reset at once.
    QElapsedTimer timer;
    timer.start();
    lock();
    while (!consistent()) {
        if (!unwritten()) {
            qWarning() << "SingleApplication: Shared memory block is damaged. Assuming primary instance failure.";
            write(Content());
            break;
        }
        if (timer.elapsed() > kUnwrittenLimitMs) {
            qWarning() << "SingleApplication: Shared memory block has been in an inconsistent state from more than 5s. Assuming primary instance failure.";
            write(Content());
            break;
        }
        unlock();
        QThread::msleep(kRecheckMs);
        lock();
    }
    return read();
}

void SingleApplicationBlock::close(bool wasPrimary)
{
    if (m_memory->isAttached()) {
        m_memory->detach();
        // A fresh object for the next opening: Qt's keeps the state of its last key.
        m_memory = std::make_unique<QSharedMemory>();
        // Qt removes the block and its key file when the last process detaches, but the
        // lock's semaphore only in the process that made it, which may be long gone.
        shmid_ds status {};
        if (m_segmentId < 0 || ::shmctl(m_segmentId, IPC_STAT, &status) != 0)
            m_semaphore.remove();
    }
    m_semaphore.forget();
    m_segmentId = -1;
    m_memoryFile = {};
    m_semaphoreFile = {};
    // Later starts look at the passed keys again only while a primary runs.
    if (wasPrimary) {
        for (const QString &file : qAsConst(m_passedKeyFiles))
            QFile::remove(file);
    }
    m_passedKeyFiles.clear();
}

} // namespace velmora
