#include "models/DesktopFunc.h"

#include "app/AppDirectories.h"
#include "app/EnvironmentService.h"
#include "app/UserDirectories.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"
#include "util/DesktopOpen.h"
#include "util/DisplayName.h"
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
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <vector>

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

// A rich document's characters as a person reads them, and where the piece of each of its
// positions ends in that text. An image stands for its one code point when it shows an emoji,
// so that joined emoji read as one character; any other object is one character.
struct ReadText {
    QString text;
    std::vector<int> ends;
};

QString objectText(const QTextCharFormat &format)
{
    const QString text = format.isImageFormat() ? inputImageText(format.toImageFormat().name()) : QString();
    return !text.isEmpty() && text.toUcs4().size() == 1 ? text : QString(kObjectReplacement);
}

ReadText readText(const QTextDocument &document)
{
    ReadText read;
    const auto add = [&read](const QString &piece) {
        read.text += piece;
        read.ends.push_back(read.text.size());
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            add(QString(kParagraphSeparator));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool plain = format.objectType() == QTextFormat::NoObject;
            // Adjacent identical images share one fragment: one piece per position.
            const QString piece = plain ? QString() : objectText(format);
            const QString text = fragment.text();
            for (int i = 0; i < fragment.length(); ++i)
                add(plain ? QString(text.at(i)) : piece);
        }
    }
    return read;
}

} // namespace

DesktopFunc::DesktopFunc(QObject *parent) : QObject(parent)
{
    // The focus, not QWindow::isActive: a dialog counts as active while its owner has the
    // focus, and its owner while the dialog has it.
    connect(DesktopOpen::instance(), &DesktopOpen::failed, this,
            [this](const QUrl &url) { emit openFailed(url, QGuiApplication::focusWindow()); });
    setSupportTransparent(compositingManagerRunning());
}

int DesktopFunc::wholeCharactersEnd(const QString &text, int count)
{
    // A character is at most a few dozen units long: the boundaries are sought in a head of
    // the text long enough for count of them, whatever the clipboard holds.
    constexpr int kUnitsPerCharacter = 32;
    return DisplayName::wholeCharactersEnd(text, count, count * kUnitsPerCharacter);
}

int DesktopFunc::charactersEnd(QQuickTextDocument *doc, int count) const
{
    if (doc == nullptr || doc->textDocument() == nullptr)
        return 0;
    const ReadText read = readText(*doc->textDocument());
    const int end = wholeCharactersEnd(read.text, count);
    // A boundary between characters ends a position's piece: the positions up to it stay.
    return int(std::upper_bound(read.ends.begin(), read.ends.end(), end) - read.ends.begin());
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
    // Cut before escaping: an escaped "&" takes five characters, and a cut counted in them
    // would drop text far below the composer's own limit.
    const QString copied = clipboard()->text();
    QString text = copied.left(wholeCharactersEnd(copied, kPasteLimit)).toHtmlEscaped();
    // Mentions first: an emoji in a name stays in the chip's name, not an image inside it.
    text = EmojiTable::instance()->toRichText(mentionsToRichText(text));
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
