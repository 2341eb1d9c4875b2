// Single running instance, tested across real processes: the probe child stands in for
// velmora's start-up. Each test runs in its own TMPDIR and profile folders, so its block and
// socket are private.

#include "app/SingleApplicationPrivate.h"

#include "ChildProcess.h"
#include "SignalWait.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using velmora::GreetingKind;
using velmora::SingleApplicationPrivate;
using velmora::test::ChildProcess;
using velmora::test::waitUntil;

namespace {

const QString kProbe = QStringLiteral(SINGLE_INSTANCE_PROBE);

// A word of the line a primary printed: "PRIMARY <pid> <block name> <server path>".
QString primaryWord(ChildProcess &child, int n)
{
    const QList<QByteArray> words = child.output().split('\n').first().split(' ');
    return words.size() == 4 ? QString::fromLocal8Bit(words[n]) : QString();
}

// Fixed inputs, with the expected bytes worked out apart from this code (SHA-256, Base64,
// CRC-16/X-25): a name whose Base64 text holds "/" twice, a path in mixed case.
const QString kFixtureBlockName = QStringLiteral("fBFzmHPskg0zbIq+hx+1CKIt8GsgTsex__IhwU00zWw=");

TEST(SingleApplicationWire, BlockNameOfFixedIdentity)
{
    EXPECT_EQ(SingleApplicationPrivate::blockNameFor(QStringLiteral("velmora"), QStringLiteral("Harbrook"),
                                                     QStringLiteral("harbrook.com"), QStringLiteral("1.5.3"),
                                                     QStringLiteral("/Opt/Velmora/bin/velmora"), "carol"),
              kFixtureBlockName);
}

TEST(SingleApplicationWire, GreetingOfASecondStart)
{
    const QByteArray expected = QByteArray::fromHex("00000000000000370000002c6642467a"
                                                    "6d4850736b67307a6249712b68782b31"
                                                    "434b497438477367547365785f5f4968"
                                                    "775530307a57773d01ffffffff3dbe");
    EXPECT_EQ(SingleApplicationPrivate::buildGreeting(kFixtureBlockName, GreetingKind::Refused,
                                                      SingleApplicationPrivate::kNoInstance)
                  .toHex()
                  .toStdString(),
              expected.toHex().toStdString());
}

TEST(SingleApplication, SecondStartGreetsPrimaryAndEnds)
{
    ChildProcess primary(kProbe);
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));

    ChildProcess second(kProbe);
    ASSERT_TRUE(second.process().waitForFinished(15000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains("PRIMARY"));

    ASSERT_TRUE(primary.waitForOutput("GREETED"));
    EXPECT_EQ(primary.output().count("GREETED"), 1);
}

// The start finds the running instance of its profile whatever became of TMPDIR (removed
// and made again, or another folder), and leaves another profile's start alone.
TEST(SingleApplication, PrimaryOfTheProfileIsFoundWhateverTmpdir)
{
    const QString root = QString::fromStdString(velmora::test::TestEnvironment::current()->root());
    const QString tmp = root + QStringLiteral("/instance-tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    ChildProcess primary(kProbe);
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
    // The socket lies outside TMPDIR.
    EXPECT_FALSE(primaryWord(primary, 3).startsWith(tmp)) << primaryWord(primary, 3).toStdString();

    const QString elsewhere = root + QStringLiteral("/other-tmp");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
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
        ChildProcess second(kProbe);
        ASSERT_TRUE(second.process().waitForFinished(15000));
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_FALSE(second.output().contains("PRIMARY"));
        ++greetings;
        EXPECT_TRUE(waitUntil([&] { return primary.output().count("GREETED") == greetings; }));
    }

    // Another profile of the same user (its own configuration and data folders) runs beside.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/profile-2/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/profile-2/data")));
    ChildProcess other(kProbe);
    EXPECT_TRUE(other.waitForOutput("PRIMARY"));
    EXPECT_NE(primaryWord(other, 3), primaryWord(primary, 3));
}

