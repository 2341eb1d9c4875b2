// Single running instance, tested across real processes: the probe child stands in for
// velmora's start-up. Each test runs in its own XDG_RUNTIME_DIR, TMPDIR and profile folders;
// every start's socket and block lie in /tmp/velmora-<uid>, named after the test's own
// profile, so they are the test's alone.

#include "app/SingleApplicationBlock.h"
#include "app/SingleApplicationFolder.h"
#include "app/SingleApplicationGreeting.h"
#include "app/SingleApplicationPrivate.h"
#include "app/SingleApplicationSemaphore.h"

#include "ChildProcess.h"
#include "EnvironmentOverride.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "SocketBacklog.h"
#include "StartPlace.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using velmora::GreetingKind;
using velmora::SingleApplicationBlock;
using velmora::SingleApplicationFolder;
using velmora::SingleApplicationGreeting;
using velmora::SingleApplicationPrivate;
using velmora::SingleApplicationSemaphore;
using velmora::test::ChildProcess;
using velmora::test::EnvironmentOverride;
using velmora::test::kNoRoomForSegments;
using velmora::test::StartPlace;
using velmora::test::newCaseFolder;
using velmora::test::processGone;
using velmora::test::waitUntil;

namespace {

const QString kProbe = QStringLiteral(SINGLE_INSTANCE_PROBE);

// A word of the line a primary printed: "PRIMARY <pid> <block name> <server path>".
QString primaryWord(ChildProcess &child, int n)
{
    const QList<QByteArray> words = child.output().split('\n').first().split(' ');
    return words.size() == 4 ? QString::fromLocal8Bit(words[n]) : QString();
}

// A probe that is ended, unless it ended already, as a quit signal ends velmora: it
// releases its block, so no test leaves one behind.
class Probe : public ChildProcess {
public:
    explicit Probe(const QStringList &args = {}, const QString &program = kProbe)
        : ChildProcess(program, args)
    {
    }
    ~Probe() { end(); }
    // Its exit code; -1 when it did not end normally.
    int end()
    {
        if (process().state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(pid()), SIGTERM);
            process().waitForFinished(10000);
        }
        return process().exitStatus() == QProcess::NormalExit ? process().exitCode() : -1;
    }
};

QString testRoot()
{
    return QString::fromStdString(velmora::test::TestEnvironment::current()->root());
}

// The files of a folder (sockets included), by name.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// The files of one primary in its socket's folder: the socket, and the key files Qt names
// after the block's key (the socket's name), keeping only its letters. Other runs of this
// user may make and remove their own files in a shared folder meanwhile.
QStringList filesOfServer(const QString &server)
{
    const QFileInfo socket(server);
    QString letters;
    for (const QChar c : socket.fileName()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            letters += c;
    }
    QStringList files;
    for (const QString &name : filesIn(socket.path())) {
        if (name == socket.fileName() || (name.startsWith(QLatin1String("qipc_")) && name.contains(letters)))
            files << name;
    }
    return files;
}

// The mode bits and owner of a path, not following a link; -1 when missing.
struct Status {
    int mode = -1;
    uid_t owner = 0;
};
Status statusOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {int(st.st_mode & 07777), st.st_uid};
}

constexpr uid_t kNobody = 65534;

// The profile's instance lock of a primary's socket: named after the socket, in
// velmora-<uid> in the folder the profile's stores live in (the probe's own data folder).
QString lockFolder()
{
    return QFile::decodeName(qgetenv("XDG_DATA_HOME")) + QLatin1Char('/') + QFileInfo(kProbe).fileName()
        + QStringLiteral("/velmora-%1").arg(::geteuid());
}
QString lockFileOf(const QString &server)
{
    return QFileInfo(server).fileName() + QStringLiteral(".lock");
}

// Where every start of a profile meets the others: /tmp/velmora-<uid>, whatever its
// environment, under the name of the profile's socket.
QString meetingFolder()
{
    return QStringLiteral("/tmp/velmora-%1").arg(::geteuid());
}
QString meetingSocket(const QString &server)
{
    return meetingFolder() + QLatin1Char('/') + QFileInfo(server).fileName();
}

// How the profile's lock folder stands when a start meets it.
enum class LockFolder { Usable, OpenToOthers, Link, OtherUsers };

// Gone, as a link or as a folder with whatever a start left in it; the next start makes it.
bool clearLockFolder()
{
    const QString folder = lockFolder();
    if (QFileInfo(folder).isSymLink())
        return QFile::remove(folder);
    return QDir(folder).removeRecursively();
}

// The lock folder afresh in that state: left for the next start to make, of the user's own
// but 0755, a link to a folder of the user's alone, or a folder of nobody's (needs root).
bool setLockFolder(LockFolder state)
{
    if (!clearLockFolder())
        return false;
    if (state == LockFolder::Usable)
        return true;
    if (!QDir().mkpath(QFileInfo(lockFolder()).path()))
        return false;
    const QByteArray folder = QFile::encodeName(lockFolder());
    if (state == LockFolder::Link) {
        const QByteArray target = QFile::encodeName(QString::fromStdString(newCaseFolder("lock-target")));
        return ::symlink(target.constData(), folder.constData()) == 0;
    }
    if (::mkdir(folder.constData(), 0755) != 0 || ::chmod(folder.constData(), 0755) != 0)
        return false;
    return state == LockFolder::OpenToOthers || ::chown(folder.constData(), kNobody, kNobody) == 0;
}

std::unique_ptr<Probe> startAt(const StartPlace &place)
{
    EnvironmentOverride environment;
    place.applyTo(environment);
    return std::make_unique<Probe>(place.arguments(kProbe), place.command(kProbe));
}

// The files Qt keys a primary's block and its lock by (ftok), beside its socket, sorted by
// name (the block's, then its lock's, for each key): found by looking.
QStringList keyFilesOf(const QString &server)
{
    QStringList files;
    for (const QString &name : filesOfServer(server)) {
        if (name.startsWith(QLatin1String("qipc_")))
            files << QFileInfo(server).path() + QLatin1Char('/') + name;
    }
    return files;
}

key_t ftokOf(const QString &file)
{
    return ::ftok(QFile::encodeName(file).constData(), 'Q');
}

union SemaphoreArgument {
    int value;
    semid_ds *status;
    unsigned short *values;
};

// The System V ids of the block and of its lock in a folder, by their key files; -1 for
// each missing.
struct BlockIds {
    int segment = -1;
    int semaphore = -1;
};
BlockIds blockIdsOf(const QString &server)
{
    const QStringList files = keyFilesOf(server); // sorted: the block's, then its lock's
    if (files.size() != 2)
        return {};
    return {::shmget(ftokOf(files[0]), 0, 0), ::semget(ftokOf(files[1]), 0, 0)};
}

bool segmentExists(int id)
{
    shmid_ds status {};
    return ::shmctl(id, IPC_STAT, &status) == 0;
}

bool semaphoreExists(int id)
{
    semid_ds status {};
    SemaphoreArgument argument {};
    argument.status = &status;
    return ::semctl(id, 0, IPC_STAT, argument) == 0;
}

// The file made anew under its name, with a fresh inode and so another ftok key.
bool remakeFile(const QString &path)
{
    const QString next = path + QStringLiteral(".next");
    QFile file(next);
    return file.open(QIODevice::WriteOnly) && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) == 0;
}

// System V segments and semaphore sets that nobody (another user) made, each under the
// ftok key of a key file; removed as root when this goes. A link to each key file keeps its
// inode, and so the key, from going to another file (of a test run beside) while they last.
class HeldByNobody {
public:
    ~HeldByNobody() { release(); }

