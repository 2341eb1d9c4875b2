#include "SingleApplicationPrivate.h"

#include "SingleApplication.h"
#include "SingleApplicationLock.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

constexpr int kCrcOffset = 16;
// How long a block may stay unwritten before it is taken for a dead start's, and how often
// it is looked at meanwhile.
constexpr qint64 kInconsistentLimitMs = 5000;
constexpr unsigned long kRecheckMs = 10;
// A greeting body is 55 bytes; anything far larger is not one of ours.
constexpr quint64 kMaxBodyLength = 4096;
// How long a start that meets the profile's lock held waits for its holder's record: the
// holder records at once, unless it meets an unwritten block first and waits that out.
constexpr qint64 kHolderWaitMs = kInconsistentLimitMs + 5000;
// How often a holder whose record failed (a full disk) tries again: well within that wait.
constexpr int kRecordRetryMs = 1000;

QByteArray userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QByteArray(pw->pw_name);
    return qgetenv("USER");
}

quint16 crcOf(const char *data, int size)
{
    return qChecksum(data, static_cast<uint>(size));
}

// "velmora-" and 32 hex digits.
constexpr int kSocketNameLength = 40;

QString uidFolderName()
{
    return QStringLiteral("velmora-") + QString::number(::geteuid());
}

QString profileSocketName(const QString &blockName)
{
    return SingleApplicationPrivate::socketNameFor(blockName,
                                                   QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                                   QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

// The folder of the socket and block of a start: runtimeFolder when it is the user's alone,
// else one that every start of the user finds alike; empty when none is.
QString socketFolder(const QString &runtimeFolder)
{
    return SingleApplicationPrivate::privateFolder(runtimeFolder, QStringLiteral("/tmp"),
                                                   QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

// In the profile itself, so every start of it meets the lock whatever its environment; the
// user id keeps another user who shares the profile's folders (root with this HOME) apart.
QString lockFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + uidFolderName();
}

// Qt makes a block's key files in QDir::tempPath(), which follows TMPDIR; pointing TMPDIR at
// folder while the block is keyed and opened puts them there. Only the paths are taken
// then: later locks use the handles made now.
bool withKeyFolder(const QString &folder, const std::function<bool()> &open)
{
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder));
    const bool opened = open();
    if (wasSet)
        qputenv("TMPDIR", before);
    else
        qunsetenv("TMPDIR");
    return opened;
}

// Qt keys a block by ftok() on a key file named after the block's key, and the block's lock
// by ftok() on a file named alike with another prefix, both in the same folder.
const QLatin1String kMemoryPrefix("qipc_sharedmemory_");
const QLatin1String kSemaphorePrefix("qipc_systemsem_");
constexpr int kKeyProject = 'Q';

struct KeyFiles {
    QString memory;
    QString semaphore;
};

// The key files of the key memory is set to; empty when this Qt keys its objects otherwise.
KeyFiles keyFilesOf(const QSharedMemory &memory)
{
    const QFileInfo memoryFile(memory.nativeKey());
    if (!memoryFile.isAbsolute() || !memoryFile.fileName().startsWith(kMemoryPrefix))
        return {};
    return {memoryFile.filePath(),
            memoryFile.path() + QLatin1Char('/') + kSemaphorePrefix + memoryFile.fileName().mid(kMemoryPrefix.size())};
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
    return keyFile.isEmpty() ? key_t(-1) : ::ftok(QFile::encodeName(keyFile).constData(), kKeyProject);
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

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q)
    : q(q)
    , m_blockName(computeBlockName())
    , m_socketName(profileSocketName(m_blockName))
    , m_lock(std::make_unique<SingleApplicationLock>(lockFolder(), m_socketName + QStringLiteral(".lock")))
{
    m_recordTimer.setInterval(kRecordRetryMs);
    connect(&m_recordTimer, &QTimer::timeout, this, &SingleApplicationPrivate::recordServer);
}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    if (m_memory.isAttached()) {
        m_memory.lock();
        if (isPrimary()) {
            closeServer();
            resetBlock();
        }
        m_memory.unlock();
        m_memory.detach();
        removeLockOfGoneBlock();
    }
    closeServer(); // of a primary without a block
    // Later starts look at the passed keys again only while a primary runs.
    if (isPrimary()) {
        for (const QString &file : qAsConst(m_passedKeyFiles))
            QFile::remove(file);
    }
    // Last, once socket and block are gone: a restarted copy, started after this, takes it.
    m_lock->release();
}

