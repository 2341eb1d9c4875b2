#include "FileBytes.h"
#include "app/AppSettings.h"
#include "app/Autostart.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::readAll;

namespace {

QString xdgAutostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart";
}

} // namespace

TEST(Autostart, EntryLivesInTheXdgAutostartFolder)
{
    EXPECT_EQ(autostartFolder(), xdgAutostartFolder());
    EXPECT_EQ(autostartFileName(), "velmora.desktop");
    EXPECT_EQ(autostartFilePath(), xdgAutostartFolder() + "/velmora.desktop");
}

// A fresh profile has no autostart folder; with "autorun" on by default the entry must
// still appear.
TEST(Autostart, EnableCreatesFolderAndEntry)
{
    // A home without the folder (an earlier test of the process may have made it).
    ASSERT_TRUE(QDir(xdgAutostartFolder()).removeRecursively());
    ASSERT_FALSE(QFileInfo::exists(xdgAutostartFolder()));
    EXPECT_TRUE(setAutostart(true));
    EXPECT_TRUE(isAutostartEnabled());
    EXPECT_EQ(readAll(autostartFilePath()), autostartEntry(QCoreApplication::applicationFilePath()));
}

TEST(Autostart, ExistingEntryIsLeftAlone)
{
    ASSERT_TRUE(QDir().mkpath(xdgAutostartFolder()));
    QFile file(autostartFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nExec=/elsewhere\n");
    file.close();

    EXPECT_TRUE(setAutostart(true));
    EXPECT_EQ(readAll(autostartFilePath()), QByteArray("[Desktop Entry]\nExec=/elsewhere\n"));
}

TEST(Autostart, DisableRemovesEntryAndReportsAMissingOne)
{
    ASSERT_TRUE(setAutostart(true));
    EXPECT_TRUE(setAutostart(false));
    EXPECT_FALSE(isAutostartEnabled());

    test::LogCapture log;
    EXPECT_FALSE(setAutostart(false));
    EXPECT_TRUE(log.contains("Fail to remove autostart link"));
}

TEST(Autostart, UnusableFolderIsReported)
{
    // A regular file where the folder should be (an earlier test of the process may have
    // made the folder).
    ASSERT_TRUE(QDir(xdgAutostartFolder()).removeRecursively());
    QFile blocker(xdgAutostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    test::LogCapture log;
    EXPECT_FALSE(setAutostart(true));
    EXPECT_TRUE(log.contains("No startup folder found:"));
    EXPECT_FALSE(isAutostartEnabled());
}

TEST(Autostart, EntryFollowsTheAutorunSetting)
{
    EXPECT_TRUE(AppSettings::instance()->autorun());
    EXPECT_TRUE(applyAutostartSetting());
    EXPECT_TRUE(isAutostartEnabled());

    AppSettings::instance()->setAutorun(false);
    EXPECT_TRUE(applyAutostartSetting());
    EXPECT_FALSE(isAutostartEnabled());

    AppSettings::instance()->setAutorun(true);
    EXPECT_TRUE(applyAutostartSetting());
    EXPECT_TRUE(isAutostartEnabled());
}

// The Exec line is read by the desktop session: the path must come back as one argument
// whatever characters it holds.
TEST(Autostart, ExecLineQuotesThePath)
{
    const std::pair<QString, QString> cases[] = {
        {"/opt/velmora/velmora", R"(Exec="/opt/velmora/velmora")"},
        {"/opt/Velmora App/velmora", R"(Exec="/opt/Velmora App/velmora")"},
        {"/opt/a\"b/v", R"(Exec="/opt/a\\"b/v")"},
        {"/opt/$HOME`x`/v", R"(Exec="/opt/\\$HOME\\`x\\`/v")"},
        {"/opt/a\\b/v", R"(Exec="/opt/a\\\\b/v")"},
        {"/opt/100%/v", R"(Exec="/opt/100%%/v")"},
    };
    for (const auto &[path, line] : cases) {
        const QString entry = QString::fromUtf8(autostartEntry(path));
        EXPECT_TRUE(entry.split('\n').contains(line)) << path.toStdString() << "\n" << entry.toStdString();
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n"));
        EXPECT_TRUE(entry.split('\n').contains("Name=velmora"));
    }
}
