#include "KeptDpi.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "media/EmojiManageProvider.h"
#include "media/EmojiTable.h"
#include "media/FileCardRegistry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

const QChar kIdOpen(6);
const QChar kIdClose(5);

class EmojiProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dpi.set(96);
        EmojiTable::instance()->waitForIndex();
        // No quoted text, as the table starts: an earlier case may have set one.
        EmojiTable::instance()->setReferenceText({});
    }

    QImage request(const QString &id, QSize requested = QSize(128, 128), QSize *size = nullptr)
    {
        return provider.requestPixmap(id, size, requested).toImage();
    }

    // Cases change the display scale; the next case gets the one this case found.
    test::KeptDpi dpi;
    EmojiManageProvider provider;
};

// Pixels that are opaque and not grey: a drawn colour emoji.
int colouredPixels(const QImage &image, const QRect &area)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int coloured = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = line[x];
            coloured += qAlpha(p) > 128 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p));
        }
    }
    return coloured;
}

// Pixels clearly darker than the white background (drawn text).
int darkPixels(const QImage &image, const QRect &area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    }
    return dark;
}

QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "/"));
}

} // namespace

TEST_F(EmojiProviderTest, ServesAColouredCellForEveryEmoji)
{
    const EmojiTable &table = *EmojiTable::instance();
    QSet<QByteArray> distinct;
    for (int c = 1; c <= 5; ++c) {
        for (int i = 0; i < table.categorySize(c); ++i) {
            const QString url = table.emojiUrl(i, c);
            const QImage cell = request(url.mid(QStringLiteral("image://velmora.emoji/").size()));
            ASSERT_EQ(cell.size(), QSize(128, 128)) << qPrintable(url);
            EXPECT_GT(colouredPixels(cell, cell.rect()), 100) << qPrintable(url);
            distinct.insert(QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char *>(cell.constBits()), int(cell.sizeInBytes())),
                QCryptographicHash::Sha1));
        }
    }
    EXPECT_EQ(distinct.size(), 833) << "every cell holds its own image";
}

TEST_F(EmojiProviderTest, ReportsTheCellSizeAndScalesToTheRequest)
{
    struct Case {
        const char *id;
        QSize requested;
        QSize expected;
    };
    const Case cases[] = {
        {"0/2/0", QSize(0, 0), QSize(24, 24)},
        {"0/2/0", QSize(-3, 40), QSize(24, 40)},
        {"4/0/0/ignored/tail", QSize(30, 0), QSize(30, 24)},
        {"9/0/0", QSize(64, 64), QSize()},
        {"5/1/0/", QSize(64, 64), QSize()},
        {"6/0/0/p/400", QSize(64, 64), QSize()},
    };
    for (const Case &c : cases) {
        QSize size;
        const QImage image = request(c.id, c.requested, &size);
        if (c.expected.isValid())
            EXPECT_EQ(image.size(), c.expected) << c.id;
        else
            EXPECT_TRUE(image.isNull()) << c.id;
        EXPECT_EQ(size, QSize(128, 128)) << c.id;
    }
}

// Preparing returns at once: the sheets decode off the caller's thread, whose events run
// meanwhile; a cell asked for afterwards is the one a request decodes for itself.
TEST_F(EmojiProviderTest, PreparesItsSheetsWithoutHoldingItsCaller)
{
    EmojiManageProvider prepared;
    prepared.prepareSheets();
    bool eventsRanMeanwhile = false;
    QTimer::singleShot(0, [&] { eventsRanMeanwhile = !prepared.sheetsReady(); });
    ASSERT_TRUE(velmora::test::waitUntil([&] { return prepared.sheetsReady(); }, 60000));
    EXPECT_TRUE(eventsRanMeanwhile);
    for (const char *id : {"0/0/0", "2/3/1", "4/7/2"})
        EXPECT_EQ(prepared.requestPixmap(QLatin1String(id), nullptr, QSize(64, 64)).toImage(), request(QLatin1String(id), QSize(64, 64))) << id;
}

TEST_F(EmojiProviderTest, UnknownPageLogsOneSensitiveLine)
{
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.sensitive.debug=true"));
    test::LogCapture log;
    EXPECT_TRUE(request("9/0/0").isNull());
    EXPECT_EQ(log.messages(), QStringList({"unknow pixmap transformation format"}));
}

TEST_F(EmojiProviderTest, IdsWithTooFewPartsGiveNullWithoutCrashing)
{
    for (const char *id : {"", "0", "0/3", "5/1", "6/1/0", "6/1/0/prefix", "7/0"}) {
        EmojiTable::instance()->setReferenceText("quoted");
        EXPECT_TRUE(request(id).isNull()) << id;
    }
}

