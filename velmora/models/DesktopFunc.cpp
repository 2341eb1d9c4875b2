#include "models/DesktopFunc.h"

#include "app/AppDirectories.h"
#include "app/EnvironmentService.h"
#include "app/UserDirectories.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"
#include "models/DesktopOpen.h"
#include "util/OwnerOnlyFile.h"
#include "util/WindowTranslucency.h"
#include "util/base/SensitiveCategory.h"

#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QQuickTextDocument>
#include <QSysInfo>

namespace velmora {

namespace {

constexpr QChar kParagraphSeparator(0x2029);
constexpr QChar kLineSeparator(0x2028);
constexpr QChar kObjectReplacement(0xFFFC);

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

void pushCursor(Qt::CursorShape shape)
{
    QGuiApplication::setOverrideCursor(QCursor(shape));
}

// Whether every URL names an existing local file or folder.
bool allLocalEntries(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
            return false;
    }
    return true;
}

// The first limit characters of HTML-escaped text, fewer where the cut would split a
// character entity or a surrogate pair: half of either would be pasted as other text.
QString leftWhole(const QString &escaped, int limit)
{
    if (escaped.size() <= limit)
        return escaped;
    int end = limit;
    const int entity = escaped.lastIndexOf(QLatin1Char('&'), end - 1);
    if (entity >= 0 && escaped.indexOf(QLatin1Char(';'), entity) >= end)
        end = entity;
    if (end > 0 && escaped.at(end - 1).isHighSurrogate())
        --end;
    return escaped.left(end);
}

} // namespace

DesktopFunc::DesktopFunc(QObject *parent) : QObject(parent)
{
    setSupportTransparent(compositingManagerRunning());
}

bool DesktopFunc::compositingManagerRunning()
{
    return WindowTranslucency::available();
}

DesktopFunc::OSType DesktopFunc::osType() const
{
    const QString product = QSysInfo::productType();
    qDebug() << "Product Type:" << product;
    if (product == QLatin1String("windows") || product == QLatin1String("winrt"))
        return WINDOWS;
    if (product == QLatin1String("osx") || product == QLatin1String("macos"))
        return MAC_OS;
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        return LINUX;
    return UNKNOWN_OS;
}

void DesktopFunc::setSupportTransparent(bool support)
{
    m_supportTransparent = support;
    emit themeChanged();
}

void DesktopFunc::openDir(const QString &dirUrl)
{
    if (!QFileInfo(dirUrl).isDir()) {
        qWarning() << "Not a directory";
        qCDebug(sensitiveCategory) << "Not a directory:" << dirUrl;
        return;
    }
    openOnDesktop(QUrl::fromLocalFile(dirUrl));
}

void DesktopFunc::openFileUrl(const QString &fileUrl)
{
    const QString path = QUrl(fileUrl).toLocalFile();
    if (path.isEmpty()) {
        qWarning() << "Not a local file url";
        qCDebug(sensitiveCategory) << "Not a local file url:" << fileUrl;
        return;
    }
    const QFileInfo file(path);
    openOnDesktop(QUrl::fromLocalFile(file.exists() ? file.absoluteFilePath() : file.absolutePath()));
}

void DesktopFunc::openWebUrl(const QUrl &webUrl)
{
    openWebLink(webUrl);
}

void DesktopFunc::showNormalCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

void DesktopFunc::showLinkCursor()
{
    pushCursor(Qt::PointingHandCursor);
}

void DesktopFunc::showSelectCursor()
{
    pushCursor(Qt::IBeamCursor);
}

void DesktopFunc::showSplitCursor(int orient)
{
    pushCursor(orient == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void DesktopFunc::copyText(QQuickTextDocument *doc, int start, int end)
{
    // An empty range copies nothing (the block walk would still yield its line feed).
    if (doc == nullptr || (end >= 0 && end <= start))
        return;
    QString text = documentToPlainText(doc->textDocument(), start, end);
    if (text.isEmpty())
        return;
    text.replace(kParagraphSeparator, QLatin1Char('\n')).replace(kLineSeparator, QLatin1Char('\n'));
    clipboard()->setText(text);
}

QString DesktopFunc::getClipboardText()
{
    QString text = leftWhole(clipboard()->text().toHtmlEscaped(), kPasteLimit);
    text = mentionsToRichText(EmojiTable::instance()->toRichText(text));
    text.remove(kObjectReplacement);
    text.replace(QLatin1Char('\n'), kParagraphSeparator).replace(kLineSeparator, kParagraphSeparator);
    if (text.isEmpty())
        return text;
    // Rich text folds runs of blanks into one space and drops them at a line's ends; the
    // paste keeps them as they were copied.
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + text + QStringLiteral("</span>");
}

QList<QUrl> DesktopFunc::getClipboardImage()
{
    const QMimeData *mime = clipboard()->mimeData();
    const QPixmap pixmap = mime != nullptr ? qvariant_cast<QPixmap>(mime->imageData()) : QPixmap();
    const QString path = screenshotDir() + QStringLiteral("/ScreenShot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz")) + QStringLiteral(".png");
    if (pixmap.isNull() || !writeOwnerOnly(path, [&pixmap](QIODevice &file) { return pixmap.save(&file, "PNG"); })) {
        qWarning() << "Save clipboard image failed";
        qCDebug(sensitiveCategory) << "Save clipboard image failed:" << path;
        return {};
    }
    return {QUrl::fromLocalFile(path)};
}

DesktopFunc::Format DesktopFunc::clipboardFormat()
{
    const QMimeData *mime = clipboard()->mimeData();
    if (mime == nullptr) {
        qWarning() << "unknow clipboard Format ";
        return UNKNOWN;
    }
    if (mime->hasImage())
        return IMAGE;
    if (mime->hasUrls() && allLocalEntries(mime->urls()))
        return FILE;
    if (mime->hasHtml() || mime->hasText())
        return TEXT;
    qWarning() << "unknow clipboard Format " << mime->formats();
    return UNKNOWN;
}

QList<QUrl> DesktopFunc::getClipboardUrls()
{
    const QMimeData *mime = clipboard()->mimeData();
    return mime != nullptr ? mime->urls() : QList<QUrl>();
}

bool DesktopFunc::realFile(const QUrl &dir)
{
    const QFileInfo file(dir.toLocalFile());
    return file.isFile() && file.size() > 0;
}

void DesktopFunc::saveFileByUser(const QUrl &original, const QUrl &target)
{
    if (!original.isLocalFile() || !target.isLocalFile()) {
        qCDebug(sensitiveCategory) << "Abort copying file from" << original << "to" << target;
        return;
    }
    const QString source = original.toLocalFile();
    const QString destination = target.toLocalFile();
    if (QFile::exists(destination))
        QFile::remove(destination);
    if (!copyOwnerOnly(source, destination)) {
        qWarning() << "Fail to copy file";
        qCDebug(sensitiveCategory) << "Fail to copy file" << source << "to" << destination;
        return;
    }
    setDownloadDir(QFileInfo(destination).absolutePath());
    qCDebug(sensitiveCategory) << "File saved:" << destination;
}

int DesktopFunc::calcFontWidth(const QString &text, int fontSize)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(qMax(1, int(fontSize * EnvironmentService::instance()->dpiScaling())));
    return int(QFontMetricsF(font).horizontalAdvance(text));
}

} // namespace velmora
