#pragma once
// The push client: one MQTT 3.1.1 connection over TLS to the service's MQTT connector for
// the signed-in account, living in the MQTT thread. It subscribes the account's topics,
// turns pushes into message notices, holds sync packets back until the application login
// and then hands them on, reconnects by its own rules (a 5 to 14 second retry, the network
// coming back, a one-minute guard), and writes and reads the sync packets exchanged with
// the user's other device.

#include "HttpApiResult.h"
#include "MqttInfo.h"

#include "mqtt/Client.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;

namespace velmora {

class NetworkMonitor;

class MqttClient : public QObject {
    Q_OBJECT
public:
    // logStateChange states.
    enum LogState : quint8 { LoggedIn = 0, LoggedOut = 1, LoginFailed = 2 };
    // messageReceived types.
    enum PushType : quint8 { AccountPush = 0, SystemPush = 1 };

    MqttClient();
    ~MqttClient() override;

    // Called by login, from its thread, before it emits MqttThread::mqttLogin.
    void setMqttInfo(const MqttInfo &info);
    void setSyncTopics(const QString &pubTopic, const QString &subTopic);
    void setAccount(qint64 account);
    void setLoginTime(qint64 time);

    void connectBroker(bool fresh);
    void logoutBroker();
    // Asks the server for the account's last login device after the broker refused this
    // login. A reply whose "clientId" names another client than this one's (the account
    // signed in on another PC since) emits mqttPassiveLogout, from the HTTP thread.
    void checkPassiveLogout();
    // Whether a last-login-device reply names a client other than ownClientId; a failed
    // reply, or one without a client id, names none.
    static bool namesAnotherClient(const HttpApiResult &result, const QString &ownClientId);

    void handleSyncPacket(const QByteArray &packet);
    void handleLoginSync(const QByteArray &data);

    // Sends what is queued for the broker and waits, at most msecs, for the broker's
    // acknowledgements; for the quit path, when the thread's loop no longer runs.
    bool flushPublishes(int msecs);

    QMQTT::Client *protocolClient() const { return client; }
    bool isLoggedIn() const { return loggedIn; }
    bool isAppLoggedIn() const { return appLoggedIn; }
    bool isPeerOnline() const { return peerOnline; }
    int heldPacketCount() const { return heldPackets.size(); }
    bool retryPending() const;
    int retryDelayMs() const;
    bool guardActive() const;
    // The length of one second of the retry delay; tests shorten it.
    void setRetryUnitMs(int ms) { retryUnitMs = ms; }

signals:
    void logStateChange(quint8 state);
    void mqttDisconnected();
    void mqttPassiveLogout();
    void messageReceived(quint8 type);
    // A sync packet the broker acknowledged (delivered true), or one that was not sent
    // (false): the other device offline, or no connection to hand it to.
    void syncPublished(const QByteArray &message, bool delivered);

public slots:
    void onConnected();
    void onDisconnected();
    void onErrorChange(QMQTT::ClientError error);
    void onSubscribed(const QString &topic, quint8 qos = 0);
    void onUnsubscribed(const QString &topic);
    void onMessageReceived(const QMQTT::Message &message);
    void onNetworkUp(bool changed);
    void onNetworkDown(bool changed);
    void onGuardTimeout();
    void onRetryTimeout();
    void onSendMessageSync(const QByteArray &message);
    void onAppLogin(int64_t account);

private:
    void onPublished(const QMQTT::Message &message);
    void dropPendingSyncs();
    void setPeerOnline(bool online);

    quint16 keepAlive = 270;
    quint8 qos = 1;
    quint8 guardMinutes = 1;
    quint8 subscribedCount = 0;
    quint8 unsubscribedCount = 0;
    MqttInfo info;
    QMQTT::Client *client = nullptr;
    bool userLoggedOut = false;
    bool loggedIn = false;
    bool peerOnline = false;
    QString syncPubTopic;
    QString syncSubTopic;
    NetworkMonitor *networkMonitor = nullptr;
    QTimer *guardTimer = nullptr;
    QTimer *retryTimer = nullptr;
    bool networkUp = false;
    bool appLoggedIn = false;
    qint64 account = 0;
    qint64 loginTime = 0;
    QList<QByteArray> heldPackets;

    int retryUnitMs = 1000;
    // Sync packets handed to the broker and not yet acknowledged, by packet id.
    QHash<quint16, QByteArray> pendingSyncs;

    // What a callback on another thread reaches the client through: null once it is gone.
    struct Presence {
        QMutex lock;
        MqttClient *client = nullptr;
    };
    std::shared_ptr<Presence> presence;
};

} // namespace velmora
