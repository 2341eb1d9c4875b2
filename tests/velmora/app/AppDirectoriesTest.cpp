// Application directories: created on the way, cached after the first success, and
// empty (with nothing cached) when the file system refuses.

#include "app/AppDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

void blockWithFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

class AppDirectoriesTest : public ::testing::Test {
protected:
    // Each case starts as a fresh process would: nothing cached.
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
        velmora::forgetAppDirectories();
    }
};

TEST_F(AppDirectoriesTest, ChildrenSitUnderAppDataAndAreCached)
{
    const QString data = velmora::appDataDir();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(data.contains(QStringLiteral("/Harbrook/")));
    const QString log = velmora::logDir();
    EXPECT_EQ(log, data + QStringLiteral("/log"));
    EXPECT_EQ(velmora::cryptoLogDir(), log + QStringLiteral("/qv"));
    EXPECT_EQ(velmora::dumpDir(), data + QStringLiteral("/dumps"));
    EXPECT_EQ(velmora::cryptoDataDir(), data + QStringLiteral("/qv"));
    EXPECT_EQ(velmora::upgradeDir(), data + QStringLiteral("/upgrade"));
    EXPECT_TRUE(QFileInfo(velmora::dumpDir()).isDir());

    // Cached: the second call does not look at the file system again.
    ASSERT_TRUE(QDir(log).removeRecursively());
    EXPECT_EQ(velmora::logDir(), log);
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST_F(AppDirectoriesTest, RefusedDirectoryIsEmptyAndRetried)
{
    const QString data = velmora::appDataDir();
    blockWithFile(data + QStringLiteral("/log"));
    EXPECT_TRUE(velmora::logDir().isEmpty());
    EXPECT_TRUE(velmora::cryptoLogDir().isEmpty());

    // Nothing was cached: once the obstacle is gone the next call succeeds.
    ASSERT_TRUE(QFile::remove(data + QStringLiteral("/log")));
    EXPECT_EQ(velmora::logDir(), data + QStringLiteral("/log"));
}

TEST_F(AppDirectoriesTest, SetDownloadDirKeepsOldValueOnFailure)
{
    const QString before = velmora::downloadDir();
    ASSERT_FALSE(before.isEmpty());
    const QString blocker = velmora::appDataDir() + QStringLiteral("/blocker");
    blockWithFile(blocker);
    EXPECT_FALSE(velmora::setDownloadDir(blocker + QStringLiteral("/sub")));
    EXPECT_EQ(velmora::downloadDir(), before);

    const QString chosen = velmora::appDataDir() + QStringLiteral("/chosen/downloads");
    EXPECT_TRUE(velmora::setDownloadDir(chosen));
    EXPECT_EQ(velmora::downloadDir(), chosen);
    EXPECT_TRUE(QFileInfo(chosen).isDir());
}

} // namespace
