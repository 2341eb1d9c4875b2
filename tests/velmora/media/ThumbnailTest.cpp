/*
 * Checks the rule that computes thumbnail sizes and the builder that writes image thumbnails to
 * disk. Sample images come from seeded noise or from a GIF assembled byte by byte, and are written
 * under the test environment's root. The builder then runs on them, and its callback is folded
 * into a plain result. The tests compare that result with the expected sizes, and the written file
 * with the source bytes to tell a copy from a re-encoded image.
 */
#include "FileBytes.h"
#include "ImageFormat.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestEnvironment.h"
#include "media/ThumbBuilders.h"
#include "media/ThumbnailSize.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::readAll;

namespace {

// A default QSize is (-1, -1), the same value a failure is expected to report, so the sizes only
// mean something together with calls.
struct ThumbOutcome {
    int calls = 0;
    bool success = false;
    QSize source;
    QSize thumb;
};

// The callback writes into a local through a reference and the result is returned at once, so this
// relies on the builder answering before its call returns. The calls == 1 checks in the tests
// would fail otherwise.
ThumbOutcome buildImageThumb(const QString &source, const QString &target)
{
    ThumbOutcome outcome;
    ThumbBuilders::buildImageThumb(source, target, [&](bool success, QSize sourceSize, QSize thumbSize) {
        ++outcome.calls;
        outcome.success = success;
        outcome.source = sourceSize;
        outcome.thumb = thumbSize;
    });
    return outcome;
}

QString tempPath(const QString &name)
{
    return QString::fromStdString(test::TestEnvironment::current()->root()) + "/" + name;
}

// Returns void because the ASSERT macros need it; a failure leaves only this helper, and the
// calling test goes on. The file is closed on return, so the builder reads complete data.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Random pixels: they do not compress, so the file size follows the pixel count.
QImage noise(QSize size, quint32 seed)
{
    // Format_RGB32 keeps each pixel in 32 bits with the top byte expected to be 0xff, hence the OR
    // on every random value. The fixed seed gives the same pixels on every run.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A GIF89a with a screen of the given size and two looping 4 x 4 frames in its corner,
// padded with a comment to exactly totalBytes. Qt has no GIF writer.
QByteArray animatedGif(QSize screen, int totalBytes)
{
    QByteArray gif("GIF89a");
    // GIF stores 16-bit numbers low byte first: 1000 is 0x03e8 and goes out as e8 03.
    auto le16 = [&gif](int value) {
        gif.append(char(value & 0xff));
        gif.append(char(value >> 8));
    };
    le16(screen.width());
    le16(screen.height());
    // The lengths are passed explicitly here and below because these literals contain zero bytes,
    // at which a plain append would stop.
    gif.append("\x80\x00\x00", 3);                       // two-entry colour table
    gif.append("\x00\x00\x00\xff\xff\xff", 6);           // black, white
    gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < 2; ++frame) {
        gif.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // 0.1 s per frame
        gif.append('\x2c');
        le16(0);
        le16(0);
        le16(4);
        le16(4);
        gif.append('\x00');
        // LZW with 2-bit pixels: a clear code before every two pixels keeps the codes
        // 3 bits wide and the table from growing.
        gif.append('\x02');
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs 3-bit codes starting from the lowest bit and emits each full byte. In the second
        // frame the codes 4, 1, 1 make 4 + 8 + 64 = 0x4c, and the ninth bit waits for the next
        // byte.
        auto code = [&](quint32 value) {
            bits |= value << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int pixel = 0; pixel < 16; pixel += 2) {
            code(4);
            // The frame number doubles as the colour index, so the first frame is black and the
            // second white.
            code(frame);
            code(frame);
        }
        // Code 5 ends the image data. With it there are 8 * 3 + 1 = 25 codes, or 75 bits: ten
        // bytes, the last one partly filled, which fit in a single data block.
        code(5);
        if (count > 0)
            data.append(char(bits & 0xff));
        gif.append(char(data.size()));
        gif.append(data);
        gif.append('\x00');
    }
    // Comment blocks up to the wanted size (the trailer takes the last byte).
    int left = totalBytes - gif.size() - 1 - 3;
    // The 3 subtracted above covers these two bytes and the block that closes the comment.
    gif.append("\x21\xfe", 2);
    while (left > 0) {
        int length = std::min(255, left - 1);
        // A remainder of one byte could only hold an empty block, which would end the comment
        // early. With 257 left, a 255-byte block would leave 1, so it shrinks to 254 and the last
        // 2 bytes hold a block of length 1.
        if (left - (length + 1) == 1)
            --length;
        gif.append(char(length));
        gif.append(QByteArray(length, 'c'));
        left -= length + 1;
    }
    gif.append('\x00');
    gif.append('\x3b');
    return gif;
}

// Saves the bytes as name, builds their thumbnail and checks for one successful callback
// with the sizes; returns the thumbnail's path.
QString expectBuilt(const char *name, const QByteArray &bytes, QSize source, QSize thumb)
{
    // Source and target share a directory, so the prefix keeps the thumbnail from overwriting its
    // source.
    const QString sourcePath = tempPath(name);
    const QString target = tempPath(QString("thumb-") + name);
    writeAll(sourcePath, bytes);
    const ThumbOutcome outcome = buildImageThumb(sourcePath, target);
    EXPECT_EQ(outcome.calls, 1) << name;
    EXPECT_TRUE(outcome.success) << name;
    EXPECT_EQ(outcome.source, source) << name;
    EXPECT_EQ(outcome.thumb, thumb) << name;
    return target;
}

bool warned(const test::LogCapture &log, const QString &start)
{
    // Captured lines begin with the message type's number and a bar, so only warnings match,
    // whatever follows the given start.
    const QString prefix = QString::number(QtWarningMsg) + "|" + start;
    for (const QString &line : log.lines()) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

TEST(ThumbnailSizeTest, BringsTheLongerSideTo360WithTruncatingArithmetic)
{
    struct Case {
        QSize source;
        QSize expected;
    };
    // The scale is 36000 / longer side, in whole percent, and applies to the shorter side: 4000
    // gives 9, and 9 * 3000 / 100 = 270. Images with both sides up to 360 keep their size.
    const Case cases[] = {
        {QSize(4000, 3000), QSize(360, 270)},
        {QSize(1100, 1000), QSize(360, 320)}, // 36000 / 1100 truncates to 32 first
        {QSize(2000, 30), QSize(360, 20)},    // 5 raised to 20
        {QSize(2000, 10), QSize(360, 10)},    // raised only up to the source's own side
        {QSize(1000, 4000), QSize(90, 360)},
        {QSize(30, 2000), QSize(20, 360)},
        {QSize(361, 361), QSize(360, 357)},   // 99 * 361 / 100
        {QSize(360, 360), QSize(360, 360)},
        {QSize(360, 100), QSize(360, 100)},
        {QSize(200, 100), QSize(200, 100)},
        {QSize(1, 1), QSize(1, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(thumbnailSize(c.source), c.expected) << c.source.width() << "x" << c.source.height();
}

TEST(ImageThumbTest, SmallImagesAreCopiedUnchanged)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize source;
        QSize thumb;
    };
    const QByteArray png = encoded(noise(QSize(200, 100), 1), "png");
    // 20000 pixels of three random bytes make about 60000 bytes; this stops the test if the
    // encoder produced a much smaller sample.
    ASSERT_GT(png.size(), 45000);
    // 286720 is 280 * 1024, the largest GIF here that is still copied; the next test adds one byte
    // and expects a JPEG.
    const Case cases[] = {
        {"small.png", png, QSize(200, 100), QSize(200, 100)},
        // Kept animated, although the reported thumbnail size is the scaled one.
        {"small.gif", animatedGif(QSize(1000, 800), 200000), QSize(1000, 800), QSize(360, 288)},
        {"limit.gif", animatedGif(QSize(1000, 800), 286720), QSize(1000, 800), QSize(360, 288)},
    };
    for (const Case &c : cases) {
        const QString target = expectBuilt(c.name, c.bytes, c.source, c.thumb);
        EXPECT_EQ(readAll(target), c.bytes) << c.name;
    }
}

TEST(ImageThumbTest, LargeOrBigFilesAreDecodedAtTheThumbnailSize)
{
    QByteArray jpeg = encoded(noise(QSize(300, 300), 2), "jpg", 100);
    // Also keeps the padding length below from going negative.
    ASSERT_LT(jpeg.size(), 400000);
    jpeg.append(QByteArray(400000 - jpeg.size(), '\0')); // trailing bytes after the image end
    struct Case {
        const char *name;
        QByteArray bytes;
        QSize source;
        QSize thumb;
        QByteArray format;
    };
    // The byte count alone does not decide: thin.png has about 5000 * 10 * 3 = 150000 bytes, less
    // than the copied GIFs, yet must be scaled. Its short side computes to 7 * 10 / 100 = 0 and is
    // raised to the source's 10.
    const Case cases[] = {
        {"big.jpg", jpeg, QSize(300, 300), QSize(300, 300), "jpeg"},
        {"big.gif", animatedGif(QSize(1000, 800), 500000), QSize(1000, 800), QSize(360, 288), "jpeg"},
        {"over-limit.gif", animatedGif(QSize(1000, 800), 286721), QSize(1000, 800), QSize(360, 288), "jpeg"},
        {"wide.png", encoded(noise(QSize(5000, 100), 3), "png"), QSize(5000, 100), QSize(360, 20), "png"},
        {"thin.png", encoded(noise(QSize(5000, 10), 4), "png"), QSize(5000, 10), QSize(360, 10), "png"},
        // Named as something else: the content decides.
        {"photo.png", encoded(noise(QSize(720, 400), 5), "jpg"), QSize(720, 400), QSize(360, 200), "jpeg"},
    };
    for (const Case &c : cases) {
        const QString target = expectBuilt(c.name, c.bytes, c.source, c.thumb);
        EXPECT_EQ(test::imageFormatOf(target), c.format) << c.name;
        EXPECT_EQ(QImage(target).size(), c.thumb) << c.name;
        // For big.jpg this is the only check that shows re-encoding, as its format and dimensions
        // equal the source's.
        EXPECT_NE(readAll(target), c.bytes) << c.name;
    }
}

TEST(ImageThumbTest, ImageNearTheSendLimitGivesItsThumbnail)
{
    const QByteArray png = encoded(noise(QSize(2600, 2600), 6), "png", 100);
    // 2600 * 2600 pixels at three bytes are 20280000 bytes, between 19 MiB (19922944) and 20 MiB
    // (20971520).
    ASSERT_GT(png.size(), 19 * 1024 * 1024);
    ASSERT_LE(png.size(), 20 * 1024 * 1024);
    // 36000 / 2600 = 13; 13 * 2600 / 100
    const QString target = expectBuilt("large.png", png, QSize(2600, 2600), QSize(360, 338));
    EXPECT_EQ(QImage(target).size(), QSize(360, 338));
}

TEST(ImageThumbTest, FailuresReportInvalidSizesOnce)
{
    const QString text = tempPath("notes.png");
    writeAll(text, "just some text, not a picture");
    const QString image = tempPath("image.png");
    writeAll(image, encoded(noise(QSize(800, 600), 7), "png"));
    const QString small = tempPath("small.png");
    writeAll(small, encoded(noise(QSize(20, 20), 8), "png"));
    struct Case {
        QString source;
        QString target;
        const char *log;
    };
    // The two unwritable targets cover both ways of producing a thumbnail: the 800 x 600 noise has
    // to be scaled, while the 20 x 20 image is small enough to be copied.
    const Case cases[] = {
        {text, tempPath("t1.png"), "Fail to read"},
        {tempPath("missing.png"), tempPath("t2.png"), "Fail to read"},
        {image, tempPath("no-such-dir/t3.png"), "Fail to save thumb"},
        {small, tempPath("no-such-dir/t4.png"), "Fail to save thumb"},
    };
    for (const Case &c : cases) {
        // A capture per case, because cases share their expected text and an earlier warning could
        // otherwise satisfy a later one.
        test::LogCapture log;
        const ThumbOutcome outcome = buildImageThumb(c.source, c.target);
        EXPECT_EQ(outcome.calls, 1) << c.log;
        EXPECT_FALSE(outcome.success) << c.log;
        EXPECT_EQ(outcome.source, QSize(-1, -1)) << c.log;
        EXPECT_EQ(outcome.thumb, QSize(-1, -1)) << c.log;
        EXPECT_TRUE(warned(log, c.log)) << c.log;
    }
}
