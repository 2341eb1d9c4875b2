// The open conversation's model on a signed-in account's real "message" and "dialog"
// files: rows loaded page by page, time headings, the JSON of each row, and what the
// conversation and message events do to the rows, always watched by Qt's model tester.
// Messages are stored through the message cache and announced on the message bus as the
// engine announces them.

#include "AccountServiceTestAccess.h"
#include "DialogModelFixture.h"
#include "SignalWait.h"
#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupDB.h"
#include "business/message/MessageSigSlots.h"
#include "models/GifFlagCache.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velmora::test {
namespace {

// --- rows and paging --------------------------------------------------------------------

TEST_F(DialogModelTest, ReadingRow25FirstLoadsPagesOf26And11)
{
    addHistory(50);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->rowCount(), 50);
    EXPECT_EQ(rowId(25), "m24");
    // 26 asked (m49..m24, the last only for its time), then 11 (m24..m14).
    EXPECT_EQ(fetched(50), historyIds(14, 49));
    EXPECT_EQ(rowId(0), "m49");
    EXPECT_EQ(rowId(34), "m15");
    EXPECT_EQ(fetched(50), historyIds(14, 49));
}

// The pages' statements stay prepared on the reading thread's connection: each page still
// starts below the last one, and a sign-out and sign-in, which drop the connection and its
// statements with it, leave paging as it was.
TEST_F(DialogModelTest, PagesFollowEachOtherAcrossSignIns)
{
    addHistory(35);
    const auto readAll = [&] {
        QStringList ids;
        for (int r = 0; r < model->rowCount(); ++r)
            ids << rowId(r);
        return ids;
    };
    QStringList newestFirst;
    for (int i = 34; i >= 0; --i)
        newestFirst << QStringLiteral("m%1").arg(i);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(readAll(), newestFirst);

    signOut();
    signIn();
    add("m35", 1, kBase + 35 * 60000);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(readAll(), QStringList{"m35"} + newestFirst);
    // Another conversation, with statements of the same texts.
    for (int i = 0; i < 12; ++i)
        add(qPrintable(QStringLiteral("o%1").arg(i)), 1, kBase + i * 60000, ContentText, MessageTypeP2P, kOther);
    open(DialogTypeP2P, kOther);
    EXPECT_EQ(model->rowCount(), 12);
    EXPECT_EQ(rowId(11), "o0");
    EXPECT_FALSE(log.contains("still in use"));
    EXPECT_FALSE(log.contains("Fail to exec query"));
}

// A view reads many rows in one turn of the event loop. The rows forgotten meanwhile (the
// oldest loaded row, as the page below it loads) are announced after the reads, each once,
// by one queued call for the whole run of reads however long it is; a later run gets its
// own.
TEST_F(DialogModelTest, RowsForgottenDuringARunOfReadsAreAnnouncedByOneCallAfterIt)
{
    // Counts the queued calls delivered to the model.
    struct QueuedCalls : QObject {
        bool eventFilter(QObject *, QEvent *event) override
        {
            count += event->type() == QEvent::MetaCall;
            return false;
        }
        int count = 0;
    } calls;
    addHistory(35);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->rowCount(), 35);
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    model->installEventFilter(&calls);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    const struct {
        int from, to;
        std::vector<int> announced;
    } runs[] = {
        {0, 20, {9}},       // the page of rows 10-19 loads below row 9
        {20, 35, {19, 29}}, // the pages of 20-29 and 30-34
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.from);
        calls.count = 0;
        changed.clear();
        for (int r = run.from; r < run.to; ++r)
            EXPECT_EQ(rowId(r), QStringLiteral("m%1").arg(34 - r));
        EXPECT_EQ(changed.count(), 0);
        QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
        EXPECT_EQ(calls.count, 1);
        std::vector<int> announced;
        for (const QList<QVariant> &signal : changed) {
            const QModelIndex first = signal.at(0).toModelIndex();
            EXPECT_EQ(first, signal.at(1).toModelIndex());
            announced.push_back(first.row());
        }
        EXPECT_EQ(announced, run.announced);
    }
    model->removeEventFilter(&calls);
}

TEST_F(DialogModelTest, ReadingTheRowsAgainLogsNothing)
{
    // Rows from the peer, whose account is not stored, and from the user, some mentioning
    // the user.
    addHistory(30);
    edit("m3", [](Message &m) { m.body.content = mentionOf(kMe, "Me").toUtf8(); });
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->rowCount(), 30);
    QStringList first;
    for (int r = 0; r < 30; ++r)
        first << model->data(model->index(r), DialogModel::MessageRole).toString();
    // The first reading asked the server for the peer, which it does not know; the answer
    // (a failure: no server answers here) comes on the network's time, so the lookup is
    // awaited before the rows are read again.
    ASSERT_TRUE(waitUntil([] { return !AccountServiceTestAccess::isFetching(kPeer); }, 10000));
    log.clear();
    for (int r = 0; r < 30; ++r)
        EXPECT_EQ(model->data(model->index(r), DialogModel::MessageRole).toString(), first.at(r));
    // The reading runs in this thread and logs nothing, and it does not ask for the peer
    // again. Other threads may still report what the sign-in asked the server for.
    QStringList logged;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.threadId == QThread::currentThreadId())
            logged << entry.message;
    }
    EXPECT_EQ(logged, QStringList());
    EXPECT_FALSE(AccountServiceTestAccess::isFetching(kPeer));
}

