#include "XvfbServer.h"

#include "GlDriverKeeper.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::test {

namespace {

// Xvfb compiles its keymap at start, which takes seconds on a machine busy with other tests.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 5000;

// Reads the display number Xvfb writes once it is ready; empty on time-out or exit.
std::string readDisplayNumber(int fd)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

XvfbServer::XvfbServer(int width, int height)
{
#if defined(__SANITIZE_ADDRESS__)
    vm_keep_gl_driver_loaded();
#endif
    // Made before the fork: the child may not allocate.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The server dies with this thread,
        // however the test ends; it keeps the write end of the pipe as descriptor 3.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (::dup2(fds[1], 3) < 0 || ::dup2(devNull, STDOUT_FILENO) < 0 || ::dup2(devNull, STDERR_FILENO) < 0)
            ::_exit(127);
        // dup2 onto itself (fds[1] already 3) would leave close-on-exec set.
        ::fcntl(3, F_SETFD, 0);
        // No key repeat (-r): a busy machine may leave xdotool for longer than the repeat
        // delay between a key's press and its release, and the server would type the key
        // again meanwhile.
        const char *argv[] = {"Xvfb", "-displayfd", "3",   "-screen", "0", screen.c_str(), "-nolisten",
                              "tcp",  "-r",         nullptr};
        ::execvp("Xvfb", const_cast<char **>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid > 0) {
        m_pid = pid;
        const std::string number = readDisplayNumber(fds[0]);
        if (!number.empty()) {
            m_display = ":" + number;
            ::setenv("DISPLAY", m_display.c_str(), 1);
        }
    }
    ::close(fds[0]);
}

XvfbServer::~XvfbServer()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void prepareWebEngine(const XvfbServer &display)
{
    if (display.ok())
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace velmora::test
