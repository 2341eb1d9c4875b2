#include "ScreenShotModel.h"

#include "app/AppDirectories.h"
#include "app/UserDirectories.h"
#include "util/FileTypeInfo.h"
#include "util/OwnerOnlyFile.h"
#include "util/base/SensitiveCategory.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QScreen>

namespace velmora {

namespace {

constexpr int kPngQuality = 100;

QPixmap grabPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0) : QPixmap();
}

// Screenshots and saved clipboard images of an earlier run.
void removeOldShots(const QString &dirPath)
{
    // An empty path would be the working directory.
    if (dirPath.isEmpty())
        return;
    QDir dir(dirPath);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : entries) {
        if (name.contains(QLatin1String(".png"), Qt::CaseSensitive) && !dir.remove(name))
            qCDebug(sensitiveCategory) << "Fail to remove" << dir.filePath(name);
    }
}

// A file of the screenshot directory; empty while that directory is not available, so
// nothing is written to the working directory.
QString shotPath(const QString &name)
{
    const QString dir = screenshotDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(name);
}

// The pixels of a screen of the device pixel ratio under a rectangle of its logical
// pixels: each edge on the pixel boundary nearest to it, as the screen draws the edge.
QRect devicePixels(const QRectF &logical, qreal ratio)
{
    const QPoint topLeft(qRound(logical.left() * ratio), qRound(logical.top() * ratio));
    const QPoint end(qRound(logical.right() * ratio), qRound(logical.bottom() * ratio));
    return QRect(topLeft, end - QPoint(1, 1));
}

} // namespace

ScreenShotModel::ScreenShotModel(QObject *parent)
    : QObject(parent)
{
    removeOldShots(screenshotDir());
}

void ScreenShotModel::getScreenBackground()
{
    m_background = grabPrimaryScreen();
    const QString path = shotPath(QStringLiteral("background"));
    writeOwnerOnly(path, [this](QIODevice &file) { return m_background.save(&file, "PNG", kPngQuality); });
    m_screenBackGround = QUrl::fromLocalFile(path).toString();
    emit backgroundReady();
}

QImage ScreenShotModel::cutOut(const QPixmap &screen, const QRectF &selection, const QImage &marks)
{
    const qreal ratio = screen.devicePixelRatio();
    QImage cut = screen.copy(devicePixels(selection, ratio)).toImage().convertToFormat(QImage::Format_RGB32);
    // The marks cover every pixel of the cut, whatever its ratio says.
    cut.setDevicePixelRatio(1);
    if (!marks.isNull()) {
        QPainter painter(&cut);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(cut.rect(), marks);
    }
    cut.setDevicePixelRatio(ratio);
    return cut;
}

QString ScreenShotModel::saveCutOut(const QRectF &selection, const QImage &marks, bool *saved) const
{
    const QImage cut = cutOut(m_background.isNull() ? grabPrimaryScreen() : m_background, selection, marks);
    const QString name = QStringLiteral("ScreenShot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz")) + QStringLiteral(".png");
    const QString path = shotPath(name);
    *saved = !path.isEmpty()
        && writeOwnerOnly(path, [&cut](QIODevice &file) { return cut.save(&file, "PNG", kPngQuality); });
    return path;
}

// The URL goes on the clipboard only once the file exists.
void ScreenShotModel::shotScreen(qreal x, qreal y, qreal width, qreal height, const QImage &marks)
{
    bool saved = false;
    const QString path = saveCutOut(QRectF(x, y, width, height), marks, &saved);
    if (!saved)
        return;
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    QGuiApplication::clipboard()->setMimeData(mime);
    emit screenShotFinished(path);
}

void ScreenShotModel::saveShotScreen(qreal x, qreal y, qreal width, qreal height, const QImage &marks)
{
    bool saved = false;
    const QString path = saveCutOut(QRectF(x, y, width, height), marks, &saved);
    const QString name = QFileInfo(path).fileName();
    const QString folder = downloadDir();
    emit showSaveDialog(QUrl::fromLocalFile(path), QUrl::fromLocalFile(folder),
                        QUrl::fromLocalFile(QDir(folder).filePath(name)),
                        fileDialogFilters(mimeInfoForFileByName(path), name));
}

} // namespace velmora