TEST_F(DialogModelTest, RowsThatCannotBeLoadedAreEmptyAndWarn)
{
    struct Probe : DialogModel {
        using DialogModel::DialogModel;
        QVariant read(int r) { return data(createIndex(r, 0), MessageRole); }
    } probe(service, messages, nullptr);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(probe.rowCount(), 0);
    EXPECT_FALSE(probe.read(0).isValid());
    EXPECT_TRUE(log.contains("Index 0 out of range 0"));

    // A page that brings only rows already shown adds nothing.
    addHistory(12);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->rowCount(), 12);
    EXPECT_EQ(rowId(0), "m11");  // m11..m2 loaded, m1 read for its time
    emit MessageSigSlots::instance()->messageReady({QStringLiteral("m0")});
    QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 13);
    EXPECT_EQ(rowId(0), "m0");
    log.clear();
    EXPECT_EQ(rowId(11), "m1");
    EXPECT_EQ(model->data(model->index(12), DialogModel::MessageRole), QVariant());
    EXPECT_TRUE(log.contains("Index 12 out of range 12"));
}

TEST_F(DialogModelTest, TimeHeadingsFollowGapsAndKinds)
{
    const int64_t t = kBase;
    add("a", 1, t);                                   // oldest: heading
    add("b", 1, t + 299999);                          // close: none
    add("c", 1, t + 299999 + 300000);                 // 300,000 ms: heading
    add("tip", 0, t + 600000, ContentKeptTip);        // a kept tip: never
    add("d", 1, t + 601000);                          // after a kept tip: heading
    add("n", 1, t + 602000, ContentNotification);     // always
    add("e", 1, t + 603000);                          // close again: none
    open(DialogTypeP2P, kPeer);
    const struct {
        const char *id;
        bool heading;
    } rows[] = {{"e", false}, {"n", true}, {"d", true}, {"tip", false}, {"c", true}, {"b", false}, {"a", true}};
    ASSERT_EQ(model->rowCount(), 7);
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(rows[r].id);
        const QJsonObject json = row(r);
        EXPECT_EQ(json.value("messageId").toString(), rows[r].id);
        EXPECT_EQ(json.contains("timestampStr"), rows[r].heading);
    }
}

TEST_F(DialogModelTest, TheOldestLoadedRowTakesTheTimeOfTheNextOlderMessage)
{
    // m0 is 4 minutes before m1: m1, the oldest of the first page, has no heading.
    add("m0", 1, kBase);
    for (int i = 1; i <= 10; ++i)
        add(qPrintable(QStringLiteral("m%1").arg(i)), 1, kBase + 240000 + i * 1000);
    open(DialogTypeP2P, kPeer);
    EXPECT_FALSE(row(9).contains("timestampStr"));
    EXPECT_EQ(rowId(9), "m1");
    EXPECT_TRUE(row(10).contains("timestampStr"));
}

// --- the row's JSON ---------------------------------------------------------------------

TEST_F(DialogModelTest, TextRows)
{
    const QString mine = mentionOf(kMe, "Me");
    const QString theirs = mentionOf(kOther, "Bob");
    const struct {
        const char *name;
        qint32 direction;
        MessageState state;
        QByteArray content;
        QString content64;
        QString text;
        QString rawText;
    } cases[] = {
        {"still sending", 0, MessageCreated, "hi", "", "hi", "hi"},
        {"escaped", 1, MessageDecrypted, "a<b", "YTxi", "a&lt;b", "a&lt;b"},
        {"every escape", 1, MessageDecrypted, "<x> & \"y\"&", "", "&lt;x&gt; &amp; &quot;y&quot;&amp;",
         "&lt;x&gt; &amp; &quot;y&quot;&amp;"},
        {"line breaks", 1, MessageDecrypted, "a\nb\xe2\x80\xa8" "c", "YQpi4oCoYw==",
         QStringLiteral("a\u2029b\u2029c"), QStringLiteral("a\nb\u2028c")},
        {"mentions", 1, MessageDecrypted, (QStringLiteral("hi ") + mine + QStringLiteral(" and ") + theirs).toUtf8(),
         "", QStringLiteral("hi <font color=\"#FF5722\">@Me</font>  and @Bob "), ""},
        {"mention of all", 1, MessageDecrypted, "@all look", "",
         QStringLiteral("<font color=\"#FF5722\">@all</font>  look"), "@all look"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("t%1").arg(i++);
        add(qPrintable(id), c.direction, kBase, ContentText, MessageTypeP2P, kPeer, c.state);
        edit(id, [&](Message &m) { m.body.content = c.content; });
        const QJsonObject json = rowOf(id, true);
        if (!c.content64.isEmpty()) {
            EXPECT_EQ(json.value("content").toString(), c.content64);
        }
        if (c.state == MessageCreated) {
            EXPECT_EQ(json.value("content").toString(), "");
        }
        EXPECT_EQ(json.value("text").toString(), c.text);
        if (!c.rawText.isEmpty()) {
            EXPECT_EQ(json.value("rawText").toString(), c.rawText);
        }
        EXPECT_FALSE(json.contains("timestampStr"));
        EXPECT_FALSE(json.value("hasAttachment").toBool());
        EXPECT_FALSE(json.contains("attachment"));
    }
}

// Whose mentions are highlighted follows the account asked about, call after call.
TEST_F(DialogModelTest, MentionsAreHighlightedForTheAccountAskedAbout)
{
    const QString text = mentionOf(kMe, "Me") + QStringLiteral(" ") + mentionOf(kOther, "Bob");
    const QString forMe = QStringLiteral("<font color=\"#FF5722\">@Me</font>  @Bob ");
    const QString forOther = QStringLiteral("@Me  <font color=\"#FF5722\">@Bob</font> ");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(DialogModel::highlightMentions(text, kMe), forMe);
        EXPECT_EQ(DialogModel::highlightMentions(text, kOther), forOther);
    }
    EXPECT_EQ(DialogModel::highlightMentions(QStringLiteral("no mention here"), kMe), QStringLiteral("no mention here"));
}

