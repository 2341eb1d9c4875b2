// What the program keeps is taken back to its owner at start: folders made 0755 and files
// 0644 by an older version or by hand lose group and others' rights, while what links
// point at, and a person's own files beside a data root they chose, stay as they are.

#include "app/AppDirectories.h"
#include "app/ProfileModes.h"
#include "app/UserDirectories.h"

#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;
using velmora::test::loosen;
using velmora::test::modesBelow;
using velmora::test::openToOthers;

namespace {

bool writeFile(const QString &path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

uint modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class ProfileModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetAppDirectories();
        forgetUserDirectories();
    }

    // A folder of the test's own, below TMPDIR.
    static QString scratch(const QString &name)
    {
        const QString path = QDir::temp().filePath(name);
        QDir().mkpath(path);
        return path;
    }
};

TEST_F(ProfileModes, TreeLosesGroupAndOthersRightsButNotWhatLinksPointAt)
{
    const QString root = scratch(QStringLiteral("profile"));
    const QString outside = scratch(QStringLiteral("elsewhere"));
    for (const char *file : {"db/message.db", "db/message.db-wal", "attachments/thumb/a.jpg", "userinfo.ini"})
        ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(file)));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/kept.txt")));
    ASSERT_TRUE(loosen(root));
    ASSERT_TRUE(loosen(outside));
    // A program file keeps its owner's execute right.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/tool")));
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/tool")).constData(), 0775), 0);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/kept.txt"), root + QStringLiteral("/file-link")));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/folder-link")));
    const QMap<QString, uint> outsideBefore = modesBelow(outside);

    const TightenResult result = tightenTree(root);

    EXPECT_EQ(openToOthers(root), QStringList());
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.changed, 9); // the root, 3 folders and 5 files below it; no link
    const QMap<QString, uint> modes = modesBelow(root);
    EXPECT_EQ(modes.value(QStringLiteral(".")), 0700u);
    EXPECT_EQ(modes.value(QStringLiteral("attachments/thumb")), 0700u);
    EXPECT_EQ(modes.value(QStringLiteral("db/message.db-wal")), 0600u);
    EXPECT_EQ(modes.value(QStringLiteral("tool")), 0700u);
    EXPECT_EQ(modesBelow(outside), outsideBefore);
    EXPECT_EQ(tightenTree(root).changed, 0);
}

// The configuration, data (with the log folder) and cache folders are the program's own:
// all of each is tightened.
TEST_F(ProfileModes, ProfileCoversConfigurationDataLogsAndCache)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QStringList files{appConfigDir() + QStringLiteral("/serverinfo.ini"),
                            appDataDir() + QStringLiteral("/userinfo.ini"),
                            logDir() + QStringLiteral("/2026-01-02-03-04-05-006.log"),
                            appDataDir() + QStringLiteral("/123/db/message.db-shm"),
                            appDataDir() + QStringLiteral("/screenshot/ScreenShot_1.png"),
                            cache + QStringLiteral("/qmlcache/main.qmlc")};
    for (const QString &file : files)
        ASSERT_TRUE(writeFile(file)) << file.toStdString();
    for (const QString &folder : {appConfigDir(), appDataDir(), cache})
        ASSERT_TRUE(loosen(folder));

    tightenProfile();

    for (const QString &folder : {appConfigDir(), appDataDir(), cache})
        EXPECT_EQ(openToOthers(folder), QStringList()) << folder.toStdString();
}

// A data root the person chose may hold their own files: only the folders the program
// keeps there are tightened.
TEST_F(ProfileModes, ChosenDataRootKeepsThePersonsOwnFiles)
{
    const QString root = scratch(QStringLiteral("chosen root"));
    QSettings(appConfigDir() + QStringLiteral("/config.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("data_path"), root);
    for (const char *file : {"portrait/42.png", "screenshot/background", "4711/db/message.db", "4711/attachments/a",
                             "Photos/holiday.jpg", "notes.txt"})
        ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(file)));
    ASSERT_TRUE(loosen(root));

    tightenProfile();

    for (const char *kept : {"portrait", "screenshot", "4711"})
        EXPECT_EQ(openToOthers(root + QLatin1Char('/') + QLatin1String(kept)), QStringList()) << kept;
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/Photos")), 0755u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/Photos/holiday.jpg")), 0644u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/notes.txt")), 0644u);
}

} // namespace
