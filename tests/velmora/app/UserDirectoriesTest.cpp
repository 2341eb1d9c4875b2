#include "app/AppDirectories.h"
#include "app/AppSettings.h"
#include "app/UserDirectories.h"

#include "FreshProcess.h"
#include "SignalWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

// Sets "data_path" before the case first asks for a directory.
void setDataPathInConfig(const QString &path)
{
    QSettings config(appConfigDir() + "/config.ini", QSettings::IniFormat);
    config.setValue("data_path", path);
}

QString scratch(const QString &name)
{
    return QDir::temp().filePath(name);
}

// True once the thread sits in a futex wait (a mutex or a static's guard).
bool waitsOnAFutex(const std::atomic<long> &tid)
{
    return velmora::test::waitUntil([&tid] {
        QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid.load()));
        return tid.load() != 0 && file.open(QIODevice::ReadOnly)
            && file.readAll().split(' ').value(0) == QByteArray::number(SYS_futex);
    });
}

// Each case starts as a fresh process would: nothing cached. The settings file a case
// writes is emptied when it ends.
class UserDirectories : public ::testing::Test {
protected:
    void SetUp() override { forgetUserDirectories(); }
};

} // namespace

TEST_F(UserDirectories, RootDefaultsToTheDefaultDataDirectory)
{
    EXPECT_EQ(dataRoot(), defaultDataDir());
    EXPECT_EQ(portraitDir(), defaultDataDir() + "/portrait");
    EXPECT_EQ(screenshotDir(), defaultDataDir() + "/screenshot");
    EXPECT_TRUE(QFileInfo(portraitDir()).isDir());
    EXPECT_TRUE(QFileInfo(screenshotDir()).isDir());
}

TEST_F(UserDirectories, RootComesFromTheSetting)
{
    const QString root = scratch("data root");
    setDataPathInConfig(root);
    EXPECT_EQ(dataRoot(), root);
    EXPECT_EQ(databaseDir("42"), root + "/42/db");
    EXPECT_TRUE(QFileInfo(root + "/42/db").isDir());
}

TEST_F(UserDirectories, CachedDirectoryIsNotCheckedAgain)
{
    const QString portraits = portraitDir();
    ASSERT_FALSE(portraits.isEmpty());
    ASSERT_TRUE(QDir(portraits).removeRecursively());
    EXPECT_EQ(portraitDir(), portraits);
    EXPECT_FALSE(QFileInfo::exists(portraits));
}

TEST_F(UserDirectories, FailedRootIsRetriedLater)
{
    // A regular file where the root should be: nothing can be made below it.
    const QString blocker = scratch("blocker");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    setDataPathInConfig(blocker + "/root");

    EXPECT_EQ(dataRoot(), QString());
    EXPECT_EQ(portraitDir(), QString());
    EXPECT_EQ(accountDir("42"), QString());
    EXPECT_EQ(databaseDir("42"), QString());

    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_EQ(dataRoot(), blocker + "/root");
    EXPECT_EQ(portraitDir(), blocker + "/root/portrait");
}

TEST_F(UserDirectories, AccountDirectoriesAreMadeOnTheWay)
{
    const QString account = dataRoot() + "/10086";
    EXPECT_EQ(thumbDir("10086"), account + "/attachments/thumb");
    EXPECT_TRUE(QFileInfo(account + "/attachments/thumb").isDir());
    EXPECT_EQ(attachmentDir("10086"), account + "/attachments");
    EXPECT_EQ(databaseDir("10086"), account + "/db");
    EXPECT_EQ(accountDir("10086"), account);
    EXPECT_TRUE(QFileInfo(account + "/db").isDir());
}

// "-1" means no account; ids that are not a plain name must not reach outside the root.
TEST_F(UserDirectories, NoDirectoryForMissingOrUnsafeAccountIds)
{
    const QString root = dataRoot();
    ASSERT_FALSE(root.isEmpty());
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString id : {"-1", "", ".", "..", "../escape", "a/b", "/abs", "..\\x"}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(accountDir(id), QString());
        EXPECT_EQ(attachmentDir(id), QString());
        EXPECT_EQ(thumbDir(id), QString());
        EXPECT_EQ(databaseDir(id), QString());
    }
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(root).path() + "/escape"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));
}

TEST_F(UserDirectories, ConcurrentFirstCallsAgree)
{
    constexpr int threads = 8;
    std::vector<QString> results(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&results, i] { results[i] = screenshotDir(); });
    for (std::thread &worker : workers)
        worker.join();
    for (const QString &result : results)
        EXPECT_EQ(result, defaultDataDir() + "/screenshot");
}

// portraitDir() asks for the data root, which may construct the settings, before it takes
// the directory lock, which the settings' construction takes too. In the other order a
// first portraitDir() on one thread and a first AppSettings::instance() on another wait for
// each other for ever. The test forces the order of events that shows it, and a watchdog
// ends the process if the two never finish.
TEST_F(UserDirectories, FirstPortraitAndSettingsCallsOnTwoThreadsBothFinish)
{
    // The settings are made once per process: only a fresh one meets their first call.
    if (!velmora::test::inFreshProcess())
        return velmora::test::expectPassInFreshProcess();
    QRecursiveMutex &lock = directoryCacheMutex();
    lock.lock();
    std::atomic<long> portraitTid{0};
    std::atomic<long> settingsTid{0};
    std::atomic<int> finished{0};
    QString portraits;
    std::thread portrait([&] {
        portraitTid = ::syscall(SYS_gettid);
        portraits = portraitDir();
        ++finished;
    });
    EXPECT_TRUE(waitsOnAFutex(portraitTid));
    std::thread settings([&] {
        settingsTid = ::syscall(SYS_gettid);
        AppSettings::instance();
        ++finished;
    });
    EXPECT_TRUE(waitsOnAFutex(settingsTid));
    lock.unlock();

    if (!velmora::test::waitUntil([&finished] { return finished == 2; }, 10000)) {
        ADD_FAILURE() << "portraitDir() and AppSettings::instance() wait for each other";
        std::fflush(stdout);
        std::_Exit(1); // the two threads can be neither joined nor left behind
    }
    portrait.join();
    settings.join();
    EXPECT_EQ(portraits, defaultDataDir() + "/portrait");
}
