#pragma once
// The modes of what lies below a folder, as the file system holds them (symbolic links are
// listed, never followed): for tests that a program keeps its files to their owner, and
// for loosening a tree by hand as an older version or another program would leave it.
//
// Any thread; the folder must not change meanwhile.

#include <QMap>
#include <QString>
#include <QStringList>

namespace velmora::test {

// Every entry below root, and root itself as ".", by its path relative to root, with its
// permission bits.
QMap<QString, uint> modesBelow(const QString &root);

// The entries of modesBelow() that group or others may use in any way, each as
// "path 0644" (octal): empty when there is none.
QStringList openToOthers(const QString &root);

// Gives every folder below root, root included, mode 0755 and every file 0644; links stay
// as they are. False when a mode could not be set.
bool loosen(const QString &root);

} // namespace velmora::test
