// The small objects around the conversations, on a signed-in account's real files: the
// mention picker over a stored group, the media viewer's stepping over stored image and
// video messages with files on disk, the tray alert driven through its slots (no system
// tray exists under offscreen), the network flag over the monitor the test bed steers,
// and the product's constants. Qt's model tester watches the list model.

#include "LogCapture.h"
#include "MessageRows.h"
#include "GroupRecords.h"
#include "NetworkTestBed.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "app/AppDirectories.h"
#include "app/AppSettings.h"
#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupDB.h"
#include "business/message/MessageService.h"
#include "media/MediaPlayerService.h"
#include "models/GroupAtModel.h"
#include "models/MediaModel.h"
#include "models/MessagePromptModel.h"
#include "models/NetworkModel.h"
#include "models/ProductFunc.h"
#include "network/NetworkMonitor.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::test {
namespace {

constexpr int64_t kMe = 57100;
constexpr int64_t kAnn = 57201;
constexpr int64_t kBen = 57202;
constexpr int64_t kCat = 57203;
constexpr int64_t kGroup = 57300;
constexpr int kWaitMs = 10000 * kSlowdown;

// Runs an empty function on the service's thread and blocks until it returns. Calls queued to the
// service before it run first, so their effects are in place afterwards. The service must live in
// another thread: a blocking queued call into the caller's own thread deadlocks.
void drain(QObject *service)
{
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
}

// Repeats the login's order for each test: accountLogin first, then a wait for the three services,
// then appLogin. Derived fixtures call this SetUp before their own, since it fills the messages
// pointer and signs kMe in.
class SignedInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is dropped on purpose: the call makes sure the instance exists before
        // accountLogin goes out.
        DatabaseService::instance();
        messages = MessageService::instance();
        emit AppSignals::instance()->accountLogin(kMe);
        // Whatever accountLogin queued on these three services has to be finished before appLogin
        // tells everyone that the account is ready.
        drain(messages);
        drain(ChatGroupService::instance());
        drain(AccountService::instance());
        emit AppSignals::instance()->appLogin(kMe);
    }
    // Signed out, the next test's sign-in starts without this one's messages.
    void TearDown() override
    {
        emit AppSignals::instance()->appLogout();
        // Waits for the work that the logout queued on the message service, so that it cannot run
        // into the next test's sign-in.
        drain(messages);
    }

    // Not owned: it points at the service's shared instance, and is null until SetUp has run.
    MessageService *messages = nullptr;
};

