#include "SingleApplicationPrivate.h"

#include "AppSettings.h"
#include "SingleApplication.h"
#include "SingleApplicationProcesses.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {

namespace {

// How long a later start waits for a living primary's answer: the primary answers from its
// event loop, which a loaded machine reaches only after seconds of start-up.
constexpr qint64 kAnswerWaitMs = 30000;
// How long one look at the socket waits, between looks at the lock and the named process.
constexpr int kSliceMs = 100;
constexpr unsigned long kRetryMs = 10;
// How often the primary looks after its meeting place.
constexpr int kKeepingMs = 2000;
// What start's steps return to have the decision made again.
constexpr int kDecideAgain = -2;

QByteArray userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QByteArray(pw->pw_name);
    return qgetenv("USER");
}

// Where the profile's stores live, as the settings say, whether or not it can be made now:
// a start on a full disk and one after meet under the same names.
QString storesFolder()
{
    const QString chosen = AppSettings::instance()->storedDataPath();
    return chosen.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : chosen;
}

// The folder velmora-<uid> in a data folder; empty without one.
QString lockFolderIn(const QString &dataFolder)
{
    return dataFolder.isEmpty() ? QString() : dataFolder + QLatin1Char('/') + SingleApplicationFolder::uidFolderName();
}

} // namespace

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q)
    : q(q)
    , m_userFolder(SingleApplicationFolder::canonicalDataFolder(
          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)))
    , m_dataFolder(SingleApplicationFolder::canonicalDataFolder(storesFolder()))
    , m_blockName(blockNameFor(m_dataFolder, userName()))
    , m_socketName(socketNameFor(m_blockName))
    , m_lock(std::make_unique<SingleApplicationLock>(lockFolderIn(m_dataFolder), m_socketName + QStringLiteral(".lock")))
    , m_greeting(m_blockName)
{
    // Where earlier versions took the lock: a primary of one holds it there alone.
    const QString earlier = lockFolderIn(m_userFolder);
    if (!earlier.isEmpty() && earlier != lockFolderIn(m_dataFolder))
        m_earlierLock = std::make_unique<SingleApplicationLock>(earlier, m_lock->name());
    m_keeper.setInterval(kKeepingMs);
    connect(&m_keeper, &QTimer::timeout, this, &SingleApplicationPrivate::keepMeetingPlace);
}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    m_keeper.stop();
    m_greeting.close();
    // The server closes under the block's lock: a start that finds it gone then finds the
    // block naming nobody, never this process while it still ends.
    if (m_block.isOpen() && m_block.lock()) {
        if (isPrimary()) {
            closeServer();
            if (m_block.read().primaryPid == QCoreApplication::applicationPid())
                m_block.write(SingleApplicationBlock::Content());
        }
        m_block.unlock();
    }
    closeServer();
    m_block.close(isPrimary());
    // Last, once socket and block are gone: a restarted copy, started after this, takes it.
    m_lock->release();
    if (m_earlierLock)
        m_earlierLock->release();
}

QString SingleApplicationPrivate::blockNameFor(const QString &canonicalDataFolder, const QByteArray &userName)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(canonicalDataFolder.toUtf8());
    hash.addData(userName);
    return QString::fromLatin1(hash.result().toBase64()).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString SingleApplicationPrivate::socketNameFor(const QString &blockName)
{
    const QByteArray digest = QCryptographicHash::hash(blockName.toLatin1(), QCryptographicHash::Sha256);
    return QStringLiteral("velmora-") + QString::fromLatin1(digest.toHex().left(32));
}

QString SingleApplicationPrivate::serverPath() const
{
    return m_server && m_server->isListening() ? m_serverPath : QString();
}

// ---- The decision ----------------------------------------------------------------------