    // The key file is made (again) first, and again while its key is taken by anyone.
    bool hold(bool segment, const QString &keyFile)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (!remakeFile(keyFile))
                return false;
            const QString link = m_links + QLatin1Char('/') + QString::number(m_objects.size());
            QFile::remove(link);
            if (::link(QFile::encodeName(keyFile).constData(), QFile::encodeName(link).constData()) != 0)
                return false;
            QProcess probe;
            probe.start(kProbe, {QStringLiteral("hold-as-nobody"), QLatin1String(segment ? "segment" : "semaphore"),
                                 QString::number(ftokOf(keyFile))});
            if (!probe.waitForFinished(10000))
                return false;
            if (probe.exitCode() == 4)
                continue;
            const QList<QByteArray> words = probe.readAllStandardOutput().trimmed().split(' ');
            if (probe.exitCode() != 0 || words.size() != 2)
                return false;
            m_objects.push_back({segment, words[1].toInt()});
            return true;
        }
        return false;
    }

    void release()
    {
        for (const Object &object : m_objects) {
            if (object.segment)
                ::shmctl(object.id, IPC_RMID, nullptr);
            else
                ::semctl(object.id, 0, IPC_RMID);
        }
        m_objects.clear();
        QDir(m_links).removeRecursively();
        QDir().mkpath(m_links);
    }

    // Each still nobody's, never attached, locked or set by anyone.
    ::testing::AssertionResult untouched() const
    {
        for (const Object &object : m_objects) {
            if (object.segment) {
                shmid_ds status {};
                if (::shmctl(object.id, IPC_STAT, &status) != 0)
                    return ::testing::AssertionFailure() << "segment " << object.id << " is gone";
                if (status.shm_perm.uid != kNobody || status.shm_nattch != 0 || status.shm_atime != 0)
                    return ::testing::AssertionFailure() << "segment " << object.id << " was attached";
                continue;
            }
            semid_ds status {};
            SemaphoreArgument argument {};
            argument.status = &status;
            if (::semctl(object.id, 0, IPC_STAT, argument) != 0)
                return ::testing::AssertionFailure() << "semaphore " << object.id << " is gone";
            if (status.sem_perm.uid != kNobody || status.sem_otime != 0 || ::semctl(object.id, 0, GETVAL) != 0)
                return ::testing::AssertionFailure() << "semaphore " << object.id << " was used or set";
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Object {
        bool segment;
        int id;
    };
    std::vector<Object> m_objects;
    const QString m_links = QString::fromStdString(newCaseFolder("key-links"));
};

// XDG_DATA_HOME on a small file system of its own (a tmpfs), mounted in a mount namespace of
// this test process's own, which the starts it makes share: nothing outside sees it, and it
// goes with the process if not before. Needs root.
class SmallDataHome {
public:
    SmallDataHome()
        : m_path(qgetenv("XDG_DATA_HOME"))
    {
        m_mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("velmora-test", m_path.constData(), "tmpfs", 0, "size=256k,nr_inodes=64,mode=0700") == 0;
        if (!m_mounted)
            m_error = std::strerror(errno);
    }
    ~SmallDataHome()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallDataHome(const SmallDataHome &) = delete;
    SmallDataHome &operator=(const SmallDataHome &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &error() const { return m_error; }

    // Leaves no byte and no inode free: one file as large as it goes, then empty ones.
    bool fill()
    {
        const int fd = ::open(filler(0).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'x');
        while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        for (m_fillers = 1; full; ++m_fillers) {
            const int empty = ::open(filler(m_fillers).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (empty < 0)
                return errno == ENOSPC;
            ::close(empty);
        }
        return false;
    }
    void empty()
    {
        for (int i = 0; i < m_fillers; ++i)
            ::unlink(filler(i).constData());
        m_fillers = 0;
    }

private:
    QByteArray filler(int i) const { return m_path + "/filler-" + QByteArray::number(i); }

    QByteArray m_path;
    bool m_mounted = false;
    std::string m_error;
    int m_fillers = 1;
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixed inputs, with the expected bytes worked out apart from this code (SHA-256, Base64,
// hex, CRC-16/X-25): a name whose Base64 text holds "/" twice.
const QString kFixtureBlockName = QStringLiteral("fBFzmHPskg0zbIq+hx+1CKIt8GsgTsex__IhwU00zWw=");

// The names follow from the user and the data folder alone, with "/" made "_".
TEST(SingleApplicationWire, NamesOfAFixedProfile)
{
    const QString name = SingleApplicationPrivate::blockNameFor(QStringLiteral("/home/carol/.local/share"), "carol");
    EXPECT_EQ(name, QStringLiteral("jrjQd8reDf3EJ92dYacm_dOkJ85vPm+Xy4cu2OgbvKg="));
    EXPECT_EQ(SingleApplicationPrivate::socketNameFor(name), QStringLiteral("velmora-205fae922f6d6c5035d0b718b1495c77"));
    EXPECT_NE(SingleApplicationPrivate::blockNameFor(QStringLiteral("/home/Carol/.local/share"), "carol"), name);
    EXPECT_NE(SingleApplicationPrivate::blockNameFor(QStringLiteral("/home/carol/.local/share"), "carl"), name);
}

TEST(SingleApplicationWire, GreetingOfASecondStart)
{
    const QByteArray expected = QByteArray::fromHex("00000000000000370000002c6642467a"
                                                    "6d4850736b67307a6249712b68782b31"
                                                    "434b497438477367547365785f5f4968"
                                                    "775530307a57773d01ffffffff3dbe");
    EXPECT_EQ(SingleApplicationGreeting::build(kFixtureBlockName, GreetingKind::Refused,
                                                      SingleApplicationPrivate::kNoInstance)
                  .toHex()
                  .toStdString(),
              expected.toHex().toStdString());
}

TEST(SingleApplicationWire, AnswerOfThePrimary)
{
    const QByteArray expected = QByteArray::fromHex("00000000000000370000002c6642467a"
                                                    "6d4850736b67307a6249712b68782b31"
                                                    "434b497438477367547365785f5f4968"
                                                    "775530307a57773d0200000000d3eb");
    EXPECT_EQ(SingleApplicationGreeting::build(kFixtureBlockName, GreetingKind::Answer, 0).toHex().toStdString(),
              expected.toHex().toStdString());
}

// The block's key files are named, and its lock taken, as earlier versions (through Qt's own
// keys under TMPDIR) named and took them: a copy of either kind meets the other's block, and
// sees the lock the other holds.
TEST(SingleApplicationWire, KeyFilesAndLockAreThoseOfEarlierVersions)
{
    const QString folder = QString::fromStdString(newCaseFolder("earlier"));
    const QString server = folder + QStringLiteral("/velmora-205fae922f6d6c5035d0b718b1495c77");
    QSharedMemory earlier;
    {
        EnvironmentOverride environment;
        environment.set("TMPDIR", folder);
        earlier.setKey(SingleApplicationBlock::keyFor(server, 1));
        ASSERT_TRUE(earlier.create(SingleApplicationBlock::kSize)) << earlier.errorString().toStdString();
        ASSERT_TRUE(earlier.lock());
    }
    const QString memoryFile = SingleApplicationBlock::memoryKeyFile(server, 1);
    const QString semaphoreFile = SingleApplicationBlock::semaphoreKeyFile(server, 1);
    EXPECT_EQ(earlier.nativeKey(), memoryFile);
    QStringList expected{QFileInfo(memoryFile).fileName(), QFileInfo(semaphoreFile).fileName()};
    expected.sort();
    EXPECT_EQ(filesIn(folder), expected);

    SingleApplicationSemaphore lock;
    const SingleApplicationSemaphore::Opening opened = lock.open(semaphoreFile);
    const int value = ::semctl(lock.id(), 0, GETVAL);
    earlier.unlock();
    ASSERT_EQ(opened, SingleApplicationSemaphore::Opening::Opened) << lock.errorString().toStdString();
    EXPECT_EQ(value, 0) << "the earlier version's lock is not seen taken";
    EXPECT_EQ(::semctl(lock.id(), 0, GETVAL), 1);
}

TEST(SingleApplication, SecondStartGreetsPrimaryAndEnds)
{
    Probe primary;
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
    const QString server = primaryWord(primary, 3);
    EXPECT_EQ(server, meetingSocket(server));
    const BlockIds held = blockIdsOf(server);
    ASSERT_GE(held.segment, 0);
    ASSERT_GE(held.semaphore, 0);

    Probe second;
    ASSERT_TRUE(second.process().waitForFinished(15000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains("PRIMARY"));

    ASSERT_TRUE(primary.waitForOutput("GREETED"));
    EXPECT_EQ(primary.output().count("GREETED"), 1);
    // The second start left the primary its block and its lock, under the same key files.
    const BlockIds after = blockIdsOf(server);
    EXPECT_EQ(after.segment, held.segment);
    EXPECT_EQ(after.semaphore, held.semaphore);
}

// The socket lies in /tmp/velmora-<uid>, whether XDG_RUNTIME_DIR is set or not. Either way a
// start finds the running instance of its profile whatever
// became of TMPDIR (removed and made again, or another folder), another profile's start runs
// beside it, and an ended primary leaves neither its socket nor its block's files behind.
TEST(SingleApplication, PrimaryOfTheProfileIsFoundWhateverTmpdir)
{
    const QString root = testRoot();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray tmpHome = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("XDG_CONFIG_HOME", configHome);
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("TMPDIR", tmpHome);
    });
    const struct {
        const char *what;
        QString runtimeDir;
        QString folder;
    } runtimes[] = {
        {"XDG_RUNTIME_DIR", QFile::decodeName(runtime), meetingFolder()},
        {"no XDG_RUNTIME_DIR", QString(), meetingFolder()},
    };
    for (const auto &r : runtimes) {
        SCOPED_TRACE(r.what);
        if (r.runtimeDir.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CONFIG_HOME", configHome);
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("TMPDIR", tmpHome);
        const QString tmp = QString::fromStdString(newCaseFolder("instance-tmp"));
        const QString elsewhere = QString::fromStdString(newCaseFolder("other-tmp"));
        qputenv("TMPDIR", QFile::encodeName(tmp));

        auto primary = std::make_unique<Probe>();
        ASSERT_TRUE(primary->waitForOutput("PRIMARY"));
        const QString server = primaryWord(*primary, 3);
        EXPECT_EQ(QFileInfo(server).path(), r.folder);
        // Its socket and the block's two key files.
        EXPECT_EQ(filesOfServer(server).size(), 3) << filesOfServer(server).join(QLatin1Char(' ')).toStdString();
        const Status folder = statusOf(r.folder);
        EXPECT_EQ(folder.mode, 0700);
        EXPECT_EQ(folder.owner, ::geteuid());
        // Neither the socket nor the block's key files lie in TMPDIR.
        EXPECT_EQ(filesIn(tmp), QStringList());

        const struct {
            const char *what;
            QString tmpdir;
            bool recreate;
        } cases[] = {{"TMPDIR removed and made again", tmp, true}, {"another TMPDIR", elsewhere, false}};
        int greetings = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            if (c.recreate) {
                ASSERT_TRUE(QDir(tmp).removeRecursively());
                ASSERT_TRUE(QDir().mkpath(tmp));
            }
            qputenv("TMPDIR", QFile::encodeName(c.tmpdir));
            Probe second;
            ASSERT_TRUE(second.process().waitForFinished(15000));
            EXPECT_EQ(second.process().exitCode(), 0);
            EXPECT_FALSE(second.output().contains("PRIMARY"));
            ++greetings;
            EXPECT_TRUE(waitUntil([&] { return primary->output().count("GREETED") == greetings; }));
        }

        // Another profile of the same user (its own configuration and data folders) runs beside.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/profile-2/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/profile-2/data")));
        auto other = std::make_unique<Probe>();
        EXPECT_TRUE(other->waitForOutput("PRIMARY"));
        EXPECT_NE(primaryWord(*other, 3), server);

        for (Probe *ending : {primary.get(), other.get()}) {
            ::kill(static_cast<pid_t>(ending->pid()), SIGTERM);
            EXPECT_TRUE(ending->process().waitForFinished(10000));
        }
        EXPECT_EQ(filesOfServer(server), QStringList());
    }
}

// Two starts of one profile never both run, whatever each one's environment says: the later
// one meets the first through the lock in the profile, greets it at the one socket every
// start of the profile uses and ends. The rows: XDG_RUNTIME_DIR set for one start and not the
// other (a desktop session and a shell outside it), another runtime folder and TMPDIR; then
// the first two again with the lock folder of the user's own but open to others (it is made
// the user's alone and used) or a link: without the lock both starts meet in the block and
// socket in /tmp/velmora-<uid>. As root, further rows: the system's tables full for every
// start (neither has a block), and the lock folder another user's. Neither start leaves a
// file behind, in the test's runtime folder or beside its socket.
struct LockFolderRow {
    std::string what;
    velmora::test::StartPair places;
    LockFolder lock;
};

void expectOneInstancePerRow(const std::vector<LockFolderRow> &rows)
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const auto restore = qScopeGuard([] { clearLockFolder(); });
    const QStringList filesBefore = filesIn(runtime);
    for (const LockFolderRow &c : rows) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(setLockFolder(c.lock));
        const std::unique_ptr<Probe> first = startAt(c.places.first);
        ASSERT_TRUE(first->waitForOutput("PRIMARY")) << first->output().toStdString();
        const QString server = primaryWord(*first, 3);
        EXPECT_FALSE(server.isEmpty());
        EXPECT_EQ(server, meetingSocket(server));

        // It ends, or runs beside as a primary of its own.
        const std::unique_ptr<Probe> second = startAt(c.places.second);
        ASSERT_TRUE(waitUntil(
            [&] { return second->process().state() == QProcess::NotRunning || second->output().contains("PRIMARY"); },
            45000));
        EXPECT_FALSE(second->output().contains("PRIMARY")) << "both run";
        EXPECT_EQ(second->end(), 0);
        EXPECT_TRUE(first->waitForOutput("GREETED"));
        EXPECT_EQ(first->process().state(), QProcess::Running);

        EXPECT_EQ(first->end(), 0);
        EXPECT_FALSE(QFileInfo::exists(server));
        EXPECT_EQ(filesIn(runtime), filesBefore);
        EXPECT_EQ(filesOfServer(server), QStringList());
        if (c.lock == LockFolder::OpenToOthers) {
            EXPECT_EQ(statusOf(lockFolder()).mode, 0700);
            EXPECT_TRUE(QFileInfo::exists(lockFolder() + QLatin1Char('/') + lockFileOf(server)));
        }
    }
}

// The first two pairs with the lock folder in a state.
void addLockFolderRows(std::vector<LockFolderRow> &rows, const char *what, LockFolder state)
{
    const std::vector<velmora::test::StartPair> pairs = velmora::test::environmentPairs();
    for (int i = 0; i < 2; ++i)
        rows.push_back({std::string(what) + ", " + pairs[size_t(i)].what, pairs[size_t(i)], state});
}

TEST(SingleApplication, OneInstancePerProfileWhateverTheEnvironment)
{
    std::vector<LockFolderRow> rows;
    for (const velmora::test::StartPair &pair : velmora::test::environmentPairs()) {
        if (!pair.first.fill)
            rows.push_back({pair.what, pair, LockFolder::Usable});
    }
    addLockFolderRows(rows, "lock folder open to others", LockFolder::OpenToOthers);
    addLockFolderRows(rows, "lock folder a link", LockFolder::Link);
    expectOneInstancePerRow(rows);
}

TEST(SingleApplication, OneInstancePerProfileWithFullTablesOrAForeignLockFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for an IPC namespace and another user's folder";
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const QString tmp = QFile::decodeName(qgetenv("TMPDIR"));
    std::vector<LockFolderRow> rows;
    for (const velmora::test::StartPair &pair : velmora::test::environmentPairs()) {
        if (pair.first.fill)
            rows.push_back({pair.what, pair, LockFolder::Usable});
    }
    rows.push_back({"no room for a segment, second without XDG_RUNTIME_DIR",
                    {"", {runtime, tmp, kNoRoomForSegments}, {QString(), tmp, kNoRoomForSegments}},
                    LockFolder::Usable});
    addLockFolderRows(rows, "lock folder another user's", LockFolder::OtherUsers);
    expectOneInstancePerRow(rows);
}

// A data folder without a free inode: the lock folder cannot be made, and the start says why.
// Starts of the profile still meet, in /tmp/velmora-<uid>, whatever XDG_RUNTIME_DIR says;
// and once there is room again, the start that takes the lock greets the primary that runs
// without it and ends, instead of running beside it.
TEST(SingleApplication, NoRoomForTheLockStillKeepsOneInstance)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    SmallDataHome data;
    ASSERT_TRUE(data.mounted()) << data.error();
    ASSERT_TRUE(data.fill());
    const StartPlace session{QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QFile::decodeName(qgetenv("TMPDIR"))};
    const StartPlace shell{QString(), session.tmpdir};

    const QString messages = QString::fromStdString(newCaseFolder("messages")) + QStringLiteral("/first.log");
    std::unique_ptr<Probe> first;
    {
        EnvironmentOverride environment;
        environment.set("PROBE_MESSAGES", messages);
        first = startAt(session);
    }
    ASSERT_TRUE(first->waitForOutput("PRIMARY")) << first->output().toStdString();
    const QString server = primaryWord(*first, 3);
    EXPECT_EQ(server, meetingSocket(server));
    const QByteArray warnings = contentOf(messages);
    EXPECT_TRUE(warnings.contains("Without the profile's instance lock")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(": No space left on device)")) << warnings.toStdString();

    const struct {
        const char *what;
        const StartPlace &place;
        bool roomForTheLock;
    } starts[] = {{"outside the session, no room", shell, false}, {"in the session, the lock taken", session, true}};
    int greetings = 0;
    for (const auto &c : starts) {
        SCOPED_TRACE(c.what);
        if (c.roomForTheLock)
            data.empty();
        const std::unique_ptr<Probe> next = startAt(c.place);
        // It ends, or runs beside as a primary of its own.
        ASSERT_TRUE(waitUntil(
            [&] { return next->process().state() == QProcess::NotRunning || next->output().contains("PRIMARY"); },
            30000));
        EXPECT_FALSE(next->output().contains("PRIMARY")) << "both run";
        EXPECT_EQ(next->end(), 0);
        ++greetings;
        EXPECT_TRUE(waitUntil([&] { return first->output().count("GREETED") == greetings; }));
        EXPECT_EQ(QFileInfo::exists(lockFolder() + QLatin1Char('/') + lockFileOf(server)), c.roomForTheLock);
    }
    EXPECT_EQ(first->end(), 0);
}

// A full disk in the profile keeps no later start from the primary: the lock file, made
// while there was room, is taken and met without a byte written, and the primary's socket
// lies outside the profile.
TEST(SingleApplication, AFullDiskKeepsNoLaterStartFromThePrimary)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    SmallDataHome data;
    ASSERT_TRUE(data.mounted()) << data.error();
    QString server;
    {
        Probe maker; // makes the lock folder and file while there is room
        ASSERT_TRUE(maker.waitForOutput("PRIMARY"));
        server = primaryWord(maker, 3);
    }
    ASSERT_TRUE(QFileInfo::exists(lockFolder() + QLatin1Char('/') + lockFileOf(server)));
    ASSERT_TRUE(data.fill());

    Probe primary;
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
    EXPECT_EQ(primaryWord(primary, 3), server);
    Probe second;
    ASSERT_TRUE(second.process().waitForFinished(45000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains("PRIMARY"));
    EXPECT_TRUE(primary.waitForOutput("GREETED"));
}

// Only a folder of the user's alone holds the socket and the block: a link, another user's
// folder or one open to others is refused, with its reason, and the next candidate is taken.
TEST(SingleApplicationFolder, OnlyAFolderOfTheUsersAloneIsTaken)
{
    // In /tmp, as the program's own base: a socket's path below TMPDIR may not fit a socket
    // address, and the program rightly refuses such a folder.
    QTemporaryDir shortBase(QStringLiteral("/tmp/velmora-folders-XXXXXX"));
    ASSERT_TRUE(shortBase.isValid());
    const QString base = shortBase.path();
    const QString own = base + QStringLiteral("/own");
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    const QString open = base + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0750), 0);
    const QString link = base + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(own, link));
    const QString file = base + QStringLiteral("/file");
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const bool root = ::geteuid() == 0;
    const QString foreign = base + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), kNobody, kNobody), 0);
    }

    const struct {
        const char *what;
        QString path;
        bool create;
        bool taken;
    } checks[] = {
        {"own, 0700", own, false, true},
        {"own, open to the group", open, false, false},
        {"a link to an own folder", link, true, false},
        {"a file", file, true, false},
        {"missing", base + QStringLiteral("/missing"), false, false},
        {"missing, made", base + QStringLiteral("/made"), true, true},
        {"another user's", foreign, true, !root},
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SingleApplicationFolder::isOwn(c.path, c.create), c.taken);
    }
    const Status made = statusOf(base + QStringLiteral("/made"));
    EXPECT_EQ(made.mode, 0700);
    EXPECT_EQ(made.owner, ::geteuid());

    // The candidates in turn, each made when missing: the first usable one is taken, and
    // without any the reasons say why, with the system's error.
    const QString taken = base + QStringLiteral("/taken");
    ASSERT_TRUE(QDir().mkpath(taken));
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), kNobody, kNobody), 0);
    } else {
        ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0755), 0);
    }
    const QString tooLong = own + QLatin1Char('/') + QString(70, QLatin1Char('x'));
    ASSERT_TRUE(QDir().mkpath(tooLong));
    ASSERT_EQ(::chmod(QFile::encodeName(tooLong).constData(), 0700), 0);
    const QString underFile = file + QStringLiteral("/velmora");
    const struct {
        const char *what;
        QStringList folders;
        QString expected;
        const char *why;
    } orders[] = {
        {"the first usable", {own, taken}, own, ""},
        {"the first taken, the second made", {taken, base + QStringLiteral("/second")}, base + QStringLiteral("/second"), ""},
        {"a link, then too long for a socket", {link, tooLong}, QString(), "too long for a socket address"},
        {"below a file", {underFile}, QString(), "Not a directory"},
        {"another user's or open to others", {taken}, QString(), "it is not a folder of this user's alone"},
    };
    for (const auto &c : orders) {
        SCOPED_TRACE(c.what);
        const SingleApplicationFolder::Place place = SingleApplicationFolder::firstOwn(c.folders, 40);
        EXPECT_EQ(place.folder, c.expected);
        EXPECT_TRUE(place.why.contains(QLatin1String(c.why))) << place.why.toStdString();
    }
    // The profile's own candidates follow from the folder its stores live in, then the
    // user's data folder, alone.
    const QString uid = QString::number(::geteuid());
    EXPECT_EQ(SingleApplicationFolder::candidates(QStringLiteral("/srv/stores"), QStringLiteral("/home/carol/.local/share")),
              QStringList({meetingFolder(), QStringLiteral("/srv/stores/velmora-") + uid,
                           QStringLiteral("/home/carol/.local/share/velmora-") + uid}));
    EXPECT_EQ(SingleApplicationFolder::candidates(QStringLiteral("/srv/stores"), QStringLiteral("/srv/stores")),
              QStringList({meetingFolder(), QStringLiteral("/srv/stores/velmora-") + uid}));
}

