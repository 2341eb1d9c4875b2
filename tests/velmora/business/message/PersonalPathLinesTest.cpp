// Every failure that names a person's file, driven for real with a telling file name in a
// telling folder: the plain log keeps the failure with "[file withheld]" where the path
// stood and holds neither the file's name nor its folder; the whole path reaches the
// sensitive category only. The failures lie in the attachment download, the thumbnail
// builders, the message wire, the file cards, the received thumbnails, the outgoing
// app-share picture and the crypto worker's write; they meet in this one program.

#include "CryptoOutcomes.h"
#include "DbTestSupport.h"
#include "HttpTestSupport.h"
#include "LogCapture.h"
#include "MediaTestClips.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "business/message/MessageDB.h"
#include "business/message/AttachmentDownloader.h"
#include "business/message/AttachmentPreparation.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageWire.h"
#include "business/message/ThumbMaker.h"
#include "media/EmojiManageProvider.h"
#include "media/FileCardRegistry.h"
#include "media/MediaPlayerService.h"
#include "media/ThumbBuilders.h"
#include "media/VideoFramePicker.h"
#include "network/HttpController.h"
#include "network/restapi/AttachmentApi.h"
#include "secure/EncDecThread.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace velmora::test {
namespace {

constexpr int64_t kAccount = 4343;
// It serves as the guard interval of both media classes and, doubled, as the test's own wait in
// videoThumb, so a stuck clip meets the 15 s guard well before the test gives up at 30 s.
constexpr int kMediaWaitMs = 15000;
// Every personal folder and file name holds it; the plain log never may.
const QString kTell = QStringLiteral("Zq7");

// Hands the path back so that a row can nest the call as the source argument of imageThumb.
QString writePng(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

// The file closes as it goes out of scope, so the bytes are on disk before a row hands the path
// on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
}

// A GIF header a reader accepts, then enough bytes that a write of it goes past the
// file's buffer at once.
QByteArray largeGif()
{
    QByteArray gif("GIF89a");
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // append would stop. The whole comes to 6 + 7 + 65536 = 65549 bytes.
    gif.append("\x10\x00\x10\x00\x00\x00\x00", 7);
    gif.append(QByteArray(64 * 1024, '\0'));
    return gif;
}

class PersonalPathLines : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        HttpController::instance()->setTokens(QStringLiteral("access-token-1"), QStringLiteral("refresh-token-1"));
        m_crypto = EncDecThread::instance();
        // The worker is one shared instance, so an earlier test in the same program may have left
        // it running.
        if (!m_crypto->isRunning())
            m_crypto->start();
        signIn(kAccount);
        ASSERT_TRUE(m_db.createTables());
        ThumbMaker::install(&ThumbBuilders::buildImageThumb, &ThumbBuilders::buildVideoThumb);
        MediaPlayerService::instance()->setGuardInterval(kMediaWaitMs);
        VideoFramePicker::setGuardInterval(kMediaWaitMs);
    }

    // A folder of the person's whose name tells, made anew for each row.
    QString personalFolder(const QString &row) const
    {
        // Both marks are filled in one call, and only within the literal, so a percent sign in the
        // temp path is left alone. The row "card" gives "/Pat-Zq7-private-card" under the temp
        // folder. mkpath also succeeds when the folder is already there, which lets one row ask
        // for it twice.
        const QString folder = QDir::tempPath() + QStringLiteral("/Pat-%1-private-%2").arg(kTell, row);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }
    // Makes the folder but never the file. The wire, card and app-share rows rely on that: their
    // failure is the missing file itself.
    QString personalFile(const QString &row, const QString &suffix) const
    {
        return personalFolder(row) + QStringLiteral("/Salary-%1-review.%2").arg(kTell, suffix);
    }

    // An empty download whose file went meanwhile: the empty file cannot be removed.
    QString emptyDownloadNotRemoved()
    {
        const QString path = personalFile("download", "pdf");
        // The file is removed while the request is being answered, so the downloader, left with an
        // empty body, fails at its own removal. The path is captured by value because the route
        // outlives this function.
        fake().on("GET", "/document/zq7", [path](const FakeRequest &) {
            QFile::remove(path);
            return FakeResponse::empty(200);
        });
        // The flag lives on the heap and is shared with the callback, so an answer that comes
        // after the wait gave up still writes to valid memory. It is atomic in case the answer
        // comes on another thread.
        auto done = std::make_shared<std::atomic<bool>>(false);
        downloadAttachment(path, base() + QStringLiteral("/document/zq7"), [done](bool) { *done = true; }, nullptr);
        EXPECT_TRUE(waitUntil([done] { return done->load(); }));
        return path;
    }

    static QString imageThumb(const QString &source, const QString &target)
    {
        bool answered = false;
        // The callback refers to a local, which holds only because the builder answers before it
        // returns; the check right after it, without a wait, insists on that. Rows where the
        // target is at fault ignore the returned source.
        ThumbBuilders::buildImageThumb(source, target, [&](bool, QSize, QSize) { answered = true; });
        EXPECT_TRUE(answered);
        return source;
    }

    // Unlike the image builder, this one answers later, hence the shared flag and the wait. The
    // result says only that an answer came, not that a thumbnail was made.
    static bool videoThumb(const QString &source, const QString &target)
    {
        auto answered = std::make_shared<bool>(false);
        ThumbBuilders::buildVideoThumb(source, target, [answered](bool, QSize, QSize) { *answered = true; });
        return waitUntil([answered] { return *answered; }, 2 * kMediaWaitMs);
    }

    // A message in the store whose received thumbnail goes to a path that tells.
    Message *receivedThumb(const QString &row)
    {
        Message *message = m_cache.create(0, MessageTypeP2P);
        message->normalContentType = ContentImage;
        // The file id is what brings the telling part into the thumbnail path. The row in it keeps
        // the folder or link one row plants there out of the way of the next.
        message->body.attachment.fileId = QStringLiteral("Salary-%1-%2").arg(kTell, row);
        message->body.attachment.thumbState = AttachmentCreated;
        return message;
    }
    QString saveThumb(Message *message, const QByteArray &bytes)
    {
        MessageNotifier notifier{m_account};
        AttachmentDownloader downloader(m_account, m_cache, notifier, [](Message *) { return false; }, [] {});
        // The save has to report its failure to the caller as well as log it.
        EXPECT_FALSE(downloader.saveThumb(message, bytes));
        return message->body.attachment.thumbPath(kAccount);
    }

    QString appShareWithoutPicture()
    {
        const QString source = personalFile("share", "png");
        Message *message = m_cache.create(0, MessageTypeP2P);
        message->normalContentType = ContentAppShare;
        // The message content carries the path of the picture, which was never written, so the
        // copy has nothing to read.
        message->body.content = source.toUtf8();
        message->body.attachment.thumbState = AttachmentPending;
        AttachmentPreparation files(m_cache, m_account);
        bool answered = false;
        // Either callback counts as an answer, since the row is about the log and not about how
        // the preparation ends. Both refer to a local, so the answer must come before prepareFile
        // returns.
        files.prepareFile(message, [&] { answered = true; }, [&](MessageReason) { answered = true; });
        EXPECT_TRUE(answered);
        return source;
    }

    // An attachment sealed into a file that takes no bytes (a link to /dev/full).
    QString sealedIntoAFullDisk()
    {
        const QString source = personalFile("sealed", "txt");
        writeBytes(source, QByteArray(4096, 'p'));
        const QString target = personalFile("sealed", "enc");
        // The link opens like any file, but each write through it fails for want of space.
        // QFile::link does not replace an existing name, so the target must still be free.
        EXPECT_TRUE(QFile::link(QStringLiteral("/dev/full"), target));
        auto *job = new EncDecOperation;
        job->opcode = PersonalAttachmentEnc;
        job->version = CipherV1Message;
        job->id = QStringLiteral("1002");
        job->sourcePath = source;
        job->targetPath = target;
        job->encryptCallback = m_outcomes.encrypt(QStringLiteral("sealed"));
        m_crypto->enqueue(job);
        // The outcome comes from the worker thread, so it is awaited before it is read. This is
        // the only row that uses m_outcomes, hence the count of 1 and the index 0.
        EXPECT_TRUE(m_outcomes.waitFor(1));
        EXPECT_EQ(m_outcomes.at(0).code, -1);
        // The target is returned, not the source, because the failed write names the file being
        // written.
        return target;
    }

    EncDecThread *m_crypto = nullptr;
    CryptoOutcomes m_outcomes;
    MessageDB m_db;
    // Built on m_db, so it must stay declared after it.
    MessageCache m_cache{m_db};
    std::atomic<int64_t> m_account{kAccount};
};

