/*
 * Moves whole files between disk and a byte array through QFile, and asks stat, which follows
 * symbolic links, for permission bits.
 */
#include "FileBytes.h"

#include <QFile>

#include <sys/stat.h>

namespace velmora::test {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type, so 0100644 becomes 0644.
    return int(st.st_mode & 07777);
}

} // namespace velmora::test