// Another user listening where the socket lies (only root could have put it there; a
// primary's socket a killed process left to another user's process has the same face) is
// never greeted and never keeps a start from running: a start whose block names no living
// primary, or the listener's process (which has not the block), does not even connect and
// takes over. So with the profile's lock and without it.
TEST(SingleApplication, AForeignListenerCannotStopAStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    QString server;
    {
        Probe first;
        ASSERT_TRUE(first.waitForOutput("PRIMARY"));
        server = primaryWord(first, 3);
        ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
        ASSERT_TRUE(first.process().waitForFinished(10000));
    }
    ASSERT_FALSE(QFileInfo::exists(server));

    const struct {
        const char *what;
        bool livingPrimaryInBlock;
        bool withLock;
        const char *report;
    } cases[] = {
        {"no primary in the block", false, true, "CONNECTIONS 0 BYTES 0"},
        {"the listener's process named in the block", true, true, "CONNECTIONS 0 BYTES 0"},
        {"no primary in the block, without the lock", false, false, "CONNECTIONS 0 BYTES 0"},
        {"the listener's process named in the block, without the lock", true, false, "CONNECTIONS 0 BYTES 0"},
    };
    const auto restore = qScopeGuard([] { clearLockFolder(); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Another user's lock folder holds no lock: the block alone decides.
        ASSERT_TRUE(setLockFolder(c.withLock ? LockFolder::Usable : LockFolder::OtherUsers));
        QFile::remove(server);
        ChildProcess listener(kProbe, {QStringLiteral("listen-as-nobody"), server});
        ASSERT_TRUE(listener.waitForOutput("LISTENING")) << listener.output().toStdString();
        QSharedMemory block;
        if (c.livingPrimaryInBlock) {
            // The last case's start, killed, may have left its block.
            ASSERT_TRUE(SingleApplicationBlock::create(block, server) || SingleApplicationBlock::attach(block, server))
                << block.errorString().toStdString();
            auto *bytes = static_cast<uchar *>(block.data());
            SingleApplicationSemaphore lock;
            ASSERT_EQ(lock.open(SingleApplicationBlock::semaphoreKeyFile(server)), SingleApplicationSemaphore::Opening::Opened);
            ASSERT_TRUE(lock.acquire());
            std::memset(bytes, 0, SingleApplicationBlock::kSize);
            bytes[0] = 1;
            qToLittleEndian<qint64>(listener.pid(), bytes + 8);
            qToLittleEndian<quint16>(qChecksum(reinterpret_cast<const char *>(bytes), 16), bytes + 16);
            lock.release();
        }

        Probe start;
        ASSERT_TRUE(start.waitForOutput("PRIMARY")) << start.output().toStdString();
        EXPECT_EQ(primaryWord(start, 3), server);
        // Left to the start alone, the block goes with it.
        block.detach();
        listener.process().write("report\n");
        EXPECT_TRUE(listener.waitForOutput(c.report)) << listener.output().toStdString();

        // The start owns the path now: a further start greets it.
        Probe second;
        ASSERT_TRUE(second.process().waitForFinished(45000));
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_TRUE(start.waitForOutput("GREETED"));
        EXPECT_EQ(start.end(), 0);
        QFile::remove(server);
    }
}

// The profile's lock lies in a folder of the user's alone: another user can neither open the
// lock file, to take it, nor make one beside it, while a primary holds it or after; a start
// that holds it still greets the next. And a start that finds the lock held greets the
// socket only when its own user listens there: with another user's listener there, it sends
// nothing and ends with code 0 once the wait for an answer is over, saying so.
TEST(SingleApplication, AnotherUserCannotTakeTheLockOrReceiveAGreeting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    const QString folder = lockFolder();
    QString lockFile;
    QString server;
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "primary running" : "after the primary");
        Probe primary;
        ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
        server = primaryWord(primary, 3);
        lockFile = lockFileOf(server);
        if (!running) {
            EXPECT_EQ(primary.end(), 0);
        }
        const Status folderStatus = statusOf(folder);
        EXPECT_EQ(folderStatus.mode, 0700);
        EXPECT_EQ(folderStatus.owner, ::geteuid());
        EXPECT_EQ(statusOf(folder + QLatin1Char('/') + lockFile).mode, 0600);

        ChildProcess nobody(kProbe, {QStringLiteral("lock-as-nobody"), folder, lockFile});
        ASSERT_TRUE(nobody.process().waitForFinished(10000));
        EXPECT_EQ(nobody.output().trimmed(), "DENIED");
        if (!running)
            continue;
        Probe second;
        ASSERT_TRUE(second.process().waitForFinished(45000));
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_TRUE(primary.waitForOutput("GREETED"));
    }

    // The test holds the lock, as a primary of this user would, and another user listens at
    // the profile's socket.
    QFile::remove(server);
    ChildProcess listener(kProbe, {QStringLiteral("listen-as-nobody"), server});
    ASSERT_TRUE(listener.waitForOutput("LISTENING")) << listener.output().toStdString();
    QFile lock(folder + QLatin1Char('/') + lockFile);
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
    const auto removeSocket = qScopeGuard([&] { QFile::remove(server); });

    const QString messages = QString::fromStdString(newCaseFolder("messages")) + QStringLiteral("/start.log");
    EnvironmentOverride environment;
    environment.set("PROBE_MESSAGES", messages);
    Probe start;
    ASSERT_TRUE(start.process().waitForFinished(60000));
    EXPECT_EQ(start.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(start.process().exitCode(), 0);
    EXPECT_FALSE(start.output().contains("PRIMARY"));
    const QByteArray warnings = contentOf(messages);
    EXPECT_TRUE(warnings.contains("held by another user")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("did not answer")) << warnings.toStdString();
    listener.process().write("report\n");
    EXPECT_TRUE(listener.waitForOutput("CONNECTIONS 1 BYTES 0")) << listener.output().toStdString();
}

