// The file steps of an outgoing message with real files in the account's attachment
// store: the image name repaired from its content, the thumbnail or the fall-back to a
// generic file, the app-share picture, the copy and the removal of the original.

#include "MessageTestSupport.h"

#include "ImageFormat.h"

#include "business/message/AttachmentPreparation.h"
#include "business/message/ThumbMaker.h"
#include "media/ThumbBuilders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <atomic>
#include <optional>

namespace velmora::test {
namespace {

// Only builds a path in the system's temporary folder and creates nothing. The name is not made
// unique, so two calls with the same name mean the same file.
QString tempFile(const QString &name)
{
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// The format is passed to save() by name, so the bytes are PNG whatever suffix the name has:
// photo.txt becomes a real PNG with a misleading name.
QString writePng(const QString &name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = tempFile(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A short write counts as a failure too. The file closes when this returns, so the caller finds
// all the bytes on disk.
QString writeBytes(const QString &name, const QByteArray &bytes)
{
    const QString path = tempFile(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return path;
}

class AttachmentPreparationTest : public MessageDbTest {
protected:
    void SetUp() override
    {
        MessageDbTest::SetUp();
        // The real builders are installed, so the tests check thumbnails made from the actual
        // picture.
        ThumbMaker::install(&ThumbBuilders::buildImageThumb, &ThumbBuilders::buildVideoThumb);
    }

    // The source path travels as the message content. The thumbnail is pending for every type, the
    // file itself only where Message::hasFile says the type has one.
    Message *outgoing(NormalContentType type, const QString &source, bool removeOrigin = false)
    {
        Message *msg = cache.create(0, MessageTypeP2P);
        msg->normalContentType = type;
        msg->body.content = source.toUtf8();
        msg->body.attachment.state = Message::hasFile(type) ? AttachmentPending : AttachmentNone;
        msg->body.attachment.thumbState = AttachmentPending;
        msg->removeOrigin = removeOrigin;
        return msg;
    }
    // The outcome: empty when it succeeded, else the failure's reason.
    std::optional<MessageReason> prepare(Message *msg)
    {
        // Both callbacks write to locals by reference, so prepareFile has to answer before it
        // returns. Without the check of answered, a call that never answered would return an empty
        // optional and pass for a success.
        std::optional<MessageReason> failure;
        bool answered = false;
        files.prepareFile(
            msg, [&] { answered = true; },
            [&](MessageReason reason) {
                answered = true;
                failure = reason;
            });
        EXPECT_TRUE(answered);
        return failure;
    }

    // Must stay above files, which is constructed with it.
    std::atomic<int64_t> account{kAccount};
    AttachmentPreparation files{cache, account};
};

TEST_F(AttachmentPreparationTest, ImageNamesFollowTheirContent)
{
    const QString png = writePng(QStringLiteral("photo.txt"), 8, 8);
    // Only the last suffix follows the content: shot.tar.gz holding a PNG becomes shot.tar.png. A
    // right suffix in capitals is still written in lower case.
    struct Case {
        const char *given;
        const char *kept;
    } cases[] = {{"photo.txt", "photo.png"}, {"photo.png", "photo.png"}, {"photo.PNG", "photo.png"},
                 {"shot.tar.gz", "shot.tar.png"}};
    for (const Case &c : cases) {
        const QString source = tempFile(QLatin1String(c.given));
        // QFile::copy does not overwrite, so a file left under that name is removed first. The
        // photo.txt case is the sample itself and must not be deleted.
        if (source != png) {
            QFile::remove(source);
            ASSERT_TRUE(QFile::copy(png, source));
        }
        EXPECT_EQ(AttachmentPreparation::imageFileName(source, QLatin1String(c.given)), QLatin1String(c.kept))
            << c.given;
    }
}

TEST_F(AttachmentPreparationTest, ImageGetsItsThumbnailAndIsCopiedUnderItsRepairedName)
{
    const QString source = writePng(QStringLiteral("photo.txt"), 640, 480);
    Message *msg = outgoing(ContentImage, source, true);
    ASSERT_FALSE(prepare(msg));

    const MessageAttachment &a = msg->body.attachment;
    EXPECT_EQ(a.filename, "photo.png");
    EXPECT_EQ(a.thumbState, AttachmentState(5));
    EXPECT_EQ(msg->normalContentType, ContentImage);
    // The size recorded is that of the source picture; the thumbnail's width is only held between
    // 1 and 640.
    EXPECT_EQ(QSize(a.width, a.height), QSize(640, 480));
    EXPECT_GT(a.thumbWidth, 0);
    EXPECT_LE(a.thumbWidth, 640);
    EXPECT_EQ(imageFormatOf(a.thumbPath(kAccount)), "png");
    EXPECT_EQ(imageFormatOf(a.filePath(kAccount)), "png");
    EXPECT_EQ(QFileInfo(a.filePath(kAccount)).fileName(), "photo.png");
    EXPECT_FALSE(QFileInfo::exists(source)) << "the original goes after a good copy";
}

TEST_F(AttachmentPreparationTest, ImageWithoutThumbnailGoesOnAsAGenericFile)
{
    // The name says PNG but the bytes are no picture, so no thumbnail can be built. Preparation
    // still succeeds, and as removeOrigin is not set the source must survive.
    const QString source = writeBytes(QStringLiteral("broken.png"), QByteArray(4096, 'x'));
    Message *msg = outgoing(ContentImage, source);
    ASSERT_FALSE(prepare(msg));
    EXPECT_EQ(msg->normalContentType, ContentOtherFile);
    EXPECT_EQ(msg->body.attachment.thumbState, AttachmentNone);
    EXPECT_TRUE(QFileInfo::exists(msg->body.attachment.filePath(kAccount)));
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(AttachmentPreparationTest, AppShareCopiesItsPictureAsThumbnailAndNoFile)
{
    const QString picture = writePng(QStringLiteral("share.png"), 20, 10);
    Message *msg = outgoing(ContentAppShare, picture);
    ASSERT_FALSE(prepare(msg));
    const MessageAttachment &a = msg->body.attachment;
    EXPECT_EQ(a.thumbState, AttachmentState(5));
    EXPECT_EQ(imageFormatOf(a.thumbPath(kAccount)), "png");
    // The picture goes to the thumbnail path alone; nothing may appear at the path of the file.
    EXPECT_FALSE(QFileInfo::exists(QDir(a.filePath(kAccount)).absolutePath()));
}

TEST_F(AttachmentPreparationTest, FailedCopyKeepsTheOriginalAndFailsWithTheFileReason)
{
    // A folder where the store's copy must go makes the copy fail; the source stays.
    const QString source = writeBytes(QStringLiteral("notes.bin"), QByteArray("some notes"));
    Message *msg = outgoing(ContentOtherFile, source, true);
    // The name is set here because filePath is asked for before prepareFile has run.
    msg->body.attachment.filename = QStringLiteral("notes.bin");
    ASSERT_TRUE(QDir().mkpath(msg->body.attachment.filePath(kAccount) + QStringLiteral("/occupied")));
    EXPECT_EQ(prepare(msg), ReasonAttachmentFile);
    EXPECT_TRUE(QFileInfo::exists(source));

    // A source that does not exist gives the same reason as a failed copy.
    Message *missing = outgoing(ContentOtherFile, tempFile(QStringLiteral("gone.bin")), true);
    EXPECT_EQ(prepare(missing), ReasonAttachmentFile);
}

TEST(UploadProgressTest, PercentOfTheTotal)
{
    // 50 of 200 gives 25. A total of zero or below gives 0, with no division. The last case, 3 *
    // 2^40 of 4 * 2^40, fails if a size is cut to 32 bits.
    struct Case {
        int64_t sent, total;
        int percent;
    } cases[] = {{50, 200, 25}, {200, 200, 100}, {0, 0, 0}, {10, 0, 0}, {10, -1, 0}, {int64_t(3) << 40, int64_t(4) << 40, 75}};
    for (const Case &c : cases)
        EXPECT_EQ(AttachmentPreparation::progressPercent(c.sent, c.total), c.percent) << c.sent << "/" << c.total;
}

} // namespace
} // namespace velmora::test