TEST_F(EmojiProviderTest, MentionChipShowsTheNameAfterItsLastSlash)
{
    const QString tail = "b" + QString(kIdOpen) + "(5)" + kIdClose;
    const QImage slashed = request("5/1/0/" + percentEncoded("@a/" + tail));
    const QImage plain = request("5/1/0/" + percentEncoded(tail));
    const QImage whole = request("5/1/0/" + percentEncoded("@ab" + QString(kIdOpen) + "(5)" + kIdClose));
    ASSERT_FALSE(slashed.isNull());
    EXPECT_EQ(slashed, plain);
    EXPECT_NE(slashed.size(), whole.size());
    EXPECT_EQ(slashed.height(), 20);
    EXPECT_GT(darkPixels(slashed, slashed.rect()), 0);

    dpi.set(144);
    EXPECT_EQ(request("5/1/0/" + percentEncoded(tail)).height(), 30);
}

TEST_F(EmojiProviderTest, QuoteWithPrefixStartsTheTextOnTheSecondLine)
{
    EmojiTable::instance()->setReferenceText(QStringLiteral("quoted text ")
                                             + QString::fromUcs4(U"\U0001F600", 1));
    const QImage image = request("6/1/0/Prefix:/400");
    ASSERT_EQ(image.size(), QSize(380, 48));
    const int prefixRight = [&] {
        int right = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (darkPixels(image, QRect(x, 0, 1, 24)) > 0)
                right = x;
        }
        return right;
    }();
    EXPECT_GT(prefixRight, 0);
    EXPECT_LT(prefixRight, 100) << "the first line holds only the prefix";
    EXPECT_EQ(darkPixels(image, QRect(0, 24, prefixRight + 1, 24)), 0)
        << "the second line is indented by the prefix";
    EXPECT_GT(darkPixels(image, QRect(prefixRight + 1, 24, 200, 24)), 0);
    EXPECT_GT(colouredPixels(image, QRect(0, 24, 380, 24)), 50) << "the emoji is drawn";

    const QImage bare = request("6/0/0/Prefix:/400");
    ASSERT_EQ(bare.size(), QSize(380, 24));
    EXPECT_GT(darkPixels(bare, QRect(0, 0, 10, 24)), 0) << "without the flag the text starts at 0";
}

TEST_F(EmojiProviderTest, QuoteWithoutRoomOrTextGivesNull)
{
    EmojiTable::instance()->setReferenceText("quoted");
    for (const char *id : {"6/0/0/p/20", "6/0/0/p/0", "6/0/0/p/-50", "6/1/0/a-long-prefix/40",
                           "6/0/0//400"})
        EXPECT_TRUE(request(id).isNull()) << id;
    EmojiTable::instance()->setReferenceText({});
    EXPECT_TRUE(request("6/0/0/p/400").isNull());
}

TEST_F(EmojiProviderTest, FileCardOnlyForRegisteredFiles)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/cards \u6587\u4ef6");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + "/report.txt";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
    file.close();
    const QDateTime modified = QFileInfo(path).lastModified();
    const QString id = "7/0/0/" + percentEncoded(path);

    test::LogCapture log;
    EXPECT_TRUE(request(id).isNull());
    EXPECT_TRUE(request("7/0/0/" + percentEncoded(dir + "/missing.txt")).isNull());
    EXPECT_FALSE(log.contains("not exist")) << "an unregistered path is not looked at";
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_EQ(QFileInfo(path).size(), 2048);

    FileCardRegistry::instance()->add(path);
    const QImage card = request(id);
    ASSERT_EQ(card.size(), QSize(250, 50));
    EXPECT_GT(darkPixels(card, QRect(55, 25, 195, 25)), 0) << "the size line";

    FileCardRegistry::instance()->add(dir + "/missing.txt");
    EXPECT_TRUE(request("7/0/0/" + percentEncoded(dir + "/missing.txt")).isNull());
    EXPECT_TRUE(log.contains("not exist"));
}

TEST_F(EmojiProviderTest, FileCardNameElisionEndsEvenWhenNothingFits)
{
    // At a tiny scale not even five characters and "..." fit; the name is cut short once.
    const QString path = QDir::tempPath() + "/a-rather-long-file-name-for-a-tiny-card.txt";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FileCardRegistry::instance()->add(path);
    dpi.set(4.8);
    EXPECT_EQ(request("7/0/0/" + percentEncoded(path)).size(), QSize(12, 2));
}