// A primary also holds the lock where earlier versions took it (velmora-<uid> in the user's
// data folder, beside none of the stores): a start of an earlier version, which knows only
// that one, finds it held while the primary runs, and free once it ended.
TEST(SingleApplication, APrimaryHoldsTheLockEarlierVersionsTake)
{
    Probe primary;
    ASSERT_TRUE(primary.waitForOutput("PRIMARY")) << primary.output().toStdString();
    const QString earlier = QFile::decodeName(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/velmora-%1/").arg(::geteuid())
        + lockFileOf(primaryWord(primary, 3));
    const int fd = ::open(QFile::encodeName(earlier).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << earlier.toStdString();
    const auto closeFile = qScopeGuard([&] { ::close(fd); });
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(primary.end(), 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
}

// A lock file that is a second link to another file (one put there while the folder was open
// to others) is not the lock: the start runs without it and the other file keeps its bytes.
TEST(SingleApplication, ALockFileWithASecondLinkIsLeftAlone)
{
    QString lock;
    {
        Probe maker;
        ASSERT_TRUE(maker.waitForOutput("PRIMARY"));
        lock = lockFolder() + QLatin1Char('/') + lockFileOf(primaryWord(maker, 3));
    }
    const QString kept = QString::fromStdString(newCaseFolder("kept")) + QStringLiteral("/notes.txt");
    QFile notes(kept);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("the person's notes\n");
    notes.close();
    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_EQ(::link(QFile::encodeName(kept).constData(), QFile::encodeName(lock).constData()), 0);
    const auto restore = qScopeGuard([&] { QFile::remove(lock); });

    Probe start;
    ASSERT_TRUE(start.waitForOutput("PRIMARY")) << start.output().toStdString();
    EXPECT_EQ(primaryWord(start, 3), meetingSocket(primaryWord(start, 3)));
    EXPECT_EQ(contentOf(kept), QByteArray("the person's notes\n"));
}

// Another user who guessed the ftok key of the block (or of its lock) and made a segment or
// semaphore under it first cannot keep velmora from starting: the start passes that key for
// the next, a second start walks alike and greets it, and the other user's objects are
// never touched. The key files made for the test go with the primary.
TEST(SingleApplication, AnotherUsersObjectsUnderTheBlockKeyCannotStopAStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    QString server;
    QStringList keyFiles;
    {
        Probe first;
        ASSERT_TRUE(first.waitForOutput("PRIMARY"));
        server = primaryWord(first, 3);
        keyFiles = keyFilesOf(server);
    }
    // Sorted by name: the block's key file, then its lock's.
    ASSERT_EQ(keyFiles.size(), 2) << keyFiles.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(keyFiles[0].contains(QLatin1String("qipc_sharedmemory_")));
    ASSERT_EQ(filesOfServer(server), QStringList());

    const struct {
        const char *what;
        bool segment;
        bool semaphore;
    } cases[] = {{"another user's segment", true, false}, {"another user's semaphore", false, true}, {"both", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HeldByNobody held;
        if (c.segment) {
            ASSERT_TRUE(held.hold(true, keyFiles[0]));
        }
        if (c.semaphore) {
            ASSERT_TRUE(held.hold(false, keyFiles[1]));
        }

        Probe primary;
        ASSERT_TRUE(primary.waitForOutput("PRIMARY")) << primary.output().toStdString();
        EXPECT_EQ(primaryWord(primary, 3), server);
        Probe second;
        ASSERT_TRUE(second.process().waitForFinished(15000));
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_FALSE(second.output().contains("PRIMARY"));
        EXPECT_TRUE(primary.waitForOutput("GREETED"));

        EXPECT_EQ(primary.end(), 0);
        EXPECT_TRUE(held.untouched());
        EXPECT_EQ(filesOfServer(server), QStringList());
    }
}

// When another user holds every key the starts try, a start still runs, as the primary
// without a block, and leaves the other user's objects alone; a second start still finds it
// through the profile's lock. The keys are
// learnt one by one: each start takes the first key not yet held, the test holds it too.
TEST(SingleApplication, AStartRunsWhenAnotherUserHoldsEveryBlockKey)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    QStringList keyFiles; // of the keys learnt: the block's key file, then its lock's
    HeldByNobody held;
    for (int round = 0; round <= 16; ++round) {
        SCOPED_TRACE(round);
        held.release();
        for (int i = 0; i < keyFiles.size(); i += 2) {
            ASSERT_TRUE(held.hold(true, keyFiles[i]));
            ASSERT_TRUE(held.hold(false, keyFiles[i + 1]));
        }
        Probe start;
        ASSERT_TRUE(start.waitForOutput("PRIMARY")) << start.output().toStdString();
        const QString server = primaryWord(start, 3);
        QStringList taken = keyFilesOf(server);
        for (const QString &file : qAsConst(keyFiles))
            taken.removeOne(file);
        const bool withoutBlock = taken.isEmpty();
        if (withoutBlock) {
            // Holding the profile's lock, it listens all the same.
            Probe second;
            ASSERT_TRUE(second.process().waitForFinished(45000));
            EXPECT_EQ(second.process().exitCode(), 0);
            EXPECT_TRUE(start.waitForOutput("GREETED"));
        }
        EXPECT_EQ(start.end(), 0);
        EXPECT_TRUE(held.untouched());
        EXPECT_EQ(filesOfServer(server), QStringList());
        if (withoutBlock) {
            EXPECT_GE(keyFiles.size(), 4);
            return;
        }
        ASSERT_EQ(taken.size(), 2) << taken.join(QLatin1Char(' ')).toStdString();
        keyFiles << taken;
    }
    FAIL() << "every start found a key of its own";
}

TEST(SingleApplication, KilledPrimaryDoesNotBlockNextStart)
{
    QString server;
    {
        ChildProcess killed(kProbe);
        ASSERT_TRUE(killed.waitForOutput("PRIMARY"));
        server = primaryWord(killed, 3);
        ::kill(static_cast<pid_t>(killed.pid()), SIGKILL);
        ASSERT_TRUE(killed.process().waitForFinished(10000));
    }
    // The block still names the dead primary and its socket file is left; the next start
    // takes over at once instead of greeting nobody and ending.
    ASSERT_TRUE(QFileInfo::exists(server));
    Probe next;
    ASSERT_TRUE(next.waitForOutput("PRIMARY", 5000));

    Probe third;
    ASSERT_TRUE(third.process().waitForFinished(15000));
    EXPECT_EQ(third.process().exitCode(), 0);
    EXPECT_TRUE(next.waitForOutput("GREETED"));

    // The dead primary's block and lock, taken over, go when the taker ends.
    const BlockIds taken = blockIdsOf(server);
    ASSERT_GE(taken.segment, 0);
    ASSERT_GE(taken.semaphore, 0);
    EXPECT_EQ(next.end(), 0);
    EXPECT_FALSE(segmentExists(taken.segment));
    EXPECT_FALSE(semaphoreExists(taken.semaphore));
    EXPECT_EQ(keyFilesOf(server), QStringList());
}

// What the primary starts (the workbench, a restarted copy) does not inherit the profile's
// lock: once the primary is gone, killed even, the next start is the primary while that
// child still runs.
TEST(SingleApplication, AChildOfThePrimaryDoesNotKeepTheLock)
{
    qint64 child = 0;
    {
        EnvironmentOverride environment;
        environment.set("PROBE_CHILD", QStringLiteral("/bin/sleep 60"));
        ChildProcess primary(kProbe);
        ASSERT_TRUE(primary.waitForOutput("CHILD")) << primary.output().toStdString();
        child = primary.output().split('\n').value(1).split(' ').value(1).toLongLong();
    } // killed
    ASSERT_GT(child, 0);
    const auto endChild = qScopeGuard([child] { ::kill(pid_t(child), SIGKILL); });
    ASSERT_EQ(::kill(pid_t(child), 0), 0);

    Probe next;
    EXPECT_TRUE(next.waitForOutput("PRIMARY")) << next.output().toStdString();
}

// A block whose checksum fails, its maker gone: damaged bytes (a process died while
// writing it) are reset at once; zeros (a start died between making and writing it) may
// yet be written by a start under way, so they are given five seconds, then reset. Either
// way the next start becomes the primary within a few seconds, and the block names it.
TEST(SingleApplication, ABrokenBlockIsResetWithinFiveSeconds)
{
    const struct {
        const char *what;
        char fill;
        qint64 atLeastMs;
        qint64 atMostMs;
    } cases[] = {{"damaged", 0x5a, 0, 6000}, {"never written", 0, 5000, 10000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QSharedMemory block;
        SingleApplicationSemaphore lock;
        {
            ChildProcess first(kProbe);
            ASSERT_TRUE(first.waitForOutput("PRIMARY"));
            const QString server = primaryWord(first, 3);
            ASSERT_TRUE(SingleApplicationBlock::attach(block, server)) << block.errorString().toStdString();
            ASSERT_EQ(lock.open(SingleApplicationBlock::semaphoreKeyFile(server)), SingleApplicationSemaphore::Opening::Opened);
        } // killed; the test's attachment keeps its block
        auto *bytes = static_cast<char *>(block.data());
        ASSERT_TRUE(lock.acquire());
        std::memset(bytes, c.fill, SingleApplicationBlock::kSize);
        ASSERT_NE(qChecksum(bytes, 16), qFromLittleEndian<quint16>(bytes + 16));
        lock.release();

        QElapsedTimer timer;
        timer.start();
        Probe next;
        ASSERT_TRUE(next.waitForOutput("PRIMARY", int(c.atMostMs))) << "no primary after " << timer.elapsed() << " ms";
        EXPECT_GE(timer.elapsed(), c.atLeastMs);

        ASSERT_TRUE(lock.acquire());
        const bool whole = qChecksum(bytes, 16) == qFromLittleEndian<quint16>(bytes + 16);
        const char primary = bytes[0];
        const qint64 pid = qFromLittleEndian<qint64>(bytes + 8);
        lock.release();
        block.detach();
        EXPECT_TRUE(whole);
        EXPECT_EQ(primary, 1);
        EXPECT_EQ(pid, next.pid());
    }
}

// The signals a session's end or a terminal sends end the primary as its quit does: the
// loop ends, the process exits normally, and its block and socket are gone.
TEST(SingleApplication, QuitSignalsEndThePrimaryAndReleaseItsBlock)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        Probe primary;
        ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
        const QString server = primaryWord(primary, 3);
        ASSERT_TRUE(QFileInfo::exists(server));
        ASSERT_EQ(::kill(static_cast<pid_t>(primary.pid()), signal), 0);
        ASSERT_TRUE(primary.process().waitForFinished(10000));
        EXPECT_EQ(primary.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(primary.process().exitCode(), 0);
        QSharedMemory block;
        EXPECT_FALSE(SingleApplicationBlock::attach(block, server));
        EXPECT_EQ(block.error(), QSharedMemory::NotFound) << block.errorString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(server));
    }
}

TEST(SingleApplication, OnlyWholeValidGreetingsCount)
{
    Probe primary;
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
    const QString name = primaryWord(primary, 2);
    const QString server = primaryWord(primary, 3);
    ASSERT_EQ(name.size(), 44);

    QString otherName = name;
    otherName[10] = otherName[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QByteArray badCrc = SingleApplicationGreeting::build(name, GreetingKind::Refused, 7);
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x01);
    QByteArray hugeLength(8, '\xff');

    const struct {
        const char *what;
        QByteArray greeting;
    } refused[] = {
        {"name differs in one character", SingleApplicationGreeting::build(otherName, GreetingKind::Refused, 7)},
        {"crc does not match", badCrc},
        {"absurd body length", hugeLength},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        QLocalSocket socket;
        socket.connectToServer(server);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.greeting);
        socket.flush();
        // The primary closes the socket on a greeting it does not accept, unanswered.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(socket.readAll(), QByteArray());
    }
    EXPECT_FALSE(primary.output().contains("GREETED"));

    // A valid greeting whose body arrives in a later read, with bytes after it.
    const QByteArray valid = SingleApplicationGreeting::build(name, GreetingKind::Refused, 7);
    QLocalSocket socket;
    socket.connectToServer(server);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(valid.left(8));
    socket.flush();
    EXPECT_FALSE(waitUntil([&] { return primary.output().contains("GREETED"); }, 300));
    socket.write(valid.mid(8) + "hello");
    socket.flush();
    ASSERT_TRUE(primary.waitForOutput("GREETED"));
    EXPECT_TRUE(primary.waitForOutput("MESSAGE " + QByteArray("hello").toHex()));
    // Only a whole valid greeting is answered, under the primary's own name.
    const QByteArray answer = SingleApplicationGreeting::build(name, GreetingKind::Answer, 0);
    EXPECT_TRUE(waitUntil([&] {
        socket.waitForReadyRead(10);
        return socket.bytesAvailable() >= answer.size();
    }));
    EXPECT_EQ(socket.readAll().toHex().toStdString(), answer.toHex().toStdString());
}

TEST(SingleApplication, RestartCodeStartsFreshPrimaryCopy)
{
    const QString root = testRoot();
    const QString marker = root + QStringLiteral("/marker");
    const QString log = root + QStringLiteral("/probe.log");
    qputenv("PROBE_RESTART_MARKER", QFile::encodeName(marker));
    qputenv("PROBE_LOG", QFile::encodeName(log));
    // Only this test's probes restart: those of later tests of the process start without.
    const auto unset = qScopeGuard([] {
        qunsetenv("PROBE_RESTART_MARKER");
        qunsetenv("PROBE_LOG");
    });

    Probe first;
    ASSERT_TRUE(first.process().waitForFinished(15000));
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process().exitCode(), 0);
    ASSERT_TRUE(QFile::exists(marker));

    // The restarted copy logs its own PRIMARY line: a second one in the shared log.
    QList<QByteArray> lines;
    ASSERT_TRUE(waitUntil([&] {
        QFile file(log);
        lines.clear();
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (line.startsWith("PRIMARY"))
                    lines << line;
        return lines.size() == 2;
    }, 10000));
    const pid_t restarted = static_cast<pid_t>(lines[1].split(' ')[1].toLongLong());
    EXPECT_NE(restarted, static_cast<pid_t>(first.pid()));
    EXPECT_EQ(::kill(restarted, 0), 0);

    // It is the primary: a further start greets it and ends.
    Probe another;
    ASSERT_TRUE(another.process().waitForFinished(15000));
    EXPECT_EQ(another.process().exitCode(), 0);
    QFile file(log);
    EXPECT_TRUE(waitUntil([&] {
        file.open(QIODevice::ReadOnly);
        const bool greeted = file.readAll().contains("GREETED");
        file.close();
        return greeted;
    }));
    // Its folder goes with the test: it must end first, its sanitizer still reading there.
    ::kill(restarted, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return processGone(restarted); }, 10000));
}

