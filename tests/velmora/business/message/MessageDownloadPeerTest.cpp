// Received attachments and new messages of the composer, with real ciphertext: the test
// process signs in as account 1's PC (its message service reads the mailbox), vm_peer
// processes send files as account 2 and receive forwards as account 3. Files are compared
// byte for byte by their SHA-256.

#include "FakeImRoutes.h"
#include "FileBytes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "LocalPeerTest.h"
#include "LogCapture.h"
#include "MessageRows.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/account/AccountService.h"
#include "business/message/AttachmentDownloader.h"
#include "business/message/Message.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageReceiver.h"
#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"
#include "secure/SecureService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 30000 * kSlowdown;

class MessageDownloadPeerTest : public LocalPeerTest {
protected:
    MessageDownloadPeerTest() : LocalPeerTest(3) {}

    void SetUp() override
    {
        ASSERT_TRUE(startLocal());
        // The account service answers the sender's recipient checks.
        service = startEngine(Accounts);
        AccountService *accounts = AccountService::instance();
        std::atomic<int> friendLists{0};
        QObject::connect(accounts, &AccountService::friendListUpdated, &context, [&] { ++friendLists; },
                         Qt::DirectConnection);
        ASSERT_TRUE(local->signInHere(fake.account(1)));
        ASSERT_TRUE(waitUntil([&] { return friendLists.load() > 0; }, kWaitMs));
        QObject::disconnect(accounts, nullptr, &context, nullptr);
        drain();
        ASSERT_TRUE(endSignInQuiet(timers));
        sender = peer(2);
        ASSERT_TRUE(sender);
    }

    std::unique_ptr<ChildLink> peer(int n)
    {
        return signedInPeer(fake, n, QStringLiteral("peer-%1").arg(n));
    }
    // The peer sends the file to account 1; the message's id and the file's SHA-256.
    QJsonObject sendFile(const QString &path, int contentType = 13)
    {
        const QJsonObject sent = sender->call(
            {{"cmd", "sendFile"}, {"to", double(accountId(1))}, {"path", path}, {"contentType", contentType}}, "sent");
        EXPECT_EQ(sent.value("event"), "sent");
        return sent;
    }
    std::optional<Message> record(const QString &id) { return service->cache().copy(id); }
    // The message once its attachment work ended (DECRYPTED, FAILED or recalled).
    Message settled(const QString &id)
    {
        std::optional<Message> m;
        const bool ended = waitUntil(
            [&] {
                m = record(id);
                if (!m)
                    return false;
                const AttachmentState s = m->body.attachment.state;
                return s == AttachmentDecrypted || s == AttachmentFailed || s == AttachmentNone;
            },
            kWaitMs);
        EXPECT_TRUE(ended) << "attachment never settled";
        return m ? *m : *service->cache().create(1, MessageTypeP2P);
    }
    QString localFile(const Message &m) const { return m.body.attachment.localFilePath(accountId(1)); }
    static QString shaOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? sha256Hex(file.readAll()) : QString();
    }
    static QString writePng(const QString &name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = QDir::temp().filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    std::unique_ptr<ChildLink> sender;
    MessageService *service = nullptr;
    QObject context;
};

