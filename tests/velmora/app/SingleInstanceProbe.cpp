// A stand-in for velmora's start-up around the single-instance object: it prints its role
// and every greeting, quits on the signals main quits on, and follows the restart protocol
// of main. Tests start it as a child.
//   PROBE_LOG=<file>          also append every output line to this file
//   PROBE_MESSAGES=<file>     append every Qt message (warnings of a second start too) to this file
//   PROBE_RESTART_MARKER=<f>  first run: create f and end the loop with the restart code
//   PROBE_CHILD=<command>     as the primary, start command detached and print "CHILD <pid>"
//   PROBE_STORE=<file>        as the primary, open file as velmora opens its store, append
//                             its process id to it and keep it open until the end
//   PROBE_OPEN_FILES=<n>      before the application object, allow n file descriptors beyond
//                             those open then (setrlimit), whatever the loader and a
//                             sanitizer's runtime took before
//   PROBE_AT_EXIT=1           print "AT EXIT" from a handler registered with atexit(), which
//                             runs on exit() and a return from main, never on _exit()
//
// Once the application object is being made, every write of the environment (setenv,
// putenv, unsetenv, clearenv, by the program or its libraries: this program's own
// definitions take the calls) is reported as a message "ENVIRONMENT WRITTEN <call> <name>
// with <n> threads": other threads may read the environment by then.
//
// Run as root with "listen-as-nobody <path>" it is instead another user's listener: it binds
// the path, becomes nobody (65534) before it listens, so its peer credentials are nobody's,
// prints "LISTENING", and for each line on its standard input takes every connection made
// so far, reads what each sends until it closes, and prints "CONNECTIONS <n> BYTES <m>"
// with the totals.
//
// Run as root with "hold-as-nobody segment|semaphore <key>" it becomes nobody and makes a
// System V segment (24 bytes) or semaphore set (one semaphore, value 0) of mode 0600 under
// the key, prints "HELD <id>" and ends; code 4 when the key is taken already.
//
// Run as root with "lock-as-nobody <folder> <name>" it opens the folder, becomes nobody, and
// tries, through the folder alone, to open the file name for reading and for writing and to
// make a file beside it, taking a lock on whatever it opens: prints "DENIED" when every try
// failed, else "TOOK <what>".

#include "app/QuitSignals.h"
#include "app/Restart.h"
#include "app/SingleApplication.h"

#include <QFile>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void emitLine(const QByteArray &line)
{
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
    const QByteArray log = qgetenv("PROBE_LOG");
    if (log.isEmpty())
        return;
    QFile file(QString::fromLocal8Bit(log));
    if (file.open(QIODevice::Append))
        file.write(line + '\n');
}

int listenAsNobody(const char *path)
{
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return 2;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(server, 16) != 0)
        return 3;
    emitLine("LISTENING");
    long connections = 0;
    long bytes = 0;
    char line[64];
    while (std::fgets(line, sizeof(line), stdin)) {
        pollfd pending {server, POLLIN, 0};
        while (::poll(&pending, 1, 0) == 1) {
            const int peer = ::accept(server, nullptr, nullptr);
            if (peer < 0)
                break;
            ++connections;
            char buffer[256];
            pollfd readable {peer, POLLIN, 0};
            // A peer that neither writes nor closes within 2 s has sent all it will.
            while (::poll(&readable, 1, 2000) == 1) {
                const ssize_t got = ::read(peer, buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                bytes += got;
            }
            ::close(peer);
        }
        emitLine("CONNECTIONS " + QByteArray::number(qlonglong(connections)) + " BYTES "
                 + QByteArray::number(qlonglong(bytes)));
    }
    return 0;
}

int holdAsNobody(const char *kind, const char *keyText)
{
    const key_t key = static_cast<key_t>(std::strtol(keyText, nullptr, 0));
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 3;
    const bool segment = std::strcmp(kind, "segment") == 0;
    const int id = segment ? ::shmget(key, 24, IPC_CREAT | IPC_EXCL | 0600) : ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return errno == EEXIST ? 4 : 2;
    emitLine("HELD " + QByteArray::number(id));
    return 0;
}

