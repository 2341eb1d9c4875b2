// The sending road against the fake IM service and its broker: the test process signs in
// as one account (through the headless peer's sign-in) and sends through the message
// service; a second client process reads what arrives. Faults are injected at the fake
// (one failed answer each) or in the account's virtual-group table.

#include "FileBytes.h"
#include "FakeImAccounts.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "MediaTestClips.h"
#include "QtPrinters.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "StoreWriteFault.h"
#include "TestBedChecks.h"

#include "app/UserDirectories.h"
#include "business/account/AccountService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;

QString writePng(const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x90, 0x60));
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class MessageSenderTest : public LocalPeerTest {
protected:
    using Edit = std::function<void(Message &)>;

    MessageSenderTest() : LocalPeerTest(4) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal());
        service = startEngine(Thumbnails | Login | Accounts);
        accounts = AccountService::instance();
        QObject::connect(accounts, &AccountService::friendListUpdated, &receiver, [this] { ++friendLists; },
                         Qt::DirectConnection);
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &receiver,
                         [this](const QVector<QString> &ids) { note(ready, ids); }, Qt::DirectConnection);
        QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageUpdated, &receiver,
                         [this](const QVector<QString> &ids) { note(updated, ids); }, Qt::DirectConnection);
    }
    // A late answer can still be announced on the message thread while the test ends: the
    // announcements stop reaching this test before its lists go, and one under way has ended
    // once the threads are drained.
    void TearDown() override { stopHearing(&receiver, {MessageSigSlots::instance(), accounts}, {service, accounts}); }


    // Signs in as account n; returns once its friends are known and its tables are made.
    void signIn(int n)
    {
        const int lists = friendLists.load();
        ASSERT_EQ(local->signIn(fake.account(n)).value("event"), "signedIn");
        ASSERT_TRUE(waitUntil([&] { return friendLists.load() > lists; }, kWaitMs));
        drain();
    }
    void signOut()
    {
        ASSERT_EQ(local->call({{"cmd", "signOut"}}, "signedOut").value("event"), "signedOut");
        drain();
    }
    // The quiet after the sign-in is over.
    void startSending() { ASSERT_TRUE(endSignInQuiet(timers)); }

    std::unique_ptr<ChildLink> recipient(int n)
    {
        return signedInPeer(fake, n, QStringLiteral("recipient-%1").arg(n));
    }

    // A new outgoing message as the composer makes it, handed to the service.
    QString send(MessageType type, int64_t target, NormalContentType content, const QString &textOrPath,
                 const Edit &extra = {})
    {
        Message *msg = service->cache().create(0, type);
        msg->targetId = target;
        msg->dialogId = target;
        msg->normalContentType = content;
        msg->state = MessageCreated;
        msg->createdTimestamp = QDateTime::currentMSecsSinceEpoch();
        msg->body.attachment.state = Message::hasFile(content) ? AttachmentPending : AttachmentNone;
        msg->body.attachment.thumbState = Message::hasThumbnail(content) ? AttachmentPending : AttachmentNone;
        const bool text = content == ContentText;
        if (text)
            msg->body.content = textOrPath.toUtf8();
        if (extra)
            extra(*msg);
        const QString id = msg->messageId;
        emit service->sendMessage(msg, text ? QString() : textOrPath, false);
        return id;
    }
    QString sendText(int64_t target, const QString &text, MessageType type = MessageTypeP2P)
    {
        return send(type, target, ContentText, text);
    }

    std::optional<Message> record(const QString &id) { return service->cache().copy(id); }
    // The message store of account 1, made to refuse the statements given until lifted.
    std::unique_ptr<StoreWriteFault> refusingStore(StoreWriteFault::Statements statements)
    {
        const QString store = StoreWriteFault::find(QDir::homePath(), QStringLiteral("message"));
        EXPECT_FALSE(store.isEmpty());
        auto fault = std::make_unique<StoreWriteFault>(store, accountId(1));
        EXPECT_TRUE(fault->arm(statements));
        return fault;
    }
    // The message once it is SENT or FAILED.
    Message finished(const QString &id)
    {
        std::optional<Message> m;
        const bool ended = waitUntil(
            [&] {
                m = record(id);
                return m && (m->state == MessageSent || m->state == MessageFailed);
            },
            kWaitMs);
        EXPECT_TRUE(ended) << "message never ended, state " << (m ? m->state : -1);
        return m ? *m : *service->cache().create(0, MessageTypeInvalid);
    }
    void expectSent(const QString &id)
    {
        const Message m = finished(id);
        EXPECT_EQ(m.state, MessageSent) << "reason " << m.reason;
        EXPECT_GT(m.workId, 0);
    }
    // Returns once the message thread took the retry up.
    void retry(const QString &id)
    {
        MessageSigSlots::instance()->retryMessage(id);
        drain();
    }

    void note(QStringList &list, const QVector<QString> &ids)
    {
        QMutexLocker locker(&lock);
        for (const QString &id : ids)
            list << id;
    }
    bool announced(const QStringList &list, const QString &id)
    {
        QMutexLocker locker(&lock);
        return list.contains(id);
    }
    // The message ids the fake filed for the account, in filing order.
    QStringList filedIds(int64_t account)
    {
        QStringList ids;
        for (const std::string &envelope : fake.imRoutes().mailbox(account, FakeDevice::Pc)) {
            proto::MessageSignal signal;
            if (signal.ParseFromString(envelope))
                ids << QString::fromStdString(signal.message_id());
        }
        return ids;
    }

    AccountService *accounts = nullptr;
    MessageService *service = nullptr;
    QObject receiver;
    std::atomic<int> friendLists{0};
    QMutex lock;
    QStringList ready;
    QStringList updated;
};

