#pragma once
// The machinery behind SingleApplication: the shared 24-byte block that names the primary,
// the primary's local server, and the greeting of a second start.
//
// The block's key file lives in TMPDIR, as Qt places it; the server's socket does not: it
// sits in the system's /tmp under a name drawn from the block name and the profile (the
// configuration and data folders), so that a start finds the running instance of its user
// and profile even when TMPDIR differs or was made anew since, while two profiles of one
// user run side by side.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSharedMemory>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace velmora {

class SingleApplication;

// The greeting of a second start, as it travels: a u64 body length, then the body.
enum class GreetingKind : quint8 { Refused = 1 };

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kNoInstance = 4294967295u;
    static constexpr int kBlockSize = 24;
    static constexpr int kPerUserOption = 1;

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
    // The path of the primary's socket for a block name and the profile's folders.
    static QString serverPathFor(const QString &blockName, const QString &configFolder, const QString &dataFolder);
    // The whole greeting (header and body) a second start sends for blockName.
    static QByteArray buildGreeting(const QString &blockName, GreetingKind kind, quint32 instance);

    // Creates or attaches the block and settles the role. Returns the process exit code
    // when this process must end (0 second start, 1 no block), or -1 as the primary.
    int start(int timeoutMs);

    bool isPrimary() const { return m_server != nullptr; }
    qint64 primaryProcessId();
    const QString &blockName() const { return m_blockName; }
    const QString &serverPath() const { return m_serverPath; }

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

    Block readBlock() const;
    void writeBlock(const Block &block);
    bool blockConsistent() const;
    // All zeros: made by a start that has not written it yet.
    bool blockUnwritten() const;
    void resetBlock();
    void waitForConsistentBlock();
    void becomePrimary();
    bool primaryGone(qint64 pid) const;
    bool greetPrimary(int timeoutMs, GreetingKind kind);
    void readGreeting(QLocalSocket *socket);
    void readGreetingBody(QLocalSocket *socket, PeerConnection &peer);

    SingleApplication *q;
    QSharedMemory m_memory;
    QLocalSocket *m_socket = nullptr;
    QLocalServer *m_server = nullptr;
    quint32 m_instance = kNoInstance;
    QString m_blockName;
    QString m_serverPath;
    int m_options = kPerUserOption;
    QMap<QLocalSocket *, PeerConnection> m_connections;
};

} // namespace velmora
