// The update and settings models against the fake IM service over TLS: release checks and
// their schedule, installer downloads into the upgrade folder, the folder opened for the
// user to install; the settings in a private config.ini, the autostart entry, and a log
// upload that reaches the server as a zip and leaves no archive behind.

#include "FileBytes.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "OpenedUrls.h"
#include "QtPrinters.h"
#include "ReleaseRoutes.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"

#include "app/AppDirectories.h"
#include "app/AppSettings.h"
#include "app/AppSignals.h"
#include "app/Autostart.h"
#include "business/message/MessageSigSlots.h"
#include "models/SettingModel.h"
#include "models/UpdateModel.h"
#include "models/UpgradeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <JlCompress.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace velmora::test {
namespace {

// Drives the update and settings models through their public calls and judges them by what shows
// outside: requests the fake service recorded, files on disk, keys in the ini file, signals.
// ServerModelsTest gives each case its own fake service and drains the HTTP threads at the end.
// UpdateModelTest adds the process-wide UpgradeService, which outlives a case and so has to be
// stopped and started over; SettingModelTest adds a store in a temporary directory. Answers arrive
// from other threads, so the cases attach their spies before the triggering call and then wait, at
// most kWaitMs each time.
constexpr int kWaitMs = 20000 * kSlowdown;
// Route of the release check, needed to make the next check fail on purpose.
constexpr char kCheck[] = "/api/v1/release/version/latest";

// The log archives' folders left in the temporary directory.
QStringList logArchives()
{
    // AllEntries takes files as well as folders, so an archive lying directly in the temporary
    // directory would count as left behind too.
    return QDir(tempDir()).entryList({QStringLiteral("velmora-log-*")}, QDir::AllEntries | QDir::Hidden);
}

// Everything below dir, as relative paths, sorted.
QStringList entriesBelow(const QString &dir)
{
    QStringList entries;
    const QDir root(dir);
    // Without NoDotAndDotDot the recursion would enter "." again and again. Hidden and System make
    // partial files under dot names and dangling links show up as well.
    for (const QFileInfo &info :
         root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A folder is listed itself before its children: a folder "a" holding "b" gives "a" and
        // "a/b", so even an empty folder left behind is noticed.
        entries << info.fileName();
        if (info.isDir()) {
            for (const QString &child : entriesBelow(info.filePath()))
                entries << info.fileName() + "/" + child;
        }
    }
    // Sorted once more after the children were mixed in, so that two snapshots can be compared
    // with ==.
    entries.sort();
    return entries;
}

class ServerModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service has to run before the process is pointed at it. An ASSERT that fails here
        // leaves just this function, so a derived SetUp must look at HasFatalFailure() before it
        // goes on.
        ASSERT_TRUE(im.start()) << im.error();
        ASSERT_TRUE(prepareServiceProcess(im));
        releases = im.routeFile<ReleaseRoutes>();
        ASSERT_NE(releases, nullptr);
    }
    // Requests still running need the fake service, which is destroyed with the fixture right
    // after this.
    void TearDown() override { drainHttpThreads(); }

    FakeImService im{FakeImService::withAccounts(1)};
    // Taken from im and not deleted here; null until SetUp has run.
    ReleaseRoutes *releases = nullptr;
};

class UpdateModelTest : public ServerModelsTest {
protected:
    void SetUp() override
    {
        ServerModelsTest::SetUp();
        // A fatal failure in the base returns from the base's SetUp alone; without this check the
        // service would be made with no server to answer it.
        if (HasFatalFailure())
            return;
        // The first check goes out as the service is made, before any sign-in; a service
        // an earlier case made starts over, which checks the same way.
        static bool made = false;
        service = UpgradeService::instance();
        // exchange returns the old value and stores true. The first case gets false and skips
        // startOver(), whose second check would upset the count of one below; later cases get true
        // and need it.
        if (std::exchange(made, true))
            service->startOver();
        // The check is under way before the model and the spy exist. No event loop runs in this
        // function until the wait, so an answer delivered through it is still caught.
        model = std::make_unique<UpdateModel>(service);
        QSignalSpy checked(model.get(), &UpdateModel::versionChecked);
        ASSERT_TRUE(waitForSignal(checked, 1, kWaitMs));
        // The check made in set-up is entry 0 of checks(); a case's own checks begin at entry 1.
        ASSERT_EQ(releases->checks().size(), 1u);
    }
    // Nothing of this case's service reaches the next case: no timer, no download, no
    // answer still queued.
    void TearDown() override
    {
        // service is null when SetUp ended early. The order matters: stop new work, let running
        // requests finish, then deliver what they queued while this case's model still exists.
        if (service)
            service->stop();
        ServerModelsTest::TearDown();
        QCoreApplication::processEvents();
    }