// Texts and every kind of file reach another client as cipher text that it opens to the
// original text and bytes; an image brings its thumbnail; a video whose frame cannot be
// had goes as a generic file.
TEST_F(MessageSenderTest, EveryKindArrivesAsCipherTextAndOpensAtThePeer)
{
    signIn(1);
    auto other = recipient(2);
    ASSERT_TRUE(other);
    const int64_t to = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(accountId(1), "Team", {to});
    ASSERT_FALSE(other->waitFor("groupControl", {{"group", double(group)}}).isEmpty());
    startSending();

    const QString text = QStringLiteral("Hallo \u4f60\u597d, one to one");
    const QString groupText = QStringLiteral("to the whole team");
    struct Text {
        QString id;
        QString text;
        const char *type;
    } texts[] = {{sendText(to, text), text, "p2p"}, {sendText(group, groupText, MessageTypeGroup), groupText, "group"}};
    for (const Text &t : texts) {
        const QJsonObject got = other->waitFor("message", {{"id", t.id}}, kWaitMs);
        EXPECT_EQ(got.value("text").toString(), t.text);
        EXPECT_EQ(got.value("type").toString(), t.type);
        expectSent(t.id);
    }

    QString pdfDigest, binDigest;
    struct File {
        const char *what;
        NormalContentType type;
        QString path;
        int wireType;
        const char *name;   // as the peer sees it; null: not carried
    } files[] = {
        {"image", ContentImage, writePng(QStringLiteral("picture.txt"), 900, 300), ContentImage, nullptr},
        {"video", ContentVideo, clipPath("landscape.ogv"), ContentVideo, nullptr},
        {"audio file", ContentAudioFile, clipPath("voice-1.ogg"), ContentOtherFile, "voice-1.ogg"},
        {"pdf", ContentPdf, writeRandomFile(QStringLiteral("report.pdf"), 70 * 1024 + 3, &pdfDigest), ContentPdf,
         "report.pdf"},
        {"generic file", ContentOtherFile, writeRandomFile(QStringLiteral("data.bin"), 5000, &binDigest),
         ContentOtherFile, "data.bin"},
        {"video without frame", ContentVideo, brokenClip(), ContentOtherFile, "broken.mp4"},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.what);
        const QByteArray plain = readAll(f.path);
        ASSERT_FALSE(plain.isEmpty());
        const QString id = send(MessageTypeP2P, to, f.type, f.path);
        const QJsonObject got = other->waitFor("message", {{"id", id}}, kWaitMs);
        ASSERT_FALSE(got.isEmpty());
        const QJsonObject file = got.value("file").toObject();
        EXPECT_EQ(file.value("sha256").toString(), sha256Hex(plain)) << json(got).toStdString();
        EXPECT_EQ(got.value("contentType").toInt(), f.wireType);
        if (f.name) {
            EXPECT_EQ(file.value("name").toString(), QLatin1String(f.name));
        }

        const Message sent = finished(id);
        EXPECT_EQ(sent.state, MessageSent);
        EXPECT_EQ(sent.body.attachment.state, AttachmentUploaded);
        EXPECT_FALSE(QFileInfo::exists(sent.body.attachment.filePath(accountId(1)) + ".encrypted"));
        // The sender's own copy is its owner's alone, as every plain file of the program.
        EXPECT_EQ(modeOf(sent.body.attachment.filePath(accountId(1))), 0600);
        const std::string stored = fake.imRoutes().attachment(sent.body.attachment.id);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.find(plain.left(64).toStdString()), std::string::npos) << "the fake holds plain bytes";

        if (f.wireType == ContentImage || f.wireType == ContentVideo) {
            const QJsonObject thumb = got.value("thumbnail").toObject();
            EXPECT_EQ(thumb.value("sha256").toString(), sha256Hex(readAll(sent.body.attachment.thumbPath(accountId(1)))));
            EXPECT_EQ(thumb.value("width").toInt(), sent.body.attachment.thumbWidth);
            EXPECT_GT(thumb.value("width").toInt(), 0);
            EXPECT_EQ(modeOf(sent.body.attachment.thumbPath(accountId(1))), 0600);
        }
        if (f.type == ContentImage) {
            EXPECT_EQ(sent.body.attachment.filename, "picture.png");
        }
    }
    expectNoPlaintext(filedEnvelopes(fake), {text, groupText});
}