// ---- Every start of a profile, whatever happens between them -------------------------------

// The profile's store as the probe opens it: each start that runs as the primary appends its
// process id and keeps it open.
class Store {
public:
    void applyTo(EnvironmentOverride &environment) const { environment.set("PROBE_STORE", m_path); }
    // The processes that opened it, in order.
    QList<QByteArray> openers() const
    {
        QList<QByteArray> lines = contentOf(m_path).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // How many processes hold it open now, by their descriptors.
    int holders() const
    {
        int count = 0;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
            const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
            for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
                if (fd.symLinkTarget() == m_path) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    }

private:
    const QString m_path = QString::fromStdString(newCaseFolder("store")) + QStringLiteral("/store");
};

// A start of the profile with the store set, its messages kept.
struct Start {
    std::unique_ptr<Probe> probe;
    QString messages;

    bool settled() const
    {
        return probe->process().state() == QProcess::NotRunning || probe->output().contains("PRIMARY");
    }
    QByteArray warnings() const { return contentOf(messages); }
};

Start startOf(const StartPlace &place, const Store &store, const QString &program = kProbe)
{
    static int count = 0;
    Start start;
    start.messages = QString::fromStdString(newCaseFolder("messages")) + QStringLiteral("/start-%1.log").arg(++count);
    EnvironmentOverride environment;
    place.applyTo(environment);
    store.applyTo(environment);
    environment.set("PROBE_MESSAGES", start.messages);
    start.probe = std::make_unique<Probe>(place.arguments(program), place.command(program));
    return start;
}

// A later start ends with 0 once the primary took its greeting, never running beside it.
::testing::AssertionResult greetsAndEnds(Start &later, Probe &primary, int &greetings)
{
    if (!waitUntil([&] { return later.settled(); }, 60000))
        return ::testing::AssertionFailure() << "neither ended nor ran";
    if (later.probe->output().contains("PRIMARY"))
        return ::testing::AssertionFailure() << "both run";
    const int code = later.probe->end();
    if (code != 0)
        return ::testing::AssertionFailure() << "ended with " << code << ": " << later.warnings().toStdString();
    ++greetings;
    if (!waitUntil([&] { return primary.output().count("GREETED") >= greetings; }))
        return ::testing::AssertionFailure() << "the primary was greeted " << primary.output().count("GREETED")
                                             << " times, not " << greetings;
    return ::testing::AssertionSuccess();
}

// Each row: two or more starts of one profile. Exactly one runs (one process opened the
// store, and no two ever hold it), every other start ends with 0 once that one took its
// greeting, or says why it cannot tell.
class OneCopyPerProfile : public ::testing::Test {
protected:
    void TearDown() override { clearLockFolder(); }

