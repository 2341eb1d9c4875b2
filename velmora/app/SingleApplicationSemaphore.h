#pragma once
// The System V semaphore that guards a profile's shared-memory block: one semaphore keyed by
// ftok() on a key file given by its path, of value 1 when made, taken and given back with
// SEM_UNDO (so a start that dies holding it lets go). Earlier versions of the program reach
// the same semaphore through Qt, which keys and uses it in just this way, so a copy of
// either kind and one of this guard the block alike. Runs on the GUI thread, before logging.
//
// Nothing here reads or writes the environment: the key file is named in full.
// Failures: open() says why (errorString(), with the system's error) and whether the
// semaphore is another user's or the system has no room for one.

#include <QString>

#include <sys/types.h>

namespace velmora {

class SingleApplicationSemaphore {
public:
    enum class Opening { Opened, OtherUsers, NoRoom, Failed };

    SingleApplicationSemaphore() = default;
    SingleApplicationSemaphore(const SingleApplicationSemaphore &) = delete;
    SingleApplicationSemaphore &operator=(const SingleApplicationSemaphore &) = delete;

    // Makes the key file (0600) when missing, then opens the semaphore under its key, making
    // it with value 1 when there is none.
    Opening open(const QString &keyFile);
    bool isOpen() const { return m_id >= 0; }
    int id() const { return m_id; }
    const QString &keyFile() const { return m_keyFile; }
    QString errorString() const { return m_error; }

    // Waits for the semaphore and takes it; false with errorString() set when it cannot.
    // A semaphore removed meanwhile (its block's last user ended) is opened anew first.
    bool acquire();
    void release();
    // Forgets the semaphore; removes it, and its key file while that still keys it, when
    // it is this user's.
    void remove();
    void forget();

    // The ftok key of a key file, as every start computes it; -1 without the file.
    static key_t keyOf(const QString &keyFile);

private:
    bool change(short by);

    QString m_keyFile;
    QString m_error;
    key_t m_key = -1;
    int m_id = -1;
};

} // namespace velmora