void SingleApplicationPrivate::closeServer()
{
    if (m_server)
        m_server->close(); // removes its socket file
    delete m_server;
    m_server = nullptr;
}

QString SingleApplicationPrivate::serverPath() const
{
    return m_server && m_server->isListening() ? m_serverPath : QString();
}

void SingleApplicationPrivate::removeLockOfGoneBlock()
{
    // Qt removes the block and its key file when the last process detaches, but the lock's
    // semaphore only in the process that made it, which may be long gone.
    const KeyFiles files = keyFilesOf(m_memory);
    if (files.memory.isEmpty() || QFileInfo::exists(files.memory))
        return;
    const auto [id, holder] = semaphoreOf(files.semaphore);
    if (id >= 0 && holder == Holder::ThisUser)
        ::semctl(id, 0, IPC_RMID);
    QFile::remove(files.semaphore);
}

QString SingleApplicationPrivate::computeBlockName()
{
    return blockNameFor(QCoreApplication::applicationName(), QCoreApplication::organizationName(),
                        QCoreApplication::organizationDomain(), QCoreApplication::applicationVersion(),
                        QCoreApplication::applicationFilePath(), userName());
}

QString SingleApplicationPrivate::blockNameFor(const QString &applicationName, const QString &organizationName,
                                               const QString &organizationDomain, const QString &applicationVersion,
                                               const QString &executablePath, const QByteArray &userName)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(applicationName.toUtf8());
    hash.addData(organizationName.toUtf8());
    hash.addData(organizationDomain.toUtf8());
    hash.addData(applicationVersion.toUtf8());
    hash.addData(executablePath.toLower().toUtf8());
    hash.addData(userName);
    return QString::fromLatin1(hash.result().toBase64()).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString SingleApplicationPrivate::socketNameFor(const QString &blockName, const QString &configFolder,
                                               const QString &dataFolder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {blockName, QDir::cleanPath(configFolder), QDir::cleanPath(dataFolder)})
        hash.addData(part.toUtf8().append('\0'));
    return QStringLiteral("velmora-") + QString::fromLatin1(hash.result().toHex().left(32));
}

QString SingleApplicationPrivate::privateFolder(const QString &runtimeFolder, const QString &tmpBase,
                                               const QString &cacheBase)
{
    // Not TMPDIR: it may differ between two starts of one profile.
    const struct {
        QString path;
        bool create;
    } candidates[] = {
        {runtimeFolder, false},
        {tmpBase.isEmpty() ? QString() : tmpBase + QLatin1Char('/') + uidFolderName(), true},
        {cacheBase.isEmpty() ? QString() : cacheBase + QLatin1Char('/') + uidFolderName(), true},
    };
    for (const auto &candidate : candidates) {
        if (candidate.path.isEmpty() || !QDir::isAbsolutePath(candidate.path))
            continue;
        const QString path = QDir::cleanPath(candidate.path);
        // Room for "/<socket name>" and the terminating zero of a socket address.
        if (QFile::encodeName(path).size() + 1 + kSocketNameLength >= int(sizeof(sockaddr_un::sun_path)))
            continue;
        if (candidate.create)
            QDir().mkpath(QFileInfo(path).path());
        if (isPrivateFolder(path, candidate.create))
            return path;
        qWarning() << "SingleApplication: Not using" << path << "for the instance socket: it is not a folder of this user's alone.";
    }
    return QString();
}