// Gives each test a stored group of four, the signed-in user among them, and a model that has not
// been loaded yet.
class GroupAtModelTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        // The group goes straight into the database after the sign-in, and its tables have to
        // exist before storeGroup().
        GroupDB groups;
        ASSERT_TRUE(groups.createTables());
        ASSERT_TRUE(groups.storeGroup(groupRecord(kGroup, "team", {{kMe, "Me"}, {kAnn, "Ann"}, {kBen, "Ben"}, {kCat, "Cat"}})));
    }
    QString name(int row) { return model.data(model.index(row), GroupAtModel::NameRole).toString(); }
    qint64 id(int row) { return model.data(model.index(row), GroupAtModel::IdRole).toLongLong(); }
    // Builds the expected mention text: "@", the name, character 6, the id in brackets, character
    // 5. For Ann that is "@Ann", character 6, "(57201)", character 5. All four values go into one
    // arg() call, which replaces in a single pass, so a name that itself holds "%1" stays as it
    // is.
    static QString markup(const QString &name, int64_t id)
    {
        return QStringLiteral("@%1%2(%3)%4").arg(name, QChar(6), QString::number(id), QChar(5));
    }

    GroupAtModel model;
    // Declared after the model because it takes its address, and so destroyed before it. In Fatal
    // mode an inconsistent row change or index ends the whole test process instead of failing one
    // test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(GroupAtModelTest, LoadPutsAllMembersFirstAndLeavesTheUserOut)
{
    model.load(kGroup);
    // Four rows are the all-members row plus Ann, Ben and Cat. The stored group has four members
    // as well, but there the fourth is the user.
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(id(0), -1);
    EXPECT_EQ(name(0), QStringLiteral("all members"));
    EXPECT_TRUE(model.data(model.index(0), GroupAtModel::ActiveRole).toBool());
    // The order of the members is not part of the check, so their ids are sorted before the
    // comparison.
    QList<qint64> others{id(1), id(2), id(3)};
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, (QList<qint64>{kAnn, kBen, kCat}));
    // After a load the highlight stands on the last row, index 3 of 4, not on the all-members row.
    EXPECT_EQ(model.getActiveItem(), 3);
    EXPECT_EQ(model.getMemberCount(), 4);

    // The highlighted row gives the text to insert: all members plainly, a member as markup.
    model.setActivateItem(0);
    EXPECT_EQ(model.atAgreement(), QStringLiteral("@all members"));
    model.setActivateItem(1);
    // Row 1 may hold any of the three members, so the expected name is looked up by the id found
    // there.
    const QString first = ChatGroupService::instance()->memberDisplayName(kGroup, id(1), true);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(model.atAgreement(), markup(first, id(1)));
    // With a group and a member given, the text is that member's, whichever row is highlighted.
    EXPECT_EQ(model.atAgreement(kGroup, kBen),
              markup(ChatGroupService::instance()->memberDisplayName(kGroup, kBen, true), kBen));
    model.setActivateItem(7);
    EXPECT_EQ(model.atAgreement(), QString()) << "no row 7";

    // The zh-CN catalogue names all members 所有人.
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/langs/zh-CN.qm")));
    QCoreApplication::installTranslator(&translator);
    // No load() lies between installing the catalogue and asking for the text, so the words have
    // to follow the language at the time of the call.
    model.setActivateItem(0);
    EXPECT_EQ(model.atAgreement(), QStringLiteral("@所有人"));
    // Other tests expect the untranslated texts, such as "all members" and "Quit", so the
    // catalogue must not stay installed.
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(GroupAtModelTest, TheHighlightStopsAtBothEndsAndSearchesKeepItWhenEmpty)
{
    model.load(kGroup);
    QSignalSpy moved(&model, &GroupAtModel::activeItemChanged);
    model.next();
    EXPECT_EQ(model.getActiveItem(), 3);
    // From row 3 the four steps go to 2, 1, 0 and then nowhere. That makes three signals in all:
    // neither next() on the last row nor prev() on the first one emits.
    for (int i = 0; i < 4; ++i)
        model.prev();
    EXPECT_EQ(model.getActiveItem(), 0);
    EXPECT_EQ(moved.count(), 3);
    QSignalSpy completed(&model, &GroupAtModel::groupAtCompleted);
    // The mouse click moves the highlight to row 2 and completes. The key then completes with the
    // row already highlighted, which gives two completions and leaves the highlight on 2.
    model.clickItemByMouse(2);
    model.clickItemByKey();
    EXPECT_EQ(model.getActiveItem(), 2);
    EXPECT_EQ(completed.count(), 2);

    // A search lists only matching members, never the user, and no all-members row.
    model.search(QStringLiteral("e"));
    ASSERT_EQ(model.rowCount(), 1) << "Me and Ben match; the user is left out";
    EXPECT_EQ(id(0), kBen);
    EXPECT_EQ(model.getActiveItem(), 0);
    model.setActivateItem(0);
    model.search(QStringLiteral("ab"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.getActiveItem(), 0) << "an empty result keeps the highlight";
    // The getter gives the length of the search text: 2 for "ab", and 0 again once load() has
    // reset the search.
    EXPECT_EQ(model.getSearchTextStr(), 2);
    // The highlight still says 0 but there is no row 0, so there is no text to insert.
    EXPECT_EQ(model.atAgreement(), QString());
    model.load(kGroup);
    EXPECT_EQ(model.getSearchTextStr(), 0);
}

TEST_F(GroupAtModelTest, AtNameNeedsASignInAGroupAndAnAccount)
{
    const QString ann = QLatin1Char('@') + ChatGroupService::instance()->memberDisplayName(kGroup, kAnn, false);
    EXPECT_EQ(model.atName(QVariant::fromValue<qint64>(kGroup), QVariant::fromValue<qint64>(kAnn)), ann);
    // Ids may come as strings as well as numbers, and both forms must find the same member.
    EXPECT_EQ(model.atName(QString::number(kGroup), QString::number(kAnn)), ann) << "read with toLongLong";
    EXPECT_EQ(model.atName(0, QVariant::fromValue<qint64>(kAnn)), QString());
    EXPECT_EQ(model.atName(QVariant::fromValue<qint64>(kGroup), 0), QString());
    // The same arguments that gave a name above give nothing once signed out. TearDown then emits
    // appLogout a second time.
    emit AppSignals::instance()->appLogout();
    EXPECT_EQ(model.atName(QVariant::fromValue<qint64>(kGroup), QVariant::fromValue<qint64>(kAnn)), QString());
}

// Puts five messages into the message cache, some with a file on disk, so that stepping and saving
// can be checked against known neighbours.
class MediaModelTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        // a, b, c are the peer's conversation's media, in order; t is text; o is elsewhere.
        add("a", ContentImage, "pic.gif", true);
        add("t", ContentText, "", false);
        add("b", ContentVideo, "clip.mp4", true);
        add("c", ContentImageAlt, "photo.png", false);
        add("o", ContentImage, "other.png", true, kAnn);
    }
    // Adds one message to the cache, names its attachment and, if asked, writes a file at the
    // attachment's path. Text messages get no attachment state whatever the last argument says. A
    // failed ASSERT leaves this helper but not its caller, which goes on with the failure
    // recorded.
    void add(const char *id, NormalContentType type, const QString &fileName, bool withFile, int64_t dialog = kBen,
             AttachmentState attachment = AttachmentDecrypted)
    {
        Message *record = addRow(messages->cache(), {id, 1, MessageTypeP2P, dialog, type, MessageDecrypted,
                                                     type == ContentText ? AttachmentNone : attachment});
        ASSERT_NE(record, nullptr);
        messages->cache().change(id, [&](Message &m) { m.body.attachment.filename = fileName; });
        messages->cache().update(id);
        if (!withFile)
            return;
        const QString path = filePath(id);
        // Opening a QFile for writing does not create missing folders, so they are made first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is no real image or video, so what the model says about the type cannot come
        // from the bytes.
        file.write("bytes");
    }
    // The id must be in the cache, because the copy is used without a check.
    QString filePath(const char *id) { return messages->cache().copy(id)->body.attachment.filePath(kMe); }
    // Text that is not JSON, or has no attachment, gives an empty object. A missing "path"
    // therefore reads as an empty string, the same as an empty one.
    static QJsonObject attachmentOf(const QString &json)
    {
        return QJsonDocument::fromJson(json.toUtf8()).object().value("attachment").toObject();
    }

    // Built with the instance itself because members are constructed before SetUp runs, when the
    // messages pointer is still null.
    MediaModel model{MessageService::instance()};
};

