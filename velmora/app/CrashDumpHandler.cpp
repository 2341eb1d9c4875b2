/*
 * Prepares at install time what the crash handlers need, and writes the dump with low-level calls
 * when a crash comes. install() stores the path prefix, sets up a separate stack and registers two
 * entry points, onSignal and onTerminate. Both go through writeDump, which adds time and process
 * id to the prefix, and then let the process die.
 */
#include "CrashDumpHandler.h"

#include "AppDirectories.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr size_t kPathMax = 4096;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char g_dumpPrefix[kPathMax];        // "<dir>/crash-"
std::atomic<bool> g_installed{false};
volatile std::sig_atomic_t g_dumping = 0;

// Appends the decimal text of value to buf at pos; returns the new end.
size_t appendNumber(char *buf, size_t pos, size_t cap, unsigned long value)
{
    // Digits come out lowest first and are copied back in reverse: 305 is held as 5, 0, 3. The do
    // loop gives 0 its one digit, and 24 places are enough for the 20 digits of the largest 64-bit
    // value.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value && n < sizeof(digits));
    while (n && pos + 1 < cap)
        buf[pos++] = digits[--n];
    buf[pos] = '\0';
    return pos;
}

// Returns the new end as appendNumber does, so that calls chain. Text that does not fit is cut,
// and the result stays terminated.
size_t appendText(char *buf, size_t pos, size_t cap, const char *text)
{
    while (*text && pos + 1 < cap)
        buf[pos++] = *text++;
    buf[pos] = '\0';
    return pos;
}

void writeText(int fd, const char *text)
{
    const ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

} // namespace

bool CrashDumpHandler::install()
{
    return install(dumpDir());
}

bool CrashDumpHandler::install(const QString &dir)
{
    if (dir.isEmpty() || g_installed.exchange(true))
        return false;
    const QByteArray prefix = QFile::encodeName(dir) + "/crash-";
    // The 64 bytes are room for the rest of the name: two numbers of up to 20 digits, the dash,
    // ".dmp" and the closing zero take 46.
    if (static_cast<size_t>(prefix.size()) + 64 >= kPathMax)
        return false;
    std::memcpy(g_dumpPrefix, prefix.constData(), static_cast<size_t>(prefix.size()) + 1);

    // backtrace() loads libgcc on first use, which is not safe inside a handler.
    void *frames[1];
    ::backtrace(frames, 1);

    // After a stack overflow the normal stack has no room for a handler, hence this one. It is
    // static because it must outlive install().
    static char altStack[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof(altStack);
    ::sigaltstack(&ss, nullptr);

    struct sigaction action {};
    action.sa_handler = &CrashDumpHandler::onSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    std::set_terminate(&CrashDumpHandler::onTerminate);
    return true;
}

void CrashDumpHandler::writeDump(int sig)
{
    if (g_dumping)
        return;
    // Not reset: a different fatal signal raised while the dump is being written returns above and
    // goes straight on to die.
    g_dumping = 1;

    char path[kPathMax];
    size_t pos = appendText(path, 0, sizeof(path), g_dumpPrefix);
    pos = appendNumber(path, pos, sizeof(path), static_cast<unsigned long>(::time(nullptr)));
    pos = appendText(path, pos, sizeof(path), "-");
    pos = appendNumber(path, pos, sizeof(path), static_cast<unsigned long>(::getpid()));
    appendText(path, pos, sizeof(path), ".dmp");

    // O_EXCL refuses a name that exists, so an earlier dump is not overwritten.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[64];
    writeText(fd, "velmora crash dump\nsignal: ");
    appendNumber(line, 0, sizeof(line), static_cast<unsigned long>(sig));
    writeText(fd, line);
    writeText(fd, sig == 0 ? " (std::terminate)\npid: " : "\npid: ");
    appendNumber(line, 0, sizeof(line), static_cast<unsigned long>(::getpid()));
    writeText(fd, line);
    writeText(fd, "\nbacktrace:\n");
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void CrashDumpHandler::onSignal(int sig)
{
    // The signal is blocked while its handler runs, so the raise below takes effect when this
    // function returns.
    writeDump(sig);
    // SA_RESETHAND restored the default action: die of the same signal.
    ::raise(sig);
}

void CrashDumpHandler::onTerminate()
{
    writeDump(0);
    // Takes SIGABRT away from onSignal, so that abort() ends the process directly.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace velmora
