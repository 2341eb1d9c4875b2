#pragma once
// The local files the user has put into the input box as file cards. A file card is an
// image URL naming a local path, so rich text pasted or received could name any file;
// only paths registered here, by the composer when it offers a chosen or dropped file,
// are drawn as cards (and sent). Paths are compared exactly as registered. Forgotten at
// logout. Callable from any thread; no failures.

#include <QMutex>
#include <QSet>
#include <QString>

namespace velmora {

class FileCardRegistry {
public:
    // The process-wide registry, created on first use; it clears itself at logout.
    static FileCardRegistry *instance();

    void add(const QString &path);
    bool contains(const QString &path) const;
    void clear();

private:
    mutable QMutex m_lock;
    QSet<QString> m_paths;
};

} // namespace velmora
