#pragma once
// Which start of a profile runs: the decision behind SingleApplication, and the primary's
// side of the greeting. Runs on the GUI thread, before logging (warnings go to standard
// error).
//
// Every start of a profile (this user, the canonical data folder; never the program's path,
// TMPDIR or XDG_RUNTIME_DIR) meets the others at the same names: the lock file
// (SingleApplicationLock), and the socket and shared-memory block (SingleApplicationBlock)
// in the one meeting folder (SingleApplicationFolder). Every primary listens at that socket
// and names itself in the block under the block's lock, so a start that cannot use the lock
// finds it there too. A greeting counts once the primary answers it
// (SingleApplicationGreeting).
//
//   lock         | the start listens      | what it does
//   -------------+------------------------+---------------------------------------------------
//   held         | at the meeting socket  | greets a living primary the block names (one that
//                |                        | began without the lock) and ends 0 once answered;
//                |                        | else it is the primary
//   busy         | nowhere                | greets the meeting socket: ends 0 once answered;
//                |                        | decides again as the holder when the lock comes
//                |                        | free; after 30 s unanswered says so and ends 0
//   unavailable  | at the meeting socket  | as held, the block alone telling who runs; without
//                |                        | a block or a meeting folder it cannot tell: says
//                |                        | why and ends 1
//
// A living process the block names that nobody listens for is not a primary (every primary
// listens before it names itself): the start takes over. One that takes the greeting but does
// not answer in 30 s (a stopped primary) keeps the profile: the start says so and ends 0. A
// start that would be the primary but cannot listen says why and ends 1; only the lock's
// holder without any meeting folder runs without a socket (later starts cannot greet it).
// Failures: a block that can be neither created nor attached for a reason of its own ends
// the start with 1 (critical lines); every warning names the system's error.

#include "SingleApplicationBlock.h"
#include "SingleApplicationFolder.h"
#include "SingleApplicationGreeting.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace velmora {

class SingleApplication;
class SingleApplicationLock;

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kNoInstance = SingleApplicationGreeting::kNoInstance;
    static constexpr int kPerUserOption = 1;

    explicit SingleApplicationPrivate(SingleApplication *q);
    ~SingleApplicationPrivate() override;

    // The Base64 text of SHA-256 over "SingleApplication", the canonical data folder and the
    // user name, with "/" made "_": the name in the greeting.
    static QString blockNameFor(const QString &canonicalDataFolder, const QByteArray &userName);
    // The file name of the socket and of the block's key for a block name: "velmora-" and
    // 32 hex digits.
    static QString socketNameFor(const QString &blockName);

    // Settles the role. Returns the process exit code when this process must end (0 a
    // second start, 1 no decision or no block), or -1 as the primary.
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
    // How a wait for a primary's answer ended.
    enum class Wait { Answered, LockFree, NobodyListens, Silent, Failed };

    int startAsHolder(bool holdsLock);
    int startWithoutBlock(bool holdsLock);
    // Greets the meeting socket until answered, up to 30 s; with watchPid it also ends
    // when nobody listens or that process is gone, else when the lock comes free.
    Wait awaitAnswer(qint64 watchPid);
    // With the block locked (when there is one): listens, names this process, unlocks.
    int becomePrimary();
    int cannotTell(const QString &why);
    void closeServer();
    static bool processGone(qint64 pid);
    void readGreeting(QLocalSocket *socket);
    void readGreetingBody(QLocalSocket *socket, PeerConnection &peer);

    SingleApplication *q;
    QString m_dataFolder;
    QString m_blockName;
    QString m_socketName;
    std::unique_ptr<SingleApplicationLock> m_lock;
    SingleApplicationFolder::Place m_place;
    QString m_serverPath;
    SingleApplicationBlock m_block;
    SingleApplicationGreeting m_greeting;
    QLocalServer *m_server = nullptr;
    quint32 m_instance = kNoInstance;
    int m_options = kPerUserOption;
    QMap<QLocalSocket *, PeerConnection> m_connections;
};

} // namespace velmora