int lockAsNobody(const char *folderPath, const char *name)
{
    const int folder = ::open(folderPath, O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return 2;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 3;
    const struct {
        const char *what;
        const char *name;
        int flags;
    } tries[] = {{"read", name, O_RDONLY}, {"write", name, O_RDWR}, {"made", "made-by-nobody.lock", O_RDWR | O_CREAT | O_EXCL}};
    for (const auto &attempt : tries) {
        const int fd = ::openat(folder, attempt.name, attempt.flags | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        emitLine(QByteArray("TOOK ") + attempt.what + (::flock(fd, LOCK_EX | LOCK_NB) == 0 ? " locked" : " open"));
        return 0;
    }
    emitLine("DENIED");
    return 0;
}

// Opened before anything else, so that a start short of file descriptors still leaves its
// messages there.
int messagesFd = -1;

// The descriptors open now; empty when that cannot be read.
std::set<int> openFds()
{
    std::set<int> open;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return open;
    const int own = ::dirfd(fds);
    while (const dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            open.insert(std::atoi(entry->d_name));
    }
    ::closedir(fds);
    return open;
}

// New descriptors take the lowest free numbers below the limit: it is set where exactly
// beyond of them are free.
void limitOpenFiles(int beyond)
{
    const std::set<int> open = openFds();
    int limit = 0;
    for (int free = 0; free < beyond || open.count(limit); ++limit) {
        if (!open.count(limit))
            ++free;
    }
    const rlimit bound {rlim_t(limit), rlim_t(limit)};
    if (open.empty() || ::setrlimit(RLIMIT_NOFILE, &bound) != 0)
        std::fprintf(stderr, "cannot limit the open files\n");
}

void logMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    const QByteArray line = message.toLocal8Bit() + '\n';
    if (messagesFd >= 0 && ::write(messagesFd, line.constData(), size_t(line.size())) < 0)
        std::fprintf(stderr, "cannot write the message file\n");
}

// Set as main begins the application object: from then on the environment is read by
// whatever runs, threads of Qt's and its libraries among them.
bool startedUp = false;

int threadCount()
{
    int count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

void noteEnvironmentWrite(const char *call, const char *name)
{
    if (!startedUp)
        return;
    const std::string line = std::string("ENVIRONMENT WRITTEN ") + call + ' ' + (name ? name : "") + " with "
        + std::to_string(threadCount()) + " threads\n";
    // Not through Qt: this may run inside Qt's own environment functions.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0 || messagesFd < 0
        || ::write(messagesFd, line.data(), line.size()) < 0)
        return;
}

template <typename Call>
Call realCall(const char *name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int setenv(const char *name, const char *value, int overwrite)
{
    noteEnvironmentWrite("setenv", name);
    static const auto real = realCall<int (*)(const char *, const char *, int)>("setenv");
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char *name)
{
    noteEnvironmentWrite("unsetenv", name);
    static const auto real = realCall<int (*)(const char *)>("unsetenv");
    return real(name);
}

extern "C" int putenv(char *assignment)
{
    noteEnvironmentWrite("putenv", assignment);
    static const auto real = realCall<int (*)(char *)>("putenv");
    return real(assignment);
}

extern "C" int clearenv()
{
    noteEnvironmentWrite("clearenv", nullptr);
    static const auto real = realCall<int (*)()>("clearenv");
    return real();
}

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "listen-as-nobody") == 0)
        return listenAsNobody(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "hold-as-nobody") == 0)
        return holdAsNobody(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "lock-as-nobody") == 0)
        return lockAsNobody(argv[2], argv[3]);
    if (!qEnvironmentVariableIsEmpty("PROBE_MESSAGES")) {
        messagesFd = ::open(qgetenv("PROBE_MESSAGES").constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        qInstallMessageHandler(logMessage);
    }
    if (!qEnvironmentVariableIsEmpty("PROBE_OPEN_FILES"))
        limitOpenFiles(qEnvironmentVariableIntValue("PROBE_OPEN_FILES"));
    if (qEnvironmentVariableIsSet("PROBE_AT_EXIT"))
        std::atexit([] { emitLine("AT EXIT"); });

    int code = 0;
    QString executable;
    {
        startedUp = true;
        velmora::SingleApplication app(argc, argv, 1000);
        const velmora::QuitSignals quitSignals;
        QFile store(QString::fromLocal8Bit(qgetenv("PROBE_STORE")));
        if (!store.fileName().isEmpty() && store.open(QIODevice::Append)) {
            store.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
            store.flush();
        }
        emitLine("PRIMARY " + QByteArray::number(QCoreApplication::applicationPid()) + ' ' + app.blockName().toLatin1()
                 + ' ' + QFile::encodeName(app.serverPath()));
        QObject::connect(&app, &velmora::SingleApplication::instanceStarted, [] { emitLine("GREETED"); });
        QObject::connect(&app, &velmora::SingleApplication::receivedMessage,
                         [](uint, const QByteArray &bytes) { emitLine("MESSAGE " + bytes.toHex()); });

        QStringList child = QProcess::splitCommand(QString::fromLocal8Bit(qgetenv("PROBE_CHILD")));
        qint64 childPid = 0;
        if (!child.isEmpty() && QProcess::startDetached(child.takeFirst(), child, QString(), &childPid))
            emitLine("CHILD " + QByteArray::number(childPid));

        const QString marker = QString::fromLocal8Bit(qgetenv("PROBE_RESTART_MARKER"));
        if (!marker.isEmpty() && !QFile::exists(marker)) {
            QFile(marker).open(QIODevice::WriteOnly);
            QTimer::singleShot(0, [] { QCoreApplication::exit(velmora::kRestartExitCode); });
        }
        code = QCoreApplication::exec();
        if (code == velmora::kRestartExitCode)
            executable = QCoreApplication::applicationFilePath();
    }
    return velmora::finishRun(code, executable);
}
