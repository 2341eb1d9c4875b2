#pragma once
// The lock that makes one process of a profile its primary instance: a file in
// velmora-<uid> in the folder the profile's stores live in (and, as earlier versions took
// it, in the user's data folder), named after the profile, held with flock().
// Runs on the GUI thread, before logging.
//
// The folder is made 0700 when missing; one of the user's own that is open to group or
// others (a profile copied back under another umask) has those rights taken off and is used;
// a link or another user's folder is refused, and so is a lock file that is not a file of
// the user's with one link (a second link, planted while the folder was open, would be
// another of the user's files). The kernel drops the lock when its holder ends in any way,
// so a killed primary never blocks the next start; no child inherits it (the descriptor is
// closed on exec, and the holder lets go explicitly). The file is never removed: a start
// that opened it just before could lock a file nobody else meets.
// Failures: tryLock() says Unavailable, and why() says why, naming the system's error
// where there is one (a folder that cannot be made, no descriptor left, an I/O error).

#include <QString>

namespace velmora {

class SingleApplicationLock {
public:
    enum class State { Held, Busy, Unavailable };

    // The lock file name in folder (made 0700 when missing, with its parents).
    SingleApplicationLock(const QString &folder, const QString &name);
    ~SingleApplicationLock();

    SingleApplicationLock(const SingleApplicationLock &) = delete;
    SingleApplicationLock &operator=(const SingleApplicationLock &) = delete;

    // Opens the file on the first call (again on later calls while it could not be opened),
    // then tries to take the lock without waiting. Held again once held.
    State tryLock();
    bool isHeld() const { return m_held; }
    // Why the last tryLock() said Unavailable.
    const QString &why() const { return m_why; }
    // The lock file's name.
    const QString &name() const { return m_name; }
    // Lets the lock go; the next start may take it at once.
    void release();

private:
    bool open();

    QString m_folder;
    QString m_name;
    QString m_why;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace velmora