TEST(SingleApplication, KilledPrimaryDoesNotBlockNextStart)
{
    {
        ChildProcess killed(kProbe);
        ASSERT_TRUE(killed.waitForOutput("PRIMARY"));
        ::kill(static_cast<pid_t>(killed.pid()), SIGKILL);
        ASSERT_TRUE(killed.process().waitForFinished(10000));
    }
    // The block still names the dead primary; the next start takes over at once instead
    // of greeting nobody and ending.
    ChildProcess next(kProbe);
    ASSERT_TRUE(next.waitForOutput("PRIMARY", 5000));

    ChildProcess third(kProbe);
    ASSERT_TRUE(third.process().waitForFinished(15000));
    EXPECT_EQ(third.process().exitCode(), 0);
    EXPECT_TRUE(next.waitForOutput("GREETED"));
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
        {
            ChildProcess first(kProbe);
            ASSERT_TRUE(first.waitForOutput("PRIMARY"));
            block.setKey(primaryWord(first, 2));
            ASSERT_TRUE(block.attach()) << block.errorString().toStdString();
        } // killed; the test's attachment keeps its block
        auto *bytes = static_cast<char *>(block.data());
        ASSERT_TRUE(block.lock());
        std::memset(bytes, c.fill, SingleApplicationPrivate::kBlockSize);
        ASSERT_NE(qChecksum(bytes, 16), qFromLittleEndian<quint16>(bytes + 16));
        block.unlock();

        QElapsedTimer timer;
        timer.start();
        ChildProcess next(kProbe);
        ASSERT_TRUE(next.waitForOutput("PRIMARY", int(c.atMostMs))) << "no primary after " << timer.elapsed() << " ms";
        EXPECT_GE(timer.elapsed(), c.atLeastMs);

        ASSERT_TRUE(block.lock());
        const bool whole = qChecksum(bytes, 16) == qFromLittleEndian<quint16>(bytes + 16);
        const char primary = bytes[0];
        const qint64 pid = qFromLittleEndian<qint64>(bytes + 8);
        block.unlock();
        EXPECT_TRUE(whole);
        EXPECT_EQ(primary, 1);
        EXPECT_EQ(pid, next.pid());
    }
}

// The signals a session's end or a terminal sends end the primary as its quit does: the
// loop ends, the process exits normally and its block is gone.
TEST(SingleApplication, QuitSignalsEndThePrimaryAndReleaseItsBlock)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        ChildProcess primary(kProbe);
        ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
        const QString name = primaryWord(primary, 2);
        ASSERT_EQ(::kill(static_cast<pid_t>(primary.pid()), signal), 0);
        ASSERT_TRUE(primary.process().waitForFinished(10000));
        EXPECT_EQ(primary.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(primary.process().exitCode(), 0);
        QSharedMemory block(name);
        EXPECT_FALSE(block.attach());
        EXPECT_EQ(block.error(), QSharedMemory::NotFound) << block.errorString().toStdString();
    }
}

TEST(SingleApplication, OnlyWholeValidGreetingsCount)
{
    ChildProcess primary(kProbe);
    ASSERT_TRUE(primary.waitForOutput("PRIMARY"));
    const QString name = primaryWord(primary, 2);
    const QString server = primaryWord(primary, 3);
    ASSERT_EQ(name.size(), 44);

    QString otherName = name;
    otherName[10] = otherName[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QByteArray badCrc = SingleApplicationPrivate::buildGreeting(name, GreetingKind::Refused, 7);
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x01);
    QByteArray hugeLength(8, '\xff');

    const struct {
        const char *what;
        QByteArray greeting;
    } refused[] = {
        {"name differs in one character", SingleApplicationPrivate::buildGreeting(otherName, GreetingKind::Refused, 7)},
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
        // The primary closes the socket on a greeting it does not accept.
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_FALSE(primary.output().contains("GREETED"));

    // A valid greeting whose body arrives in a later read, with bytes after it.
    const QByteArray valid = SingleApplicationPrivate::buildGreeting(name, GreetingKind::Refused, 7);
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
}

TEST(SingleApplication, RestartCodeStartsFreshPrimaryCopy)
{
    const QString root = QString::fromStdString(velmora::test::TestEnvironment::current()->root());
    const QString marker = root + QStringLiteral("/marker");
    const QString log = root + QStringLiteral("/probe.log");
    qputenv("PROBE_RESTART_MARKER", QFile::encodeName(marker));
    qputenv("PROBE_LOG", QFile::encodeName(log));
    // Only this test's probes restart: those of later tests of the process start without.
    const auto unset = qScopeGuard([] {
        qunsetenv("PROBE_RESTART_MARKER");
        qunsetenv("PROBE_LOG");
    });

    ChildProcess first(kProbe);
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
    ChildProcess another(kProbe);
    ASSERT_TRUE(another.process().waitForFinished(15000));
    EXPECT_EQ(another.process().exitCode(), 0);
    QFile file(log);
    EXPECT_TRUE(waitUntil([&] {
        file.open(QIODevice::ReadOnly);
        const bool greeted = file.readAll().contains("GREETED");
        file.close();
        return greeted;
    }));
    ::kill(restarted, SIGTERM);
}

} // namespace
