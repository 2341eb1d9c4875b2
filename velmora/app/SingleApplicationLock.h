#pragma once
// The lock that makes one process of a profile its primary instance, whatever the starts'
// environments: a file in a folder of the user's alone inside the profile, held with
// flock(). Its holder records in it the path of the socket it listens on, where a later
// start of the profile finds it. Runs on the GUI thread.
//
// The folder is made 0700 when missing; one of the user's own that is open to group or
// others (a profile copied back under another umask) has those rights taken off and is used.
// The kernel drops the lock when its holder ends in any way, so a killed primary never
// blocks the next start; no child inherits it (the descriptor is closed on exec). The file
// is never removed: a start that opened it just before could lock a file nobody else meets.
// Failures: tryLock() says Unavailable when the folder cannot be made (with the system's
// error), is a link or another user's, or the file is not the user's alone or cannot be
// opened or locked (with a warning naming why); record() reports a failed write (a full
// disk), which the holder may try again.

#include <QString>

#include <optional>

namespace velmora {

class SingleApplicationLock {
public:
    enum class State { Held, Busy, Unavailable };

    // The lock file name in folder (made 0700 when missing, with its parents).
    SingleApplicationLock(const QString &folder, const QString &name);
    ~SingleApplicationLock();

    SingleApplicationLock(const SingleApplicationLock &) = delete;
    SingleApplicationLock &operator=(const SingleApplicationLock &) = delete;

    // Opens the file on the first call, then tries to take the lock without waiting. On
    // taking it, the record of a former holder is cleared. Held again once held.
    State tryLock();
    bool isHeld() const { return m_held; }
    // The holder's record: the socket path it listens on, empty when it has none.
    bool record(const QString &serverPath);
    // What the holder recorded; nothing while it has not finished a record.
    std::optional<QString> recorded() const;
    // Clears the record and lets the lock go; the next start may take it at once.
    void release();

    // A descriptor of path when it is a folder (not a link to one) owned by this process's
    // user with no rights for group or others, else -1; with create, a missing one is made
    // 0700 first. The caller closes it.
    static int openPrivateFolder(const QString &path, bool create);

private:
    bool open();

    QString m_folder;
    QString m_name;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace velmora
