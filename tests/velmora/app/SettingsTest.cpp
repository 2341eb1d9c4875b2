/*
 * Checks the settings stores by what they leave on disk and what a second store reads back. Most
 * tests write through a store in an inner block, whose end closes it, and then look at the INI
 * file as text or open it again. Each fixture test has a temporary folder of its own; the
 * singleton test works in the application's directories instead, and a further test runs it again
 * in a child process to see what that leaves behind.
 */
#include "app/AppDirectories.h"
#include "app/AppSettings.h"
#include "app/AppSignals.h"
#include "app/UserInfoSettings.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file fails the later text
// checks. Opened without text translation: the "\n" in those checks is the byte in the file.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The assertion needs a void function and returns from this helper alone; the calling test goes
// on. The file is closed on return, before a store opens it.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// GoogleTest builds a new fixture for each test, so several tests can use "config.ini" without
// meeting each other's values.
class SettingsTest : public ::testing::Test {
protected:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    // Outlives the stores declared in a test's body, so they are closed before the folder is
    // removed.
    QTemporaryDir m_dir;
};

// A snapshot of the getters, filled by position in read(): the member order must match the list
// there, since two swapped flags would still compile.
struct Defaults {
    bool autoUpdate, autorun, hide, muted, penNameVisible, quitOnClose;
    QString sendPrivate, sendPublic, send;
};

Defaults read(const AppSettings &s)
{
    return {s.autoUpdate(), s.autorun(), s.hide(), s.muted(), s.penNameVisible(),
            s.quitOnClose(), s.sendPrivateShortcut(), s.sendPublicShortcut(), s.sendShortcut()};
}

// The autorun flag alone defaults to true, so a missing key that simply read as false would be
// noticed here. The data path is no part of the snapshot and is asked of the store itself.
void expectDefaults(const AppSettings &settings)
{
    const Defaults d = read(settings);
    EXPECT_FALSE(d.autoUpdate);
    EXPECT_TRUE(d.autorun);
    EXPECT_FALSE(d.hide);
    EXPECT_FALSE(d.muted);
    EXPECT_FALSE(d.penNameVisible);
    EXPECT_FALSE(d.quitOnClose);
    EXPECT_EQ(d.sendPrivate, "Ctrl+Enter");
    EXPECT_EQ(d.sendPublic, "Enter");
    EXPECT_EQ(d.send, "Enter");
    EXPECT_EQ(settings.dataPath(), defaultDataDir());
}

} // namespace

TEST_F(SettingsTest, FreshOrUnreadableFileReadsAsDefaults)
{
    {
        SCOPED_TRACE("no file");
        expectDefaults(AppSettings(path("config.ini")));
    }
    {
        SCOPED_TRACE("garbage");
        // The length covers all nine bytes: two control bytes, a group header that is never
        // closed, a line break and two bytes that are not valid UTF-8.
        writeText(path("garbage.ini"), QByteArray("\x01\x02[[[=\n\xff\xfe", 9));
        expectDefaults(AppSettings(path("garbage.ini")));
    }
}