bool SingleApplicationPrivate::isPrivateFolder(const QString &path, bool create)
{
    const int fd = SingleApplicationLock::openPrivateFolder(path, create);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QString SingleApplicationPrivate::blockKeyFor(const QString &serverPath, int keyIndex)
{
    const QString name = QFileInfo(serverPath).fileName();
    return keyIndex == 0 ? name : name + QLatin1Char('-') + QString::number(keyIndex);
}

bool SingleApplicationPrivate::createBlock(QSharedMemory &memory, const QString &serverPath, int keyIndex)
{
    return withKeyFolder(QFileInfo(serverPath).path(), [&] {
        memory.setKey(blockKeyFor(serverPath, keyIndex));
        return memory.create(kBlockSize);
    });
}

bool SingleApplicationPrivate::attachBlock(QSharedMemory &memory, const QString &serverPath, int keyIndex)
{
    return withKeyFolder(QFileInfo(serverPath).path(), [&] {
        memory.setKey(blockKeyFor(serverPath, keyIndex));
        return memory.attach();
    });
}

QByteArray SingleApplicationPrivate::buildGreeting(const QString &blockName, GreetingKind kind, quint32 instance)
{
    const QByteArray name = blockName.toLatin1();
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << quint32(name.size());
    out.writeRawData(name.constData(), name.size());
    out << quint8(kind) << instance;
    out << crcOf(body.constData(), body.size());

    QByteArray greeting;
    QDataStream header(&greeting, QIODevice::WriteOnly);
    header.setVersion(QDataStream::Qt_5_6);
    header << quint64(body.size());
    return greeting + body;
}

SingleApplicationPrivate::Block SingleApplicationPrivate::readBlock() const
{
    const auto *data = static_cast<const uchar *>(m_memory.constData());
    Block block;
    block.primary = data[0];
    block.secondaryCount = qFromLittleEndian<quint32>(data + 4);
    block.primaryPid = qFromLittleEndian<qint64>(data + 8);
    block.crc = qFromLittleEndian<quint16>(data + kCrcOffset);
    return block;
}

void SingleApplicationPrivate::writeBlock(const Block &block)
{
    auto *data = static_cast<uchar *>(m_memory.data());
    std::fill(data, data + kBlockSize, uchar(0));
    data[0] = block.primary;
    qToLittleEndian<quint32>(block.secondaryCount, data + 4);
    qToLittleEndian<qint64>(block.primaryPid, data + 8);
    qToLittleEndian<quint16>(crcOf(reinterpret_cast<const char *>(data), kCrcOffset), data + kCrcOffset);
}

bool SingleApplicationPrivate::blockConsistent() const
{
    const auto *data = static_cast<const char *>(m_memory.constData());
    return readBlock().crc == crcOf(data, kCrcOffset);
}

bool SingleApplicationPrivate::blockUnwritten() const
{
    const auto *data = static_cast<const char *>(m_memory.constData());
    return std::all_of(data, data + kBlockSize, [](char byte) { return byte == 0; });
}

void SingleApplicationPrivate::resetBlock()
{
    writeBlock(Block());
}

int SingleApplicationPrivate::start(int timeoutMs)
{
    const SingleApplicationLock::State lock = m_lock->tryLock();
    if (lock == SingleApplicationLock::State::Busy && greetLockHolder(timeoutMs))
        return 0;
    if (lock == SingleApplicationLock::State::Unavailable) {
        qWarning() << "SingleApplication: Without the profile's instance lock; only the shared memory block keeps a second start from running.";
        // Not XDG_RUNTIME_DIR: a start from a shell outside the desktop session has none, and
        // every start of the profile must meet this block.
        useFolder(QString());
        return startOnBlock(timeoutMs);
    }
    // The lock is held now. A primary that began while it could not be had runs on.
    if (greetPrimaryWithoutLock(timeoutMs))
        return 0;
    useFolder(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")));
    return startOnBlock(timeoutMs);
}

void SingleApplicationPrivate::useFolder(const QString &runtimeFolder)
{
    const QString folder = socketFolder(runtimeFolder);
    m_hasFolder = !folder.isEmpty();
    if (!m_hasFolder)
        qWarning() << "SingleApplication: No folder of this user's alone for the instance socket; running without one.";
    m_serverPath = (m_hasFolder ? folder : QDir::tempPath()) + QLatin1Char('/') + m_socketName;
}

bool SingleApplicationPrivate::greetPrimaryWithoutLock(int timeoutMs)
{
    // Such a primary listens where a start without the lock puts its socket; whatever listens
    // there for this user is one, as a holder of the lock closes its socket before it lets go.
    const QString folder = socketFolder(QString());
    if (folder.isEmpty())
        return false;
    const QString path = folder + QLatin1Char('/') + m_socketName;
    if (!QFileInfo::exists(path) || greetPrimary(path, timeoutMs, GreetingKind::Refused) != Reach::Greeted)
        return false;
    qWarning() << "SingleApplication: An instance of this profile that runs without the instance lock was greeted; ending.";
    return true;
}

bool SingleApplicationPrivate::greetLockHolder(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QString refused; // where another user listens
    do {
        if (const std::optional<QString> path = m_lock->recorded()) {
            if (path->isEmpty()) {
                qWarning() << "SingleApplication: The running instance of this profile has no socket to greet; ending.";
                return true;
            }
            if (*path != refused) {
                const Reach reach = greetPrimary(*path, timeoutMs, GreetingKind::Refused);
                if (reach == Reach::Greeted)
                    return true;
                if (reach == Reach::OtherUser)
                    refused = *path;
            }
        }
        QThread::msleep(kRecheckMs);
        // The holder may have ended meanwhile: this start is then the profile's primary.
        if (m_lock->tryLock() == SingleApplicationLock::State::Held)
            return false;
    } while (timer.elapsed() < kHolderWaitMs);
    qWarning() << "SingleApplication: The running instance of this profile could not be reached; ending.";
    return true;
}

int SingleApplicationPrivate::startOnBlock(int timeoutMs)
{
    switch (openBlock()) {
    case Opening::Failed:
        qCritical() << "SingleApplication: Unable to attach to shared memory block.";
        qCritical() << m_memory.errorString();
        return 1;
    case Opening::OtherUsers:
        // Ending would let another user keep velmora from starting at all.
        qWarning() << "SingleApplication: Every key of the shared memory block is held by another user; running without it.";
        becomePrimary();
        return -1;
    case Opening::NoRoom:
        qWarning() << "SingleApplication: No room for the shared memory block:" << m_memory.errorString() << "Running without it.";
        becomePrimary();
        return -1;
    case Opening::Created:
        m_memory.lock();
        resetBlock();
        m_memory.unlock();
        break;
    case Opening::Attached:
        break;
    }

    waitForConsistentBlock(); // returns with the block locked
    const Block block = readBlock();
    // Every start of the profile meets this block, so without a living primary in it there
    // is none to greet: whatever listens at the socket's path is not one. The lock's holder
    // is the primary in any case: a living process the block names holds no lock.
    const bool primaryInBlock = block.primary && !primaryGone(block.primaryPid);
    if (m_lock->isHeld() || !primaryInBlock) {
        if (primaryInBlock)
            qWarning() << "SingleApplication: The shared memory block names process" << block.primaryPid
                       << "which does not hold the profile's instance lock; taking over.";
        becomePrimary();
        m_memory.unlock();
        return -1;
    }
    m_memory.unlock();

    // The running instance may raise its window; X11 needs no grant for that.
    // Without a private folder the path is a name in TMPDIR, where nobody listens.
    if (m_hasFolder && greetPrimary(m_serverPath, timeoutMs, GreetingKind::Refused) == Reach::Greeted)
        return 0;

    // Nobody of this user answers: the primary died and its process id went to another
    // process, or it cannot be reached. Take over, unless another start already did.
    m_memory.lock();
    const Block now = readBlock();
    const bool stale = now.primary && now.primaryPid == block.primaryPid;
    if (stale)
        becomePrimary();
    m_memory.unlock();
    return stale ? -1 : 0;
}

SingleApplicationPrivate::Opening SingleApplicationPrivate::openBlock()
{
    for (int index = 0; index < kBlockKeys; ++index) {
        const Opening opened = openBlockUnder(index);
        if (opened == Opening::Created || opened == Opening::Attached)
            m_keyIndex = index;
        if (opened != Opening::OtherUsers && opened != Opening::NoRoom)
            return opened;
        const KeyFiles files = keyFilesOf(m_memory);
        for (const QString &file : {files.memory, files.semaphore}) {
            if (!file.isEmpty())
                m_passedKeyFiles << file;
        }
        if (opened == Opening::NoRoom)
            return opened;
        qWarning() << "SingleApplication: Key" << index << "of the shared memory block is held by another user; trying the next.";
    }
    return Opening::OtherUsers;
}

SingleApplicationPrivate::Opening SingleApplicationPrivate::openBlockUnder(int keyIndex)
{
    withKeyFolder(QFileInfo(m_serverPath).path(), [&] {
        m_memory.setKey(blockKeyFor(m_serverPath, keyIndex));
        return true;
    });
    // Made before the look, the key files fix the ftok keys looked at, for later starts too.
    const KeyFiles files = keyFilesOf(m_memory);
    makeKeyFile(files.memory);
    makeKeyFile(files.semaphore);
    const KeyHolders holders = holdersOf(files);
    if (holders.otherUser())
        return Opening::OtherUsers;
    const Opening opened = createOrAttach(keyIndex, holders.segment == Holder::ThisUser);
    if (opened != Opening::Created && opened != Opening::Attached)
        return opened;
    // Another user may have been quicker between the look and the opening (root opens any).
    if (holdersOf(files).otherUser()) {
        m_memory.detach();
        return Opening::OtherUsers;
    }
    return opened;
}

SingleApplicationPrivate::Opening SingleApplicationPrivate::createOrAttach(int keyIndex, bool segmentExists)
{
    // An existing block is attached without a try at creating it first: Qt's create takes
    // over the lock's semaphore, and when it then fails, that semaphore and its key file are
    // removed under the running primary. A block that comes or goes meanwhile turns the try.
    bool attach = segmentExists;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attach ? attachBlock(m_memory, m_serverPath, keyIndex) : createBlock(m_memory, m_serverPath, keyIndex))
            return attach ? Opening::Attached : Opening::Created;
        const QSharedMemory::SharedMemoryError error = m_memory.error();
        if (error == QSharedMemory::PermissionDenied)
            return Opening::OtherUsers;
        // The system's tables of segments and semaphores are shared by all its users.
        if (error == QSharedMemory::OutOfResources)
            return Opening::NoRoom;
        if (attach && error != QSharedMemory::NotFound)
            return Opening::Failed;
        attach = !attach;
    }
    return Opening::Failed;
}

