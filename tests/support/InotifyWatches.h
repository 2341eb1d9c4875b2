#pragma once
// The inotify watches a process holds, as the kernel lists them in /proc/<pid>/fdinfo: for
// tests that a program watches no folder it has no reason to.
//
// Any thread. The process must be the caller's own or another of its user's; it may open or
// close descriptors meanwhile (those that go are skipped).

#include <QStringList>

namespace velmora::test {

// One line for each watch of each inotify descriptor of the process ("fd 12: inotify wd:3
// ino:2 sdev:..."), empty when it holds none. ok (when given) is false when the process's
// descriptors could not be listed (it is gone, or another user's): the list then says nothing.
QStringList inotifyWatches(qint64 pid, bool *ok = nullptr);

} // namespace velmora::test
