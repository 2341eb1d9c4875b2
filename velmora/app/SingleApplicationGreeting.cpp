/*
 * Encodes and checks greeting frames, and runs the connecting side of one exchange over a
 * non-blocking Unix socket. greet() connects and sends when no descriptor is open, then
 * awaitAnswer() gathers bytes until a whole frame is in or the wait runs out. m_fd and m_received
 * outlive a call, so after a time-out the next greet() goes on with the same connection and the
 * bytes already read. Every other outcome leaves the descriptor closed, and the call after it
 * starts afresh.
 */
#include "SingleApplicationGreeting.h"

#include "SingleApplicationFolder.h"

#include <QDataStream>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {

namespace {

// size is separate from the array so that parseBody() can leave out the two checksum bytes at the
// end.
quint16 crcOf(const QByteArray &bytes, int size)
{
    return qChecksum(bytes.constData(), static_cast<uint>(size));
}

// Waits until fd is ready for events, within ms; false on time-out or error.
bool ready(int fd, short events, int ms)
{
    pollfd entry {fd, events, 0};
    int polled = -1;
    do {
        polled = ::poll(&entry, 1, ms);
    } while (polled < 0 && errno == EINTR);
    // A hang-up or socket error also counts as ready; the send or recv that follows then reports
    // it.
    return polled == 1;
}

// The kernel supplies these credentials, so the check needs nothing from the peer and can come
// before the first byte is sent.
bool peerIsThisUser(int fd)
{
    ucred peer {};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

} // namespace

// For a 44-byte name the body is 4 + 44 + 1 + 4 + 2 = 55 bytes and the frame 8 + 55 = 63. The
// format must match what parseBody() reads, field by field.
QByteArray SingleApplicationGreeting::build(const QString &blockName, GreetingKind kind, quint32 instance)
{
    const QByteArray name = blockName.toLatin1();
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << quint32(name.size());
    // Written raw because the length already went out above; streaming the QByteArray would add a
    // second one.
    out.writeRawData(name.constData(), name.size());
    out << quint8(kind) << instance;
    // The stream writes straight into body, so the checksum covers all fields before it, 53 bytes
    // for a 44-byte name.
    out << crcOf(body, body.size());

    QByteArray frame;
    QDataStream header(&frame, QIODevice::WriteOnly);
    header.setVersion(QDataStream::Qt_5_6);
    header << quint64(body.size());
    return frame + body;
}

std::optional<SingleApplicationGreeting::Body> SingleApplicationGreeting::parseBody(const QByteArray &body,
                                                                                  const QString &blockName)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_6);
    quint32 nameLength = 0;
    in >> nameLength;
    QByteArray name;
    // The length comes from the peer, so it is bounded by the body before anything is allocated. A
    // length that passes but eats up the rest, such as 55 in a 55-byte body, makes the reads below
    // run past the end and the status fail.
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

    // The name counts up to its first zero byte, so one sent with a terminator still matches; the
    // checksum covers the bytes after it as well.
    const int zero = name.indexOf('\0');
    const QByteArray shownName = zero < 0 ? name : name.left(zero);
    // The size test stands before the checksum so that size() - 2 cannot be negative.
    const bool valid = in.status() == QDataStream::Ok && body.size() >= 2 && shownName == blockName.toLatin1()
        && crc == crcOf(body, body.size() - 2);
    if (!valid)
        return std::nullopt;
    // Kinds other than 1 and 2 come through too, so callers compare with the one they expect.
    return Body{GreetingKind(kind), instance};
}

SingleApplicationGreeting::SingleApplicationGreeting(const QString &blockName)
    : m_blockName(blockName)
{
}

SingleApplicationGreeting::~SingleApplicationGreeting()
{
    close();
}

void SingleApplicationGreeting::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Bytes left from one connection would otherwise be read as the header of the next answer.
    m_received.clear();
}

SingleApplicationGreeting::Reach SingleApplicationGreeting::greet(const QString &path, int waitMs)
{
    if (m_fd < 0) {
        const Reach reach = connectTo(path, waitMs);
        if (reach != Reach::Waiting)
            return reach;
    }
    return awaitAnswer(waitMs);
}

SingleApplicationGreeting::Reach SingleApplicationGreeting::connectTo(const QString &path, int waitMs)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    // The name must be shorter than sun_path: the zeroed address then supplies the terminating
    // zero.
    if (name.isEmpty() || name.size() >= int(sizeof(address.sun_path))) {
        m_why = QStringLiteral("no socket path");
        return Reach::Failed;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_why = SingleApplicationFolder::systemError();
        return Reach::Failed;
    }
    int connected = -1;
    do {
        connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // Saved first, since close() may change errno before the tests below.
        const int error = errno;
        m_why = SingleApplicationFolder::systemError();
        close();
        // A full backlog: the listener is there but busy; the caller tries again.
        if (error == EAGAIN)
            return Reach::Waiting;
        return error == ENOENT || error == ECONNREFUSED ? Reach::Nobody : Reach::Failed;
    }
    if (!peerIsThisUser(m_fd)) {
        close();
        return Reach::OtherUser;
    }
    const QByteArray frame = build(m_blockName, GreetingKind::Refused, kNoInstance);
    // A frame is far smaller than a socket's buffer, so a fresh connection takes it whole.
    if (!ready(m_fd, POLLOUT, waitMs)
        || ::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size()) {
        m_why = SingleApplicationFolder::systemError();
        close();
        return Reach::Waiting;
    }
    return Reach::Waiting;
}

SingleApplicationGreeting::Reach SingleApplicationGreeting::awaitAnswer(int waitMs)
{
    // After a failed connect or send m_fd is -1, which poll ignores: the wait then just runs out
    // and spaces the caller's tries.
    while (ready(m_fd, POLLIN, waitMs)) {
        char buffer[256];
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            // Closed unanswered: the primary refused the greeting or ended while it came.
            m_why = got < 0 ? SingleApplicationFolder::systemError() : QStringLiteral("closed without an answer");
            close();
            return Reach::Waiting;
        }
        m_received.append(buffer, int(got));
        // An answer may come in pieces: after 5 bytes the loop waits on, and with 58 more the 63
        // make up the header and a 55-byte body.
        if (m_received.size() < kHeaderSize)
            continue;
        const quint64 length = qFromBigEndian<quint64>(m_received.constData());
        // Tested before the casts to int below, which a larger value could overflow.
        if (length > kMaxBodyLength) {
            m_why = QStringLiteral("an answer that is not one");
            close();
            return Reach::Waiting;
        }
        if (m_received.size() < kHeaderSize + int(length))
            continue;
        const std::optional<Body> answer = parseBody(m_received.mid(kHeaderSize, int(length)), m_blockName);
        close();
        // A valid frame of another kind, such as a greeting sent back, does not count as an
        // answer.
        if (answer && answer->kind == GreetingKind::Answer)
            return Reach::Answered;
        m_why = QStringLiteral("an answer that is not one");
        return Reach::Waiting;
    }
    // Without a descriptor the reason set by connectTo() is kept.
    if (m_fd >= 0)
        m_why = QStringLiteral("it took the greeting and has not answered: stopped or hung");
    return Reach::Waiting;
}

} // namespace velmora