    // Runs one check with the release set and waits for the model's answer.
    void check(const QJsonObject &release)
    {
        // Set before the request goes out, since the fake service answers from it. The release
        // stays set for later checks until another call replaces it.
        releases->setRelease(release);
        QSignalSpy checked(model.get(), &UpdateModel::versionChecked);
        model->checkVersion();
        // The model has to emit versionChecked for empty answers and server errors too, as the
        // cases below use this helper for both. A timeout leaves this helper and marks the case as
        // failed.
        ASSERT_TRUE(waitForSignal(checked, 1, kWaitMs));
    }

    // Offers the installer bytes as version name and waits for the download's end.
    void offer(const QString &versionName, const std::string &bytes)
    {
        // The URL the fake service gives for the bytes is published as fileUrl. Code 14 counts as
        // new to the program, and the wait covers the check's answer; the transfer begins when the
        // case calls upgrade().
        const std::string url = releases->setInstaller("velmora-" + versionName.toStdString(), bytes);
        check({{"versionCode", 14}, {"versionName", versionName}, {"fileUrl", QString::fromStdString(url)}});
    }

    // Belongs to the process, not to the fixture; null until SetUp.
    UpgradeService *service = nullptr;
    // A pointer because the model takes the service, which is first available in SetUp.
    std::unique_ptr<UpdateModel> model;
};

