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
        return stampedName(QObject::tr("VelmoraImage", "MessageUtility"), attachment.filename);
    case ContentVideo:
        return stampedName(QObject::tr("VelmoraVideo", "MessageUtility"), attachment.filename);
    case ContentVoice:
    case ContentWordDocument:
    case ContentPdf:
    case ContentSpreadsheet:
    case ContentPresentation:
    case ContentArchive:
    case ContentTextFile:
    case ContentOtherFile:
    case ContentAudioFile:
        return attachment.filename.isEmpty() ? attachment.fileId : attachment.filename;
    default:
        qWarning() << "Not image, video or file type message";
        return QString();
    }
}

} // namespace velmora
