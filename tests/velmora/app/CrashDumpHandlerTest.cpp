// A child crashes on purpose; its dump must be in the dump directory afterwards.

#include "ChildProcess.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// One way to crash: the argument handed to the probe, and a text its dump must contain.
struct CrashCase {
    const char *how;
    const char *expected;
};

class CrashDumpHandlerTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashDumpHandlerTest, CrashLeavesDump)
{
    velmora::test::ChildProcess child(QStringLiteral(CRASH_PROBE), {QString::fromLatin1(GetParam().how)});
    ASSERT_TRUE(child.process().waitForFinished(30000));
    // The handler must still let the process die of the signal; an ordinary exit after writing the
    // dump would fail here.
    EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit);

    const QString dir = QString::fromLocal8Bit(child.output().trimmed());
    // An empty path would make QDir search the current directory, so the test stops here.
    ASSERT_FALSE(dir.isEmpty());
    const QStringList dumps = QDir(dir).entryList({QStringLiteral("crash-*.dmp")}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    QFile dump(dir + QLatin1Char('/') + dumps.first());
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.contains(GetParam().expected)) << text.constData();
    EXPECT_TRUE(text.contains("backtrace:"));
    // Masked to the read rights of group and others, which must both be absent.
    EXPECT_EQ(dump.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// 11 is the number of SIGSEGV on Linux; the uncaught exception is recognised by its label, not by
// a signal number.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashDumpHandlerTest,
                         ::testing::Values(CrashCase{"segv", "signal: 11\n"},
                                           CrashCase{"terminate", "(std::terminate)"}));

} // namespace