TEST_F(SettingsTest, ValuesSurviveARestartOfTheStore)
{
    {
        // Every value differs from its default, so a reread that fell back to defaults would fail
        // on each line below.
        AppSettings settings(path("config.ini"));
        settings.setAutoUpdate(true);
        settings.setAutorun(false);
        settings.setHide(true);
        settings.setMuted(true);
        settings.setPenNameVisible(true);
        settings.setQuitOnClose(true);
        settings.setSendPrivateShortcut("Alt+S");
        settings.setSendPublicShortcut("Ctrl+Enter");
        settings.setSendShortcut("Shift+Enter");
    }
    const AppSettings reread(path("config.ini"));
    const Defaults d = read(reread);
    EXPECT_TRUE(d.autoUpdate);
    EXPECT_FALSE(d.autorun);
    EXPECT_TRUE(d.hide);
    EXPECT_TRUE(d.muted);
    EXPECT_TRUE(d.penNameVisible);
    EXPECT_TRUE(d.quitOnClose);
    EXPECT_EQ(d.sendPrivate, "Alt+S");
    EXPECT_EQ(d.sendPublic, "Ctrl+Enter");
    EXPECT_EQ(d.send, "Shift+Enter");

    // The file layout other tools and older versions read.
    const QString text = readText(path("config.ini"));
    EXPECT_TRUE(text.contains("[General]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("autorun=false\n"));
    EXPECT_TRUE(text.contains("quit_on_close=true\n"));
    EXPECT_TRUE(text.contains("[Shortcut]\n"));
    EXPECT_TRUE(text.contains("send_private=Alt+S\n"));
    EXPECT_TRUE(text.contains("send=Shift+Enter\n"));
}

TEST_F(SettingsTest, ResetWritesDefaultsEvenWhenEqual)
{
    {
        AppSettings settings(path("config.ini"));
        // Nothing was set before, so the resets change no value a getter returns; only the file
        // can show that the keys were written.
        settings.resetSendShortcut();
        settings.resetSendPublicShortcut();
        settings.resetSendPrivateShortcut();
    }
    const QString text = readText(path("config.ini"));
    // The "=" right after "send" keeps this from matching the send_public line, which holds the
    // same value.
    EXPECT_TRUE(text.contains("send=Enter\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("send_public=Enter\n"));
    EXPECT_TRUE(text.contains("send_private=Ctrl+Enter\n"));

    AppSettings settings(path("config.ini"));
    settings.setSendShortcut("Ctrl+Enter");
    settings.resetSendShortcut();
    EXPECT_EQ(settings.sendShortcut(), "Enter");
}

TEST_F(SettingsTest, DataPathCannotBeChanged)
{
    AppSettings settings(path("config.ini"));
    test::LogCapture log;
    settings.setDataPath(path("elsewhere"));
    EXPECT_TRUE(log.contains("Change data path is not supported"));
    EXPECT_EQ(settings.dataPath(), defaultDataDir());
    // Opening this store makes no file by itself, unlike UserInfoSettings, so a file here would
    // come from the refused change.
    EXPECT_FALSE(QFile::exists(path("config.ini")));
}

TEST_F(SettingsTest, QuitOnLastWindowFollowsLoginState)
{
    AppSettings settings(path("config.ini"));
    settings.setQuitOnClose(false);
    emit AppSignals::instance()->appLogin(7);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    emit AppSignals::instance()->appLogout();
    // Logging out turns the flag on although quitOnClose is still false; the setting counts only
    // while someone is logged in.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());

    // The flag belongs to the whole process. Ending with true leaves later tests Qt's own default.
    settings.setQuitOnClose(true);
    emit AppSignals::instance()->appLogin(7);
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(SettingsTest, SingletonsUseTheApplicationDirectories)
{
    EXPECT_EQ(AppSettings::instance()->filePath(), appConfigDir() + "/config.ini");
    AppSettings::instance()->setMuted(true);
    EXPECT_TRUE(AppSettings::instance()->muted());

    // The call alone must create the file; no value is set.
    UserInfoSettings::instance();
    EXPECT_TRUE(QFile::exists(appDataDir() + "/userinfo.ini"));
}

// The test above writes through the store that lives until the process exits, and that
// flushes its file only then. Run it as a process of its own: its private folder must be
// gone afterwards all the same.
TEST(SettingsTestProcess, LeavesNoFolderInItsTemporaryDirectory)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Starts from the full environment, as the child needs the rest of it to run; only the two
    // variables below differ.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    environment.remove(QStringLiteral("VELMORA_TEST_KEEP"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Runs this same test program with one test selected. If that test is renamed, change the
    // filter too: by default a filter that matches nothing still exits with 0.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SettingsTest.SingletonsUseTheApplicationDirectories")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    // Hidden entries count as well, and the joined names show in the failure message what was
    // left.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString(), "");
}

TEST(UserInfoKeyName, NamesEveryKeyAndUnknown)
{
    // Pins the number of each key; 3 and -1 lie just past either end and have no enumerator, hence
    // the cast below.
    const std::pair<int, QString> cases[] = {
        {0, "userid"}, {1, "nickname"}, {2, "cid"}, {3, "unknown"}, {-1, "unknown"}};
    for (const auto &[value, name] : cases)
        EXPECT_EQ(userInfoKeyName(static_cast<UserInfoKey>(value)), name) << value;
}

TEST_F(SettingsTest, UserInfoIsCreatedEmptyAndRemembersTheLastUser)
{
    const QString file = path("userinfo.ini");
    {
        UserInfoSettings info(file);
        EXPECT_TRUE(QFile::exists(file));
        // A key never written gives an invalid value, unlike a cleared one, which is valid but
        // empty.
        EXPECT_FALSE(info.value(UserInfoUserId).isValid());
        info.setValue(UserInfoUserId, "10086");
        info.setValue(UserInfoNickname, QString::fromUtf8("张三"));
        info.setValue(UserInfoCid, "c-1");
    }
    UserInfoSettings info(file);
    EXPECT_EQ(info.value(UserInfoUserId).toString(), "10086");
    EXPECT_EQ(info.value(UserInfoNickname).toString(), QString::fromUtf8("张三"));
    EXPECT_EQ(info.value(UserInfoCid).toString(), "c-1");
}

TEST_F(SettingsTest, ClearedUserInfoKeepsEmptyKeys)
{
    const QString file = path("userinfo.ini");
    {
        UserInfoSettings info(file);
        // Only the user id is set, so the other two keys can reach the file only through clear().
        info.setValue(UserInfoUserId, "10086");
        info.clear();
    }
    const QString text = readText(file);
    for (const char *key : {"userid=", "nickname=", "cid="})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key << text.toStdString();

    UserInfoSettings info(file);
    for (UserInfoKey key : {UserInfoUserId, UserInfoNickname, UserInfoCid}) {
        const QVariant value = info.value(key);
        EXPECT_TRUE(value.isValid()) << key;
        EXPECT_EQ(value.toString(), QString()) << key;
    }
}

// Without a directory to live in, the stores keep values for the run and write nowhere.
TEST_F(SettingsTest, StoresWithoutAPathKeepValuesInMemory)
{
    const QStringList before = QDir::current().entryList(QDir::Files);
    // Braces are needed: with parentheses this line would declare a function.
    AppSettings settings{QString()};
    settings.setMuted(true);
    EXPECT_TRUE(settings.muted());
    EXPECT_TRUE(settings.autorun());

    UserInfoSettings info{QString()};
    info.setValue(UserInfoUserId, "1");
    EXPECT_EQ(info.value(UserInfoUserId).toString(), "1");
    // A store that took the empty path for a file name could leave a file in the working
    // directory, which would change this list.
    EXPECT_EQ(QDir::current().entryList(QDir::Files), before);
}