TEST_F(PersonalPathLines, NoFailureNamesThePersonsFileOrFolderInThePlainLog)
{
    struct Row {
        const char *what;
        QString line; // as the plain log keeps it
        // Runs the failure and returns the path the log check then looks for, which is the source
        // in some rows and the target in others.
        std::function<QString()> drive; // the personal path the failure met
    };
    const Row rows[] = {
        {"attachment download", "Fail to remove empty attachment [file withheld]",
         [&] { return emptyDownloadNotRemoved(); }},
        {"image thumbnail of no image", "Fail to read [file withheld] :",
         [&] {
             const QString source = personalFile("unreadable", "png");
             writeBytes(source, "not a picture");
             // The target has a plain name, so the telling part can reach the log through the
             // source alone.
             return imageThumb(source, QDir::tempPath() + QStringLiteral("/unreadable.thumb"));
         }},
        {"small image thumbnail copied nowhere", "Fail to save thumb [file withheld]",
         [&] {
             // The "gone" folder is never made, so the thumbnail has nowhere to go. The source
             // picture lies under a plain name, which leaves the target as the only telling path.
             const QString target = personalFolder("copied") + QStringLiteral("/gone/Salary-%1.thumb").arg(kTell);
             imageThumb(writePng(QDir::tempPath() + QStringLiteral("/small.png"), 20, 10), target);
             return target;
         }},
        {"large image thumbnail saved nowhere", "Fail to save thumb [file withheld]",
         [&] {
             const QString target = personalFolder("scaled") + QStringLiteral("/gone/Salary-%1.thumb").arg(kTell);
             imageThumb(writePng(QDir::tempPath() + QStringLiteral("/large.png"), 2400, 1800), target);
             return target;
         }},
        {"video thumbnail of no video", "Fail to pick frame from video [file withheld]",
         [&] {
             const QString source = personalFile("unplayable", "mp4");
             writeBytes(source, "not a video");
             EXPECT_TRUE(videoThumb(source, QDir::tempPath() + QStringLiteral("/unplayable.thumb")));
             return source;
         }},
        {"video thumbnail saved nowhere", "Fail to save thumb [file withheld]",
         [&] {
             const QString target = personalFolder("frame") + QStringLiteral("/gone/Salary-%1.thumb").arg(kTell);
             // A clip that does play, so that picking the frame succeeds and the failure is left
             // to the save.
             EXPECT_TRUE(videoThumb(clipPath("landscape.ogv"), target));
             return target;
         }},
        {"message wire without its thumbnail", "Fail to open thumb: [file withheld]",
         [&] {
             Message *message = m_cache.create(0, MessageTypeP2P);
             message->normalContentType = ContentImage;
             const QString thumb = personalFile("wire", "thumb");
             EXPECT_TRUE(serializeMessageContent(*message, QString(), thumb).isEmpty());
             return thumb;
         }},
        {"file card of a file gone", "file : [file withheld] not exist",
         [&] {
             const QString path = personalFile("card", "txt");
             FileCardRegistry::instance()->add(path);
             EmojiManageProvider provider;
             // The path is percent-encoded with its slashes kept, so it still reads as a path
             // behind the "7/0/0/" prefix.
             const QString id = QStringLiteral("7/0/0/") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
             EXPECT_TRUE(provider.requestPixmap(id, nullptr, QSize(64, 64)).isNull());
             return path;
         }},
        {"received GIF thumbnail into a folder", "Fail to open file to save thumb: [file withheld]",
         [&] {
             Message *message = receivedThumb("gif-folder");
             // A folder takes the very name the thumbnail should have, so opening it for writing
             // fails.
             EXPECT_TRUE(QDir().mkpath(message->body.attachment.thumbPath(kAccount)));
             return saveThumb(message, largeGif());
         }},
        {"received GIF thumbnail onto a full disk", "Fail to write thumb to file: [file withheld]",
         [&] {
             Message *message = receivedThumb("gif-full");
             const QString path = message->body.attachment.thumbPath(kAccount);
             // Only the parent is made here, and the link takes the file's name: the open succeeds
             // and the write fails. This is where the size of largeGif matters, as a few bytes
             // would rest in the file's buffer and seem written.
             EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
             EXPECT_TRUE(QFile::link(QStringLiteral("/dev/full"), path));
             return saveThumb(message, largeGif());
         }},
        {"received PNG thumbnail into a folder", "Fail to save thumb [file withheld]",
         [&] {
             Message *message = receivedThumb("png-folder");
             EXPECT_TRUE(QDir().mkpath(message->body.attachment.thumbPath(kAccount)));
             // A real picture encoded in memory, so the save itself fails on the folder, with
             // another line than the GIF gets in the same place.
             QByteArray png;
             QBuffer buffer(&png);
             buffer.open(QIODevice::WriteOnly);
             QImage image(40, 30, QImage::Format_RGB32);
             image.fill(Qt::red);
             image.save(&buffer, "PNG");
             return saveThumb(message, png);
         }},
        {"app share without its picture", "Fail to copy thumb from [file withheld]",
         [&] { return appShareWithoutPicture(); }},
        {"attachment sealed onto a full disk", "[QV] file: [file withheld] write failed!",
         [&] { return sealedIntoAFullDisk(); }},
    };
    // The sensitive category has to be on before the first row runs, or the check for the whole
    // path would find nothing. The guard below resets the rules however the test ends.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.*=true"));
    const auto keptOff = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row, set up before the failure is driven. Four rows expect the
        // same "Fail to save thumb" line, and one must not pass on the line of another.
        LogCapture log;
        const QString path = row.drive();
        const QFileInfo file(path);
        EXPECT_TRUE(log.contains(row.line, QStringLiteral("default"))) << log.lines().join('\n').toStdString();
        // Without this check a row that failed early, before it met its path, would pass the three
        // checks below for nothing.
        EXPECT_TRUE(log.contains(path, QStringLiteral("velmora.sensitive"))) << "the row did not meet its path";
        for (const LogCapture::Entry &entry : log.entries()) {
            // The whole plain log of the row is searched, not just the expected line. Other
            // categories are passed over, as the sensitive one is meant to hold the path.
            if (entry.category != QStringLiteral("default"))
                continue;
            EXPECT_FALSE(entry.message.contains(file.fileName())) << entry.message.toStdString();
            EXPECT_FALSE(entry.message.contains(file.absolutePath())) << entry.message.toStdString();
            // Catches a part of the path that the two checks above let through. For
            // ".../Pat-Zq7-private-scaled/gone/Salary-Zq7.thumb" they look for the file name and
            // the folder up to "gone", so a line with only "Pat-Zq7-private-scaled" would fail
            // here alone.
            EXPECT_FALSE(entry.message.contains(kTell)) << entry.message.toStdString();
        }
    }
}

} // namespace
} // namespace velmora::test