TEST_F(UpdateModelTest, RepliesDecideWhetherAReleaseIsNewOrForced)
{
    ASSERT_EQ(releases->checks().at(0).platform, "linux");
    EXPECT_FALSE(releases->checks().at(0).signedIn);
    EXPECT_EQ(model->version(), "1.5.3");
    EXPECT_EQ(model->versionDate(), "2021/09/22");

    // Every check must schedule the next one. Each interval is taken out as it is compared, so the
    // list being empty at the end shows that six checks gave exactly six schedules.
    QSignalSpy timer(service, &UpgradeService::startVersionCheckTimer);
    struct Case {
        int code;
        int lowest;
        bool hasNew;
        bool force;
    };
    // The rows lie on both sides of the program's own code: 13 is not new, 14 is. Release 15 with
    // a lowest supported code of 14 is forced, while 12 with the same lowest code is not, so
    // forcing takes a newer release as well.
    const Case cases[] = {{13, 0, false, false}, {14, 0, true, false}, {15, 14, true, true}, {12, 14, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        QSignalSpy checked(model.get(), &UpdateModel::versionChecked);
        check({{"versionCode", c.code}, {"supportedLowestVersionCode", c.lowest}, {"versionName", "1.6.0"},
               {"info", "notes"}, {"fileSize", 10}});
        ASSERT_EQ(checked.size(), 1);
        EXPECT_EQ(checked.at(0).at(0).toBool(), c.hasNew);
        EXPECT_EQ(model->hasNew(), c.hasNew);
        EXPECT_EQ(model->forceUpgrade(), c.force);
        EXPECT_EQ(model->versionName(), "1.6.0");
        EXPECT_EQ(model->description(), "notes");
        // 600000 ms are ten minutes; the interval is the same whether or not the release was new.
        EXPECT_EQ(timer.takeFirst().at(0).toInt(), 600000);
    }

    // An empty answer: logged, flags cleared of "new", next check in 10 minutes.
    LogCapture log;
    check({});
    EXPECT_TRUE(log.has(QtWarningMsg, "check new version, return null"));
    EXPECT_FALSE(model->hasNew());
    EXPECT_EQ(timer.takeFirst().at(0).toInt(), 600000);

    // A server error: next check in 10 seconds.
    im.http().failNext("POST", kCheck, FakeResponse::codedError(500, 500, "down"));
    // The failure set above replaces the answer, so this release is not delivered. 10000 ms
    // instead of 600000 shows that a failed check is repeated sooner than an empty one.
    check({{"versionCode", 15}});
    EXPECT_EQ(timer.takeFirst().at(0).toInt(), 10000);
    EXPECT_TRUE(timer.isEmpty());
}

TEST_F(UpdateModelTest, ChecksFollowLoginPushesAndLogout)
{
    ASSERT_FALSE(signInToService(im, im.account(1)).empty());
    // Nothing here asks for a check: signing in triggers it, which takes the count from 1 to 2.
    // The request leaves on another thread, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return releases->checks().size() == 2; }, kWaitMs));
    EXPECT_TRUE(releases->checks().at(1).signedIn);

    // Stands for the server's push of a new version; the signal alone has to cause the third
    // check.
    emit MessageSigSlots::instance()->versionUpdateControl();
    ASSERT_TRUE(waitUntil([&] { return releases->checks().size() == 3; }, kWaitMs));
    EXPECT_TRUE(releases->checks().at(2).signedIn);

    // Logout comes before the check, so the fourth request must go out without the account's
    // sign-in.
    emit AppSignals::instance()->appLogout();
    model->checkVersion();
    ASSERT_TRUE(waitUntil([&] { return releases->checks().size() == 4; }, kWaitMs));
    EXPECT_FALSE(releases->checks().at(3).signedIn);
}

TEST_F(UpdateModelTest, TheInstallerIsDownloadedIntoTheUpgradeFolder)
{
    EXPECT_EQ(UpdateModel::progressText(512, 2048), "25.00");
    // 2047 of 2048 is 99.95 percent, yet the text says 99.00: the percentage is cut to a whole
    // number, not rounded. "100.00" therefore appears for a complete file and not shortly before
    // it.
    EXPECT_EQ(UpdateModel::progressText(2047, 2048), "99.00");
    EXPECT_EQ(UpdateModel::progressText(2048, 2048), "100.00");
    // An unknown total of 0 gives an empty text instead of a division by zero.
    EXPECT_EQ(UpdateModel::progressText(5, 0), "");

    const std::string bytes(300000, 'i');
    offer("1.6.0", bytes);
    const QString installer = upgradeDir() + "/velmora_1.6.0.exe";
    // Planted after the offer and before upgrade(), to show that a file of the same version is
    // replaced and not taken as already downloaded.
    ASSERT_TRUE(writeAll(installer, "an older download"));
    QSignalSpy progress(model.get(), &UpdateModel::progressChanged);
    // The three checks that follow do not wait: path, progress and the removal of the old file are
    // settled before upgrade() returns.
    model->upgrade();
    EXPECT_EQ(model->progress(), "0");
    EXPECT_EQ(model->installerPath(), installer);
    // The older file went before the download began.
    EXPECT_FALSE(QFile::exists(installer));
    ASSERT_TRUE(waitUntil([&] { return model->progress() == "100.00"; }, kWaitMs));
    // Full progress speaks of the bytes received; the file may get its final name a moment later,
    // so that is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(installer); }, kWaitMs));
    EXPECT_EQ(readAll(installer).toStdString(), bytes);
    // Exactly one entry means that no partial file stays beside the installer.
    EXPECT_EQ(entriesBelow(upgradeDir()), QStringList{"velmora_1.6.0.exe"});
    EXPECT_GE(progress.count(), 2);

    // Installing opens the folder for the user, in the GUI thread, and the program stays.
    OpenedUrls opened;
    QSignalSpy exit(model.get(), &UpdateModel::exitProcess);
    QSignalSpy installFailed(model.get(), &UpdateModel::installFailed);
    model->install();
    // The folder is opened, not the installer in it, and a list of one URL shows that it happens
    // once. No wait is needed, as install() opens it within the call.
    EXPECT_EQ(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(upgradeDir())});
    EXPECT_TRUE(opened.allInGuiThread());
    EXPECT_EQ(exit.count(), 0);
    EXPECT_EQ(installFailed.count(), 0);
}

