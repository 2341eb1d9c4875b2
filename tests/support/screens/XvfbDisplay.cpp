/*
 * Forks a child that becomes Xvfb and waits on a pipe for the display number it picked; only once
 * that has arrived are the name and the environment variables set. On failure the name stays empty
 * and the environment unchanged, but a child that was forked is still stopped and reaped by the
 * destructor. The font alias is separate and needs no server.
 */
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::test {

namespace {

constexpr int kStartTimeoutMs = 10000;

// The display number the server writes once it accepts connections, or -1.
int readDisplayNumber(int fd)
{
    QByteArray digits;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The limit applies to each byte, not to the whole number.
        if (::poll(&ready, 1, kStartTimeoutMs) <= 0)
            return -1;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the pipe: the server quit before finishing its line. This shows only
        // because the parent closed its own write end first.
        if (n <= 0)
            return -1;
        if (c == '\n')
            break;
        digits.append(c);
    }
    bool ok = false;
    const int number = digits.toInt(&ok);
    return ok ? number : -1;
}

} // namespace

XvfbDisplay::XvfbDisplay()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pipeFds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come; the changed
        // parent id reveals that, and the child leaves.
        if (::getppid() != parent)
            ::_exit(1);
        const QByteArray fd = QByteArray::number(pipeFds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const int number = m_pid > 0 ? readDisplayNumber(pipeFds[0]) : -1;
    ::close(pipeFds[0]);
    if (number < 0)
        return;
    m_name = QStringLiteral(":%1").arg(number);
    ::setenv("DISPLAY", m_name.toLatin1().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QUICK_BACKEND");
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // SIGTERM only asks, so wait until the server is gone, which also leaves no zombie; a wait
    // interrupted by a signal starts again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void XvfbDisplay::aliasProductFont(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray aliases;
    for (const char *family : {"Microsoft YaHei", "微软雅黑"}) {
        aliases += QByteArray("  <alias binding=\"same\"><family>") + family
                   + "</family><prefer><family>Noto Sans CJK SC</family></prefer></alias>\n";
    }
    file.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
               "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
               + aliases + "</fontconfig>\n");
    file.close();
    ::setenv("FONTCONFIG_FILE", QFile::encodeName(path).constData(), 1);
}

} // namespace velmora::test