TEST_F(MessageDownloadPeerTest, AttachmentsArriveWholeUnderTheirKindAndName)
{
    QString sha;
    const QString pdf = writeRandomFile(QStringLiteral("report.pdf"), 70000, &sha);
    const QString txt = writeRandomFile(QStringLiteral("notes.txt"), 100, &sha);
    const QString mp4 = writeRandomFile(QStringLiteral("clip.mp4"), 3000, &sha);
    const QString png = writePng(QStringLiteral("picture.png"), QSize(64, 48));
    // Names with direction controls: kept as sent, on disk and in their kind without them.
    const QString faked = QString::fromUtf8("invoice_\u202Etxt.exe");
    const QString marked = QString::fromUtf8("plan.p\u200Edf");
    const QString fakedPath = writeRandomFile(faked, 100, &sha);
    const QString markedPath = writeRandomFile(marked, 100, &sha);
    const struct {
        QString path;
        int contentType;
        NormalContentType expected;
        QString filename;
        QString diskName = filename;
    } cases[] = {
        {pdf, 13, ContentPdf, QStringLiteral("report.pdf")},
        {txt, 13, ContentTextFile, QStringLiteral("notes.txt")},
        {mp4, 13, ContentOtherFile, QStringLiteral("clip.mp4")},
        // Pictures arrive under the name "image" and take the suffix of their content.
        {png, 2, ContentImage, QStringLiteral("image.png")},
        {fakedPath, 13, ContentOtherFile, faked, QStringLiteral("invoice_txt.exe")},
        {markedPath, 13, ContentPdf, marked, QStringLiteral("plan.pdf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filename.toStdString());
        const QJsonObject sent = sendFile(c.path, c.contentType);
        const Message m = settled(sent.value("id").toString());
        EXPECT_EQ(m.body.attachment.state, AttachmentDecrypted);
        EXPECT_EQ(m.normalContentType, c.expected);
        EXPECT_EQ(m.body.attachment.filename, c.filename);
        EXPECT_EQ(QFileInfo(localFile(m)).fileName(), c.diskName);
        EXPECT_EQ(shaOf(localFile(m)), sent.value("sha256").toString());
        EXPECT_FALSE(QFile::exists(localFile(m) + ".decrypted"));
        EXPECT_EQ(modeOf(localFile(m)), 0600);
        EXPECT_EQ(test::storedState(service->database(), m.messageId), MessageDecrypted);
        if (c.contentType == 2) {
            EXPECT_EQ(m.body.attachment.width, 64);
            EXPECT_EQ(m.body.attachment.height, 48);
        }
    }
}

TEST_F(MessageDownloadPeerTest, AnEmptyDownloadFailsAndARecallDuringADownloadClearsTheAttachment)
{
    QString sha;
    const QString file = writeRandomFile(QStringLiteral("data.bin"), 5000, &sha);

    // The server hands out an empty file: reason 5, nothing left on disk, the queue goes on.
    fake.http().failNext("GET", "/document/*", FakeResponse::ok(""));
    const Message empty = settled(sendFile(file).value("id").toString());
    EXPECT_EQ(empty.body.attachment.state, AttachmentFailed);
    EXPECT_EQ(empty.reason, ReasonHttp);
    EXPECT_FALSE(QFile::exists(empty.body.attachment.filePath(accountId(1))));

    // A retry downloads the first file again, now whole.
    MessageSigSlots::instance()->retryMessage(empty.messageId);
    ASSERT_TRUE(waitUntil([&] { return record(empty.messageId)->body.attachment.state == AttachmentDecrypted; },
                          kWaitMs));
    EXPECT_EQ(shaOf(localFile(*record(empty.messageId))), sha);

    // A recall that comes while the download waits ends the attachment NONE.
    fake.http().holdAnswers("GET", "/document/*");
    const QString id = sendFile(file).value("id").toString();
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));
    EXPECT_EQ(record(id)->body.attachment.state, AttachmentDownloading);
    LogCapture log;
    EXPECT_EQ(sender->call({{"cmd", "recall"}, {"id", id}}, "acked").value("event"), "acked");
    ASSERT_TRUE(waitUntil([&] { return log.contains("Control content type: 4"); }, kWaitMs));
    drain();
    EXPECT_FALSE(record(id)->isRecall);
    fake.http().releaseHeld();
    // The finished download marks the attachment decrypted and then applies the waiting
    // recall: the record settles once it is recalled, not at the first settled state.
    ASSERT_TRUE(waitUntil([&] { const std::optional<Message> m = record(id); return m && m->isRecall; }, kWaitMs));
    drain();
    EXPECT_EQ(record(id)->body.attachment.state, AttachmentNone);
}