TEST_F(UpdateModelTest, AnUnsafeVersionNameOrAFailedDownloadLeavesNoFile)
{
    OpenedUrls opened;
    QSignalSpy failed(model.get(), &UpdateModel::downloadFailed);
    QSignalSpy installFailed(model.get(), &UpdateModel::installFailed);
    // The snapshot starts one level above the upgrade folder, because a name with ".." would put
    // its file outside it.
    const QString parent = QFileInfo(upgradeDir()).absolutePath();
    const QStringList before = entriesBelow(parent);

    // "../x" and "1.6/../../y" would climb out of the folder, "a b" contains a space and "" names
    // no version. All four give an empty installer path, and upgrade() reports the failure before
    // it returns, hence a count of 1 without waiting.
    for (const char *name : {"../x", "1.6/../../y", "a b", ""}) {
        SCOPED_TRACE(name);
        offer(QString::fromLatin1(name), "bytes");
        model->upgrade();
        EXPECT_EQ(failed.count(), 1);
        failed.clear();
        EXPECT_TRUE(UpgradeService::installerPath(QString::fromLatin1(name)).isEmpty());
    }
    // Drained before counting, so that a request still on its way could not be overlooked.
    drainHttpThreads();
    EXPECT_EQ(im.http().requestCount("GET", "/release/*"), 0u);
    EXPECT_EQ(entriesBelow(parent), before);

    // Nothing downloaded: nothing to open.
    model->install();
    EXPECT_EQ(installFailed.count(), 1);
    EXPECT_TRUE(opened.urls().isEmpty());

    // The server refuses the download.
    offer("1.7.0", "bytes");
    // Matches the installer's route, not the check's, and is used up by the one download that
    // follows.
    im.http().failNext("GET", "/release/*", FakeResponse::codedError(404, 404, "gone"));
    model->upgrade();
    ASSERT_TRUE(waitForSignal(failed, 1, kWaitMs));
    EXPECT_EQ(model->progress(), "0");
    // The failure signal may arrive before the HTTP thread has let go of its file, so the folder
    // is read after the threads are done.
    drainHttpThreads();
    EXPECT_TRUE(entriesBelow(upgradeDir()).isEmpty());

    // An aborted download.
    FakeResponse stalled = FakeResponse::ok(std::string(100000, 's'));
    // The server sends 1000 of the 100000 bytes and then holds the rest, which keeps the transfer
    // open for as long as the case needs.
    stalled.stallAfterBytes = 1000;
    im.http().failNext("GET", "/release/*", stalled);
    model->upgrade();
    // One held answer means the transfer is in the middle, so abort() meets a running download.
    // The offer of 1.7.0 is still in force and needs no new check.
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 1; }, kWaitMs));
    model->abort();
    // Two, because the spy still holds the refused download's signal.
    ASSERT_TRUE(waitForSignal(failed, 2, kWaitMs));
    // Let go after the failure was seen, so it was abort() and not the end of the answer that
    // caused it.
    im.http().releaseHeld();
    drainHttpThreads();
    EXPECT_EQ(model->progress(), "0");
    EXPECT_TRUE(entriesBelow(upgradeDir()).isEmpty());
}

// Each case gets an empty store in a directory of its own, so it starts from the defaults whatever
// an earlier case wrote.
class SettingModelTest : public ServerModelsTest {
protected:
    void SetUp() override
    {
        ServerModelsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }

    // The value in the file, read behind the store's back once it wrote it out.
    QVariant stored(const QString &key) const
    {
        // The store may leave writing to the event loop, so pending events run first. A key that
        // was never written comes back as an invalid QVariant, which the data_path check relies
        // on.
        QCoreApplication::processEvents();
        return QSettings(file, QSettings::IniFormat).value(key);
    }