void SingleApplicationPrivate::waitForConsistentBlock()
{
    // Every write of the block is whole and made under its lock, save the first: a block
    // another start has just made reads as zeros until its maker locks and writes it,
    // microseconds later. So an unwritten block is looked at again every few milliseconds
    // and reset only when it stays so; a written one that fails its checksum was left by a
    // process that died while writing it, and nobody will mend it: it is reset at once.
    QElapsedTimer timer;
    timer.start();
    m_memory.lock();
    while (!blockConsistent()) {
        if (!blockUnwritten()) {
            qWarning() << "SingleApplication: Shared memory block is damaged. Assuming primary instance failure.";
            resetBlock();
            break;
        }
        if (timer.elapsed() > kInconsistentLimitMs) {
            qWarning() << "SingleApplication: Shared memory block has been in an inconsistent state from more than 5s. Assuming primary instance failure.";
            resetBlock();
            break;
        }
        m_memory.unlock();
        QThread::msleep(kRecheckMs);
        m_memory.lock();
    }
}

bool SingleApplicationPrivate::primaryGone(qint64 pid) const
{
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void SingleApplicationPrivate::becomePrimary()
{
    // Without a block only the lock's holder may listen: nothing else tells later starts
    // whether the listener is still the profile's primary.
    if (m_hasFolder && (hasBlock() || m_lock->isHeld())) {
        // A socket file left by a killed primary, in this user's own folder.
        QLocalServer::removeServer(m_serverPath);
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server->listen(m_serverPath))
            qWarning() << "SingleApplication: Cannot listen at" << m_serverPath << ":" << m_server->errorString();
        connect(m_server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
    }

    if (hasBlock()) {
        Block block;
        block.primary = 1;
        block.primaryPid = QCoreApplication::applicationPid();
        writeBlock(block);
    }
    m_instance = 0;
    if (m_lock->isHeld())
        recordServer();
}

void SingleApplicationPrivate::recordServer()
{
    if (m_lock->record(serverPath())) {
        if (m_recordTimer.isActive())
            qInfo() << "SingleApplication: Recorded the instance socket in the profile's lock.";
        m_recordTimer.stop();
        return;
    }
    if (m_recordTimer.isActive())
        return;
    qWarning() << "SingleApplication: Cannot record the instance socket in the profile's lock; later starts cannot reach this one until it is recorded. Trying again every second.";
    m_recordTimer.start();
}

qint64 SingleApplicationPrivate::primaryProcessId()
{
    if (!m_memory.isAttached())
        return isPrimary() ? QCoreApplication::applicationPid() : -1;
    m_memory.lock();
    const qint64 pid = readBlock().primaryPid;
    m_memory.unlock();
    return pid;
}

SingleApplicationPrivate::Reach SingleApplicationPrivate::greetPrimary(const QString &serverPath, int timeoutMs,
                                                                      GreetingKind kind)
{
    if (!m_socket)
        m_socket = new QLocalSocket();
    if (m_socket->state() == QLocalSocket::ConnectedState)
        return Reach::Greeted;
    if (m_socket->state() == QLocalSocket::UnconnectedState || m_socket->state() == QLocalSocket::ClosingState)
        m_socket->connectToServer(serverPath);
    if (m_socket->state() == QLocalSocket::ConnectingState)
        m_socket->waitForConnected(timeoutMs);
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return Reach::Unreachable;
    if (!peerIsThisUser()) {
        qWarning() << "SingleApplication: The instance socket" << serverPath << "is held by another user; not greeting it.";
        m_socket->abort();
        return Reach::OtherUser;
    }

    m_socket->write(buildGreeting(m_blockName, kind, m_instance));
    m_socket->flush();
    m_socket->waitForBytesWritten(timeoutMs);
    return Reach::Greeted;
}

bool SingleApplicationPrivate::peerIsThisUser() const
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    const int fd = static_cast<int>(m_socket->socketDescriptor());
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void SingleApplicationPrivate::slotConnectionEstablished()
{
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    m_connections.insert(socket, PeerConnection());
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readGreeting(socket); }, Qt::DirectConnection);
    connect(socket, &QLocalSocket::aboutToClose, socket,
            [this, socket] { slotClientConnectionClosed(socket, m_connections.value(socket).instance); },
            Qt::DirectConnection);
    connect(socket, &QLocalSocket::disconnected, socket,
            [this, socket] {
                m_connections.remove(socket);
                socket->deleteLater();
            },
            Qt::DirectConnection);
    if (socket->bytesAvailable() > 0)
        readGreeting(socket);
}