// Each fault ends its message FAILED with its reason while the message queued behind it
// still goes out; once the fault is gone a retry sends it. A retry of a message that is
// not FAILED changes nothing.
TEST_F(MessageSenderTest, EachFaultFailsItsMessageAloneAndARetrySendsIt)
{
    fake.accounts().setFriends(accountId(1), accountId(4), false);
    signIn(1);
    startSending();
    const int64_t friendId = accountId(2);
    const int64_t group = fake.imRoutes().createGroup(accountId(1), "Team", {friendId});
    VirtualGroupTable &groups = service->database().virtualGroupTable();
    FakeService &http = fake.http();
    const QString fileSource = QDir::tempPath() + "/later.bin";
    QFile::remove(fileSource);
    QString digest;
    const QString image = writePng(QStringLiteral("image.png"), 40, 40);

    struct Case {
        const char *fault;
        std::function<void()> inject;
        std::function<QString()> compose;
        MessageReason reason;
        std::function<void()> mend;
    };
    const auto text = [&](int64_t to) { return [=] { return sendText(to, QStringLiteral("faulty")); }; };
    const auto file = [&] { return [=] { return send(MessageTypeP2P, friendId, ContentOtherFile, fileSource); }; };
    const auto failHttp = [&](const char *method, const char *path) {
        return [=, &http] { http.failNext(method, path, FakeResponse::empty(500)); };
    };
    const auto none = [] {};
    // Without its row the virtual group is fetched again.
    const auto forgetVirtualGroup = [&](int64_t peerId) { return [&, peerId] { groups.remove(peerId); }; };
    const Case cases[] = {
        {"no virtual group", failHttp("GET", "/v1/groups/create/p2p"), text(friendId), ReasonCipher, none},
        {"cipher version 1", [&] { groups.store({accountId(3), QStringLiteral("p2p-old"), CipherV1Message}); },
         text(accountId(3)), ReasonCipher, forgetVirtualGroup(accountId(3))},
        {"encryption error", [&] { groups.store({accountId(3), QStringLiteral("p2p-unknown"), CipherLibrary}); },
         text(accountId(3)), ReasonCipher, forgetVirtualGroup(accountId(3))},
        {"HTTP failure of the send", failHttp("PUT", "/v1/messages/*"), text(friendId), ReasonHttp, none},
        {"server refusal",
         [&] { http.failNext("PUT", "/v1/groups/send/*", FakeResponse::json(200, R"({"result":0,"message":"no"})")); },
         [&] { return sendText(group, QStringLiteral("refused"), MessageTypeGroup); }, ReasonServerRefused, none},
        {"failed copy", none, file(), ReasonAttachmentFile,
         [&] { QFile::copy(writeRandomFile("source.bin", 3000, &digest), fileSource); }},
        {"HTTP failure of the creation", failHttp("GET", "/v1/attachments/"),
         [&] { return send(MessageTypeP2P, friendId, ContentImage, image); }, ReasonHttp, none},
        {"HTTP failure of the upload", failHttp("PUT", "/document/*"),
         [&] { return send(MessageTypeP2P, friendId, ContentImage, image); }, ReasonHttp, none},
        {"empty content",
         none,
         [&] {
             return send(MessageTypeP2P, friendId, ContentImage, QString(), [](Message &m) {
                 m.body.attachment.state = AttachmentForwarded;
                 m.body.attachment.id = 1;
                 m.body.attachment.cipherTextVersion = CipherNone;
             });
         },
         ReasonEmptyContent, none},
    };
    QString lastId;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        c.inject();
        const QString id = c.compose();
        const QString behind = sendText(friendId, QStringLiteral("behind"));
        const Message failed = finished(id);
        EXPECT_EQ(failed.state, MessageFailed);
        EXPECT_EQ(failed.reason, c.reason);
        EXPECT_FALSE(failed.retrying);
        EXPECT_FALSE(QFileInfo::exists(failed.body.attachment.filePath(accountId(1)) + ".encrypted"));
        expectSent(behind);
        if (c.reason == ReasonEmptyContent) {
            // The forwarded image's thumbnail shows up again.
            QFile::copy(image, failed.body.attachment.thumbPath(accountId(1)));
        }
        c.mend();
        retry(id);
        expectSent(id);
        lastId = id;
    }

    // A retry of a SENT message sends nothing again.
    const size_t puts = http.requestCount("PUT", "/v1/messages/*");
    LogCapture log;
    retry(lastId);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Abort retry sending message"); }, kWaitMs));
    drain();
    EXPECT_EQ(record(lastId)->state, MessageSent);
    EXPECT_EQ(http.requestCount("PUT", "/v1/messages/*"), puts);
}

