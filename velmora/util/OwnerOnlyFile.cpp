/*
 * Creates files with mode 0600 by calling open(2) itself and handing the descriptor to a QFile.
 * Writing and copying both go through openWith and differ in one flag: truncate what exists, or
 * refuse it. When a later step fails, both close the file and remove it by path.
 */
#include "OwnerOnlyFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr qint64 kCopyChunk = 1 << 20;

// On success file owns the descriptor and closes it; on failure it is closed here.
bool openWith(QFile &file, int flags)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnly);
    if (fd < 0)
        return false;
    // open() leaves the mode of a file that existed as it was.
    if (::fchmod(fd, kOwnerOnly) != 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

bool openOwnerOnly(QFile &file)
{
    return openWith(file, O_TRUNC);
}

bool writeOwnerOnly(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    QFile file(path);
    if (!openOwnerOnly(file))
        return false;
    // flush() hands Qt's buffer to the system, so a full disk is reported here and not lost in the
    // destructor's close.
    if (write(file) && file.flush())
        return true;
    // A file opened by its descriptor has no name to remove it by.
    file.close();
    QFile::remove(path);
    return false;
}

bool copyOwnerOnly(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(target);
    // O_EXCL fails on an existing target, so the removals below only ever delete a file this call
    // created.
    if (!openWith(out, O_EXCL))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk before the end is a read error; without this test the loop could spin for
        // ever.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.close();
            QFile::remove(target);
            return false;
        }
    }
    if (!out.flush()) {
        out.close();
        QFile::remove(target);
        return false;
    }
    return true;
}

} // namespace velmora
