#pragma once
// The 24-byte shared-memory block that names a profile's primary instance: its key files,
// the walk over its keys, its checksum and its layout (primary flag, secondary count,
// primary process id, CRC-16/X-25 of bytes 0 to 15, little-endian). Runs on the GUI thread.
//
// The block and its lock are System V objects that Qt keys by ftok() on key files in the
// meeting folder, named after the block's key. Such keys can be guessed: another user may
// hold a segment or semaphore under the key first. A key whose segment or semaphore is
// another user's is passed over for the next of kKeys ("<name>", "<name>-1" ...), which
// every start walks alike, while the primary keeps the passed keys' files (and so their
// ftok keys) until it ends. An existing block is attached without a try at creating it
// first: Qt's create takes over the block's semaphore and removes it when it then fails.
// The last process to detach removes the lock's semaphore and key file as well.
// Failures: open() says OtherUsers when every key is another user's, NoRoom when the
// system's tables (shared by all users) have none, Failed otherwise; errorString() says
// why, with the system's error.

#include <QSharedMemory>
#include <QString>
#include <QStringList>

namespace velmora {

class SingleApplicationBlock {
public:
    static constexpr int kSize = 24;
    static constexpr int kKeys = 8;

    enum class Opening { Created, Attached, OtherUsers, NoRoom, Failed };
    struct Content {
        bool primary = false;
        qint64 primaryPid = -1;
    };

    SingleApplicationBlock() = default;
    ~SingleApplicationBlock();
    SingleApplicationBlock(const SingleApplicationBlock &) = delete;
    SingleApplicationBlock &operator=(const SingleApplicationBlock &) = delete;

    // Creates (and writes as without a primary) or attaches the block of keyPath, the
    // meeting folder and the block's file name, under the first key that is not another
    // user's.
    Opening open(const QString &keyPath);
    bool isOpen() const { return m_memory.isAttached(); }
    QString errorString() const { return m_error; }

    // Locks the block and waits until its checksum holds: a block just made reads as zeros
    // until its maker writes it, and is reset when it stays so for 5 s; a written one that
    // fails its checksum (its writer died) is reset at once. Returns with the block locked.
    Content lockConsistent();
    bool lock() { return m_memory.lock(); }
    void unlock() { m_memory.unlock(); }
    // Under the lock.
    Content read() const;
    void write(const Content &content);
    // Detaches; the key files of passed keys go too when this process was the primary.
    void close(bool wasPrimary);

    // The keyIndex-th key of a block path's name: the name, then the name with "-1" ...
    static QString keyFor(const QString &keyPath, int keyIndex);
    // Create or attach memory as a start does, with Qt's key files beside keyPath.
    static bool create(QSharedMemory &memory, const QString &keyPath, int keyIndex = 0);
    static bool attach(QSharedMemory &memory, const QString &keyPath, int keyIndex = 0);

private:
    Opening openUnder(const QString &keyPath, int keyIndex);
    Opening createOrAttach(const QString &keyPath, int keyIndex, bool segmentExists);
    bool consistent() const;
    bool unwritten() const;
    void removeLockOfGoneBlock();

    QSharedMemory m_memory;
    QString m_error;
    QStringList m_passedKeyFiles;
};

} // namespace velmora