    Start runPrimary(const StartPlace &place, const QString &program = kProbe)
    {
        Start primary = startOf(place, store, program);
        EXPECT_TRUE(primary.probe->waitForOutput("PRIMARY")) << primary.probe->output().toStdString()
                                                               << primary.warnings().toStdString();
        return primary;
    }
    void expectOneStoreOpening(int openings)
    {
        EXPECT_EQ(store.openers().size(), openings) << store.openers().join(' ').toStdString();
        EXPECT_LE(store.holders(), 1);
    }

    const StartPlace session{QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")), QFile::decodeName(qgetenv("TMPDIR"))};
    const StartPlace shell{QString(), session.tmpdir};
    Store store;
};

// XDG_RUNTIME_DIR and TMPDIR set, unset and other folders, each place first, then a start
// from every other.
TEST_F(OneCopyPerProfile, WhateverEachStartsEnvironment)
{
    const std::vector<velmora::test::NamedPlace> places = velmora::test::environmentPlaces();
    int openings = 0;
    for (const auto &first : places) {
        SCOPED_TRACE(std::string("first: ") + first.what);
        Start primary = runPrimary(first.place);
        ++openings;
        int greetings = 0;
        for (const auto &later : places) {
            if (&later == &first)
                continue;
            SCOPED_TRACE(std::string("later: ") + later.what);
            Start next = startOf(later.place, store);
            EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
            expectOneStoreOpening(openings);
        }
        EXPECT_EQ(primary.probe->end(), 0);
    }
}

// The same program at another path: a copy, and a hard link to it, each met by the others.
TEST_F(OneCopyPerProfile, WhereverTheProgramLies)
{
    // Under its own name: a program under another keeps its stores in another folder.
    const QString copy = QString::fromStdString(newCaseFolder("second-install")) + QLatin1Char('/') + QFileInfo(kProbe).fileName();
    ASSERT_TRUE(QFile::copy(kProbe, copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString link = QString::fromStdString(newCaseFolder("demo-bin")) + QLatin1Char('/') + QFileInfo(kProbe).fileName();
    ASSERT_EQ(::link(QFile::encodeName(copy).constData(), QFile::encodeName(link).constData()), 0);
    const QString programs[] = {kProbe, copy, link};
    int openings = 0;
    for (const QString &first : programs) {
        SCOPED_TRACE("first: " + first.toStdString());
        Start primary = runPrimary(session, first);
        ++openings;
        int greetings = 0;
        for (const QString &later : programs) {
            SCOPED_TRACE("later: " + later.toStdString());
            Start next = startOf(later == first ? shell : session, store, later);
            EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
            expectOneStoreOpening(openings);
        }
        EXPECT_EQ(primary.probe->end(), 0);
    }
}

// The lock folder swapped for a link while the primary runs: later starts cannot open the
// lock, and meet the primary at the one socket all the same, in the session and outside.
TEST_F(OneCopyPerProfile, WhenTheLockFolderBecomesALinkWhileThePrimaryRuns)
{
    Start primary = runPrimary(session);
    ASSERT_TRUE(setLockFolder(LockFolder::Link));
    int greetings = 0;
    for (const StartPlace *later : {&session, &shell}) {
        Start next = startOf(*later, store);
        EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
        EXPECT_TRUE(next.warnings().contains("Without the profile's instance lock")) << next.warnings().toStdString();
        expectOneStoreOpening(1);
    }
    EXPECT_EQ(primary.probe->end(), 0);
}

// Later starts with so few file descriptors that the lock file, the meeting folder or the
// socket cannot be opened: each reaches the primary and ends with 0, or says that it cannot
// tell, naming the system's error, and ends with 1; neither runs beside it. The limit counts
// from what the start holds before its application object, whatever the build's runtime
// took; the lowest leave Qt unable to load its platform, which ends the start, saying so,
// before any of this.
TEST_F(OneCopyPerProfile, WithTooFewFileDescriptors)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks need descriptors too (a pipe to test memory), and without
    // them report objects as broken that are not.
    GTEST_SKIP() << "the sanitizers need the descriptors this takes away";
#endif
    Start primary = runPrimary(session);
    int greetings = 0;
    int refused = 0;
    bool lockFailed = false;
    for (int beyond = 0; beyond <= 8; ++beyond) {
        SCOPED_TRACE(beyond);
        Start next;
        {
            EnvironmentOverride environment;
            environment.set("PROBE_OPEN_FILES", QString::number(beyond));
            next = startOf(session, store);
        }
        ASSERT_TRUE(waitUntil([&] { return next.settled(); }, 60000));
        EXPECT_FALSE(next.probe->output().contains("PRIMARY")) << "both run";
        const int code = next.probe->end();
        const QByteArray warnings = next.warnings();
        if (code != 0 && !warnings.contains("SingleApplication:")) {
            // Ended before the decision, in Qt's start: without a descriptor for its
            // platform; anything else (a crash in the decision) is a fault.
            EXPECT_TRUE(warnings.contains("no Qt platform plugin could be initialized")) << code << ": "
                                                                                        << warnings.toStdString();
            continue;
        }
        lockFailed = lockFailed || warnings.contains("Without the profile's instance lock");
        if (code == 0) {
            EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings)) << warnings.toStdString();
        } else {
            ++refused;
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(warnings.contains("Too many open files")) << warnings.toStdString();
            EXPECT_TRUE(warnings.contains("Cannot tell whether another instance")
                        || warnings.contains("Unable to attach to shared memory block"))
                << warnings.toStdString();
        }
        expectOneStoreOpening(1);
    }
    EXPECT_TRUE(lockFailed);
    EXPECT_GT(refused, 0);
    EXPECT_GT(greetings, 0);
    EXPECT_EQ(primary.probe->end(), 0);
}

// A kill -9 of the primary while several starts greet it: exactly one of them runs, and
// every other ends with 0 once that one answered, none counting a greeting the dead primary
// never read. The primary is stopped first, so that each start's greeting is written to it
// before it dies; then, several at once right after the kill.
TEST_F(OneCopyPerProfile, AfterTheKillOfThePrimarySeveralAtOnce)
{
    constexpr int kStarts = 6;
    Start primary = runPrimary(session);
    int openings = 1;
    for (const bool greetedBefore : {true, false, true, false}) {
        SCOPED_TRACE(greetedBefore ? "greeted before the kill" : "right after the kill");
        std::vector<Start> starts;
        if (greetedBefore) {
            ASSERT_EQ(::kill(pid_t(primary.probe->pid()), SIGSTOP), 0);
            for (int i = 0; i < kStarts; ++i)
                starts.push_back(startOf(i % 2 ? shell : session, store));
            ASSERT_TRUE(waitUntil([&] { return velmora::test::pendingConnections(primary.probe->pid()) == kStarts; },
                                  30000))
                << velmora::test::pendingConnections(primary.probe->pid());
        }
        ASSERT_EQ(::kill(pid_t(primary.probe->pid()), SIGKILL), 0);
        if (!greetedBefore) {
            for (int i = 0; i < kStarts; ++i)
                starts.push_back(startOf(i % 2 ? shell : session, store));
        }
        ASSERT_TRUE(primary.probe->process().waitForFinished(10000));
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(starts.begin(), starts.end(), [](const Start &s) { return s.settled(); });
        }, 60000));
        const auto running = std::find_if(starts.begin(), starts.end(),
                                          [](const Start &s) { return s.probe->output().contains("PRIMARY"); });
        ASSERT_NE(running, starts.end()) << "none runs";
        ++openings;
        int greetings = 0;
        for (Start &other : starts) {
            if (&other != &*running) {
                EXPECT_TRUE(greetsAndEnds(other, *running->probe, greetings));
            }
        }
        EXPECT_EQ(greetings, kStarts - 1);
        EXPECT_FALSE(waitUntil([&] { return running->probe->output().count("GREETED") > greetings; }, 200));
        expectOneStoreOpening(openings);
        primary = std::move(*running);
    }
    EXPECT_EQ(primary.probe->end(), 0);
}

