#pragma once
// The 24-byte shared-memory block that names a profile's primary instance: its key files,
// the walk over its keys, its checksum and its layout (primary flag, secondary count,
// primary process id, CRC-16/X-25 of bytes 0 to 15, little-endian). Runs on the GUI thread.
//
// The block and its lock (SingleApplicationSemaphore) are System V objects keyed by ftok()
// on two key files in the meeting folder, named in full after the block's key as earlier
// versions named them ("qipc_sharedmemory_" and "qipc_systemsem_", the key's letters and
// the hex SHA-1 of the key), so a running copy of an earlier version and this one meet in
// the same block. Nothing here reads or writes the environment.
// Such keys can be guessed: another user may
// hold a segment or semaphore under the key first. A key whose segment or semaphore is
// another user's is passed over for the next of kKeys ("<name>", "<name>-1" ...), which
// every start walks alike, while the primary keeps the passed keys' files (and so their
// ftok keys) until it ends. An existing block is attached without a try at creating it
// first. The last process to detach removes the lock's semaphore and key file as well.
// A key file removed or made anew (a /tmp cleaner) keys other objects: keyFilesKept() tells
// the primary, which opens the block afresh under the files as they are now.
// Failures: open() says OtherUsers when every key is another user's, NoRoom when the
// system's tables (shared by all users) have none, Failed otherwise; errorString() says
// why, with the system's error.

#include "SingleApplicationSemaphore.h"

#include <QSharedMemory>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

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
    bool isOpen() const { return m_memory->isAttached(); }
    QString errorString() const { return m_error; }

    // Locks the block and waits until its checksum holds: a block just made reads as zeros
    // until its maker writes it, and is reset when it stays so for 5 s; a written one that
    // fails its checksum (its writer died) is reset at once. Returns with the block locked.
    Content lockConsistent();
    bool lock() { return m_semaphore.acquire(); }
    void unlock() { m_semaphore.release(); }
    // Under the lock.
    Content read() const;
    void write(const Content &content);
    // Detaches; the key files of passed keys go too when this process was the primary.
    void close(bool wasPrimary);
    // Whether both key files are still those the block was opened under.
    bool keyFilesKept() const;
    // The System V id of the attached segment; -1 when none.
    int segmentId() const { return m_segmentId; }

    // The keyIndex-th key of a block path's name: the name, then the name with "-1" ...
    static QString keyFor(const QString &keyPath, int keyIndex);
    // The key files of the block and of its lock for that key, beside keyPath.
    static QString memoryKeyFile(const QString &keyPath, int keyIndex = 0);
    static QString semaphoreKeyFile(const QString &keyPath, int keyIndex = 0);
    // Create or attach memory as a start does (it cannot lock: see SingleApplicationSemaphore).
    static bool create(QSharedMemory &memory, const QString &keyPath, int keyIndex = 0);
    static bool attach(QSharedMemory &memory, const QString &keyPath, int keyIndex = 0);

private:
    Opening openUnder(const QString &keyPath, int keyIndex);
    Opening createOrAttach(const QString &keyPath, int keyIndex, bool segmentExists);
    // Opened says Created.
    Opening openSemaphore(const QString &keyFile);
    bool consistent() const;
    bool unwritten() const;
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId &other) const { return device == other.device && inode == other.inode; }
    };
    static FileId fileIdOf(const QString &path);

    std::unique_ptr<QSharedMemory> m_memory = std::make_unique<QSharedMemory>();
    SingleApplicationSemaphore m_semaphore;
    QString m_error;
    QStringList m_passedKeyFiles;
    FileId m_memoryFile;
    FileId m_semaphoreFile;
    int m_segmentId = -1;
};

} // namespace velmora
