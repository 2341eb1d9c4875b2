#include "ImageFormat.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestEnvironment.h"
#include "app/AppDirectories.h"
#include "app/UserDirectories.h"
#include "models/ScreenShotModel.h"
#include "models/SendFilesModel.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The orange of the overlay's selection frame and its handle dots.
const QRgb kFrameOrange = qRgb(0xFA, 0x8C, 0x16);

// A frameless window at (100, 100) of 200 x 100: its left half red, its right half blue;
// framed, as the overlay's selection round it whose hiding has not reached the screen yet,
// also an orange line along its edge and a dot on each corner and each edge's middle.
class TwoColourWindow : public QRasterWindow {
public:
    TwoColourWindow()
    {
        setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(100, 100, 200, 100);
    }

    void showSelectionFrame()
    {
        m_framed = true;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(0, 0, 100, 100, QColor(255, 0, 0));
        painter.fillRect(100, 0, 100, 100, QColor(0, 0, 255));
        if (!m_framed)
            return;
        const QColor orange(kFrameOrange);
        painter.setPen(orange);
        painter.drawRect(0, 0, 199, 99);
        for (const int x : {0, 97, 194}) {
            for (const int y : {0, 47, 94}) {
                if (x != 97 || y != 47)
                    painter.fillRect(x, y, 6, 6, orange);
            }
        }
    }

private:
    bool m_framed = false;
};

// Made first in a fixture, so its model meets the directories as a fresh process would:
// a case may leave the screenshot directory removed or replaced by a file.
struct FreshDirectories {
    FreshDirectories() { forgetUserDirectories(); }
};

class ScreenShotModelTest : public ::testing::Test {
protected:
    FreshDirectories fresh;

    // Shows the window and waits until the screen shows it.
    void showWindow()
    {
        window.show();
        ASSERT_TRUE(test::waitUntil([] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return screen.pixel(150, 150) == qRgb(255, 0, 0) && screen.pixel(250, 150) == qRgb(0, 0, 255);
        }));
    }

    static void expectWindowColours(const QImage &image, QPoint origin)
    {
        EXPECT_EQ(image.pixel(origin + QPoint(0, 0)), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(origin + QPoint(99, 99)), qRgb(255, 0, 0));
        EXPECT_EQ(image.pixel(origin + QPoint(100, 0)), qRgb(0, 0, 255));
        EXPECT_EQ(image.pixel(origin + QPoint(199, 99)), qRgb(0, 0, 255));
    }

    static QStringList clipboardUrls()
    {
        QStringList urls;
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        for (const QUrl &url : mime ? mime->urls() : QList<QUrl>())
            urls << url.toString();
        return urls;
    }

    TwoColourWindow window;
    ScreenShotModel model;
};

class ScreenShotModelStartTest : public ::testing::Test {
protected:
    FreshDirectories fresh;
};

} // namespace

TEST_F(ScreenShotModelTest, ShotOfAWindowHasItsPixelsAndIsOfferedForSending)
{
    SendFilesModel sendFiles(&model);
    QSignalSpy finished(&model, &ScreenShotModel::screenShotFinished);
    QSignalSpy sent(&sendFiles, &SendFilesModel::sendFiles);
    showWindow();
    model.getScreenBackground();

    model.shotScreen(90, 95, 220, 110, QImage());
    ASSERT_EQ(finished.count(), 1);
    const QString path = finished.at(0).at(0).toString();
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), QDir(screenshotDir()).absolutePath());
    EXPECT_TRUE(QRegularExpression("^ScreenShot_\\d{8}_\\d{9}\\.png$").match(info.fileName()).hasMatch())
        << qPrintable(info.fileName());
    EXPECT_EQ(test::imageFormatOf(path), "png");
    const QImage shot(path);
    ASSERT_EQ(shot.size(), QSize(220, 110));
    expectWindowColours(shot, QPoint(10, 5));
    EXPECT_EQ(clipboardUrls(), QStringList({QUrl::fromLocalFile(path).toString()}));

    EXPECT_EQ(sendFiles.fileNameList(), QVariantList({"[image] " + info.fileName()}));
    sendFiles.sendSelectedFiles(2);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).value<QList<QString>>(), QList<QString>({path}));
    EXPECT_EQ(sent.at(0).at(1).toInt(), 2);
    EXPECT_FALSE(sent.at(0).at(2).toBool());
}