    // The order of these members matters: file needs dir, settings needs file and model needs
    // settings. They are destroyed in reverse, so the folder goes last.
    QTemporaryDir dir;
    QString file = dir.filePath("config.ini");
    AppSettings settings{file};
    SettingModel model{nullptr, &settings};
};

TEST_F(SettingModelTest, PropertiesReadAndWriteTheirKeys)
{
    // Nothing has been stored yet, so these are the defaults; autostart is the one switch among
    // them that begins as on.
    EXPECT_FALSE(model.muted());
    EXPECT_TRUE(model.start());
    EXPECT_FALSE(model.quit());
    EXPECT_FALSE(model.update());
    EXPECT_FALSE(model.hide());
    EXPECT_EQ(model.sendShortcut(), "Enter");
    EXPECT_EQ(model.sendPrivateShortcut(), "Ctrl+Enter");

    struct Case {
        const char *property;
        QVariant value;
        const char *key;
        const char *signal;
    };
    // Property names and keys differ, as with "quit" and "quit_on_close", so each row spells out
    // both. SIGNAL() text lets one column hold signals with different parameters, which member
    // pointers could not.
    const Case cases[] = {
        {"muted", true, "muted", SIGNAL(mutedChanged(bool))},
        {"penNameVisible", true, "pen_name_visible", SIGNAL(penNameVisibleChange(bool))},
        {"update", true, "auto_update", SIGNAL(autoUpdateChanged(bool))},
        {"quit", true, "quit_on_close", SIGNAL(autoQuitChanged(bool))},
        {"sendShortcut", "Ctrl+Enter", "Shortcut/send", SIGNAL(shortcutChanged())},
        {"sendPublicShortcut", "Alt+S", "Shortcut/send_public", SIGNAL(shortcutChanged())},
        {"sendPrivateShortcut", "Enter", "Shortcut/send_private", SIGNAL(shortcutChanged())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        QSignalSpy spy(&model, c.signal);
        // setProperty() returns false for a name the class does not declare, so a misspelt or
        // removed property fails here.
        ASSERT_TRUE(model.setProperty(c.property, c.value));
        EXPECT_EQ(spy.count(), 1);
        // Compared as text because an ini file keeps no types: true is read back as "true".
        EXPECT_EQ(stored(c.key).toString(), c.value.toString());
        EXPECT_EQ(model.property(c.property), c.value);
    }
    // The "quit" row of the table has already switched Qt's own flag on; the setting and the flag
    // have to move together.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    model.setQuit(false);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // Changed in the store, past the model: the model must read the store afresh and the
    // application's flag must follow. It ends as true, Qt's default, which suits later cases in
    // this process.
    settings.setQuitOnClose(true);
    EXPECT_TRUE(model.quit());
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());

    model.setHide(true);
    EXPECT_EQ(stored("hide").toBool(), true);

    // Shortcuts back to their defaults, announced once.
    QSignalSpy shortcuts(&model, &SettingModel::shortcutChanged);
    // The table left the three shortcuts at "Ctrl+Enter", "Alt+S" and "Enter", so all three really
    // change here, and still one signal covers them.
    model.setDefaultShortcuts();
    EXPECT_EQ(shortcuts.count(), 1);
    EXPECT_EQ(stored("Shortcut/send").toString(), "Enter");
    EXPECT_EQ(stored("Shortcut/send_public").toString(), "Enter");
    EXPECT_EQ(stored("Shortcut/send_private").toString(), "Ctrl+Enter");

    // The data directory does not move.
    LogCapture log;
    const QString before = model.storePath();
    QSignalSpy path(&model, &SettingModel::storePathChanged);
    // The signal carries the requested path although storePath() and the file keep the old state,
    // so a receiver must ask storePath() for the folder in use.
    model.setStorePath(dir.filePath("elsewhere"));
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(path.at(0).at(0).toString(), dir.filePath("elsewhere"));
    EXPECT_EQ(model.storePath(), before);
    EXPECT_FALSE(stored("data_path").isValid());
    EXPECT_TRUE(log.contains("Change data path is not supported"));
}

