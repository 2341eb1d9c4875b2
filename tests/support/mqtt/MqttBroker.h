#pragma once
// A mosquitto broker started by a test: TLS only, on a free loopback port, with the server
// certificate of a TestPki, no anonymous access, a password file (made with
// mosquitto_passwd) and an ACL file that grants each user only the topics given for it.
// stop() and start() again keep the port, so clients can be shown to reconnect. The broker
// process dies with the thread that started it, so it never outlives its test.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velmora::test {

class ParentBoundProcess;
class TestPki;

class MqttBroker {
public:
    // Binds to bindAddress (any loopback address works on Linux).
    explicit MqttBroker(const TestPki &pki, const QString &bindAddress = QStringLiteral("127.0.0.1"));
    ~MqttBroker();

    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    // A user with read and write access to readWrite and read access to readOnly (topic
    // filters). Takes effect at the next start().
    void addUser(const QString &name, const QString &password, const QStringList &readWrite,
                 const QStringList &readOnly = {});

    // Gives the user another password and has the running broker reload its files, which
    // disconnects the user's clients that signed in with the old one; false when the
    // broker did not take it.
    bool changePassword(const QString &name, const QString &password);

    // Before the first start: the port to try first (another one is picked when it is taken).
    void preferPort(quint16 port) { m_port = m_listened ? m_port : port; }
    // Writes the files and starts the broker; true once it listens. The first start picks
    // the port (another one when it was taken meanwhile), later ones reuse it.
    bool start();
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // The broker's process id while it runs, else 0.
    qint64 pid() const;
    QString bindAddress() const { return m_bindAddress; }
    // Everything the broker logged so far.
    QByteArray log();

private:
    struct User {
        QString name;
        QString password;
        QStringList readWrite;
        QStringList readOnly;
    };

    // One try at starting the broker on the current port.
    bool launch();
    bool pickPort();
    bool writePasswords() const;
    bool writeAcl() const;
    bool writeConfig() const;
    QString path(const char *name) const;

    const TestPki &m_pki;
    QString m_bindAddress;
    QTemporaryDir m_dir;
    QList<User> m_users;
    quint16 m_port = 0;
    bool m_listened = false;
    std::unique_ptr<ParentBoundProcess> m_process;
    QByteArray m_log;
};

} // namespace velmora::test