// The picture is the screen as the overlay froze it, with the marks drawn over it: what the
// screen shows by then does not matter, neither a window gone nor a selection frame with
// its handle dots still on the screen. Every pixel is the selection's or a mark's.
TEST_F(ScreenShotModelTest, ShotIsTheFrozenScreenUnderTheMarks)
{
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "frame still on the screen" : "window gone from the screen");
        QSignalSpy finished(&model, &ScreenShotModel::screenShotFinished);
        showWindow();
        model.getScreenBackground();
        if (framed) {
            window.showSelectionFrame();
            ASSERT_TRUE(test::waitUntil([] {
                return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(100, 100) == kFrameOrange;
            }));
        } else {
            window.hide();
            ASSERT_TRUE(test::waitUntil([] {
                return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(150, 150) != qRgb(255, 0, 0);
            }));
        }

        // Marks of twice the selection's size: drawn scaled to it, a green square at
        // (20, 20) to (29, 29).
        QImage marks(400, 200, QImage::Format_ARGB32_Premultiplied);
        marks.fill(Qt::transparent);
        QPainter(&marks).fillRect(40, 40, 20, 20, QColor(0, 255, 0));
        model.shotScreen(100, 100, 200, 100, marks);
        ASSERT_EQ(finished.count(), 1);
        const QImage shot(finished.at(0).at(0).toString());
        ASSERT_EQ(shot.size(), QSize(200, 100));
        int wrong = 0;
        int orange = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const bool marked = x >= 20 && x < 30 && y >= 20 && y < 30;
                const QRgb expected = marked ? qRgb(0, 255, 0) : x < 100 ? qRgb(255, 0, 0) : qRgb(0, 0, 255);
                wrong += shot.pixel(x, y) != expected;
                orange += shot.pixel(x, y) == kFrameOrange;
            }
        }
        EXPECT_EQ(orange, 0) << "pixels of the frame or its dots in the picture";
        EXPECT_EQ(wrong, 0) << "pixels neither the selection's nor a mark's";
        window.hide();
    }
}

// A frozen screen of the ratio whose pixel (x, y) is coloured (x, y, 0); its logical size
// 60 x 40.
QPixmap numberedScreen(qreal ratio)
{
    QImage image(qRound(60 * ratio), qRound(40 * ratio), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y, 0));
    }
    QPixmap screen = QPixmap::fromImage(image);
    screen.setDevicePixelRatio(ratio);
    return screen;
}