// A stopped primary (SIGSTOP) keeps the profile without blocking a later start for long: the
// start ends with 0 after its wait for an answer, saying so, and runs nothing; the primary,
// continued, takes the greeting it was sent.
TEST_F(OneCopyPerProfile, WhileThePrimaryIsStopped)
{
    Start primary = runPrimary(session);
    ASSERT_EQ(::kill(pid_t(primary.probe->pid()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(primary.probe->pid()), SIGCONT); });
    QElapsedTimer timer;
    timer.start();
    Start next = startOf(shell, store);
    ASSERT_TRUE(waitUntil([&] { return next.settled(); }, 90000));
    EXPECT_FALSE(next.probe->output().contains("PRIMARY")) << "both run";
    EXPECT_EQ(next.probe->end(), 0);
    EXPECT_LT(timer.elapsed(), 60000);
    // With the reason: it was greeted and gave no answer.
    EXPECT_TRUE(next.warnings().contains("did not answer within 30 s (it took the greeting and has not answered"))
        << next.warnings().toStdString();
    expectOneStoreOpening(1);
    ::kill(pid_t(primary.probe->pid()), SIGCONT);
    EXPECT_TRUE(primary.probe->waitForOutput("GREETED"));
    EXPECT_EQ(primary.probe->end(), 0);
}