// A download that brings what the attachment is not (garbage, the stored file cut in half,
// with bytes after it, or without a length and without an end) fails, and nothing of it
// stays on disk: neither what came nor a half-decrypted file. A retry brings the whole file.
TEST_F(MessageDownloadPeerTest, AFailedDownloadLeavesNoFileBehind)
{
    using Breakage = std::function<FakeResponse(const std::string &stored)>;
    const std::pair<const char *, Breakage> cases[] = {
        {"garbage", [](const std::string &) { return FakeResponse::garbled(); }},
        {"cut in half", [](const std::string &stored) { return FakeResponse::cutInHalf(stored); }},
        {"longer", [](const std::string &stored) { return FakeResponse::ok(stored + std::string(4000, '\x5a')); }},
        {"endless", [](const std::string &stored) { return FakeResponse::withoutEnd(stored); }},
    };
    QMutex lock;
    Breakage breakage;
    fake.http().on("GET", "/document/*", [&](const FakeRequest &request) {
        const std::string stored = fake.imRoutes().attachment(std::stoull(request.path.substr(10)));
        QMutexLocker locker(&lock);
        return breakage ? breakage(stored) : FakeResponse::ok(stored);
    });
    QString sha;
    const QString file = writeRandomFile(QStringLiteral("broken.bin"), 20000, &sha);
    QStringList failed;
    for (const auto &[name, breaking] : cases) {
        SCOPED_TRACE(name);
        {
            QMutexLocker locker(&lock);
            breakage = breaking;
        }
        const Message m = settled(sendFile(file).value("id").toString());
        EXPECT_EQ(m.body.attachment.state, AttachmentFailed);
        const QString path = m.body.attachment.filePath(accountId(1));
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_FALSE(QFile::exists(path + ".decrypted"));
        EXPECT_TRUE(waitUntil([&] { return fake.http().endlessCount() == 0; }, kWaitMs));
        failed << m.messageId;
    }

    {
        QMutexLocker locker(&lock);
        breakage = nullptr;
    }
    MessageSigSlots::instance()->retryMessage(failed.first());
    ASSERT_TRUE(waitUntil([&] { return record(failed.first())->body.attachment.state == AttachmentDecrypted; },
                          kWaitMs));
    EXPECT_EQ(shaOf(localFile(*record(failed.first()))), sha);
}

// Pictures, videos and voice arrive without a size: 100 MiB of plain bytes bounds their
// download all the same. A picture the server sends over and over stops at that bound (made
// small here, so that no 100 MiB cross the wire), fails and leaves nothing on disk.
TEST_F(MessageDownloadPeerTest, APictureWithoutEndStopsAtItsBound)
{
    MessageAttachment sizeless;
    sizeless.cipherTextVersion = CipherNone;
    EXPECT_EQ(AttachmentDownloader::downloadBound(sizeless), 100 * 1024 * 1024);
    MessageAttachment sized = sizeless;
    sized.announcedSize = 5000;
    EXPECT_EQ(AttachmentDownloader::downloadBound(sized), 5000);

    constexpr qint64 kBound = 256 * 1024;
    AttachmentDownloader::installUnannouncedSizeBound(kBound);
    const auto restore = qScopeGuard([] { AttachmentDownloader::installUnannouncedSizeBound(0); });
    fake.http().on("GET", "/document/*", [&](const FakeRequest &request) {
        return FakeResponse::withoutEnd(fake.imRoutes().attachment(std::stoull(request.path.substr(10))));
    });
    const QString id =
        sendFile(writePng(QStringLiteral("endless.png"), QSize(48, 48)), ContentImage).value("id").toString();
    // Unbounded, the download would run until the disk is full: the wait ends once the file
    // is far past the bound.
    qint64 largest = 0;
    std::optional<Message> m;
    ASSERT_TRUE(waitUntil(
        [&] {
            m = record(id);
            if (!m)
                return false;
            largest = qMax(largest, QFileInfo(m->body.attachment.filePath(accountId(1))).size());
            const AttachmentState s = m->body.attachment.state;
            return s == AttachmentFailed || s == AttachmentDecrypted || largest > 16 * kBound;
        },
        kWaitMs));
    EXPECT_EQ(m->body.attachment.announcedSize, 0);
    EXPECT_EQ(m->body.attachment.state, AttachmentFailed) << "the file reached " << largest << " bytes";
    EXPECT_EQ(m->reason, ReasonHttp);
    EXPECT_LE(largest, kBound + 64 * 1024);
    EXPECT_FALSE(QFile::exists(m->body.attachment.filePath(accountId(1))));
    EXPECT_TRUE(waitUntil([&] { return fake.http().endlessCount() == 0; }, kWaitMs));
}

