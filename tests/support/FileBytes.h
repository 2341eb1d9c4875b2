#pragma once
// A file's bytes read or written whole, and its permission bits, for tests that check what
// a program stored or hand it a file. Thread: any. Failure: readAll gives empty bytes for a
// file it cannot open; writeAll gives false when the file cannot be opened or written whole;
// modeOf gives -1 for a file it cannot stat.

#include <QByteArray>
#include <QString>

namespace velmora::test {

QByteArray readAll(const QString &path);
// Replaces the file's content with bytes.
bool writeAll(const QString &path, const QByteArray &bytes);
// The permission bits of the file (st_mode & 07777), as the system reports them.
int modeOf(const QString &path);

} // namespace velmora::test