// A refused start ends with _exit(): nothing registered with atexit() runs (Qt's and GLib's
// handlers need what such a start lacks); the primary's own end runs them, as the marker's
// line shows.
TEST_F(OneCopyPerProfile, ARefusedStartRunsNoExitHandler)
{
    EnvironmentOverride environment;
    environment.set("PROBE_AT_EXIT", QStringLiteral("1"));
    Start primary = runPrimary(session);
    int greetings = 0;
    Start next = startOf(shell, store);
    EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
    EXPECT_FALSE(next.probe->output().contains("AT EXIT")) << next.probe->output().toStdString();
    EXPECT_EQ(primary.probe->end(), 0);
    EXPECT_TRUE(primary.probe->output().contains("AT EXIT")) << primary.probe->output().toStdString();
}

// The CPU time a process has used so far, in seconds; -1 when it cannot be read.
double cpuSeconds(qint64 pid)
{
    const QByteArray stat = contentOf(QStringLiteral("/proc/%1/stat").arg(pid));
    // After the name in parentheses: state, then 10 fields, then utime and stime.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// Whether a process has a file of that name open.
bool holdsOpen(qint64 pid, const QString &name)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::Files | QDir::System)) {
        if (QFileInfo(fd.symLinkTarget()).fileName() == name)
            return true;
    }
    return false;
}

// A start that finds the lock held and nobody listening (the primary stopped after a cleaner
// took its socket) waits for it without spinning: it pauses between its looks, so 3 s of
// waiting cost it far less than 3 s of CPU. Continued, the primary makes its socket again
// and the start greets it and ends.
TEST_F(OneCopyPerProfile, AWaitingStartPausesBetweenLooks)
{
    Start primary = runPrimary(session);
    const QString server = primaryWord(*primary.probe, 3);
    ASSERT_EQ(::kill(pid_t(primary.probe->pid()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(primary.probe->pid()), SIGCONT); });
    ASSERT_TRUE(QFile::remove(server));

    Start next = startOf(shell, store);
    const qint64 pid = next.probe->pid();
    // Waiting once it holds the lock file open and did not take the lock.
    ASSERT_TRUE(waitUntil([&] { return holdsOpen(pid, lockFileOf(server)) || next.settled(); }));
    ASSERT_FALSE(next.settled()) << next.warnings().toStdString();
    const double before = cpuSeconds(pid);
    QElapsedTimer window;
    window.start();
    EXPECT_FALSE(waitUntil([&] { return next.settled(); }, 3000));
    const double used = cpuSeconds(pid) - before;
    ASSERT_GE(before, 0);
    EXPECT_LT(used, 0.5) << "in " << window.elapsed() << " ms";

    ::kill(pid_t(primary.probe->pid()), SIGCONT);
    int greetings = 0;
    EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
    expectOneStoreOpening(1);
    EXPECT_TRUE(QFileInfo::exists(server));
    EXPECT_EQ(primary.probe->end(), 0);
}

// No start writes the environment once the application object is under way (other threads
// may read it by then): not the primary, not a start that greets it, not one without the
// lock. The probe reports every such write.
TEST_F(OneCopyPerProfile, NoStartWritesTheEnvironment)
{
    Start primary = runPrimary(session);
    int greetings = 0;
    Start next = startOf(shell, store);
    EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
    ASSERT_TRUE(setLockFolder(LockFolder::Link));
    Start withoutLock = startOf(session, store);
    EXPECT_TRUE(greetsAndEnds(withoutLock, *primary.probe, greetings));
    EXPECT_EQ(primary.probe->end(), 0);
    for (const Start *start : {&primary, &next, &withoutLock}) {
        EXPECT_FALSE(start->warnings().contains("ENVIRONMENT WRITTEN")) << start->warnings().toStdString();
    }
}

// Starts with other data folders (XDG_DATA_HOME) that keep their stores in one folder (the
// same "data_path" in their settings, named as it is or through a link) are one profile:
// the later greets the first and ends, and the store is opened once.
TEST_F(OneCopyPerProfile, OneCopyPerStoreFolderWhateverTheDataFolder)
{
    const QString stores = QString::fromStdString(newCaseFolder("stores"));
    const QString link = QString::fromStdString(newCaseFolder("links")) + QStringLiteral("/stores");
    ASSERT_TRUE(QFile::link(stores, link));
    // The settings of the program (named after it) in the configuration folder both share.
    const QString settings = QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QLatin1Char('/')
        + QFileInfo(kProbe).fileName() + QStringLiteral("/config.ini");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    const auto removeSettings = qScopeGuard([&] { QFile::remove(settings); });
    const struct {
        const char *what;
        QString firstPath;
        QString laterPath;
    } rows[] = {{"the same data_path", stores, stores}, {"the later's through a link", stores, link}};
    int openings = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const auto startWith = [&](const QString &dataPath, const StartPlace &place) {
            QFile file(settings);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[General]\ndata_path=" + QFile::encodeName(dataPath) + '\n');
            file.close();
            EnvironmentOverride environment;
            environment.set("XDG_DATA_HOME", QString::fromStdString(newCaseFolder("data-home")));
            return startOf(place, store);
        };
        Start primary = startWith(row.firstPath, session);
        ASSERT_TRUE(primary.probe->waitForOutput("PRIMARY")) << primary.warnings().toStdString();
        ++openings;
        int greetings = 0;
        Start later = startWith(row.laterPath, shell);
        EXPECT_TRUE(greetsAndEnds(later, *primary.probe, greetings));
        expectOneStoreOpening(openings);
        EXPECT_EQ(primary.probe->end(), 0);
    }
}

// A primary that runs without the lock (it began while the lock folder was a link) keeps its
// profile when a cleaner takes its socket: a later start that takes the lock finds the block
// naming a living process that has the block attached, so nothing listening is no reason to
// run beside it; it waits, greets the socket the primary makes again, and ends.
TEST_F(OneCopyPerProfile, APrimaryWithoutTheLockKeepsItsProfileWhenItsSocketGoes)
{
    ASSERT_TRUE(setLockFolder(LockFolder::Link));
    Start primary = runPrimary(session);
    const QString server = primaryWord(*primary.probe, 3);
    ASSERT_TRUE(primary.warnings().contains("Without the profile's instance lock")) << primary.warnings().toStdString();
    ASSERT_TRUE(setLockFolder(LockFolder::Usable));
    ASSERT_TRUE(QFile::remove(server));
    int greetings = 0;
    Start next = startOf(shell, store);
    EXPECT_TRUE(greetsAndEnds(next, *primary.probe, greetings));
    expectOneStoreOpening(1);
    EXPECT_EQ(primary.probe->end(), 0);
}

} // namespace