// A message whose row cannot be stored (the disk full under the store) fails before
// anything goes out, for the storage reason, also on a retry while the store still refuses;
// once it takes writes again a retry stores and sends the message.
TEST_F(MessageSenderTest, AMessageThatCannotBeStoredFailsUnsentAndARetrySendsIt)
{
    signIn(1);
    startSending();
    const QString store = StoreWriteFault::find(QDir::homePath(), QStringLiteral("message"));
    ASSERT_FALSE(store.isEmpty());
    StoreWriteFault fault(store, accountId(1));
    ASSERT_TRUE(fault.arm());
    const QString id = sendText(accountId(2), QStringLiteral("not stored"));
    Message failed = finished(id);
    EXPECT_EQ(failed.state, MessageFailed);
    EXPECT_EQ(failed.reason, ReasonStorage);
    retry(id);
    failed = *record(id);
    EXPECT_EQ(failed.state, MessageFailed);
    EXPECT_EQ(failed.reason, ReasonStorage);
    EXPECT_FALSE(failed.retrying);
    EXPECT_EQ(fake.http().requestCount("PUT", "/v1/messages/*"), 0u);

    ASSERT_TRUE(fault.lift());
    retry(id);
    expectSent(id);
    QString state;
    ASSERT_TRUE(StoreWriteFault::query(store, accountId(1),
                                       QStringLiteral("SELECT state FROM message WHERE global_id='%1';").arg(id), &state));
    EXPECT_EQ(state, QString::number(MessageSent));
}

