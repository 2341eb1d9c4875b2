#include "business/message/MessageUtility.h"

#include "business/message/Message.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QObject>

namespace velmora {

namespace {

QString stampedName(const QString &word, const QString &filename)
{
    const QString suffix = QFileInfo(filename).suffix();
    QString name = word + QLatin1Char('_') + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

} // namespace

QString MessageUtility::saveAsFileName(const Message &message)
{
    const MessageAttachment &attachment = message.body.attachment;
    switch (message.normalContentType) {
    case ContentImage:
    case ContentImageAlt:
        return stampedName(QObject::tr("VelmoraImage", "MessageUtility"), attachment.diskName());
    case ContentVideo:
        return stampedName(QObject::tr("VelmoraVideo", "MessageUtility"), attachment.diskName());
    case ContentVoice:
    case ContentWordDocument:
    case ContentPdf:
    case ContentSpreadsheet:
    case ContentPresentation:
    case ContentArchive:
    case ContentTextFile:
    case ContentOtherFile:
    case ContentAudioFile:
        // The sender's name as the disk would take it: the dialog saves under what it
        // proposes, beside the download folder's other files and as the type it reads.
        return attachment.filename.isEmpty() ? attachment.fileId : attachment.diskName();
    default:
        qWarning() << "Not image, video or file type message";
        return QString();
    }
}

} // namespace velmora