TEST_F(MediaModelTest, StepsThroughTheConversationsImagesAndVideos)
{
    // The list to step through is a, b, c: the text t and the other conversation's o are left out.
    // Starting on b leaves one step in either direction.
    model.beginNavigate(kBen, "b");
    EXPECT_TRUE(model.canNavigatePrev());
    EXPECT_TRUE(model.canNavigateNext());
    QSignalSpy changed(&model, &MediaModel::navigatableChanged);
    const QString c = model.navigateNext();
    EXPECT_EQ(QJsonDocument::fromJson(c.toUtf8()).object().value("messageId").toString(), "c");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.navigateNext(), QString());
    // c's file is missing: no path, not a GIF.
    EXPECT_EQ(attachmentOf(c).value("path").toString(), QString());
    EXPECT_EQ(attachmentOf(c).value("isGif"), QJsonValue(false));

    // b: a video with its file: the path, no GIF flag.
    const QString b = model.navigatePrev();
    EXPECT_EQ(attachmentOf(b).value("path").toString(), QUrl::fromLocalFile(filePath("b")).toString());
    EXPECT_FALSE(attachmentOf(b).contains("isGif"));
    const QString a = model.navigatePrev();
    // The signal is not sent once per step: three steps have succeeded by now, b to c, c to b and
    // b to a, and it came twice.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(attachmentOf(a).value("isGif"), QJsonValue(true)) << "judged by the name";
    EXPECT_EQ(model.navigatePrev(), QString());
    EXPECT_FALSE(model.canNavigatePrev());

    // A second opening is refused and keeps the position.
    LogCapture log;
    // The position is a, where only next is possible. On c it would be the reverse, so the two
    // checks below tell a kept position from a moved one.
    model.beginNavigate(kBen, "c");
    EXPECT_TRUE(log.contains("Wrong index"));
    EXPECT_FALSE(model.canNavigatePrev());
    EXPECT_TRUE(model.canNavigateNext());

    // Deleting the file of a shown message: no path, not a GIF.
    ASSERT_TRUE(QFile::remove(filePath("a")));
    // Stepping to b and back makes the model describe a again, now without its file.
    model.navigateNext();
    EXPECT_EQ(attachmentOf(model.navigatePrev()).value("path").toString(), QString());

    // An id outside the media list: nothing to step to.
    model.endNavigate();
    model.beginNavigate(kBen, "t");
    EXPECT_TRUE(log.contains("No media message"));
    EXPECT_FALSE(model.canNavigatePrev());
    EXPECT_FALSE(model.canNavigateNext());
    EXPECT_EQ(model.navigateNext(), QString());
    EXPECT_EQ(model.navigatePrev(), QString());
}

