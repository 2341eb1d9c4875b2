#include "SingleApplicationPrivate.h"

#include "SingleApplication.h"
#include "SingleApplicationLock.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace velmora {

namespace {

// How long a later start waits for a living primary's answer: the primary answers from its
// event loop, which a loaded machine reaches only after seconds of start-up.
constexpr qint64 kAnswerWaitMs = 30000;
// How long one look at the socket waits, between looks at the lock and the named process.
constexpr int kSliceMs = 100;
constexpr unsigned long kRetryMs = 10;

QByteArray userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QByteArray(pw->pw_name);
    return qgetenv("USER");
}

} // namespace

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q)
    : q(q)
    , m_dataFolder(SingleApplicationFolder::canonicalDataFolder(
          QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)))
    , m_blockName(blockNameFor(m_dataFolder, userName()))
    , m_socketName(socketNameFor(m_blockName))
    , m_lock(std::make_unique<SingleApplicationLock>(
          m_dataFolder.isEmpty() ? QString() : m_dataFolder + QLatin1Char('/') + SingleApplicationFolder::uidFolderName(),
          m_socketName + QStringLiteral(".lock")))
    , m_greeting(m_blockName)
{
}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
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
    m_place = SingleApplicationFolder::meetingPlace(m_dataFolder, m_socketName.size());
    if (m_place.found())
        m_serverPath = m_place.folder + QLatin1Char('/') + m_socketName;
    for (;;) {
        switch (m_lock->tryLock()) {
        case SingleApplicationLock::State::Held:
            return startAsHolder(true);
        case SingleApplicationLock::State::Unavailable:
            qWarning().noquote() << "SingleApplication: Without the profile's instance lock (" + m_lock->why()
                    + "); the shared memory block decides.";
            return startAsHolder(false);
        case SingleApplicationLock::State::Busy:
            break;
        }
        switch (awaitAnswer(-1)) {
        case Wait::Answered:
            return 0;
        case Wait::LockFree:
            continue; // its holder ended: decide again, as the next holder
        case Wait::Failed:
            return cannotTell(QStringLiteral("the running instance cannot be greeted: ") + m_greeting.why());
        case Wait::NobodyListens:
        case Wait::Silent:
            qWarning().noquote() << "SingleApplication: The running instance of this profile did not answer ("
                    + (m_place.found() ? m_greeting.why() : m_place.why) + "); ending.";
            return 0;
        }
    }
}

int SingleApplicationPrivate::startAsHolder(bool holdsLock)
{
    if (!m_place.found()) {
        if (!holdsLock)
            return cannotTell(QStringLiteral("no folder to meet other starts in: ") + m_place.why);
        qWarning().noquote() << "SingleApplication: No folder to meet later starts in (" + m_place.why
                + "); running without a socket.";
        m_instance = 0;
        return -1;
    }
    switch (m_block.open(m_serverPath)) {
    case SingleApplicationBlock::Opening::Failed:
        qCritical() << "SingleApplication: Unable to attach to shared memory block.";
        qCritical().noquote() << m_block.errorString();
        return 1;
    case SingleApplicationBlock::Opening::OtherUsers:
    case SingleApplicationBlock::Opening::NoRoom:
        return startWithoutBlock(holdsLock);
    case SingleApplicationBlock::Opening::Created:
    case SingleApplicationBlock::Opening::Attached:
        break;
    }

    SingleApplicationBlock::Content named = m_block.lockConsistent();
    for (;;) {
        if (!named.primary || processGone(named.primaryPid))
            return becomePrimary();
        m_block.unlock();
        switch (awaitAnswer(named.primaryPid)) {
        case Wait::Answered:
            return 0;
        case Wait::Failed:
            return cannotTell(QStringLiteral("the running instance cannot be greeted: ") + m_greeting.why());
        case Wait::Silent:
        case Wait::LockFree:
            qWarning().noquote() << "SingleApplication: The running instance of this profile, process"
                    << named.primaryPid << "did not answer (" + m_greeting.why() + "); ending.";
            return 0;
        case Wait::NobodyListens:
            break;
        }
        // Not a primary of this profile any more, unless another start took over meanwhile.
        m_block.lock();
        const SingleApplicationBlock::Content now = m_block.read();
        if (now.primary && now.primaryPid == named.primaryPid) {
            qWarning() << "SingleApplication: Nothing listens for process" << named.primaryPid
                       << "which the shared memory block names; taking over.";
            return becomePrimary();
        }
        named = now;
    }
}

int SingleApplicationPrivate::startWithoutBlock(bool holdsLock)
{
    qWarning().noquote() << "SingleApplication: No shared memory block (" + m_block.errorString() + ").";
    // A primary that began without the lock may still listen where this start would.
    if (m_greeting.greet(m_serverPath, kSliceMs) == SingleApplicationGreeting::Reach::Answered)
        return 0;
    if (!holdsLock)
        return cannotTell(QStringLiteral("without the lock and the block nothing tells"));
    return becomePrimary();
}

SingleApplicationPrivate::Wait SingleApplicationPrivate::awaitAnswer(qint64 watchPid)
{
    using Reach = SingleApplicationGreeting::Reach;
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
        if (watchPid >= 0 && (reach != Reach::Waiting || processGone(watchPid)))
            return Wait::NobodyListens;
        if (watchPid < 0 && m_lock->tryLock() == SingleApplicationLock::State::Held) {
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
    // A socket file left by a killed primary, in this user's own folder.
    QLocalServer::removeServer(m_serverPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = m_server->listen(m_serverPath);
    if (listening && m_block.isOpen())
        m_block.write({true, QCoreApplication::applicationPid()});
    if (m_block.isOpen())
        m_block.unlock();
    if (!listening) {
        const QString why = m_server->errorString();
        closeServer();
        return cannotTell(QStringLiteral("cannot listen at ") + m_serverPath + QStringLiteral(": ") + why);
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
    m_instance = 0;
    return -1;
}

int SingleApplicationPrivate::cannotTell(const QString &why)
{
    qWarning().noquote() << "SingleApplication: Cannot tell whether another instance of this profile runs ("
            + why + "); not starting.";
    return 1;
}

bool SingleApplicationPrivate::processGone(qint64 pid)
{
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// ---- The primary's side ----------------------------------------------------------------

void SingleApplicationPrivate::closeServer()
{
    if (m_server)
        m_server->close(); // removes its socket file
    delete m_server;
    m_server = nullptr;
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