// Texts written while the store takes no rows show FAILED, and the person signs out before
// space returns: they are kept for the account's next sign-in, which writes them at once,
// as they were shown, without waiting for another write.
TEST_F(MessageSenderTest, TextsTheStoreCouldNotTakeAreWrittenAtTheNextSignIn)
{
    signIn(1);
    startSending();
    const std::unique_ptr<StoreWriteFault> fault = refusingStore(StoreWriteFault::AllWrites);
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        ids << sendText(accountId(2), QStringLiteral("kept %1").arg(i));
        EXPECT_EQ(finished(ids.last()).reason, ReasonStorage);
    }
    signOut();
    ASSERT_TRUE(fault->lift());
    signIn(1);
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(storedState(service->database(), id), MessageFailed);
        const std::optional<Message> kept = record(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->body.content, QStringLiteral("kept %1").arg(ids.indexOf(id)).toUtf8());
    }
    EXPECT_EQ(fake.http().requestCount("PUT", "/v1/messages/*"), 0u);
}

// The store takes new rows but refuses to change them during the whole write of the sent
// state: the texts go out once and show SENT. The write waits for the write retry, which
// keeps trying while the store refuses; neither a sign-out and sign-in meanwhile nor the
// resend of unsent messages sends them again. Once the store takes writes, the retry
// writes the rows.
TEST_F(MessageSenderTest, ASentStateTheStoreRefusedIsWrittenLaterAndNeverSentAgain)
{
    signIn(1);
    startSending();
    const std::unique_ptr<StoreWriteFault> fault = refusingStore(StoreWriteFault::Updates);
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << sendText(accountId(2), QStringLiteral("sent once %1").arg(i));
    for (const QString &id : ids)
        expectSent(id);
    ManualTimer *writeRetry = timers.find(QStringLiteral("message write retry"));
    ASSERT_NE(writeRetry, nullptr);
    ASSERT_TRUE(waitUntil([&] { return writeRetry->isActive(); }, kWaitMs));
    ASSERT_TRUE(writeRetry->fire());
    EXPECT_TRUE(writeRetry->isActive());
    for (const QString &id : ids)
        EXPECT_EQ(storedState(service->database(), id), MessageCreated);

    signOut();
    signIn(1);
    startSending();
    const QString after = sendText(accountId(2), QStringLiteral("after the sign-in"));
    expectSent(after);
    EXPECT_EQ(filedIds(accountId(2)), QStringList(ids) << after);

    ASSERT_TRUE(fault->lift());
    ASSERT_TRUE(waitUntil([&] { return writeRetry->isActive(); }, kWaitMs));
    ASSERT_TRUE(writeRetry->fire());
    ids << after;
    for (const QString &id : ids)
        EXPECT_EQ(storedState(service->database(), id), MessageSent) << id.toStdString();
    EXPECT_FALSE(writeRetry->isActive());
}

// A text whose send failed at the HTTP level goes out again under its own id when retried,
// so a receiver that got the first copy keeps one message.
TEST_F(MessageSenderTest, ARetriedTextGoesOutUnderItsOwnId)
{
    signIn(1);
    startSending();
    fake.http().failNext("PUT", "/v1/messages/*", FakeResponse::empty(500));
    const QString id = sendText(accountId(2), QStringLiteral("twice on the wire"));
    EXPECT_EQ(finished(id).reason, ReasonHttp);
    retry(id);
    expectSent(id);
    QStringList sent;
    for (const FakeRequest &put : fake.http().requests("PUT", "/v1/messages/*")) {
        proto::MessageSignal signal;
        ASSERT_TRUE(signal.ParseFromString(put.body));
        sent << QString::fromStdString(signal.message_id());
    }
    EXPECT_EQ(sent, QStringList({id, id}));
}

