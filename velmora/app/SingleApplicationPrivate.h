#pragma once
// Which start of a profile runs: the decision behind SingleApplication, and the primary's
// side of the greeting. Runs on the GUI thread, before logging (warnings go to standard
// error).
//
// Every start of a profile (this user and the canonical folder its stores live in, the
// "data_path" setting or its default; never the program's path, TMPDIR or XDG_RUNTIME_DIR)
// meets the others at names that follow from the profile alone: the lock file
// (SingleApplicationLock, in velmora-<uid> in that canonical folder, so that starts with
// other data folders that name one store take one lock; a start also holds the one earlier
// versions held in velmora-<uid> in the user's data folder, which a running copy of those
// holds alone), and the socket and shared-memory block (SingleApplicationBlock) in the one
// meeting folder (SingleApplicationFolder, whose second candidate lies in that canonical
// folder too). Every
// primary listens at that socket and names itself in the block under the block's lock, so a
// start that cannot use the lock finds it there too. A greeting counts once the primary
// answers it (SingleApplicationGreeting).
//
// Each round look() gathers what the start meets (its lock, the kernel's records through
// SingleApplicationProcesses, the block) and decide() alone settles what it does, by the
// tables below; "nothing listens at the socket" never lets a start run beside another copy
// (a /tmp cleaner takes sockets of living copies).
//
//   lock (this start's) | what the kernel shows                  | action
//   --------------------+----------------------------------------+-----------------------------
//   busy                | another process holds it               | Greet; decide again once the
//                       |                                        | lock comes free
//   held                | another process of this user holds a   | Greet it; decide again once
//                       | lock file of this profile (one moved   | it holds it no more
//                       | away, this one made afresh)            |
//   held                | nobody else, or the record cannot be   | FromTheBlock
//                       | read                                   |
//   unavailable         | a process of this user holds a lock    | Greet it; decide again once
//                       | file of this profile (whatever became  | it holds it no more
//                       | of its folder)                         |
//   unavailable         | nobody holds one                       | FromTheBlock
//   unavailable         | the record of locks cannot be read     | CannotTell: say why, end 1
//
//   FromTheBlock: the block names            | action (the block locked from look to write)
//   -----------------------------------------+----------------------------------------------
//   a living process that has it attached    | Greet it (it makes its socket again); decide
//                                            | again from the block once it has it no more
//   nobody, a dead process, or one without   | Run as the primary
//   the block (its number given to another)  |
//   a process whose memory cannot be read    | CannotTell: say why, end 1
//   (no block: another user's keys, full     | with the lock: greet the socket once, else
//   tables)                                  | run; without: CannotTell
//   (no meeting folder)                      | with the lock: run without a socket; without:
//                                            | CannotTell
//
// Greet waits up to 30 s for an answer, looking again every 10 ms while nothing listens; an
// answer ends the start with 0. Unanswered (a stopped primary keeps the profile) it says why
// and ends 0. A start that would be the primary but cannot listen says why and ends 1; only
// the lock's holder without any meeting folder runs without a socket (later starts cannot
// greet it). Failures: a block that can be neither created nor attached for a reason of its
// own ends the start with 1 (critical lines); every warning names the system's error.
//
// The primary keeps its meeting place: a timer looks every 2 s whether the meeting folder,
// its socket and the block's key files are still there (a /tmp cleaner ages them away) and
// makes what is gone again: the folder, a socket bound anew and moved into place in one
// rename, the block opened afresh under new key files. When later starts would meet in the
// other candidate (another user took /tmp/velmora-<uid>) it moves there. Each part that
// cannot be made again, or goes again and again, is logged once until it is kept again.
// A timer, not a watch on the folder:
// a watch ends with the folder it watches, inotify's watches are few per user and shared
// with every program the user runs, and a few lstat() calls every 2 s cost nothing, while
// a later start waits for the socket far longer than that.

#include "SingleApplicationBlock.h"
#include "SingleApplicationFolder.h"
#include "SingleApplicationGreeting.h"
#include "SingleApplicationLock.h"
#include "SingleApplicationProcesses.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace velmora {