TEST_F(MediaModelTest, SaveAsPreparesTheDialog)
{
    QSignalSpy dialog(&model, &MediaModel::showSaveDialog);
    // Saving goes by the message id alone: no navigation has been started here.
    model.saveAsMessage("b");
    ASSERT_EQ(dialog.count(), 1);
    EXPECT_EQ(dialog.at(0).at(0).toUrl(), QUrl::fromLocalFile(filePath("b")));
    EXPECT_EQ(dialog.at(0).at(1).toUrl(), QUrl::fromLocalFile(downloadDir()));
    // The proposed target is a new name in the download folder with the original's extension, not
    // the attachment's own "clip.mp4". The folder is escaped in the pattern because a path may
    // hold characters that mean something in a regular expression.
    const QString target = dialog.at(0).at(2).toUrl().toLocalFile();
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(downloadDir()) + "/VelmoraVideo_\\d+\\.mp4")
                    .match(target)
                    .hasMatch())
        << target.toStdString();
    EXPECT_FALSE(dialog.at(0).at(3).toStringList().isEmpty());

    LogCapture log;
    model.saveAsMessage("nothing");
    // The count is still the 1 from the first call, so an unknown id opens no dialog.
    EXPECT_EQ(dialog.count(), 1);
    EXPECT_TRUE(log.contains("Fail to fetch message"));
}

TEST_F(MediaModelTest, AFileStillDownloadingIsNeitherShownNorSaved)
{
    // Bytes lie at each path, but the download still writes them: partial cipher text.
    const std::vector<std::pair<const char *, AttachmentState>> late = {
        {"d9", AttachmentDownloading}, {"d10", AttachmentDownloaded}, {"d11", AttachmentDecrypting}};
    for (const auto &[id, state] : late)
        add(id, ContentImage, "late.png", true, kBen, state);
    // The three late images were added after c, so each navigateNext() from there reaches the next
    // of them.
    model.beginNavigate(kBen, "c");
    QSignalSpy dialog(&model, &MediaModel::showSaveDialog);
    LogCapture log;
    for (const auto &[id, state] : late) {
        SCOPED_TRACE(id);
        const QString json = model.navigateNext();
        ASSERT_EQ(QJsonDocument::fromJson(json.toUtf8()).object().value("messageId").toString(), id);
        // The file does exist, unlike c's in the stepping test, so the empty path below can come
        // only from the attachment's state.
        ASSERT_TRUE(QFileInfo::exists(filePath(id)));
        EXPECT_EQ(attachmentOf(json).value("path").toString(), QString());
        EXPECT_EQ(attachmentOf(json).value("isGif"), QJsonValue(false));
        model.saveAsMessage(id);
    }
    EXPECT_EQ(dialog.count(), 0);
    // One line for each of the three refused saves.
    EXPECT_EQ(log.lines().filter("is not whole yet to save as").size(), 3);
}