// A run killed while the library encrypted a file left its temporary file beside it: the
// next sign-in removes it and leaves the person's files alone.
TEST_F(MessageSenderTest, ATemporaryFileOfAKilledRunGoesAtTheNextSignIn)
{
    signIn(1);
    signOut();
    const QString folder = attachmentDir(QString::number(accountId(1))) + QStringLiteral("/0f3a");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString leftover = folder + QStringLiteral("/report.pdf.encrypted.mctmp-Ab3dE9");
    const QString kept = folder + QStringLiteral("/report.pdf");
    ASSERT_TRUE(writeAll(leftover, QByteArray(3000, 'c')));
    ASSERT_TRUE(writeAll(kept, QByteArray("the person's file")));
    signIn(1);
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(readAll(kept), QByteArray("the person's file"));
}

// A one-to-one recipient who is not a friend and not yet known fails the message with
// its tip; a retry while still refused fails it again, silently; once the account is
// known, a retry sends it. Messages to oneself pass without the check.
TEST_F(MessageSenderTest, RefusedRecipientFailsWithATipOnceAndARetrySendsLater)
{
    const int64_t stranger = accountId(4);
    fake.accounts().setFriends(accountId(1), stranger, false);
    signIn(1);
    startSending();

    LogCapture log;
    const QString id = sendText(stranger, QStringLiteral("hello stranger"));
    const Message refused = finished(id);
    EXPECT_EQ(refused.reason, ReasonRecipient);
    EXPECT_TRUE(log.contains("Save the tip of a refused recipient"));
    expectSent(sendText(accountId(2), QStringLiteral("behind")));
    EXPECT_TRUE(announced(updated, id) || announced(ready, id));

    // The first refusal asked for the account; until it is stored the retry stays refused.
    log.clear();
    const int64_t unknown = 987654321;
    const QString lost = sendText(unknown, QStringLiteral("to nobody"));
    EXPECT_EQ(finished(lost).reason, ReasonRecipient);
    log.clear();
    retry(lost);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Fail to process message: reason"); }, kWaitMs));
    drain();
    EXPECT_EQ(record(lost)->state, MessageFailed);
    EXPECT_EQ(record(lost)->reason, ReasonRecipient);
    EXPECT_FALSE(log.contains("Save the tip of a refused recipient"));

    ASSERT_TRUE(waitUntil([&] { return accounts->isActive(stranger); }, kWaitMs));
    retry(id);
    expectSent(id);
    expectSent(sendText(accountId(1), QStringLiteral("a note to myself")));
}

// Messages stored but never sent wait for the quiet after the next sign-in, then go out
// in the order they were stored and are announced as changed, not as new.
TEST_F(MessageSenderTest, UnsentMessagesGoAfterTheQuietInTheirOrder)
{
    signIn(1);
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        Message *msg = service->cache().create(0, MessageTypeP2P);
        msg->targetId = msg->dialogId = accountId(2);
        msg->normalContentType = ContentText;
        msg->state = MessageCreated;
        msg->body.content = QByteArray("unsent ") + QByteArray::number(i);
        msg->createdTimestamp = QDateTime::currentMSecsSinceEpoch() + i;
        ASSERT_EQ(service->cache().store(msg->messageId), 2);
        ids << msg->messageId;
    }
    signOut();
    signIn(1);
    drain();
    EXPECT_EQ(record(ids.front())->state, MessageCreated);
    EXPECT_EQ(fake.http().requestCount("PUT", "/v1/messages/*"), 0u);

    startSending();
    for (const QString &id : ids)
        expectSent(id);
    EXPECT_EQ(filedIds(accountId(2)), ids);
    for (const QString &id : ids) {
        EXPECT_TRUE(announced(updated, id));
        EXPECT_FALSE(announced(ready, id));
    }
}