class SingleApplication;

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kNoInstance = SingleApplicationGreeting::kNoInstance;
    static constexpr int kPerUserOption = 1;

    explicit SingleApplicationPrivate(SingleApplication *q);
    ~SingleApplicationPrivate() override;

    // The Base64 text of SHA-256 over "SingleApplication", the canonical folder of the
    // profile's stores and the user name, with "/" made "_": the name in the greeting.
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
    enum class Wait { Answered, LockFree, Gone, Silent, Failed };
    // What a start met in one look: its lock, the kernel's record of the lock's holders
    // (looked at without the lock), and the block with what it names (then left locked).
    struct Meeting {
        SingleApplicationLock::State lock = SingleApplicationLock::State::Busy;
        SingleApplicationProcesses::LockHolder holder;
        SingleApplicationBlock::Opening opening = SingleApplicationBlock::Opening::Failed;
        SingleApplicationBlock::Content named;
        SingleApplicationProcesses::Attachment attachment = SingleApplicationProcesses::Attachment::Gone;
        bool blockLocked = false;
    };
    // What a round of the decision does.
    // GreetHolder: the lock's holder (pid -1: this start's lock, busy); GreetNamed: the
    // primary the block names.
    enum class Action { GreetHolder, GreetNamed, GreetOnce, RunAsPrimary, RunWithoutSocket, CannotTell, Fail };
    struct Decision {
        Action action;
        qint64 pid = -1; // the process greeted
        QString why = QString(); // CannotTell, and GreetOnce's otherwise
        Action otherwise = Action::CannotTell; // GreetOnce: unanswered
    };

    Meeting look();
    // The tables above, from what one look met.
    Decision decide(const Meeting &met);
    // Greets until answered; returns the exit code, or -2 to decide again.
    int greetUntilAnswered(qint64 pid, bool named);
    // Greets the meeting socket until answered, up to 30 s; with pid it also ends when
    // that process is gone, else when the lock comes free.
    Wait awaitAnswer(qint64 pid, bool named);
    // With the block locked (when there is one): listens, names this process, unlocks.
    int becomePrimary();
    int cannotTell(const QString &why);
    // Binds a socket beside the meeting socket, moves it into place and listens there;
    // false with why set.
    bool listen(QString &why);
    void closeServer();
    // The parts of the meeting place the keeper makes again, each logged once while it stays
    // unkept (a part that cannot be made, or one that something takes again and again).
    enum class Part { Folder, Socket, Block };
    void keepMeetingPlace();
    // Whether this is the first time in a row the part was found unkept.
    bool firstNotice(Part part);
    void kept(Part part);
    // Leaves the meeting place for the one later starts now take, and listens and names
    // itself there.
    void moveMeetingPlace(const SingleApplicationFolder::Place &place);
    // The block afresh under the key files at the meeting place, naming this instance unless
    // another living primary has it; false without a block.
    bool reopenBlock();
    // This start's hold on the profile: its lock, and the one earlier versions held.
    SingleApplicationLock::State tryLocks();
    bool socketKept() const;
    void readGreeting(QLocalSocket *socket);
    void readGreetingBody(QLocalSocket *socket, PeerConnection &peer);

    SingleApplication *q;
    QString m_userFolder;
    QString m_dataFolder;
    QString m_blockName;
    QString m_socketName;
    // In velmora-<uid> in the stores' folder, and in the user's data folder as earlier
    // versions held it (none when that is the same).
    std::unique_ptr<SingleApplicationLock> m_lock;
    std::unique_ptr<SingleApplicationLock> m_earlierLock;
    SingleApplicationFolder::Place m_place;
    QString m_serverPath;
    SingleApplicationBlock m_block;
    SingleApplicationGreeting m_greeting;
    QLocalServer *m_server = nullptr;
    // The socket file the server listens at, to tell it from another put in its place.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    int m_listenings = 0;
    QTimer m_keeper;
    int m_unkept = 0; // bits of Part
    quint32 m_instance = kNoInstance;
    int m_options = kPerUserOption;
    QMap<QLocalSocket *, PeerConnection> m_connections;
};

} // namespace velmora
