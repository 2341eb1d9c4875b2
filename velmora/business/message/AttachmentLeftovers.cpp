/*
 * Collects the files to delete by listing the attachment store and then each folder directly below
 * it, one level deep and without following symbolic links. Every name passes isLeftover before its
 * file is removed, and a removal that fails is logged and left out of the count while the sweep
 * goes on.
 */
#include "business/message/AttachmentLeftovers.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace velmora {

namespace {

// The six characters mkstemp puts in place of its XXXXXX.
const QRegularExpression kLeftoverName(QStringLiteral("\\.mctmp-[A-Za-z0-9]{6}$"));

int removeIn(const QDir &folder)
{
    int removed = 0;
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (!AttachmentLeftovers::isLeftover(file.fileName()))
            continue;
        if (QFile::remove(file.filePath()))
            ++removed;
        else
            qWarning() << "Fail to remove a temporary attachment file";
    }
    return removed;
}

} // namespace

bool AttachmentLeftovers::isLeftover(const QString &fileName)
{
    // The pattern is tied to the end of the name: "a.jpg.mctmp-Ab12Z9" matches,
    // "a.jpg.mctmp-Ab12Z9.jpg" does not.
    return kLeftoverName.match(fileName).hasMatch();
}

int AttachmentLeftovers::remove(const QString &attachmentDir)
{
    // QDir takes an empty path as the working directory, so without this return the sweep would
    // run there.
    if (attachmentDir.isEmpty())
        return 0;
    const QDir store(attachmentDir);
    int removed = removeIn(store);
    for (const QString &folder : store.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        removed += removeIn(QDir(store.filePath(folder)));
    if (removed > 0)
        qDebug() << "Removed" << removed << "temporary attachment files left by an earlier run";
    return removed;
}

} // namespace velmora