// A send answer held until the account signed out and another signed in belongs to
// nobody now: it does not release the new account's send queue, whose message is still
// under way (the message queued behind waits for it), and the second account's database
// does not get the message.
TEST_F(MessageSenderTest, AnAnswerDelayedPastSignOutChangesNothing)
{
    signIn(1);
    startSending();
    FakeService &http = fake.http();
    http.holdAnswers("PUT", "/v1/messages/*");
    const QString early = sendText(accountId(2), QStringLiteral("held"));
    ASSERT_TRUE(waitUntil([&] { return http.heldCount() == 1; }, kWaitMs));
    signOut();
    signIn(3);
    startSending();

    // The new account's message to its group is answered slowly; another waits behind it.
    const int64_t group = fake.imRoutes().createGroup(accountId(3), "Later", {accountId(2)});
    FakeResponse slow = FakeResponse::json(200, R"({"result":1,"map":{"time":1700000000000,"workId":"77"}})");
    slow.delayMs = 4000;
    http.failNext("PUT", "/v1/groups/send/*", slow);
    const char *groupSends = "/v1/groups/send/*";
    const QString underWay = sendText(group, QStringLiteral("under way"), MessageTypeGroup);
    const QString behind = sendText(group, QStringLiteral("behind"), MessageTypeGroup);
    ASSERT_TRUE(waitUntil([&] { return http.requestCount("PUT", groupSends) == 1; }, kWaitMs));

    LogCapture log;
    http.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Drop the send answer of an earlier sign-in"); }, kWaitMs));
    drain();
    EXPECT_EQ(record(behind)->state, MessageCreated) << "the stale answer let the next message go";
    EXPECT_FALSE(record(early));

    expectSent(underWay);
    expectSent(behind);
    EXPECT_FALSE(record(early));
}

// A sign-out while a text's PUT waits for its answer drops that answer, and the text is not
// left under way: a first send goes out again under its id once the account signs in
// again; a retry cut the same way shows FAILED again, and the person's next retry sends it.
TEST_F(MessageSenderTest, ASendCutBySignOutGoesAgainOrFailsForARetry)
{
    signIn(1);
    startSending();
    FakeService &http = fake.http();
    const char *puts = "/v1/messages/*";
    http.holdAnswers("PUT", puts);
    const auto signInAgain = [&] {
        signOut();
        signIn(1);
        startSending();
    };

    const QString first = sendText(accountId(2), QStringLiteral("cut once"));
    ASSERT_TRUE(waitUntil([&] { return http.heldCount() == 1; }, kWaitMs));
    signInAgain();
    ASSERT_TRUE(waitUntil([&] { return http.heldCount() == 2; }, kWaitMs)) << "the cut text was not sent again";
    http.releaseHeld();
    expectSent(first);

    // The first try fails at once (a failed answer is not held); the answer to the retry
    // waits past the sign-out.
    http.failNext("PUT", puts, FakeResponse::empty(500));
    const QString second = sendText(accountId(2), QStringLiteral("cut on its retry"));
    EXPECT_EQ(finished(second).reason, ReasonHttp);
    retry(second);
    ASSERT_TRUE(waitUntil([&] { return http.heldCount() == 1; }, kWaitMs));
    signInAgain();
    const std::optional<Message> cut = record(second);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->state, MessageFailed);
    EXPECT_EQ(cut->reason, ReasonHttp);
    EXPECT_FALSE(cut->retrying);
    retry(second);
    ASSERT_TRUE(waitUntil([&] { return http.heldCount() == 2; }, kWaitMs));
    http.releaseHeld();
    expectSent(second);

    QStringList sent;
    for (const FakeRequest &put : http.requests("PUT", puts)) {
        proto::MessageSignal signal;
        ASSERT_TRUE(signal.ParseFromString(put.body));
        sent << QString::fromStdString(signal.message_id());
    }
    EXPECT_EQ(sent, QStringList({first, first, second, second, second}));
}

} // namespace
} // namespace velmora::test