void SingleApplicationPrivate::readGreeting(QLocalSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    PeerConnection &peer = it.value();
    switch (peer.stage) {
    case 0: {
        if (socket->bytesAvailable() < 8)
            return;
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_5_6);
        quint64 length = 0;
        in >> length;
        if (length > kMaxBodyLength) {
            socket->close();
            return;
        }
        peer.bodyLength = static_cast<qint64>(length);
        peer.stage = 1;
        readGreetingBody(socket, peer);
        return;
    }
    case 1:
        readGreetingBody(socket, peer);
        return;
    default:
        slotDataAvailable(socket, peer.instance);
    }
}

void SingleApplicationPrivate::readGreetingBody(QLocalSocket *socket, PeerConnection &peer)
{
    if (socket->bytesAvailable() < peer.bodyLength)
        return;
    const QByteArray body = socket->read(peer.bodyLength);
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_6);
    quint32 nameLength = 0;
    in >> nameLength;
    QByteArray name;
    if (nameLength <= static_cast<quint32>(body.size())) {
        name.resize(static_cast<int>(nameLength));
        in.readRawData(name.data(), name.size());
    } else {
        in.setStatus(QDataStream::ReadCorruptData);
    }
    quint8 kind = 0;
    quint32 instance = 0;
    quint16 crc = 0;
    in >> kind >> instance >> crc;

    const int zero = name.indexOf('\0');
    const QByteArray shownName = zero < 0 ? name : name.left(zero);
    const bool valid = in.status() == QDataStream::Ok && body.size() >= 2 && shownName == m_blockName.toLatin1()
        && crc == crcOf(body.constData(), body.size() - 2);
    if (!valid) {
        socket->close();
        return;
    }
    peer.instance = instance;
    peer.stage = 2;
    if (kind == quint8(GreetingKind::Refused)) {
        qInfo() << "SingleApplication: Another start of this profile greeted this instance.";
        emit q->instanceStarted();
    }
    if (socket->bytesAvailable() > 0)
        emit q->receivedMessage(instance, socket->readAll());
}

void SingleApplicationPrivate::slotDataAvailable(QLocalSocket *socket, quint32 instance)
{
    emit q->receivedMessage(instance, socket->readAll());
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket *socket, quint32 instance)
{
    if (socket->bytesAvailable() > 0)
        emit q->receivedMessage(instance, socket->readAll());
}

} // namespace velmora