TEST_F(DialogModelTest, AuthorDirectionAndFirstUnread)
{
    add("in", 1, kBase, ContentText, MessageTypeGroup, kGroup);
    add("mine", 1, kBase + 1, ContentText, MessageTypeGroup, kGroup);
    edit("mine", [](Message &m) { m.realSourceId = kMe; });  // sent from the user's phone
    open(DialogTypeGroup, kGroup, "in");
    const QJsonObject mine = row(0);
    const QJsonObject in = row(1);
    EXPECT_EQ(in.value("author").toString(), "Pat");
    EXPECT_EQ(in.value("directionByAccount").toInt(), 1);
    EXPECT_TRUE(in.value("isFirstUnreadMessage").toBool());
    EXPECT_EQ(mine.value("directionByAccount").toInt(), 0);
    EXPECT_EQ(mine.value("direction").toInt(), 1);
    EXPECT_FALSE(mine.value("isFirstUnreadMessage").toBool());
    EXPECT_TRUE(mine.value("author").toString() == "Me");
}

TEST_F(DialogModelTest, AttachmentRows)
{
    // A GIF on disk, one whose file was deleted, one still downloading.
    Message *gif = add("gif", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    Message *gone = add("gone", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    add("loading", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDownloading);
    ASSERT_TRUE(gif && gone);
    edit("gif", [](Message &m) { m.body.attachment.filename = "cat.gif"; });
    edit("gone", [](Message &m) { m.body.attachment.filename = "dog.png"; });
    const QString path = putAttachment("gif", QByteArray(2048, 'g'));
    ASSERT_FALSE(path.isEmpty());

    auto attachmentOf = [&](const char *id) {
        const QJsonObject json = rowOf(id, false);
        EXPECT_TRUE(json.value("hasAttachment").toBool()) << id;
        EXPECT_TRUE(json.value("hasThumb").toBool()) << id;
        return json.value("attachment").toObject();
    };
    log.clear();
    const QJsonObject shown = attachmentOf("gif");
    EXPECT_EQ(shown.value("path").toString(), QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(shown.value("length").toString(), "2KB");
    EXPECT_TRUE(shown.value("isGif").toBool());
    EXPECT_EQ(shown.value("thumbPath").toString(), "");
    EXPECT_FALSE(shown.value("thumbGif").toBool());
    EXPECT_EQ(shown.value("progress").toInt(), 0);
    EXPECT_FALSE(shown.value("playing").toBool());
    EXPECT_FALSE(log.contains("not exist"));

    const QJsonObject missing = attachmentOf("gone");
    EXPECT_EQ(missing.value("path").toString(), "");
    EXPECT_EQ(missing.value("length").toString(), "");
    EXPECT_FALSE(missing.value("isGif").toBool());
    EXPECT_TRUE(log.contains("of message \"gone\" not exist"));

    log.clear();
    const QJsonObject loading = attachmentOf("loading");
    EXPECT_EQ(loading.value("path").toString(), "");
    EXPECT_EQ(loading.value("length").toString(), "");
    EXPECT_FALSE(log.contains("not exist"));
}

// A file's row says whether the file is whole, which the pane asks before it offers to
// forward it: an own file once uploaded (or a forwarded copy), a received one once
// decrypted; never while it travels or after it failed.
TEST_F(DialogModelTest, FileRowsSayWhetherTheFileIsWhole)
{
    const struct {
        const char *id;
        qint32 direction;
        MessageState state;
        AttachmentState attachment;
        bool whole;
    } cases[] = {
        {"uploading", 0, MessageSending, AttachmentUploading, false},
        {"upload failed", 0, MessageFailed, AttachmentFailed, false},
        {"uploading when the send failed", 0, MessageFailed, AttachmentUploading, false},
        {"uploaded", 0, MessageSent, AttachmentUploaded, true},
        {"uploaded when the send failed", 0, MessageFailed, AttachmentUploaded, true},
        {"forwarded copy", 0, MessageSent, AttachmentForwarded, true},
        {"downloading", 1, MessageDecrypted, AttachmentDownloading, false},
        {"decrypting", 1, MessageDecrypted, AttachmentDecrypting, false},
        {"download failed", 1, MessageDecrypted, AttachmentFailed, false},
        {"decrypted", 1, MessageDecrypted, AttachmentDecrypted, true},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(add(c.id, c.direction, kBase, ContentPdf, MessageTypeP2P, kPeer, c.state, c.attachment)) << c.id;
        const QJsonObject attachment = rowOf(c.id, false).value("attachment").toObject();
        EXPECT_EQ(attachment.value("atRest"), QJsonValue(c.whole)) << c.id;
    }
}

TEST_F(DialogModelTest, RecalledRows)
{
    const int64_t now = kBase + 3600000;
    const struct {
        const char *id;
        qint32 direction;
        MessageType type;
        NormalContentType content;
        int64_t sentAgo;  // outgoing: since the server's reply; incoming: since its display time
        bool recallEdit;
        QString text;
    } cases[] = {
        {"r119", 0, MessageTypeP2P, ContentText, 119000, true, "You have recalled this message"},
        {"r121", 0, MessageTypeP2P, ContentText, 121000, false, "You have recalled this message"},
        {"rFuture", 0, MessageTypeP2P, ContentText, -5000, true, "You have recalled this message"},
        {"rPhone", 1, MessageTypeP2P, ContentText, 119000, true, "You have recalled this message"},
        {"rImage", 0, MessageTypeP2P, ContentImage, 1000, false, "You have recalled this message"},
        {"rGroup", 1, MessageTypeGroup, ContentText, 1000, false, "Pat has recalled this message"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const int64_t dialog = c.type == MessageTypeGroup ? kGroup : kPeer;
        add(c.id, c.direction, now - c.sentAgo, c.content, c.type, dialog);
        edit(c.id, [&](Message &m) {
            m.isRecall = true;
            m.localReplyTimestamp = now - c.sentAgo;
            if (QByteArray(c.id) == "rPhone")
                m.realSourceId = kMe;
        });
        const QJsonObject json = rowOf(c.id, false);
        EXPECT_EQ(json.value("recallEdit").toBool(), c.recallEdit);
        EXPECT_EQ(json.value("text").toString(), c.text);
        EXPECT_FALSE(json.value("hasAttachment").toBool());
        EXPECT_FALSE(json.value("hasThumb").toBool());
        EXPECT_FALSE(json.value("attachment").toObject().contains("path"));
        EXPECT_FALSE(json.value("attachment").toObject().contains("thumbPath"));
    }
}

// A member whose card's name holds markup and entities.
class DialogModelMarkupNameTest : public DialogModelTest {
protected:
    DialogModelMarkupNameTest() : DialogModelTest("<b>P&amp;t</b> & <img src=http://127.0.0.1:9/x>") {}
};

// The row's text is rich text: the recall notice carries the name escaped.
TEST_F(DialogModelMarkupNameTest, ARecallNamesItsSenderEscaped)
{
    add("recalled", 1, kBase, ContentText, MessageTypeGroup, kGroup);
    edit("recalled", [](Message &m) { m.isRecall = true; });
    EXPECT_EQ(rowOf("recalled", false).value("text").toString(),
              QStringLiteral("&lt;b&gt;P&amp;amp;t&lt;/b&gt; &amp; &lt;img src=http://127.0.0.1:9/x&gt; has recalled this "
                             "message"));
}

TEST_F(DialogModelTest, NotificationRows)
{
    const struct {
        const char *id;
        qint32 content;
        QString reserved;
        QString type;
        QString icon;
        QString title;
        QString subject;
    } cases[] = {
        {"defaults", 101, R"({"content":{"msgType":3,"msgContent":{"subject":"S","content":"C","enterpriseId":"5"}}})",
         "3", "qrc:/vm_logo.png", "Velmora", "S"},
        {"command", 103,
         R"({"message":{"cmd":{"msgType":"7","msgContent":{"iconUri":"http://i/x.png","title":"T","subject":"U"}}}})",
         "7", "http://i/x.png", "T", "U"},
        {"broken", 101, "{not json", "", "qrc:/vm_logo.png", "Velmora", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        add(c.id, 1, kBase, NormalContentType(c.content), MessageTypeNotification, 1);
        edit(c.id, [&](Message &m) { m.reserved = c.reserved; });
        const QJsonObject json = rowOf(c.id, false);
        const QJsonObject card = json.value("notification").toObject();
        for (const QJsonObject &shown : {json, card}) {
            EXPECT_EQ(shown.value("type").toString(), c.type);
            EXPECT_EQ(shown.value("iconUrl").toString(), c.icon);
            EXPECT_EQ(shown.value("title").toString(), c.title);
            EXPECT_EQ(shown.value("subject").toString(), c.subject);
            EXPECT_EQ(shown.value("enterpriseName").toString(), "");
        }
        EXPECT_EQ(json.value("content").toString(), QByteArray(c.id) == "defaults" ? "C" : "");
    }
}

TEST_F(DialogModelTest, AppShareRowsCarryTheirExtensionObject)
{
    add("share", 1, kBase, ContentAppShare);
    edit("share", [](Message &m) { m.body.extension = R"({"appId":"a1","title":"Sheet","n":2.5})"; });
    add("bare", 1, kBase, ContentAppShare);
    const QJsonObject share = rowOf("share", false).value("appShare").toObject();
    EXPECT_EQ(share.value("appId").toString(), "a1");
    EXPECT_EQ(share.value("n").toDouble(), 2.5);
    EXPECT_FALSE(rowOf("bare", false).contains("appShare"));
}

TEST(GifFlagCacheTest, TheLeastRecentlyUsedPathMakesRoomForTheNewest)
{
    GifFlagCache &cache = GifFlagCache::instance();
    const auto path = [](int i) { return QStringLiteral("/nowhere/%1.gif").arg(i); };
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(cache.isGif(path(i)));
    EXPECT_FALSE(cache.isGif("/nowhere/still.png"));  // the 1,001st: 0 goes
    EXPECT_FALSE(cache.contains(path(0)));
    EXPECT_TRUE(cache.isGif(path(1)));                // used again: 2 is now the oldest
    EXPECT_TRUE(cache.isGif(path(1000)));
    EXPECT_TRUE(cache.contains(path(1)));
    EXPECT_FALSE(cache.contains(path(2)));
    EXPECT_TRUE(cache.contains(path(3)));
    EXPECT_TRUE(cache.contains("/nowhere/still.png"));
}

// --- events -----------------------------------------------------------------------------

// A message stored after the conversation opened (its count taken) but before the view's
// first read is loaded with the first page; its announcement then finds it shown. Every
// message must still be a row, once and in order, and the count must say so: the rows it
// pushed below the count come in at the bottom, and the announcement adds no other row.
// Both a conversation read whole by the first page and one read over several pages.
TEST_F(DialogModelTest, AMessageStoredBetweenOpeningAndTheFirstReadLeavesNoRowOut)
{
    const struct {
        int64_t dialog;
        int history;
    } cases[] = {{kPeer, 2}, {kOther, 25}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.history);
        QStringList expected;
        for (int i = 0; i < c.history; ++i) {
            const QString id = QStringLiteral("d%1-%2").arg(c.dialog).arg(i);
            add(qPrintable(id), 1, kBase + i * 60000, ContentText, MessageTypeP2P, c.dialog);
            expected.prepend(id);
        }
        open(DialogTypeP2P, c.dialog);
        ASSERT_EQ(model->rowCount(), c.history);
        const QString late = QStringLiteral("late%1").arg(c.dialog);
        add(qPrintable(late), 1, kBase + 3000000, ContentImage, MessageTypeP2P, c.dialog, MessageDecrypted,
            AttachmentDownloading);
        expected.prepend(late);

        const auto readAll = [&] {
            QStringList ids;
            for (int r = 0; r < model->rowCount(); ++r)
                ids << rowId(r);
            return ids;
        };
        readAll();
        QCoreApplication::processEvents();
        EXPECT_EQ(model->rowCount(), expected.size());
        EXPECT_EQ(readAll(), expected);

        edit(late, [](Message &m) { m.body.attachment.state = AttachmentDecrypted; });
        emit MessageSigSlots::instance()->messageReady({late});
        QCoreApplication::processEvents();
        EXPECT_EQ(model->rowCount(), expected.size());
        EXPECT_EQ(readAll(), expected);
    }
}

TEST_F(DialogModelTest, NewMessagesOfTheOpenConversationAreInsertedOnceAtTheTop)
{
    addHistory(3);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(rowId(0), "m2");
    add("x1", 1, kBase + 600000);
    add("x2", 0, kBase + 600001);
    add("x3", 1, kBase + 600002);
    add("elsewhere", 1, kBase + 600003, ContentText, MessageTypeP2P, kOther);
    add("sameIdGroup", 1, kBase + 600004, ContentText, MessageTypeGroup, kPeer);
    edit("x3", [](Message &m) { m.needReceipt = true; });

    QStringList order;
    QObject::connect(model.get(), &DialogModel::newMsgReceived, [&] { order << "newMsgReceived"; });
    QObject::connect(model.get(), &QAbstractItemModel::rowsAboutToBeInserted,
            [&](const QModelIndex &, int first, int last) { order << QStringLiteral("insert %1-%2").arg(first).arg(last); });
    auto *bus = MessageSigSlots::instance();
    emit bus->messageReady({"x1", "elsewhere", "x2", "x1", "sameIdGroup", "x3"});
    emit bus->messageReady({"x3", "m2"});
    QCoreApplication::processEvents();
    EXPECT_EQ(order, QStringList({"newMsgReceived", "insert 0-2"}));
    ASSERT_EQ(model->rowCount(), 6);
    const char *expected[] = {"x3", "x2", "x1", "m2", "m1", "m0"};
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(rowId(r), expected[r]) << r;
}

// A picture stored while its file downloads is loaded with the conversation opened then;
// the engine's announcement of the message, which also stands for its finished download,
// refreshes that row instead of leaving it on its way (a bubble that never opens).
TEST_F(DialogModelTest, AnnouncingAMessageAlreadyShownRefreshesItsRow)
{
    addHistory(2);
    add("pic", 1, kBase + 600000, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDownloading);
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(0), "pic");
    ASSERT_EQ(model->rowCount(), 3);

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    edit("pic", [](Message &m) { m.body.attachment.state = AttachmentDecrypted; });
    emit MessageSigSlots::instance()->messageReady({"pic"});
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(row(0).value("attachment").toObject().value("atRest"), QJsonValue(true));
}

TEST_F(DialogModelTest, ChangedMessagesRefreshExactlyTheirRowsAndRecallsDropMentions)
{
    addHistory(4);
    add("at", 1, kBase + 600000);
    edit("at", [&](Message &m) { m.body.content = mentionOf(kMe, "Me").toUtf8(); });
    emit MessageSigSlots::instance()->messageReady({"at"});  // the dialog service records the mention
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->unreadAtCount(), 1);
    EXPECT_EQ(rowId(4), "m0");

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy unreadAt(model.get(), &DialogModel::unreadAtChanged);
    add("stranger", 1, kBase, ContentText, MessageTypeP2P, kOther);
    edit("m1", [](Message &m) { m.state = MessageFailed; });
    edit("at", [](Message &m) { m.isRecall = true; });
    emit MessageSigSlots::instance()->messageUpdated({"m1", "stranger", "at"});
    QCoreApplication::processEvents();
    QList<int> rows;
    for (const auto &arguments : changed)
        rows << arguments.at(0).toModelIndex().row();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, QList<int>({0, 3}));
    EXPECT_EQ(model->unreadAtCount(), 0);
    EXPECT_GE(unreadAt.count(), 1);
}

TEST_F(DialogModelTest, MentionsStayListedWhenTheDialogChangesWithoutNewOnes)
{
    add("m0", 1, kBase);
    add("at1", 1, kBase + 1000);
    edit("at1", [&](Message &m) { m.body.content = mentionOf(kMe, "Me").toUtf8(); });
    emit MessageSigSlots::instance()->messageReady({"at1"});
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->unreadAtCount(), 1);

    // A later mention while the conversation is open joins the list at its head.
    add("at2", 1, kBase + 2000);
    edit("at2", [&](Message &m) { m.body.content = ("@all " + mentionOf(kMe, "Me")).toUtf8(); });
    emit MessageSigSlots::instance()->messageReady({"at2"});
    QCoreApplication::processEvents();
    EXPECT_EQ(model->unreadAtCount(), 2);
    // A change without new mentions (here: a pin) keeps them.
    Dialog pinned = dialogOf(DialogTypeP2P, kPeer);
    pinned.top = true;
    emit service->dialogUpdated(pinned);
    EXPECT_EQ(model->unreadAtCount(), 2);
    EXPECT_TRUE(model->activeTop());

    QSignalSpy unreadAt(model.get(), &DialogModel::unreadAtChanged);
    EXPECT_EQ(model->takeNextUnreadAt(), 0);
    EXPECT_EQ(model->takeNextUnreadAt(), 1);
    EXPECT_EQ(model->takeNextUnreadAt(), -1);
    EXPECT_EQ(unreadAt.count(), 2);
}

