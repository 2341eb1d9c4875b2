/*
 * Reads a descriptor on its own thread and emits its content line by line. run() polls the input
 * together with the stop pipe, gathers bytes in a local buffer and lets emitLines() cut it up.
 * stop() writes to the pipe and joins the thread.
 */
#include "PollerThread.h"

#include <QCoreApplication>
#include <QDebug>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velmora {

PollerThread::PollerThread(int inputFd, QObject *parent)
    : QThread(parent)
    , m_inputFd(inputFd)
{
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        qWarning() << "Fail to create the poller's stop pipe, errno" << errno;
}

PollerThread::~PollerThread()
{
    // The thread must be joined before the pipe is closed, since run() polls its read end.
    stop();
    for (int fd : m_stopPipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PollerThread::stop()
{
    if (m_stopPipe[1] >= 0 && isRunning()) {
        const char byte = 0;
        while (::write(m_stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    wait();
}

void PollerThread::run()
{
    qDebug() << "Poller thread running";
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        // When only the input is polled, the second entry's revents keeps its initial 0.
        pollfd fds[2] = {{m_inputFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, m_stopPipe[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            qWarning() << "Poller thread fails to wait for input, errno" << errno;
            break;
        }
        // Tested before the input, so a steady stream cannot delay stopping; an unfinished line is
        // discarded and no quit is requested.
        if (fds[1].revents != 0) {
            qDebug() << "Poller thread stopped";
            return;
        }
        // A closed input also wakes poll; read then returns 0, which ends the loop.
        const ssize_t n = ::read(m_inputFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<int>(n));
        emitLines(pending);
    }
    // The last line may lack its line break.
    if (!pending.isEmpty())
        emitLine(pending);
    qDebug() << "Standard input channel has been closed";
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void PollerThread::emitLines(QByteArray &pending)
{
    // "a\nb\nc" emits "a" and "b", then removes 4 bytes and keeps "c". Splitting bytes before
    // decoding keeps a UTF-8 character intact when two reads divide it.
    int start = 0;
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
        emitLine(pending.mid(start, end - start));
        start = end + 1;
    }
    pending.remove(0, start);
}

void PollerThread::emitLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // The line itself may carry an authorisation code: only its size is logged.
    qDebug() << "Polled proxy command of" << line.size() << "bytes";
    emit proxyCommandReceived(QString::fromUtf8(line));
}

} // namespace velmora
