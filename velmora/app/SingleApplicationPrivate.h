#pragma once
// The machinery behind SingleApplication: the profile's instance lock, the shared 24-byte
// block that names the primary, the primary's local server, and the greeting of a second
// start. Runs on the GUI thread.
//
// What decides is the lock (SingleApplicationLock): a file named after the socket (with
// ".lock") in velmora-<uid> inside the profile's data folder, which the environment cannot
// move. Its holder is the primary, whatever the block says, and records its socket's path
// in it (again every second while that fails, as on a full disk); a start that finds the
// lock held waits (bounded) for that record, greets the path recorded and ends with code 0,
// or ends so with a warning on standard error (logging has not begun) when it cannot reach
// the holder. Only when the lock cannot be had at all (its folder a link or another user's,
// no room to make it, an I/O error) does the block alone decide, with a warning, as follows;
// and a later start that takes the lock while such a primary lives greets it and ends.
//
// Socket and block live in a folder of the user's alone: for the lock's holder
// XDG_RUNTIME_DIR when it is such a folder, else /tmp/velmora-<uid>, else velmora-<uid> in
// the user's cache folder (each made 0700 when missing, refused when it is a link, another
// user's or open to others); without the lock never XDG_RUNTIME_DIR, which one start of a
// profile may have and the next not, and there the lock's holder looks for such a primary
// (only its own user's listener). Both are
// named after the block name and the profile (the configuration and data folders), and Qt
// makes the block's key files in that folder rather than in TMPDIR: every start of a profile
// meets the same block and socket whatever its TMPDIR, two profiles of one user run side by
// side, and no other user can put a listener or a key file where a start looks. A start
// greets only a listener run by its own user; without the lock, only when the block names a
// living primary.
//
// The block and its lock are System V objects keyed by ftok() on those key files, and such
// keys can be guessed: another user may hold a segment or semaphore under the key first.
// A key whose segment or semaphore is another user's is passed over for the next of a short
// fixed row of keys (kBlockKeys), which every start of the profile walks alike while the
// primary keeps the passed keys' files (and so their ftok keys) until it ends.
// Failures: a block that can be neither created nor attached for any other reason ends the
// start with code 1; when every key is another user's, or the system's tables (which all
// users share) have no room for it, the start warns and runs as the primary without a block,
// and with its socket only when it holds the lock; without any private folder the start
// warns and runs without a socket, its block keyed in TMPDIR (later starts cannot greet it).

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSharedMemory>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace velmora {

class SingleApplication;
class SingleApplicationLock;

// The greeting of a second start, as it travels: a u64 body length, then the body.
enum class GreetingKind : quint8 { Refused = 1 };

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kNoInstance = 4294967295u;
    static constexpr int kBlockSize = 24;
    static constexpr int kPerUserOption = 1;
    // How many keys a start tries for the block before it runs without one.
    static constexpr int kBlockKeys = 8;

    explicit SingleApplicationPrivate(SingleApplication *q);
    ~SingleApplicationPrivate() override;

    // The block name of this process: blockNameFor() over the application's identity as
    // it stands now and the user's name.
    static QString computeBlockName();
    // The Base64 text of SHA-256 over "SingleApplication", the four identity strings, the
    // lower-cased executable path and the user name, with "/" made "_".
    static QString blockNameFor(const QString &applicationName, const QString &organizationName,
                                const QString &organizationDomain, const QString &applicationVersion,
                                const QString &executablePath, const QByteArray &userName);
    // The file name of the primary's socket (also the block's key) for a block name and the
    // profile's folders: "velmora-" and 32 hex digits.
    static QString socketNameFor(const QString &blockName, const QString &configFolder, const QString &dataFolder);
    // The first of the candidate folders (runtimeFolder when not empty, then
    // <tmpBase>/velmora-<uid>, then <cacheBase>/velmora-<uid>) that isPrivateFolder accepts
    // and that leaves room for a socket name; empty when none does.
    static QString privateFolder(const QString &runtimeFolder, const QString &tmpBase, const QString &cacheBase);
    // Whether path is a folder (not a link to one) owned by this process's user with no
    // rights for group or others; with create, a missing one is made 0700 first.
    static bool isPrivateFolder(const QString &path, bool create);
    // The keyIndex-th key of the block for a socket path: the socket's file name, then that
    // name with "-1", "-2" and so on.
    static QString blockKeyFor(const QString &serverPath, int keyIndex);
    // Create or attach the block of a socket path as a start does: under one of its keys,
    // with Qt's key files in the socket's folder.
    static bool createBlock(QSharedMemory &memory, const QString &serverPath, int keyIndex = 0);
    static bool attachBlock(QSharedMemory &memory, const QString &serverPath, int keyIndex = 0);
    // The whole greeting (header and body) a second start sends for blockName.
    static QByteArray buildGreeting(const QString &blockName, GreetingKind kind, quint32 instance);

    // Takes the lock or greets its holder, creates or attaches the block, and settles the
    // role. Returns the process exit code when this process must end (0 second start, 1 no
    // block), or -1 as the primary.
    int start(int timeoutMs);

    bool isPrimary() const { return m_instance == 0; }
    qint64 primaryProcessId();
    const QString &blockName() const { return m_blockName; }
    // The path the primary listens at; empty when it does not listen.
    QString serverPath() const;

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket *socket, quint32 instance);
    void slotClientConnectionClosed(QLocalSocket *socket, quint32 instance);