// A mention whose row the list has shown is read: the notice forgets that one alone.
TEST_F(DialogModelTest, AMentionShownInTheListLeavesTheNotice)
{
    add("m0", 1, kBase);
    for (const char *id : {"at1", "at2"}) {
        add(id, 1, kBase + (id[2] - '0') * 1000);
        edit(id, [&](Message &m) { m.body.content = mentionOf(kMe, "Me").toUtf8(); });
    }
    emit MessageSigSlots::instance()->messageReady({"at1", "at2"});
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->unreadAtCount(), 2);

    QSignalSpy unreadAt(model.get(), &DialogModel::unreadAtChanged);
    model->unreadAtSeen(QStringLiteral("m0"));
    model->unreadAtSeen(QStringLiteral("unknown"));
    EXPECT_EQ(model->unreadAtCount(), 2);
    EXPECT_EQ(unreadAt.count(), 0);
    model->unreadAtSeen(QStringLiteral("at2"));
    EXPECT_EQ(model->unreadAtCount(), 1);
    EXPECT_EQ(unreadAt.count(), 1);
    // The one left is the older mention, in row 1 under the newer one.
    EXPECT_EQ(model->takeNextUnreadAt(), 1);
    EXPECT_EQ(model->unreadAtCount(), 0);
}

TEST_F(DialogModelTest, LocatingUnreadMessagesLoadsOnlyWhatLeadsToThem)
{
    addHistory(30);
    add("foreign", 1, kBase, ContentText, MessageTypeP2P, kOther);
    const struct {
        const char *firstUnread;
        int row;
        QStringList fetched;
    } cases[] = {
        {"", -1, {}},
        {"unknown", -1, {}},
        {"foreign", -1, {}},
        {"m14", 15, historyIds(9, 29)},  // two pages of ten, each with one more read for its time
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstUnread);
        for (int i = 0; i < 30; ++i)
            edit(QStringLiteral("m%1").arg(i), [](Message &m) { m.unread = true; });
        open(DialogTypeP2P, kPeer, c.firstUnread);
        QSignalSpy changed(model.get(), &DialogModel::activeDialogChanged);
        EXPECT_EQ(model->locateFirstUnreadMessage(), c.row);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(model->activeUnreads(), 0);
        EXPECT_EQ(fetched(30), c.fetched);
    }
}