TEST_F(MessageDownloadPeerTest, ProgressCountsAgainstTheKnownSize)
{
    // A download of unknown size reaches the message as (0, 1) already: the HTTP client
    // shows that (HttpClient.DownloadWritesTheFileAndReportsProgress).
    LogCapture::showSensitiveCategory();
    LogCapture log;
    // The server trickles out the first half of the stored file (progress comes at most
    // every 100 ms), then waits.
    fake.http().on("GET", "/document/*", [&](const FakeRequest &request) {
        FakeResponse answer = FakeResponse::ok(fake.imRoutes().attachment(std::stoull(request.path.substr(10))));
        answer.chunkSize = 4096;
        answer.chunkDelayMs = 50;
        answer.stallAfterBytes = long(answer.body.size() / 2);
        return answer;
    });
    QString sha;
    const QString file = writeRandomFile(QStringLiteral("large.bin"), 64000, &sha);
    const QString id = sendFile(file).value("id").toString();
    ASSERT_TRUE(waitUntil(
        [&] { return fake.http().heldCount() == 1 && log.contains(QStringLiteral("attachment downloading progress")); },
        kWaitMs));
    drain();
    const int progress = record(id)->body.attachment.progress;
    EXPECT_GT(progress, 0);
    EXPECT_LE(progress, 50);
    fake.http().releaseHeld();
    const Message m = settled(id);
    EXPECT_EQ(m.body.attachment.state, AttachmentDecrypted);
    EXPECT_EQ(shaOf(localFile(m)), sha);
}

TEST_F(MessageDownloadPeerTest, APlainFileThatCannotTakeItsPlaceFailsTheDownload)
{
    QString sha;
    const QString file = writeRandomFile(QStringLiteral("blocked.bin"), 5000, &sha);
    fake.http().holdAnswers("GET", "/document/*");
    const QString id = sendFile(file).value("id").toString();
    ASSERT_TRUE(waitUntil([&] { return fake.http().heldCount() == 1; }, kWaitMs));

    // The crypto worker waits in a job of ours, so the file's decryption queues behind it.
    SecureService *crypto = SecureService::instance();
    QSemaphore workerHeld;
    QSemaphore workerGo;
    crypto->decryptPeerMessage(CipherLibrary, QStringLiteral("nobody"), QByteArray("x"), [&](int, const QByteArray &) {
        workerHeld.release();
        workerGo.acquire();
    });
    ASSERT_TRUE(workerHeld.tryAcquire(1, kWaitMs));
    fake.http().releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return record(id)->body.attachment.state == AttachmentDecrypting; }, kWaitMs));
    // The message thread waits next; the decryption runs and its answer queues behind.
    QSemaphore serviceHeld;
    QSemaphore serviceGo;
    QMetaObject::invokeMethod(service, [&] {
        serviceHeld.release();
        serviceGo.acquire();
    });
    ASSERT_TRUE(serviceHeld.tryAcquire(1, kWaitMs));
    workerGo.release();
    QSemaphore decrypted;
    crypto->decryptPeerMessage(CipherLibrary, QStringLiteral("nobody"), QByteArray("x"),
                               [&](int, const QByteArray &) { decrypted.release(); });
    ASSERT_TRUE(decrypted.tryAcquire(1, kWaitMs));

    // The downloaded file gives way to a folder, which no file removal takes away.
    const QString path = record(id)->body.attachment.filePath(accountId(1));
    ASSERT_TRUE(QFile::exists(path + ".decrypted"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + "/in-the-way"));
    serviceGo.release();
    const Message failed = settled(id);
    EXPECT_EQ(failed.body.attachment.state, AttachmentFailed);
    EXPECT_EQ(failed.reason, ReasonCipher);
    EXPECT_FALSE(QFile::exists(path + ".decrypted"));
}

