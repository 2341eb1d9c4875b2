#include "SingleApplicationPrivate.h"

#include "SingleApplication.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int kCrcOffset = 16;
// How long a block may stay unwritten before it is taken for a dead start's, and how often
// it is looked at meanwhile.
constexpr qint64 kInconsistentLimitMs = 5000;
constexpr unsigned long kRecheckMs = 10;
// A greeting body is 55 bytes; anything far larger is not one of ours.
constexpr quint64 kMaxBodyLength = 4096;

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

} // namespace

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication *q)
    : q(q)
    , m_blockName(computeBlockName())
    , m_serverPath(serverPathFor(m_blockName, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)))
{
    m_memory.setKey(m_blockName);
}

SingleApplicationPrivate::~SingleApplicationPrivate()
{
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    if (!m_memory.isAttached())
        return;
    m_memory.lock();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
        resetBlock();
    }
    m_memory.unlock();
    m_memory.detach();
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

QString SingleApplicationPrivate::serverPathFor(const QString &blockName, const QString &configFolder,
                                               const QString &dataFolder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : {blockName, QDir::cleanPath(configFolder), QDir::cleanPath(dataFolder)})
        hash.addData(part.toUtf8().append('\0'));
    // Not QDir::tempPath(): TMPDIR may differ between two starts of one profile.
    return QStringLiteral("/tmp/velmora-") + QString::fromLatin1(hash.result().toHex().left(32));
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
    if (m_memory.create(kBlockSize)) {
        m_memory.lock();
        resetBlock();
        m_memory.unlock();
    } else if (!m_memory.attach()) {
        qCritical() << "SingleApplication: Unable to attach to shared memory block.";
        qCritical() << m_memory.errorString();
        return 1;
    }

    waitForConsistentBlock(); // returns with the block locked
    const Block block = readBlock();
    if (!block.primary || primaryGone(block.primaryPid)) {
        m_memory.unlock();
        // A primary whose block lives in another TMPDIR still listens on the socket.
        if (greetPrimary(timeoutMs, GreetingKind::Refused))
            return 0;
        m_memory.lock();
        becomePrimary();
        m_memory.unlock();
        return -1;
    }
    m_memory.unlock();

    // The running instance may raise its window; X11 needs no grant for that.
    if (greetPrimary(timeoutMs, GreetingKind::Refused))
        return 0;

    // Nobody listens: the primary died and left its block behind. Take over, unless
    // another start already did.
    m_memory.lock();
    const Block now = readBlock();
    const bool stale = now.primary && now.primaryPid == block.primaryPid;
    if (stale)
        becomePrimary();
    m_memory.unlock();
    return stale ? -1 : 0;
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
    QLocalServer::removeServer(m_serverPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->listen(m_serverPath);
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);

    Block block;
    block.primary = 1;
    block.primaryPid = QCoreApplication::applicationPid();
    writeBlock(block);
    m_instance = 0;
}

qint64 SingleApplicationPrivate::primaryProcessId()
{
    m_memory.lock();
    const qint64 pid = readBlock().primaryPid;
    m_memory.unlock();
    return pid;
}

bool SingleApplicationPrivate::greetPrimary(int timeoutMs, GreetingKind kind)
{
    if (!m_socket)
        m_socket = new QLocalSocket();
    if (m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (m_socket->state() == QLocalSocket::UnconnectedState || m_socket->state() == QLocalSocket::ClosingState)
        m_socket->connectToServer(m_serverPath);
    if (m_socket->state() == QLocalSocket::ConnectingState)
        m_socket->waitForConnected(timeoutMs);
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return false;

    m_socket->write(buildGreeting(m_blockName, kind, m_instance));
    m_socket->flush();
    m_socket->waitForBytesWritten(timeoutMs);
    return true;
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
    if (kind == quint8(GreetingKind::Refused))
        emit q->instanceStarted();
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