TEST_F(SettingModelTest, AutostartFollowsTheEntryOnDisk)
{
    QSignalSpy changed(&model, &SettingModel::autoStartChanged);
    // start() is true by default without an entry on disk, so setStart() has to write the entry
    // even when the value stays the same.
    model.setStart(true);
    EXPECT_TRUE(QFile::exists(autostartFilePath()));
    ASSERT_TRUE(QFile::remove(autostartFilePath()));
    // Drops what setStart() announced, so the count below belongs to checkAutoStart() alone.
    changed.clear();
    // The disk wins over the setting: with the entry gone, autorun becomes false and the change is
    // announced, instead of the entry being written again.
    model.checkAutoStart();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_EQ(stored("autorun").toBool(), false);
    // In step: nothing to adjust.
    model.checkAutoStart();
    EXPECT_EQ(changed.count(), 1);

    // The entry is already gone, so switching off must also work with nothing to remove.
    model.setStart(false);
    EXPECT_FALSE(QFile::exists(autostartFilePath()));
}

TEST_F(SettingModelTest, LicenceNoticesOpenBesideTheProgram)
{
    OpenedUrls opened;
    model.thirdpartCopyRight();
    // Built from the program's own folder, so the current working directory has no influence.
    EXPECT_EQ(opened.urls(),
              QList<QUrl>{QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/velmorapro_license.txt")});
}

TEST_F(SettingModelTest, LogsReachTheServerAsAZipAndNoArchiveStays)
{
    ASSERT_FALSE(signInToService(im, im.account(1)).empty());
    ASSERT_TRUE(writeAll(logDir() + "/velmora.log", "first log line\n"));
    // A subfolder, to show that the archive takes in the whole tree and keeps its layout.
    ASSERT_TRUE(QDir(logDir()).mkpath("qv"));
    ASSERT_TRUE(writeAll(logDir() + "/qv/crypto.log", "crypto line\n"));
    QSignalSpy uploading(&model, &SettingModel::logUploadingChanged);
    QSignalSpy finished(&model, &SettingModel::logUploadingFinished);
    model.uploadLog();
    // The busy flag is up by the time uploadLog() returns; the rest happens on the way to the
    // finished signal.
    EXPECT_TRUE(model.logUploading());
    ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_EQ(uploading.count(), 2);
    EXPECT_TRUE(uploading.at(0).at(0).toBool());
    EXPECT_FALSE(uploading.at(1).at(0).toBool());
    EXPECT_FALSE(model.logUploading());

    // An attachment of type 4, its bytes a zip of the log folder, and the log record.
    const std::vector<FakeRequest> created = im.http().requests("GET", "/v1/attachments/");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].queryValue("type"), "4");
    const std::vector<uint64_t> logged = im.imRoutes().loggedFileIds();
    // The id in the log record is used to fetch the attachment, which proves that the record
    // points at the bytes uploaded.
    ASSERT_EQ(logged.size(), 1u);
    const std::string zip = im.imRoutes().attachment(logged[0]);
    // These four bytes mark the first file entry of a zip; an archive without entries starts
    // differently.
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
    QTemporaryDir unpacked(dir.filePath("unpacked-XXXXXX"));
    ASSERT_TRUE(writeAll(unpacked.filePath("logs.zip"), QByteArray::fromStdString(zip)));
    ASSERT_FALSE(JlCompress::extractDir(unpacked.filePath("logs.zip"), unpacked.filePath("out")).isEmpty());
    // The paths start inside the log folder: its own name is not part of the archive.
    EXPECT_EQ(readAll(unpacked.filePath("out/velmora.log")), "first log line\n");
    EXPECT_EQ(readAll(unpacked.filePath("out/qv/crypto.log")), "crypto line\n");

    drainHttpThreads();
    // The archive may be removed shortly after the finished signal, so this waits; on failure the
    // message names what stayed.
    EXPECT_TRUE(waitUntil([&] { return logArchives().isEmpty(); }, kWaitMs)) << logArchives().join(' ').toStdString();
}