TEST_F(DialogModelTest, OpeningClearingDateAndLogoutResetTheModel)
{
    addHistory(20);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy aboutToReset(model.get(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy deactivated(model.get(), &DialogModel::dialogDeactivated);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->activeType(), DialogTypeP2P);
    EXPECT_EQ(model->activeId(), kPeer);
    EXPECT_EQ(model->activeName(), QString::number(kPeer));  // no name known yet
    EXPECT_EQ(rowId(0), "m19");

    // Clearing: ten rows (and one read for its time) load inside one reset.
    for (int i = 0; i < 20; ++i)
        edit(QStringLiteral("m%1").arg(i), [](Message &m) { m.unread = true; });
    QStringList fetchedInReset;
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&] { fetchedInReset = fetched(20); });
    emit service->dialogCleared(dialogOf(DialogTypeP2P, kPeer));
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(aboutToReset.count(), 2);
    EXPECT_EQ(fetchedInReset, historyIds(9, 19));

    emit AppSignals::instance()->dateChanged();
    EXPECT_EQ(resets.count(), 3);

    emit AppSignals::instance()->appLogout();
    EXPECT_EQ(resets.count(), 4);
    EXPECT_EQ(deactivated.count(), 1);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->activeType(), DialogTypeNone);
    EXPECT_EQ(model->activeName(), "");
    // Signed out: a new day and a dialog change do nothing.
    emit AppSignals::instance()->dateChanged();
    emit service->dialogUpdated(dialogOf(DialogTypeP2P, kPeer));
    EXPECT_EQ(resets.count(), 4);
    EXPECT_EQ(model->takeNextUnreadAt(), -1);
}