private:
    struct PeerConnection {
        qint64 bodyLength = 0;
        quint32 instance = 0;
        quint8 stage = 0;
    };
    struct Block {
        quint8 primary = 0;
        quint32 secondaryCount = 0;
        qint64 primaryPid = -1;
        quint16 crc = 0;
    };

    enum class Opening { Created, Attached, OtherUsers, NoRoom, Failed };
    enum class Reach { Greeted, Unreachable, OtherUser };

    bool hasBlock() const { return m_keyIndex >= 0; }
    // A start that found the lock held: true once it greeted the holder or gave up, false
    // when the holder ended meanwhile and this start took the lock.
    bool greetLockHolder(int timeoutMs);
    // The role as the block decides it; a holder of the lock is the primary.
    int startOnBlock(int timeoutMs);
    // Walks the keys until one opens; OtherUsers when every key is another user's.
    Opening openBlock();
    Opening openBlockUnder(int keyIndex);
    Opening createOrAttach(int keyIndex, bool segmentExists);
    // Once the block is detached: when that removed it, its lock's semaphore and key files go too.
    void removeLockOfGoneBlock();

    Block readBlock() const;
    void writeBlock(const Block &block);
    bool blockConsistent() const;
    // All zeros: made by a start that has not written it yet.
    bool blockUnwritten() const;
    void resetBlock();
    void waitForConsistentBlock();
    // Listens (with a block or the lock), names this process in the block, and records
    // the socket in the lock when it holds it.
    void becomePrimary();
    // Records the socket in the held lock; when that fails, tries again every second until
    // it succeeds, so later starts find it once the disk has room.
    void recordServer();
    // Sets the socket's path, in the first private folder from runtimeFolder on.
    void useFolder(const QString &runtimeFolder);
    // A start that took the lock: true once it greeted a living primary of the profile that
    // began while the lock could not be had (and listens where such starts do).
    bool greetPrimaryWithoutLock(int timeoutMs);
    void closeServer();
    bool primaryGone(qint64 pid) const;
    Reach greetPrimary(const QString &serverPath, int timeoutMs, GreetingKind kind);
    // Whether the process at the other end of the connected client socket runs as this user.
    bool peerIsThisUser() const;
    void readGreeting(QLocalSocket *socket);
    void readGreetingBody(QLocalSocket *socket, PeerConnection &peer);

    SingleApplication *q;
    QSharedMemory m_memory;
    QLocalSocket *m_socket = nullptr;
    QLocalServer *m_server = nullptr;
    quint32 m_instance = kNoInstance;
    QString m_blockName;
    // The file name of the socket, drawn from the profile.
    QString m_socketName;
    std::unique_ptr<SingleApplicationLock> m_lock;
    QTimer m_recordTimer;
    // The socket's path in the private folder; without one the same name in TMPDIR, which
    // keys the block there and names no socket.
    QString m_serverPath;
    bool m_hasFolder = false;
    // The key the block opened under; -1 without a block.
    int m_keyIndex = -1;
    // The key files of the keys passed over as another user's; the primary removes them at its end.
    QStringList m_passedKeyFiles;
    int m_options = kPerUserOption;
    QMap<QLocalSocket *, PeerConnection> m_connections;
};

} // namespace velmora