int SingleApplicationPrivate::start(int timeoutMs)
{
    Q_UNUSED(timeoutMs) // the waits are bounded by the primary's answer
    m_place = SingleApplicationFolder::meetingPlace(m_dataFolder, m_userFolder, m_socketName.size());
    if (m_place.found())
        m_serverPath = m_place.folder + QLatin1Char('/') + m_socketName;
    bool warned = false;
    for (;;) {
        const Meeting met = look();
        if (met.lock == SingleApplicationLock::State::Unavailable && !warned) {
            qWarning().noquote() << "SingleApplication: Without the profile's instance lock (" + m_lock->why()
                    + "); the kernel's record of locks and the shared memory block decide.";
            warned = true;
        }
        const Decision decision = decide(met);
        // Only the primary writes the block, under the lock look() took.
        if (met.blockLocked && decision.action != Action::RunAsPrimary)
            m_block.unlock();
        switch (decision.action) {
        case Action::RunAsPrimary:
            return becomePrimary();
        case Action::RunWithoutSocket:
            qWarning().noquote() << "SingleApplication: No folder to meet later starts in (" + m_place.why
                    + "); running without a socket.";
            m_instance = 0;
            return -1;
        case Action::CannotTell:
            return cannotTell(decision.why);
        case Action::Fail:
            qCritical() << "SingleApplication: Unable to attach to shared memory block.";
            qCritical().noquote() << m_block.errorString();
            return 1;
        case Action::GreetOnce:
            qWarning().noquote() << "SingleApplication: No shared memory block (" + m_block.errorString() + ").";
            // A primary that began without the lock may still listen where this start would.
            if (m_greeting.greet(m_serverPath, kSliceMs) == SingleApplicationGreeting::Reach::Answered)
                return 0;
            return decision.otherwise == Action::RunAsPrimary ? becomePrimary() : cannotTell(decision.why);
        case Action::GreetHolder:
        case Action::GreetNamed: {
            const int code = greetUntilAnswered(decision.pid, decision.action == Action::GreetNamed);
            if (code != kDecideAgain)
                return code;
            break;
        }
        }
    }
}

SingleApplicationLock::State SingleApplicationPrivate::tryLocks()
{
    using State = SingleApplicationLock::State;
    const State own = m_lock->tryLock();
    if (own != State::Held || !m_earlierLock)
        return own;
    // A primary of an earlier version (a copy still running through an upgrade) holds only
    // the lock in the user's data folder; this one holds both, so that either meets the
    // other. Without its own lock a start finds such a primary by the kernel's record.
    return m_earlierLock->tryLock() == State::Busy ? State::Busy : State::Held;
}

SingleApplicationPrivate::Meeting SingleApplicationPrivate::look()
{
    Meeting met;
    met.lock = tryLocks();
    if (met.lock == SingleApplicationLock::State::Busy)
        return met;
    // The primary may have lost its lock file's folder (a cleaner, a rename, a link put in its
    // place) and still hold the file, while this start could not open the lock or made a
    // fresh one: the kernel's record shows it whatever became of the folder.
    met.holder = SingleApplicationProcesses::lockHolder(m_lock->name());
    if (met.holder.pid > 0 || (!met.holder.known && met.lock == SingleApplicationLock::State::Unavailable))
        return met;
    if (!m_place.found())
        return met;
    met.opening = m_block.isOpen() ? SingleApplicationBlock::Opening::Attached : m_block.open(m_serverPath);
    if (!m_block.isOpen())
        return met;
    met.named = m_block.lockConsistent();
    met.blockLocked = true;
    if (met.named.primary && !SingleApplicationProcesses::gone(met.named.primaryPid))
        met.attachment = SingleApplicationProcesses::attachment(met.named.primaryPid, m_block.segmentId());
    return met;
}

