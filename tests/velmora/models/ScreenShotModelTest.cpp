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

// A frameless window at (100, 100) of 200 x 100: its left half red, its right half blue.
class TwoColourWindow : public QRasterWindow {
public:
    TwoColourWindow()
    {
        setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(100, 100, 200, 100);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(0, 0, 100, 100, QColor(255, 0, 0));
        painter.fillRect(100, 0, 100, 100, QColor(0, 0, 255));
    }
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
// screen shows by then does not matter.
TEST_F(ScreenShotModelTest, ShotIsTheFrozenScreenUnderTheMarks)
{
    QSignalSpy finished(&model, &ScreenShotModel::screenShotFinished);
    showWindow();
    model.getScreenBackground();
    window.hide();
    ASSERT_TRUE(test::waitUntil(
        [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixel(150, 150) != qRgb(255, 0, 0); }));

    // Marks of twice the selection's size: drawn scaled to it.
    QImage marks(400, 200, QImage::Format_ARGB32_Premultiplied);
    marks.fill(Qt::transparent);
    QPainter(&marks).fillRect(40, 40, 20, 20, QColor(0, 255, 0));
    model.shotScreen(100, 100, 200, 100, marks);
    ASSERT_EQ(finished.count(), 1);
    const QImage shot(finished.at(0).at(0).toString());
    ASSERT_EQ(shot.size(), QSize(200, 100));
    expectWindowColours(shot, QPoint(0, 0));
    EXPECT_EQ(shot.pixel(25, 25), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(35, 25), qRgb(255, 0, 0));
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