TEST_F(SettingModelTest, EachUploadZipsIntoAPrivateFolderOfItsOwn)
{
    ASSERT_FALSE(signInToService(im, im.account(1)).empty());
    ASSERT_TRUE(writeAll(logDir() + "/velmora.log", "line\n"));
    QSignalSpy finished(&model, &SettingModel::logUploadingFinished);

    // Two uploads at once, both held at the upload of their archive.
    im.http().holdAnswers("PUT", "/document/*");
    model.uploadLog();
    model.uploadLog();
    ASSERT_TRUE(waitUntil([&] { return im.http().heldCount() == 2; }, kWaitMs));
    const QStringList archives = logArchives();
    ASSERT_EQ(archives.size(), 2);
    for (const QString &name : archives) {
        const QFileInfo folder(QDir(tempDir()).filePath(name));
        EXPECT_TRUE(folder.isDir());
        // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else, so a result of
        // zero means that no other account can read the logs.
        EXPECT_EQ(folder.permissions() & 0x0077, QFileDevice::Permissions());
    }
    im.http().releaseHeld();
    ASSERT_TRUE(waitForSignal(finished, 2, kWaitMs));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    const std::vector<uint64_t> logged = im.imRoutes().loggedFileIds();
    ASSERT_EQ(logged.size(), 2u);
    // Equal contents show that neither upload wrote into the other's archive.
    EXPECT_EQ(im.imRoutes().attachment(logged[0]), im.imRoutes().attachment(logged[1]));
    drainHttpThreads();
    EXPECT_TRUE(waitUntil([&] { return logArchives().isEmpty(); }, kWaitMs));
}

TEST_F(SettingModelTest, AFailedUploadEndsInFinishedFalse)
{
    ASSERT_FALSE(signInToService(im, im.account(1)).empty());
    ASSERT_TRUE(writeAll(logDir() + "/velmora.log", "line\n"));
    QSignalSpy uploading(&model, &SettingModel::logUploadingChanged);
    QSignalSpy finished(&model, &SettingModel::logUploadingFinished);

    struct Case {
        const char *name;
        const char *method;
        const char *path;
    };
    // The upload's three requests in the order they are sent. Each row lets the earlier ones
    // succeed: in the second round the attachment is created and the PUT is refused.
    const Case cases[] = {
        {"no attachment", "GET", "/v1/attachments/"},
        {"upload refused", "PUT", "/document/*"},
        {"record refused", "POST", "/logging/log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uploading.clear();
        finished.clear();
        // Used up by a single request, so the next round gets past this step.
        im.http().failNext(c.method, c.path, FakeResponse::codedError(403, 403, "refused"));
        model.uploadLog();
        ASSERT_TRUE(waitForSignal(finished, 1, kWaitMs));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        // A failure also gives exactly two changes, up and down, so the busy state does not stick.
        ASSERT_EQ(uploading.count(), 2);
        EXPECT_TRUE(uploading.at(0).at(0).toBool());
        EXPECT_FALSE(uploading.at(1).at(0).toBool());
    }
    drainHttpThreads();
    EXPECT_TRUE(waitUntil([&] { return logArchives().isEmpty(); }, kWaitMs));

    // Without a temporary folder nothing is sent, and the failure comes at once.
    const QByteArray tmp = qgetenv("TMPDIR");
    // A path below a regular file cannot be created by any account, so the failure does not depend
    // on the rights the test runs with.
    ASSERT_TRUE(writeAll(dir.filePath("plain-file"), "x"));
    qputenv("TMPDIR", dir.filePath("plain-file/below").toLocal8Bit());
    uploading.clear();
    finished.clear();
    const size_t before = im.http().requestCount();
    model.uploadLog();
    // Put back before the first ASSERT, which could otherwise leave the case with the broken value
    // still set for the whole process.
    qputenv("TMPDIR", tmp);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // The busy flag never went up, so a receiver gets the finished signal without a change before
    // it.
    EXPECT_EQ(uploading.count(), 0);
    EXPECT_EQ(im.http().requestCount(), before);
}

} // namespace
} // namespace velmora::test