SingleApplicationPrivate::Decision SingleApplicationPrivate::decide(const Meeting &met)
{
    using Attachment = SingleApplicationProcesses::Attachment;
    const bool holdsLock = met.lock == SingleApplicationLock::State::Held;
    if (met.lock == SingleApplicationLock::State::Busy)
        return {Action::GreetHolder, -1};
    // With the lock the record only adds a holder of a file moved away from it.
    if (!met.holder.known && !holdsLock)
        return {Action::CannotTell, -1, QStringLiteral("the kernel's record of locks: ") + met.holder.why};
    if (met.holder.pid > 0) {
        qInfo() << "SingleApplication: Process" << met.holder.pid << "holds this profile's instance lock; greeting it.";
        return {Action::GreetHolder, met.holder.pid};
    }
    if (!m_place.found()) {
        if (holdsLock)
            return {Action::RunWithoutSocket, -1};
        return {Action::CannotTell, -1, QStringLiteral("no folder to meet other starts in: ") + m_place.why};
    }
    switch (met.opening) {
    case SingleApplicationBlock::Opening::Failed:
        return {Action::Fail, -1};
    case SingleApplicationBlock::Opening::OtherUsers:
    case SingleApplicationBlock::Opening::NoRoom:
        return {Action::GreetOnce, -1, QStringLiteral("without the lock and the block nothing tells"),
                holdsLock ? Action::RunAsPrimary : Action::CannotTell};
    case SingleApplicationBlock::Opening::Created:
    case SingleApplicationBlock::Opening::Attached:
        break;
    }
    if (!met.named.primary || met.attachment == Attachment::Gone)
        return {Action::RunAsPrimary, -1};
    switch (met.attachment) {
    case Attachment::Attached:
        return {Action::GreetNamed, met.named.primaryPid};
    case Attachment::Unknown:
        return {Action::CannotTell, -1,
                QStringLiteral("the memory of process %1, which the shared memory block names, cannot be read")
                    .arg(met.named.primaryPid)};
    case Attachment::NotAttached:
    case Attachment::Gone:
        break;
    }
    // Every primary has the block attached while it names itself there: a process without it
    // is not one (its number was given to another since).
    qWarning() << "SingleApplication: Process" << met.named.primaryPid
               << "which the shared memory block names has not the block; taking over.";
    return {Action::RunAsPrimary, -1};
}

int SingleApplicationPrivate::greetUntilAnswered(qint64 pid, bool named)
{
    switch (awaitAnswer(pid, named)) {
    case Wait::Answered:
        return 0;
    case Wait::LockFree:
    case Wait::Gone:
        return kDecideAgain; // its holder ended: decide again
    case Wait::Failed:
        return cannotTell(QStringLiteral("the running instance cannot be greeted: ") + m_greeting.why());
    case Wait::Silent:
        break;
    }
    qWarning().noquote() << "SingleApplication: The running instance of this profile"
            + (pid > 0 ? QStringLiteral(", process %1,").arg(pid) : QString()) + " did not answer within "
            + QString::number(kAnswerWaitMs / 1000) + " s ("
            + (m_place.found() ? m_greeting.why() : m_place.why) + "); ending.";
    return 0;
}

SingleApplicationPrivate::Wait SingleApplicationPrivate::awaitAnswer(qint64 pid, bool named)
{
    using Reach = SingleApplicationGreeting::Reach;
    // Whether the process greeted is still the one to greet: the primary the block names
    // that still has the block, or the lock's holder that still holds it.
    const auto stillThere = [&] {
        if (named) {
            const SingleApplicationProcesses::Attachment attachment =
                SingleApplicationProcesses::attachment(pid, m_block.segmentId());
            return attachment == SingleApplicationProcesses::Attachment::Attached
                || attachment == SingleApplicationProcesses::Attachment::Unknown;
        }
        return SingleApplicationProcesses::lockHolder(m_lock->name()).pid == pid;
    };
    // Another user's listener is greeted never, and connected to once.
    bool foreign = false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kAnswerWaitMs) {
        const Reach reach = m_place.found() && !foreign ? m_greeting.greet(m_serverPath, kSliceMs) : Reach::Nobody;
        if (reach == Reach::Answered)
            return Wait::Answered;
        if (reach == Reach::Failed)
            return Wait::Failed;
        if (reach == Reach::OtherUser) {
            qWarning() << "SingleApplication: The instance socket" << m_serverPath << "is held by another user; not greeting it.";
            foreign = true;
        }
        if (pid > 0 && !stillThere()) {
            m_greeting.close();
            return Wait::Gone;
        }
        if (pid <= 0 && tryLocks() != SingleApplicationLock::State::Busy) {
            m_greeting.close();
            return Wait::LockFree;
        }
        // Without a connection to wait on (nothing listens yet, a full backlog) look again shortly.
        if (!m_greeting.connected())
            QThread::msleep(kRetryMs);
    }
    m_greeting.close();
    return Wait::Silent;
}

