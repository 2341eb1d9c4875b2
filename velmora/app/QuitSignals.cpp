#include "QuitSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The socket pair's write end, for the handler; -1 while no object is alive.
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int signal)
{
    const int saved = errno;
    const char number = static_cast<char>(signal);
    // Non-blocking: with the pair full a quit is on its way already.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &number, 1);
    errno = saved;
}

void setAction(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts in other threads go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals)
        ::sigaction(signal, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        qWarning() << "Fail to catch the quit signals:" << std::strerror(errno);
        return;
    }
    m_read = pair[0];
    g_writeEnd = pair[1];
    m_notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onSignalled);
    setAction(&onSignal);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    setAction(SIG_DFL);
    // The notifier goes before the socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
    const int writeEnd = g_writeEnd;
    g_writeEnd = -1;
    ::close(writeEnd);
    ::close(m_read);
}

void QuitSignals::onSignalled()
{
    char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(m_read, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            qInfo() << "Quit on signal" << ::strsignal(numbers[i]);
    }
    // Queued, so a signal that came during start-up quits the loop once it runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace velmora