TEST_F(DialogModelTest, PortraitChangesRefreshExactlyTheRowsThatPeerSent)
{
    add("in1", 1, kBase);
    add("out", 0, kBase + 1);
    add("in2", 1, kBase + 2);
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(rowId(2), "in1");
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy header(model.get(), &DialogModel::activeDialogChanged);
    emit PortraitService::instance()->personalPortraitUpdated(kPeer);
    QCoreApplication::processEvents();
    QList<int> rows;
    for (const auto &arguments : changed)
        rows << arguments.at(0).toModelIndex().row();
    EXPECT_EQ(rows, QList<int>({0, 2}));
    EXPECT_EQ(header.count(), 1);

    changed.clear();
    emit PortraitService::instance()->personalPortraitUpdated(kOther);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(DialogModelTest, EachConversationShowsItsPortraitAndGroupPortraitsRefreshOnlyTheirGroup)
{
    const struct {
        qint32 type;
        int64_t id;
        QString avatar;
    } cases[] = {
        {DialogTypeSelf, kMe, "qrc:/filehelper.svg"},
        {DialogTypeGroup, kGroup, "qrc:/normalgroup.png"},  // an ordinary group
        {DialogTypeNotification, -1, "qrc:/notice.svg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        emit service->dialogActivated(dialogOf(c.type, c.id));
        EXPECT_EQ(model->activeAvatar(), c.avatar);
    }

    emit service->dialogActivated(dialogOf(DialogTypeGroup, kGroup));
    QSignalSpy header(model.get(), &DialogModel::activeDialogChanged);
    emit PortraitService::instance()->groupPortraitUpdated(kGroup);
    EXPECT_EQ(header.count(), 1);
    emit PortraitService::instance()->groupPortraitUpdated(kGroup + 1);
    EXPECT_EQ(header.count(), 1);
    // A group whose id equals the open peer's is another conversation.
    emit service->dialogActivated(dialogOf(DialogTypeP2P, kGroup));
    header.clear();
    emit PortraitService::instance()->groupPortraitUpdated(kGroup);
    EXPECT_EQ(header.count(), 0);
}

// --- kept rows --------------------------------------------------------------------------

// A row's JSON is built once and kept: whatever the row shows that changes reaches it, each
// through the path the program changes it by, on a row the views had read before.
TEST_F(DialogModelTest, WhatARowShowsReachesItsKeptJson)
{
    const int64_t now = kBase + 3600000;
    // A change of the record the model is not told of: it shows once the row is built again,
    // for the changes whose effect on the row is not in the record (a portrait, a new day).
    const auto silently = [&](const char *id) {
        edit(id, [](Message &m) { m.body.content = "changed"; });
    };
    const auto rebuilt = [](const QJsonObject &json) { return json.value("rawText").toString() == "changed"; };
    // The heading a row showed before its own time changed.
    QString ownHeading;
    // The cases share the conversation: each has ids of its own, newer than those before.
    QByteArray x;
    const auto id = [&](const char *suffix = "") { return QByteArray(x + suffix); };
    const auto rowOfId = [&](const QByteArray &wanted) {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (rowId(r) == QString::fromLatin1(wanted))
                return r;
        }
        return -1;
    };
    const struct {
        const char *name;
        qint32 dialogType;
        std::function<void()> store;  // the case's messages, before the conversation opens
        std::function<void()> change;
        std::function<bool(const QJsonObject &)> shows;
        bool refreshed;  // dataChanged for the watched row
    } cases[] = {
        {"recall", DialogTypeP2P, [&] { add(id(), 1, kBase); }, [&] { recall(id()); },
         [](const QJsonObject &json) { return json.value("isRecall").toBool(); }, true},
        {"read state", DialogTypeP2P,
         [&] {
             // Arrived while the conversation was open (pages mark what they load as read),
             // then read on another device.
             add(id("-old"), 1, kBase);
             open(DialogTypeP2P, kPeer, QString::fromLatin1(id()));
             add(id(), 1, kBase + 1000);
             deliver({id()});
         },
         [&] {
             edit(id(), [](Message &m) { m.unread = false; });
             emit MessageSigSlots::instance()->messageUpdated({id()});
         },
         [](const QJsonObject &json) {
             return json.value("recv").toObject().contains("unread") && !json.value("recv").toObject().value("unread").toBool();
         },
         true},
        {"download state", DialogTypeP2P,
         [&] {
             add(id(), 1, kBase, ContentPdf, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDownloading);
             edit(id(), [](Message &m) { m.body.attachment.filename = "plan.pdf"; });
         },
         [&] {
             putAttachment(id(), QByteArray(100, 'p'));
             edit(id(), [](Message &m) { m.body.attachment.state = AttachmentDecrypted; });
             emit MessageSigSlots::instance()->messageUpdated({id()});
         },
         [](const QJsonObject &json) {
             const QJsonObject attachment = json.value("attachment").toObject();
             return attachment.value("atRest").toBool() && !attachment.value("path").toString().isEmpty();
         },
         true},
        {"sender name in the group", DialogTypeGroup,
         [&] { add(id(), 1, kBase, ContentText, MessageTypeGroup, kGroup); },
         [&] {
             GroupDB groups;
             ASSERT_TRUE(groups.storeGroup(groupRecord(kGroup, "team", {{kPeer, "Patricia"}, {kMe, "Me"}})));
             emit ChatGroupService::instance()->groupMemberUpdated(kGroup);
         },
         [](const QJsonObject &json) { return json.value("author").toString() == "Patricia"; }, true},
        // A friend's own name comes before the names groups give it: after the group's.
        {"sender name of a friend", DialogTypeP2P, [&] { add(id(), 1, kBase); },
         [&] {
             proto::PBAccount account;
             account.set_id(kPeer);
             account.set_number("1" + std::to_string(kPeer));
             account.set_nick_name("Patty");
             account.set_state_bits(1);
             account.set_send_status(1);
             account.set_active_status(1);
             emit AccountService::instance()->DBUpdated(account, UpdateFriend, SignInGeneration::current());
         },
         [](const QJsonObject &json) { return json.value("author").toString() == "Patty"; }, true},
        {"names of the friend list", DialogTypeP2P, [&] { add(id(), 1, kBase); },
         [&] {
             silently(id());
             emit AccountService::instance()->friendListUpdated();
         },
         rebuilt, true},
        {"portrait", DialogTypeP2P, [&] { add(id(), 1, kBase); },
         [&] {
             silently(id());
             emit PortraitService::instance()->personalPortraitUpdated(kPeer);
         },
         rebuilt, true},
        {"time of the older message", DialogTypeP2P,
         [&] {
             add(id("-old"), 0, kBase);
             add(id(), 1, kBase + 60000);
         },
         [&] {
             // Its server's reply came ten minutes earlier than first stored.
             edit(id("-old"), [](Message &m) { m.serverReplyTimestamp = kBase - 600000; });
             emit MessageSigSlots::instance()->messageUpdated({id("-old")});
         },
         [](const QJsonObject &json) { return json.contains("timestampStr"); }, true},
        // The same, told by announcing the older message as ready again, as the engine folds
        // a change into an announcement still to come.
        {"time of the older message announced as ready", DialogTypeP2P,
         [&] {
             add(id("-old"), 0, kBase);
             add(id(), 1, kBase + 60000);
         },
         [&] {
             edit(id("-old"), [](Message &m) { m.serverReplyTimestamp = kBase - 600000; });
             deliver({id("-old")});
         },
         [](const QJsonObject &json) { return json.contains("timestampStr"); }, true},
        // And back: a newer neighbour close again loses its heading.
        {"time of the older message moved close", DialogTypeP2P,
         [&] {
             add(id("-old"), 0, kBase - 600000);
             add(id(), 1, kBase);
         },
         [&] {
             edit(id("-old"), [](Message &m) { m.serverReplyTimestamp = kBase - 1000; });
             emit MessageSigSlots::instance()->messageUpdated({id("-old")});
         },
         [](const QJsonObject &json) { return !json.contains("timestampStr"); }, true},
        // The message's own time: its heading shows the new one.
        {"time of the message itself", DialogTypeP2P,
         [&] {
             add(id("-old"), 1, kBase - 600000);
             add(id(), 0, kBase);
         },
         [&] {
             ownHeading = row(rowOfId(id())).value("timestampStr").toString();
             edit(id(), [](Message &m) { m.serverReplyTimestamp = kBase + 1800000; });
             emit MessageSigSlots::instance()->messageUpdated({id()});
         },
         [&](const QJsonObject &json) {
             return !ownHeading.isEmpty() && json.contains("timestampStr") && json.value("timestampStr") != ownHeading;
         },
         true},
        {"older message removed", DialogTypeP2P,
         [&] {
             add(id("-oldest"), 1, kBase);
             add(id("-old"), 1, kBase + 240000);
             add(id(), 1, kBase + 480000);
         },
         [&] { model->removeMessage(rowOfId(id("-old"))); },
         [](const QJsonObject &json) { return json.contains("timestampStr"); }, true},
        {"older page loaded", DialogTypeP2P,
         [&] {
             // The next older message of the first page is a kept tip, known by its time
             // alone until its page loads.
             add(id("-tip"), 0, kBase, ContentKeptTip);
             for (int i = 1; i <= DialogModel::kPageSize; ++i)
                 add(i == 1 ? id() : id(qPrintable(QStringLiteral("-%1").arg(i))), 1, kBase + i * 1000);
         },
         [&] { row(DialogModel::kPageSize); },
         [](const QJsonObject &json) { return json.contains("timestampStr"); }, true},
        {"first unread message left", DialogTypeP2P, [&] { add(id(), 1, kBase); },
         [&] { model->uiDeactivated(DialogTypeP2P, kPeer); },
         [](const QJsonObject &json) { return !json.value("isFirstUnreadMessage").toBool(); }, true},
        {"new day", DialogTypeP2P, [&] { add(id(), 1, kBase); },
         [&] {
             silently(id());
             WallClock::setSource([=] { return QDateTime::fromMSecsSinceEpoch(now + 86400000); });
             emit AppSignals::instance()->dateChanged();
         },
         rebuilt, false},
        {"edit window of a recall closed", DialogTypeP2P,
         [&] {
             add(id(), 0, now - 119000);
             edit(id(), [&](Message &m) {
                 m.isRecall = true;
                 m.localReplyTimestamp = now - 119000;
             });
         },
         [&] { WallClock::setSource([=] { return QDateTime::fromMSecsSinceEpoch(now + 2000); }); },
         [](const QJsonObject &json) { return json.value("isRecall").toBool() && !json.value("recallEdit").toBool(); },
         false},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        x = "x" + QByteArray::number(index++);
        WallClock::setSource([=] { return QDateTime::fromMSecsSinceEpoch(now); });
        c.store();
        const int64_t dialog = c.dialogType == DialogTypeGroup ? kGroup : kPeer;
        // Unless the case opened it to receive its message there.
        if (model->activeId() != dialog)
            open(c.dialogType, dialog, QString::fromLatin1(id()));
        const auto watchedRow = [&] { return rowOfId(id()); };
        const int before = watchedRow();
        ASSERT_GE(before, 0);
        ASSERT_FALSE(c.shows(row(before)));
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        c.change();
        EXPECT_TRUE(waitUntil([&] { return watchedRow() >= 0 && c.shows(row(watchedRow())); }, 5000))
            << QJsonDocument(row(std::max(watchedRow(), 0))).toJson().toStdString();
        // A row forgotten while the views read is announced once the read is over.
        QCoreApplication::processEvents();
        bool refreshed = false;
        for (const auto &arguments : changed) {
            const int first = arguments.at(0).toModelIndex().row();
            const int last = arguments.at(1).toModelIndex().row();
            refreshed = refreshed || (first <= watchedRow() && watchedRow() <= last);
        }
        EXPECT_EQ(refreshed, c.refreshed);
        emit service->dialogDeactivated();
    }
}

} // namespace
} // namespace velmora::test