// The picture is the screen's own pixels under the selection: on a scaled screen the
// selection (in the overlay's logical pixels) covers more of them. Marks of the picture's
// size land on the pixels they were drawn over.
TEST(ScreenShotCutOut, HoldsTheScreensPixelsUnderTheSelection)
{
    struct Case {
        const char *name;
        qreal ratio;
        QRectF selection;
        QPoint firstPixel;
        QSize pixels;
    };
    const Case cases[] = {
        {"plain screen", 1, QRectF(10, 8, 20, 12), QPoint(10, 8), QSize(20, 12)},
        {"scaled by 1.5", 1.5, QRectF(10, 8, 20, 12), QPoint(15, 12), QSize(30, 18)},
        // A pointer on an odd screen pixel: the selection starts at screen pixel (31, 19).
        {"scaled by 1.5, between logical pixels", 1.5, QRectF(31 / 1.5, 19 / 1.5, 20, 12), QPoint(31, 19), QSize(30, 18)},
        {"scaled by 2", 2, QRectF(10, 8, 20, 12), QPoint(20, 16), QSize(40, 24)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A green square of 3 x 3 pixels at (6, 4) of the picture.
        QImage marks(c.pixels, QImage::Format_ARGB32_Premultiplied);
        marks.fill(Qt::transparent);
        QPainter(&marks).fillRect(6, 4, 3, 3, QColor(0, 255, 0));

        const QImage shot = ScreenShotModel::cutOut(numberedScreen(c.ratio), c.selection, marks);
        ASSERT_EQ(shot.size(), c.pixels);
        EXPECT_EQ(shot.devicePixelRatio(), c.ratio);
        int wrong = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const bool marked = x >= 6 && x < 9 && y >= 4 && y < 7;
                const QPoint screen = c.firstPixel + QPoint(x, y);
                wrong += shot.pixel(x, y) != (marked ? qRgb(0, 255, 0) : qRgb(screen.x(), screen.y(), 0));
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels neither the screen's under the selection nor the mark's";
    }
}

TEST_F(ScreenShotModelTest, BackgroundIsTheWholeScreen)
{
    QSignalSpy ready(&model, &ScreenShotModel::backgroundReady);
    showWindow();
    model.getScreenBackground();
    ASSERT_EQ(ready.count(), 1);
    const QString path = QDir(screenshotDir()).filePath("background");
    EXPECT_EQ(model.screenBackGround(), "file://" + path);
    EXPECT_EQ(test::imageFormatOf(path), "png");
    const QImage background(path);
    EXPECT_EQ(background.size(), QGuiApplication::primaryScreen()->geometry().size());
    expectWindowColours(background, QPoint(100, 100));
}

TEST_F(ScreenShotModelTest, SavedShotIsOfferedForTheDownloadFolder)
{
    QGuiApplication::clipboard()->setText("kept");
    QSignalSpy dialog(&model, &ScreenShotModel::showSaveDialog);
    showWindow();
    model.getScreenBackground();
    model.saveShotScreen(100, 100, 200, 100, QImage());
    ASSERT_EQ(dialog.count(), 1);
    const QString path = dialog.at(0).at(0).toUrl().toLocalFile();
    const QString name = QFileInfo(path).fileName();
    EXPECT_TRUE(name.startsWith("ScreenShot_")) << qPrintable(name);
    expectWindowColours(QImage(path), QPoint(0, 0));
    EXPECT_EQ(dialog.at(0).at(1).toUrl(), QUrl::fromLocalFile(downloadDir()));
    EXPECT_EQ(dialog.at(0).at(2).toUrl(), QUrl::fromLocalFile(downloadDir() + "/" + name));
    const QStringList filters = dialog.at(0).at(3).toStringList();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].contains("*.png")) << qPrintable(filters[0]);
    EXPECT_EQ(filters[1], "All Files (*)");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

// The clipboard only ever names a file that exists.
TEST_F(ScreenShotModelTest, FailedShotLeavesTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText("kept");
    QSignalSpy finished(&model, &ScreenShotModel::screenShotFinished);
    QSignalSpy dialog(&model, &ScreenShotModel::showSaveDialog);
    showWindow();
    // The directory becomes a plain file: nothing can be saved in it.
    const QString dir = screenshotDir();
    ASSERT_TRUE(QDir(dir).removeRecursively());
    QFile blocker(dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    model.shotScreen(100, 100, 200, 100, QImage());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    EXPECT_TRUE(clipboardUrls().isEmpty());
    // The save dialog is offered in any case.
    model.saveShotScreen(100, 100, 200, 100, QImage());
    EXPECT_EQ(dialog.count(), 1);
}

TEST_F(ScreenShotModelStartTest, RemovesThePngEntriesOfEarlierRuns)
{
    const QDir dir(screenshotDir());
    const QStringList names = {"ScreenShot_20240131_170501123.png", "pasted.png", "old.png.bak",
                               "upper.PNG", "background", "notes.txt"};
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ScreenShotModel model;
    EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name), QStringList({"background", "notes.txt", "upper.PNG"}));
}

// Without a screenshot directory nothing is removed or written anywhere else.
TEST_F(ScreenShotModelStartTest, WithoutItsDirectoryTouchesNoOtherFolder)
{
    // A file where the directory belongs (an earlier case may have made the directory).
    ASSERT_TRUE(QDir(dataRoot() + "/screenshot").removeRecursively());
    QFile blocker(dataRoot() + "/screenshot");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_TRUE(screenshotDir().isEmpty());
    const QString work = QString::fromStdString(test::TestEnvironment::current()->root()) + "/work";
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QDir::setCurrent(work));
    QFile kept("kept.png");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    ScreenShotModel model;
    QSignalSpy finished(&model, &ScreenShotModel::screenShotFinished);
    model.getScreenBackground();
    model.shotScreen(0, 0, 10, 10, QImage());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(QDir(work).entryList(QDir::Files), QStringList({"kept.png"}));
}