int SingleApplicationPrivate::becomePrimary()
{
    QString why;
    const bool listening = listen(why);
    if (listening && m_block.isOpen())
        m_block.write({true, QCoreApplication::applicationPid()});
    if (m_block.isOpen())
        m_block.unlock();
    if (!listening)
        return cannotTell(QStringLiteral("cannot listen at ") + m_serverPath + QStringLiteral(": ") + why);
    m_instance = 0;
    m_keeper.start();
    return -1;
}

int SingleApplicationPrivate::cannotTell(const QString &why)
{
    qWarning().noquote() << "SingleApplication: Cannot tell whether another instance of this profile runs ("
            + why + "); not starting.";
    return 1;
}

// ---- The primary's side ----------------------------------------------------------------

bool SingleApplicationPrivate::listen(QString &why)
{
    // Bound under a name of its own and moved into place in one rename, the socket never
    // goes missing for a start that looks meanwhile, and a stale one is replaced whole.
    const QString bound = m_place.folder + QStringLiteral("/.%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_listenings);
    const QByteArray boundName = QFile::encodeName(bound);
    const QByteArray finalName = QFile::encodeName(m_serverPath);
    sockaddr_un address {};
    if (boundName.size() >= int(sizeof(address.sun_path))) {
        why = QStringLiteral("too long for a socket address");
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, boundName.constData(), size_t(boundName.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = SingleApplicationFolder::systemError();
        return false;
    }
    ::unlink(boundName.constData());
    struct stat status {};
    // Only this user may connect, as the folder alone already allows.
    const bool placed = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
        && ::chmod(boundName.constData(), 0600) == 0 && ::listen(fd, 50) == 0
        && ::rename(boundName.constData(), finalName.constData()) == 0
        && ::lstat(finalName.constData(), &status) == 0;
    if (!placed) {
        why = SingleApplicationFolder::systemError();
        ::unlink(boundName.constData());
        ::close(fd);
        return false;
    }
    auto *server = new QLocalServer(this);
    if (!server->listen(fd)) {
        why = server->errorString();
        delete server;
        ::close(fd);
        if (::lstat(finalName.constData(), &status) == 0 && quint64(status.st_ino) == m_socketInode)
            ::unlink(finalName.constData());
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
    m_socketDevice = quint64(status.st_dev);
    m_socketInode = quint64(status.st_ino);
    if (m_server) {
        // Bound elsewhere, the old server removes no file of ours as it closes.
        m_server->close();
        delete m_server;
    }
    m_server = server;
    return true;
}

bool SingleApplicationPrivate::socketKept() const
{
    struct stat status {};
    return m_server && ::lstat(QFile::encodeName(m_serverPath).constData(), &status) == 0
        && quint64(status.st_dev) == m_socketDevice && quint64(status.st_ino) == m_socketInode;
}

void SingleApplicationPrivate::closeServer()
{
    if (!m_server)
        return;
    // Only this server's own socket: another may have been put in its place.
    if (socketKept())
        ::unlink(QFile::encodeName(m_serverPath).constData());
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

void SingleApplicationPrivate::keepMeetingPlace()
{
    if (!m_server)
        return;
    // Where a start would meet this one now, made again when a cleaner took it. Another
    // user's folder, file or link in /tmp sends later starts on to the data folder's: this
    // one follows them there, and back once /tmp is the user's again.
    const SingleApplicationFolder::Place place = SingleApplicationFolder::meetingPlace(m_dataFolder, m_userFolder, m_socketName.size());
    if (!place.found()) {
        if (firstNotice(Part::Folder))
            qWarning().noquote() << "SingleApplication: Cannot keep the meeting folder " + m_place.folder + " (" + place.why + ").";
        return;
    }
    kept(Part::Folder);
    if (place.folder != m_place.folder)
        moveMeetingPlace(place);
    QString why;
    struct stat status {};
    if (socketKept()) {
        kept(Part::Socket);
    } else if (::lstat(QFile::encodeName(m_serverPath).constData(), &status) != 0 && errno == ENOENT) {
        const bool notice = firstNotice(Part::Socket);
        if (notice)
            qInfo() << "SingleApplication: The instance socket was gone; listening at it again.";
        if (!listen(why) && notice)
            qWarning().noquote() << "SingleApplication: Cannot listen at " + m_serverPath + " again (" + why + ").";
    }
    if (!m_block.isOpen())
        return;
    if (m_block.keyFilesKept()) {
        kept(Part::Block);
        return;
    }
    const bool notice = firstNotice(Part::Block);
    if (notice)
        qInfo() << "SingleApplication: The shared memory block's key files were gone; naming this instance in a block under new ones.";
    if (!reopenBlock() && notice)
        qWarning().noquote() << "SingleApplication: No shared memory block (" + m_block.errorString() + ").";
}

bool SingleApplicationPrivate::firstNotice(Part part)
{
    const int bit = 1 << int(part);
    const bool first = (m_unkept & bit) == 0;
    m_unkept |= bit;
    return first;
}

void SingleApplicationPrivate::kept(Part part)
{
    m_unkept &= ~(1 << int(part));
}

void SingleApplicationPrivate::moveMeetingPlace(const SingleApplicationFolder::Place &place)
{
    qWarning().noquote() << "SingleApplication: Later starts meet in " + place.folder + " now, not in "
            + m_place.folder + "; listening there.";
    // What is left of the old place names this instance no more.
    if (socketKept())
        ::unlink(QFile::encodeName(m_serverPath).constData());
    const bool hadBlock = m_block.isOpen();
    if (hadBlock && m_block.lock()) {
        if (m_block.read().primaryPid == QCoreApplication::applicationPid())
            m_block.write(SingleApplicationBlock::Content());
        m_block.unlock();
    }
    m_block.close(true);
    m_place = place;
    m_serverPath = m_place.folder + QLatin1Char('/') + m_socketName;
    m_unkept = 0;
    QString why;
    if (!listen(why)) {
        firstNotice(Part::Socket);
        qWarning().noquote() << "SingleApplication: Cannot listen at " + m_serverPath + " (" + why + ").";
    }
    if (hadBlock && !reopenBlock()) {
        firstNotice(Part::Block);
        qWarning().noquote() << "SingleApplication: No shared memory block (" + m_block.errorString() + ").";
    }
}

bool SingleApplicationPrivate::reopenBlock()
{
    m_block.close(false);
    const SingleApplicationBlock::Opening opened = m_block.open(m_serverPath);
    if (opened != SingleApplicationBlock::Opening::Created && opened != SingleApplicationBlock::Opening::Attached)
        return false;
    const qint64 self = QCoreApplication::applicationPid();
    const SingleApplicationBlock::Content named = m_block.lockConsistent();
    if (!named.primary || named.primaryPid == self
        || SingleApplicationProcesses::attachment(named.primaryPid, m_block.segmentId())
            != SingleApplicationProcesses::Attachment::Attached)
        m_block.write({true, self});
    m_block.unlock();
    return true;
}

qint64 SingleApplicationPrivate::primaryProcessId()
{
    if (!m_block.isOpen())
        return isPrimary() ? QCoreApplication::applicationPid() : -1;
    m_block.lock();
    const qint64 pid = m_block.read().primaryPid;
    m_block.unlock();
    return pid;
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
        if (socket->bytesAvailable() < SingleApplicationGreeting::kHeaderSize)
            return;
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_5_6);
        quint64 length = 0;
        in >> length;
        if (length > SingleApplicationGreeting::kMaxBodyLength) {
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
    const std::optional<SingleApplicationGreeting::Body> body =
        SingleApplicationGreeting::parseBody(socket->read(peer.bodyLength), m_blockName);
    if (!body) {
        socket->close();
        return;
    }
    peer.instance = body->instance;
    peer.stage = 2;
    if (body->kind == GreetingKind::Refused) {
        qInfo() << "SingleApplication: Another start of this profile greeted this instance.";
        // The answer tells the start that this instance read it and runs on.
        socket->write(SingleApplicationGreeting::build(m_blockName, GreetingKind::Answer, 0));
        socket->flush();
        emit q->instanceStarted();
    }
    if (socket->bytesAvailable() > 0)
        emit q->receivedMessage(body->instance, socket->readAll());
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
