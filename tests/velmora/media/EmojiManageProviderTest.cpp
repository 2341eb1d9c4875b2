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
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

namespace {

// The sheets' cells, five sheets of 16 columns and 10, 11, 12, 8 and 14 rows of 128-pixel
// cells, at a side in ARGB pixels.
qint64 sheetBytesAt(int side)
{
    return qint64(16 * side) * (55 * side) * 4;
}

// The cell as drawn straight from its sheet, scaled smoothly to side pixels.
QImage cellFromSheet(int page, int x, int y, int side)
{
    const QImage sheet(QStringLiteral(":/emoji/emoji_%1_wrapped.png").arg(page));
    return sheet.copy(128 * x, 128 * y, 128, 128)
        .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// The mean difference of the channels of two images of one size, premultiplied.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qint64 sum = 0;
    for (int y = 0; y < pa.height(); ++y) {
        for (int x = 0; x < pa.width(); ++x) {
            const QRgb p = pa.pixel(x, y);
            const QRgb q = pb.pixel(x, y);
            sum += std::abs(qAlpha(p) - qAlpha(q)) + std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                   + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return double(sum) / (4.0 * pa.width() * pa.height());
}

} // namespace

// Prepared, the provider keeps the cells at the side the screens draw (24 pixels here),
// not the 128-pixel sheets: these look as the sheet's own cells scaled down, each cut at
// its own edges (a corner cell, a last column, a last row). A cell asked for larger is the
// sheet's own, not the small one blown up; only its sheet is then kept larger.
TEST_F(EmojiProviderTest, KeepsTheCellsAtTheSizeTheyAreDrawn)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    EmojiManageProvider prepared;
    prepared.prepareSheets();
    ASSERT_TRUE(velmora::test::waitUntil([&] { return prepared.sheetsReady(); }, 60000));
    EXPECT_EQ(prepared.keptBytes(), sheetBytesAt(24)) << "a whole set of 128-pixel sheets is " << sheetBytesAt(128);

    struct Case {
        int page, x, y;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 15, 3}, Case{2, 1, 11}, Case{4, 4, 13}}) {
        const QString id = QStringLiteral("%1/%2/%3").arg(c.page).arg(c.x).arg(c.y);
        const QImage drawn = prepared.requestPixmap(id, nullptr, QSize(24, 24)).toImage();
        ASSERT_EQ(drawn.size(), QSize(24, 24)) << qPrintable(id);
        // Drawn 3 of 128 pixels aside these differ by 8 and more, scaled by the nearest pixel by 5.
        EXPECT_LT(meanDifference(drawn, cellFromSheet(c.page, c.x, c.y, 24)), 4.5) << qPrintable(id);
        EXPECT_GT(colouredPixels(drawn, drawn.rect()), 50) << qPrintable(id);
    }
    EXPECT_EQ(prepared.keptBytes(), sheetBytesAt(24)) << "cells at the side kept are cut from what is kept";

    const QImage large = prepared.requestPixmap(QStringLiteral("3/6/7"), nullptr, QSize(128, 128)).toImage();
    EXPECT_EQ(large.convertToFormat(QImage::Format_ARGB32), cellFromSheet(3, 6, 7, 128));
    EXPECT_EQ(prepared.keptBytes(), sheetBytesAt(24) + qint64(16 * 128) * (8 * 128) * 4 - qint64(16 * 24) * (8 * 24) * 4)
        << "only the fourth sheet, 8 rows, is kept at 128 pixels";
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

// The chip draws "@" and the whole name as written: nothing before a "/" is lost, "%41"
// is no "A"; a name of any length gives a chip no wider than a line of the composer.
TEST_F(EmojiProviderTest, MentionChipShowsTheWholeNameAsWritten)
{
    const auto chip = [this](const QString &name) {
        return request("5/1/0/" + percentEncoded("@" + name + QString(kIdOpen) + "(5)" + kIdClose));
    };
    const QImage slashed = chip("a/b");
    ASSERT_FALSE(slashed.isNull());
    EXPECT_GT(slashed.width(), chip("b").width());
    EXPECT_GT(chip("%41").width(), chip("A").width());
    EXPECT_EQ(slashed.height(), 20);
    EXPECT_GT(darkPixels(slashed, slashed.rect()), 0);

    const QString ideograph = QString::fromUtf8("\xe5\xad\x99");
    EXPECT_GT(chip(ideograph.repeated(32)).width(), chip(ideograph.repeated(31)).width()) << "32 characters, uncut";
    const QImage huge = chip(ideograph.repeated(1 << 20));
    ASSERT_FALSE(huge.isNull());
    EXPECT_LE(huge.width(), 8 + 560);
    EXPECT_GT(huge.width(), chip(ideograph.repeated(32)).width());

    dpi.set(144);
    EXPECT_EQ(chip("b").height(), 30);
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
