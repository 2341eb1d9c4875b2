/*
 * Turns picked URLs or a finished screenshot into two parallel lists, the paths to send and the
 * lines to show for confirmation. chooseFiles checks the whole selection before either list is
 * touched, while a screenshot goes straight to setFiles. sendSelectedFiles later emits the stored
 * paths with the permission it is given.
 */
#include "SendFilesModel.h"

#include "ScreenShotModel.h"
#include "app/AppSignals.h"
#include "media/TextFormat.h"
#include "util/DirectionControls.h"
#include "util/FileTypeInfo.h"

#include <QDebug>
#include <QFileInfo>

namespace velmora {

namespace {

constexpr int kMaxFiles = 10;
constexpr qint64 kMaxFileSize = 20 * 1024 * 1024;

// The number goes where the text has it: "%1" in translations, "%d" in the source texts.
QString withValue(const QString &text, const QString &value)
{
    // QString::arg fills only numbered markers and would leave "%d" in place, hence the plain
    // replace below; with 10, "More than %d files" becomes "More than 10 files".
    if (text.contains(QLatin1String("%1")))
        return text.arg(value);
    return QString(text).replace(QLatin1String("%d"), value);
}

} // namespace

SendFilesModel::SendFilesModel(ScreenShotModel *screenShotModel, QObject *parent)
    : QObject(parent)
    , m_screenShotModel(screenShotModel)
{
    // Registered under both spellings, since the type is looked up by the exact text in a signal's
    // signature.
    qRegisterMetaType<MessagePermission>("MessagePermission");
    qRegisterMetaType<MessagePermission>("velmora::MessagePermission");
    connect(m_screenShotModel, &ScreenShotModel::screenShotFinished, this, &SendFilesModel::onScreenShotFinished);
}

void SendFilesModel::chooseFiles(const QList<QUrl> &urls)
{
    if (urls.isEmpty()) {
        qDebug() << "No chosen file";
        return;
    }
    if (urls.size() > kMaxFiles)
        return showPrompt(withValue(tr("More than %d files is not supported, please select again"),
                                    QString::number(kMaxFiles)));
    bool hasDirectory = false;
    bool hasEmpty = false;
    bool hasLarge = false;
    QList<QString> paths;
    for (const QUrl &url : urls) {
        // A URL that is not a local file gives an empty path, which does not exist, so it ends up
        // refused as empty.
        const QFileInfo info(url.toLocalFile());
        paths.append(info.filePath());
        if (info.isDir()) {
            hasDirectory = true;
            continue;
        }
        // A missing file counts as empty.
        const qint64 size = info.exists() ? info.size() : 0;
        hasEmpty |= size == 0;
        // The limit itself passes: 20 * 1024 * 1024 = 20971520 bytes is accepted, one byte more is
        // not.
        hasLarge |= size > kMaxFileSize;
    }
    // The loop has seen every entry by now, so the prompt follows a fixed priority, too large,
    // then empty, then directory, whatever the order of the selection.
    if (hasLarge)
        return showPrompt(withValue(tr("File size larger than %d is not supported, please select again"),
                                    formatFileSize(kMaxFileSize)));
    if (hasEmpty)
        return showPrompt(tr("Empty file is not supported , please select again"));
    if (hasDirectory)
        return showPrompt(tr("Directory is not supported , please select again"));
    setFiles(paths);
}

void SendFilesModel::sendSelectedFiles(int perm)
{
    emit sendFiles(m_fileList, MessagePermission(perm), false);
}

void SendFilesModel::onScreenShotFinished(const QString &shotFile)
{
    setFiles({shotFile});
}

void SendFilesModel::setFiles(const QList<QString> &paths)
{
    // Both lists are replaced together, so entry i of one belongs to entry i of the other. The
    // signal comes last, when readers of fileNameList find it complete.
    m_fileList = paths;
    m_fileNameList.clear();
    for (const QString &path : paths) {
        QString prefix;
        switch (mimeInfoForFileByName(path).kind) {
        case FileKind::Image:
            prefix = tr("[image]");
            break;
        case FileKind::Video:
            prefix = tr("[video]");
            break;
        default:
            prefix = tr("[file]");
            break;
        }
        // The window shows the name in its logical order, the order its type is taken in.
        m_fileNameList.append(prefix + QLatin1Char(' ') + withoutDirectionControls(QFileInfo(path).fileName()));
    }
    emit fileListReady();
}

void SendFilesModel::showPrompt(const QString &text)
{
    emit AppSignals::instance()->prompt(tr("Notice"), text, false);
}

} // namespace velmora