TEST_F(MessageDownloadPeerTest, AForwardedFileIsReKeyedForItsNewConversation)
{
    QString sha;
    const QString file = writeRandomFile(QStringLiteral("plan.pdf"), 40000, &sha);
    const Message received = settled(sendFile(file).value("id").toString());
    ASSERT_EQ(received.body.attachment.state, AttachmentDecrypted);

    auto third = peer(3);
    ASSERT_TRUE(third);
    const size_t uploads = fake.http().requestCount("PUT", "/document/*");
    service->composer().forwardFile(MessageTypeP2P, accountId(3), received.messageId);
    const QJsonObject arrived = third->waitFor("message", {}, kWaitMs);
    ASSERT_EQ(arrived.value("event"), "message");
    EXPECT_EQ(third->count("error"), 0);
    EXPECT_EQ(arrived.value("file").toObject().value("sha256").toString(), sha);
    EXPECT_EQ(arrived.value("file").toObject().value("name").toString(), QStringLiteral("plan.pdf"));
    EXPECT_EQ(fake.http().requestCount("PUT", "/document/*"), uploads);
}

TEST_F(MessageDownloadPeerTest, ComposedFilesAreClassifiedAndKeptTipsSurviveClearing)
{
    const QString png = writePng(QStringLiteral("photo.png"), QSize(30, 20));
    QString sha;
    const QString fakeVideo = writeRandomFile(QStringLiteral("clip.mp4"), 200, &sha);
    const QString fakeImage = writeRandomFile(QStringLiteral("scan.jpg"), 200, &sha);
    const QString pdf = writeRandomFile(QStringLiteral("report.pdf"), 200, &sha);
    const QString zip = writeRandomFile(QStringLiteral("bundle.zip"), 200, &sha);
    const QString odd = writeRandomFile(QStringLiteral("data.xyz"), 200, &sha);
    const struct {
        QString path;
        NormalContentType type;
        AttachmentState thumb;
    } cases[] = {
        {png, ContentImage, AttachmentPending},
        {fakeVideo, ContentOtherFile, AttachmentNone},
        {fakeImage, ContentOtherFile, AttachmentNone},
        {pdf, ContentPdf, AttachmentNone},
        {zip, ContentArchive, AttachmentNone},
        {odd, ContentOtherFile, AttachmentNone},
    };
    // The message thread waits meanwhile, so each record is seen as the composer made it.
    QSemaphore held;
    QSemaphore hold;
    QMetaObject::invokeMethod(service, [&] {
        held.release();
        hold.acquire();
    });
    held.acquire();
    std::optional<Message> composed;
    QObject::connect(service, &MessageService::sendMessage, &context,
                     [&](Message *m, const QString &, bool) { composed = service->cache().copy(m->messageId); },
                     Qt::DirectConnection);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        composed.reset();
        service->composer().sendFile(MessageTypeP2P, accountId(2), c.path, 0, QFileInfo(c.path).fileName(),
                                     QString(), QString(), false);
        EXPECT_TRUE(composed);
        if (!composed)
            continue;
        EXPECT_EQ(composed->normalContentType, c.type);
        EXPECT_EQ(composed->body.attachment.thumbState, c.thumb);
        EXPECT_EQ(composed->body.attachment.state, AttachmentPending);
        EXPECT_EQ(composed->direction, 0);
    }
    hold.release();

    const int64_t dialog = accountId(3);
    service->composer().saveLocalTip(MessageTypeP2P, dialog, QStringLiteral("kept"), true);
    service->composer().saveLocalTip(MessageTypeP2P, dialog, QStringLiteral("passing"), false);
    service->composer().saveLocalTip(MessageTypeP2P, dialog, QString(), false);
    drain();
    std::vector<QString> ids = service->messagePage(MessageTypeP2P, dialog, 10, QString());
    ASSERT_EQ(ids.size(), 2u);
    service->clearMessages(MessageTypeP2P, dialog);
    drain();
    ids = service->messagePage(MessageTypeP2P, dialog, 10, QString());
    ASSERT_EQ(ids.size(), 1u);
    const std::optional<Message> tip = record(ids.front());
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->body.content, QByteArray("kept"));
    EXPECT_EQ(tip->state, MessageDecrypted);
    EXPECT_FALSE(tip->unread);
    EXPECT_EQ(tip->realSourceId, accountId(1));
}

} // namespace
} // namespace velmora::test