// Needs no stored account: emitting appLogin is enough for the model to have its tray icon. The
// sound is checked as a request to the player, so nothing has to be audible.
class MessagePromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setting belongs to a shared instance, so each test starts by turning the sound on.
        AppSettings::instance()->setMuted(false);
        emit AppSignals::instance()->appLogin(kMe);
        ASSERT_NE(prompt.trayIcon(), nullptr);
    }
    // Copies of one icon share their cache key, so equal keys mean that the same icon is showing.
    // It must not be called after a logout, when the tray icon is null.
    qint64 iconKey() { return prompt.trayIcon()->icon().cacheKey(); }

    // Declared before the spies, which take its address when they are constructed.
    MessagePromptModel prompt;
    QSignalSpy played{MediaPlayerService::instance(), &MediaPlayerService::playAudioReq};
    QSignalSpy warned{&prompt, &MessagePromptModel::messageWarn};
    QSignalSpy triggered{&prompt, &MessagePromptModel::trigger};
    const QUrl sound = QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/bongo.ogg");
};

TEST_F(MessagePromptTest, AMessageFlashesPlaysAndWarnsByWindowState)
{
    EXPECT_EQ(prompt.trayIcon()->toolTip(), QStringLiteral("Velmora"));
    ASSERT_NE(prompt.trayIcon()->contextMenu(), nullptr);
    EXPECT_EQ(prompt.trayIcon()->contextMenu()->actions().value(0)->text(), QStringLiteral("Quit"));

    // Visible and active: nothing.
    prompt.onWindowVisibleChanged(true);
    prompt.onWindowActiveChanged(true);
    emit AppSignals::instance()->messageArrived();
    EXPECT_FALSE(prompt.isFlashing());
    EXPECT_EQ(played.count(), 0);

    // Visible but inactive: flashing, the sound, a window alert.
    prompt.onWindowActiveChanged(false);
    // The key of the resting icon, taken before the message, is what the alternating and the
    // stopped icon are compared with.
    const qint64 still = iconKey();
    emit AppSignals::instance()->messageArrived();
    EXPECT_TRUE(prompt.isFlashing());
    ASSERT_EQ(played.count(), 1);
    EXPECT_EQ(played.at(0).at(0).toUrl(), sound);
    ASSERT_EQ(warned.count(), 1);
    EXPECT_EQ(warned.at(0).at(0).toInt(), 0);
    // The timer alternates the icon.
    QSignalSpy ticks(&prompt, &MessagePromptModel::isShowMessageChanged);
    ASSERT_TRUE(waitForSignal(ticks, 1, kWaitMs));
    const qint64 flashed = iconKey();
    EXPECT_NE(flashed, still);
    // The first tick shows the other icon, the second brings the resting one back.
    ASSERT_TRUE(waitForSignal(ticks, 2, kWaitMs));
    EXPECT_EQ(iconKey(), still);
    EXPECT_FALSE(prompt.isShowMessage());

    // The window becoming active stops it.
    prompt.onWindowActiveChanged(true);
    EXPECT_FALSE(prompt.isFlashing());
    EXPECT_EQ(iconKey(), still);

    // Minimised: flashing and sound, no alert; muted: no sound.
    prompt.onWindowActiveChanged(false);
    // The window is now inactive and not visible. The alert count therefore stays at the 1 from
    // the visible case, while the flashing starts again.
    prompt.onWindowVisibleChanged(false);
    AppSettings::instance()->setMuted(true);
    emit AppSignals::instance()->messageArrived();
    EXPECT_TRUE(prompt.isFlashing());
    EXPECT_EQ(played.count(), 1);
    EXPECT_EQ(warned.count(), 1);
    AppSettings::instance()->setMuted(false);
    emit AppSignals::instance()->messageArrived();
    EXPECT_EQ(played.count(), 2) << "once per message, also while flashing";
    EXPECT_EQ(warned.count(), 1);
}

