#pragma once
// An MQTT 3.1.1 client over TLS on libmosquitto. It belongs to one thread and is driven by
// that thread's event loop: socket notifiers feed the library's read and write steps and a
// one-second timer its keep-alive step. The library runs no thread of its own and never
// reconnects by itself; every connect is the owner's call to connectToHost().
//
// TLS checks the broker's certificate against the CA certificates of the configuration
// given (the system's store when it names none), host name included. A connect that gets
// no CONNACK within connectTimeout() is abandoned, since a failed TLS handshake may end
// without any word from the library. Error lines the library logs go to the log and are
// reported through error(); each connection attempt reports one error at most, except
// that a CONNACK refusal is always reported.

#include "Message.h"
#include "MqttTypes.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <memory>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;
class QTemporaryFile;

namespace QMQTT {

class Client : public QObject {
    Q_OBJECT
public:
    Client(const QString &host, quint16 port, const QSslConfiguration &config, bool ignoreSelfSigned = false,
           QObject *parent = nullptr);
    ~Client() override;

    QString hostName() const { return m_host; }
    void setHostName(const QString &host) { m_host = host; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    quint16 keepAlive() const { return m_keepAlive; }
    void setKeepAlive(quint16 seconds) { m_keepAlive = seconds; }
    QString clientId() const { return m_clientId; }
    void setClientId(const QString &clientId) { m_clientId = clientId; }
    QString username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    QByteArray password() const { return m_password; }
    void setPassword(const QByteArray &password) { m_password = password; }
    bool cleanSession() const { return m_cleanSession; }
    void setCleanSession(bool clean) { m_cleanSession = clean; }
    MQTTVersion version() const { return m_version; }
    void setVersion(MQTTVersion version) { m_version = version; }
    int connectTimeout() const { return m_connectTimeoutMs; }
    void setConnectTimeout(int msecs) { m_connectTimeoutMs = msecs; }

    ConnectionState connectionState() const { return m_state; }
    bool isConnectedToHost() const { return m_state == STATE_CONNECTED; }
    // The last error line of the library, or the client's own description of its last error.
    QString errorString() const { return m_errorString; }

    // Starts a connection with the current settings. While connecting or connected it
    // starts over: the old connection ends without disconnected(). The outcome comes as
    // connected(), or as error() and disconnected().
    void connectToHost();
    // Ends the connection (politely when connected) and emits disconnected() before it
    // returns; does nothing while not connecting or connected.
    void disconnectFromHost();
    // The packet identifier under which the message went to the broker, or 0 when it was
    // refused (not connected, or the library refused it). published() follows once the
    // broker acknowledged it; a QoS 1 message unacknowledged at a drop is sent again after
    // the next connect of the same session.
    quint16 publish(const Message &message);
    void subscribe(const QString &topic, quint8 qos = 0);
    void unsubscribe(const QString &topic);
    // Messages sent and not yet acknowledged.
    int pendingPublishCount() const { return m_inFlight.size(); }
    // Drives the connection outside the event loop until no publish waits for its
    // acknowledgement, for at most msecs; for a thread about to stop its loop.
    bool waitForPublished(int msecs);

signals:
    void connected();
    void disconnected();
    void error(QMQTT::ClientError error);
    void subscribed(const QString &topic, quint8 qos);
    void unsubscribed(const QString &topic);
    void received(const QMQTT::Message &message);
    void published(const QMQTT::Message &message);

private:
    struct Callbacks;
    friend struct Callbacks;

    bool prepareHandle();
    bool configureHandle();
    bool writeCaFile(const QSslConfiguration &config);
    void watchSocket();
    void unwatchSocket();
    void updateWriteNotifier();
    void onReadable();
    void onWritable();
    void onMiscTimeout();
    void onConnectTimeout();
    // Checks the library's state after one of its steps returned rc.
    void afterStep(int rc);
    // Stops watching the socket and the timers and shuts the socket down; the library
    // closes it at the next connect.
    void closeSocket();
    // Ends the current attempt or connection: stops watching the socket, shuts it down
    // (the library closes it at the next connect), reports the error when asked and emits
    // disconnected().
    void lose(ClientError error, bool report = true);
    void reportError(ClientError error);
    void failLater(ClientError error, const QString &text);

    void handleConnect(int returnCode);
    void handleMessage(const mosquitto_message *message);
    void handleSubscribe(int mid, int grantedCount, const int *granted);
    void handleUnsubscribe(int mid);
    void handlePublish(int mid);
    void handleLog(int level, const char *text);

    QString m_host;
    quint16 m_port = 0;
    quint16 m_keepAlive = 300;
    QString m_clientId;
    QString m_username;
    QByteArray m_password;
    bool m_cleanSession = true;
    MQTTVersion m_version = V3_1_1;
    int m_connectTimeoutMs = 20000;

    mosquitto *m_mosq = nullptr;
    QString m_handleClientId;
    bool m_handleCleanSession = true;
    std::unique_ptr<QTemporaryFile> m_caFile;
    bool m_useSystemCas = false;

    ConnectionState m_state = STATE_INIT;
    quint64 m_attempt = 0;
    bool m_errorReported = false;
    bool m_libraryDisconnected = false;
    QString m_errorString;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer m_miscTimer;
    QTimer m_connectTimer;
    QHash<int, QString> m_pendingSubscribes;
    QHash<int, QString> m_pendingUnsubscribes;
    QHash<int, Message> m_inFlight;
    // Acknowledged during the publish call itself, before it recorded the message.
    QSet<int> m_acknowledged;
};

} // namespace QMQTT
