#include "business/message/MessageAttachment.h"

#include "app/UserDirectories.h"

#include <QFileInfo>

namespace velmora {

namespace {

QString lastComponent(const QString &name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

QString withoutControls(const QString &name)
{
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() != QChar::Other_Control)
            kept.append(c);
    }
    return kept;
}

// The longest prefix of text whose UTF-8 form fits in bytes, never splitting a surrogate pair.
QString utf8Prefix(const QString &text, int bytes)
{
    int used = 0;
    int i = 0;
    while (i < text.size()) {
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = text.mid(i, width).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        i += width;
    }
    return text.left(i);
}

// Cuts the stem of a long name and keeps its suffix, so the file keeps its kind.
QString capped(const QString &name, int maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    const int suffixBytes = suffix.toUtf8().size();
    if (suffix.isEmpty() || suffixBytes > maxBytes / 2)
        return utf8Prefix(name, maxBytes);
    return utf8Prefix(name.left(dot), maxBytes - suffixBytes) + suffix;
}

QString storeDir(qint64 accountId)
{
    return attachmentDir(QString::number(accountId));
}

} // namespace

QString MessageAttachment::diskName() const
{
    if (filename.isEmpty())
        return QString();
    const QString name = capped(withoutControls(lastComponent(filename)), kMaxDiskNameBytes);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fileId;
    return name;
}

QString MessageAttachment::filePath(qint64 accountId) const
{
    const QString dir = storeDir(accountId);
    if (dir.isEmpty())
        return QString();
    const QString name = diskName();
    QString path = dir + QLatin1Char('/') + fileId;
    if (!name.isEmpty())
        path += QLatin1Char('/') + name;
    return path;
}

QString MessageAttachment::localFilePath(qint64 accountId) const
{
    const QString path = filePath(accountId);
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    const QString name = diskName();
    QString older = storeDir(accountId) + QLatin1Char('/') + fileId;
    if (!name.isEmpty())
        older += QLatin1Char('.') + name;
    return QFileInfo::exists(older) ? older : path;
}

bool MessageAttachment::isAtRest() const
{
    return state == AttachmentNone || state == AttachmentUploaded || state == AttachmentDecrypted
           || state == AttachmentForwarded;
}

QString MessageAttachment::restingFilePath(qint64 accountId) const
{
    return isAtRest() ? localFilePath(accountId) : QString();
}

QString MessageAttachment::thumbPath(qint64 accountId) const
{
    const QString dir = thumbDir(QString::number(accountId));
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + fileId;
}

} // namespace velmora