TEST_F(MessagePromptTest, TheTrayStopsTheFlashingAndLogoutEndsIt)
{
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool stops;
    };
    // Each round starts the flashing with a new message and sends one kind of click. Trigger and
    // DoubleClick stop it and emit trigger once; Context and MiddleClick do neither.
    for (const Case &c : {Case{QSystemTrayIcon::Context, false}, Case{QSystemTrayIcon::Trigger, true},
                          Case{QSystemTrayIcon::DoubleClick, true}, Case{QSystemTrayIcon::MiddleClick, false}}) {
        emit AppSignals::instance()->messageArrived();
        // Drops what earlier steps emitted, so that the count below belongs to this click.
        triggered.clear();
        emit prompt.trayIcon()->activated(c.reason);
        EXPECT_EQ(prompt.isFlashing(), !c.stops) << c.reason;
        EXPECT_EQ(triggered.count(), c.stops ? 1 : 0) << c.reason;
        // Ends the flashing that Context and MiddleClick leave running, so that the next round
        // starts from a still icon.
        prompt.onMessageAlertClick();
        EXPECT_FALSE(prompt.isFlashing());
    }

    emit AppSignals::instance()->messageArrived();
    triggered.clear();
    emit AppSignals::instance()->appLogout();
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(prompt.trayIcon(), nullptr);
    EXPECT_FALSE(prompt.isFlashing());
    const int sounds = played.count();
    // A message is tried both ways after the logout, through the signal and by calling the slot
    // directly, and neither may play or flash.
    emit AppSignals::instance()->messageArrived();
    prompt.onMessageArrived();
    EXPECT_EQ(played.count(), sounds);
    EXPECT_FALSE(prompt.isFlashing());
}

TEST(NetworkModel, FollowsTheMonitor)
{
    presentConnectedNetwork();
    NetworkMonitor *monitor = NetworkMonitor::instance();
    // This check is made before the model exists, so its report can still reach the model later,
    // during the wait below.
    monitor->checkAccessibility();
    NetworkModel model;
    QSignalSpy changed(&model, &NetworkModel::accessChanged);
    EXPECT_TRUE(model.canAccess());

    presentDisconnectedNetwork();
    monitor->checkAccessibility();
    // The report of the check made before the model may still come first; the newest counts.
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty() && !changed.last().at(0).toBool(); }, kWaitMs));
    EXPECT_FALSE(model.canAccess());
    // Every check reports, changed or not.
    const int reports = changed.count();
    monitor->checkAccessibility();
    ASSERT_TRUE(waitForSignal(changed, reports + 1, kWaitMs));
    EXPECT_FALSE(changed.last().at(0).toBool());

    presentConnectedNetwork();
    monitor->checkAccessibility();
    // The monitor may also recheck on its own; the newest report counts.
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 3 && changed.last().at(0).toBool(); }, kWaitMs));
    EXPECT_TRUE(model.canAccess());
}

TEST(ProductFunc, NamesFlagAndMapSettings)
{
    {
        // Closed at the end of the inner block, because the QSettings destructor writes unsaved
        // values to the file before ProductFunc is made.
        QSettings config(AppSettings::instance()->filePath(), QSettings::IniFormat);
        config.setValue("map_static_url", "https://maps.example/static");
        config.setValue("map_key", "k-1");
    }
    ProductFunc product;
    // Read by property name, as QML reads them, so a renamed property shows up here.
    EXPECT_EQ(product.property("enBriefName").toString(), "vm");
    EXPECT_EQ(product.property("zhName").toString(), "velmora");
    EXPECT_TRUE(product.property("featurePubPrivSupport").toBool());
    EXPECT_EQ(product.property("mapStaticUrl").toString(), "https://maps.example/static");
    // No marker address was written above, and an absent setting reads as an empty string.
    EXPECT_EQ(product.property("mapMarkerUrl").toString(), "");
    EXPECT_EQ(product.property("mapKey").toString(), "k-1");
    EXPECT_EQ(ProductFunc::FEATURE_PUBPRIV, 0);

    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/langs/zh-CN.qm")));
    QCoreApplication::installTranslator(&translator);
    // The same name was "velmora" above without a catalogue; it is now looked up again, through
    // the static function and with no new object.
    EXPECT_EQ(ProductFunc::zhName(), QStringLiteral("哈布鲁克维尔莫拉"));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
} // namespace velmora::test
