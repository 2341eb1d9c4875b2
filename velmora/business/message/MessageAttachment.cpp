#include "business/message/MessageAttachment.h"

#include "app/UserDirectories.h"
#include "util/DirectionControls.h"

#include <QFileInfo>
#include <QStringList>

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

// The base name for the disk; with keepDirection its direction controls stay, as they did
// in the names of files stored before those were dropped.
QString safeName(const QString &filename, const QString &fileId, bool keepDirection)
{
    if (filename.isEmpty())
        return QString();
    const QString base = lastComponent(filename);
    const QString plain = withoutControls(keepDirection ? base : withoutDirectionControls(base));
    const QString name = capped(plain, MessageAttachment::kMaxDiskNameBytes);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fileId;
    return name;
}

} // namespace

QString MessageAttachment::diskName() const
{
    return safeName(filename, fileId, false);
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

QString MessageAttachment::shownName() const
{
    return withoutDirectionControls(filename);
}

QString MessageAttachment::localFilePath(qint64 accountId) const
{
    const QString path = filePath(accountId);
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    const QString dir = storeDir(accountId) + QLatin1Char('/') + fileId;
    const QString name = diskName();
    QStringList found{name.isEmpty() ? dir : dir + QLatin1Char('.') + name};
    // A file received before direction controls were kept off the disk still has them.
    const QString before = safeName(filename, fileId, true);
    if (before != name)
        found << dir + QLatin1Char('/') + before << dir + QLatin1Char('.') + before;
    for (const QString &candidate : found) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return path;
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
