#pragma once
// What the kernel records about the other processes of this user that a start of a profile
// meets: which one holds a lock file of the profile (/proc/locks, whose device and inode are
// matched to the file through that process's /proc/<pid>/fd, wherever the file lies now),
// whether a process has the profile's block attached
// (/proc/<pid>/maps), and whether it lives. "Nothing listens at the socket" proves nothing
// (a /tmp cleaner takes sockets of living copies); these records do. Runs on the GUI thread,
// before logging.
// Failures: a record that cannot be read is reported as unknown, with why.

#include <QString>

namespace velmora {

class SingleApplicationProcesses {
public:
    struct LockHolder {
        qint64 pid = -1; // -1: none
        bool known = true; // false: the kernel's record could not be read
        QString why;
    };
    // The process of this user, other than this one, that holds an exclusive flock() on a
    // lock file of the profile: the file of the kernel's record (its device and inode) that
    // the process has open under the name lockFileName, wherever it lies (in a folder
    // renamed, moved or removed since). The name is the profile's alone.
    static LockHolder lockHolder(const QString &lockFileName);

    enum class Attachment { Attached, NotAttached, Unknown, Gone };
    // Whether pid, a process of this user, has the System V segment segmentId attached;
    // NotAttached for another user's process, Gone when there is no such process.
    static Attachment attachment(qint64 pid, int segmentId);

    static bool gone(qint64 pid);
};

} // namespace velmora
