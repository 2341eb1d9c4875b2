/*
 * Keeps one MQTT session alive and carries sync packets between this device and the account's
 * other one. connectBroker starts the session, onConnected subscribes the topics, and the last
 * acknowledgement counts as login. After that a lost connection is restored by the retry timer,
 * the guard timer or the network coming back, unless the user logged out. Incoming syncs wait for
 * the application login and then go out through AppSignals; outgoing ones are kept by packet id
 * until acknowledged, refused or dropped by a new login.
 */
#include "MqttClient.h"

#include "ApiPaths.h"
#include "HttpRequest.h"
#include "NetworkMonitor.h"
#include "ServerInfo.h"
#include "SyncPacket.h"

#include "app/AppSignals.h"
#include "business/message/MessageSigSlots.h"
#include "business/proto/sync.pb.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTimer>

#include <string>

namespace velmora {

namespace {

const QString kSystemMessageTopic = QStringLiteral("tellursystemmessage");
const QString kSystemNoticeTopic = QStringLiteral("systemnotice");

// Gives an enum's name for the log; valueToKey returns null for a value the enum does not declare,
// which becomes "?".
template <typename Enum>
const char *enumName(Enum value)
{
    const char *key = QMetaEnum::fromType<Enum>().valueToKey(value);
    return key ? key : "?";
}

} // namespace

MqttClient::MqttClient()
    : client(new QMQTT::Client(ServerInfo::instance().mqttHost(), quint16(ServerInfo::instance().mqttPort()),
                               QSslConfiguration::defaultConfiguration(), false, nullptr)),
      networkMonitor(NetworkMonitor::instance()),
      guardTimer(new QTimer(this)),
      retryTimer(new QTimer(this)),
      presence(std::make_shared<Presence>())
{
    // HTTP callbacks hold this shared record instead of the client itself, so they can outlive it
    // and see that it is gone.
    presence->client = this;
    connect(client, &QMQTT::Client::connected, this, &MqttClient::onConnected);
    connect(client, &QMQTT::Client::disconnected, this, &MqttClient::onDisconnected);
    connect(client, &QMQTT::Client::error, this, &MqttClient::onErrorChange);
    connect(client, &QMQTT::Client::subscribed, this, &MqttClient::onSubscribed);
    connect(client, &QMQTT::Client::unsubscribed, this, &MqttClient::onUnsubscribed);
    connect(client, &QMQTT::Client::received, this, &MqttClient::onMessageReceived);
    connect(client, &QMQTT::Client::published, this, &MqttClient::onPublished);
    connect(networkMonitor, &NetworkMonitor::networkUp, this, &MqttClient::onNetworkUp);
    connect(networkMonitor, &NetworkMonitor::networkDown, this, &MqttClient::onNetworkDown);
    connect(AppSignals::instance(), &AppSignals::appLogin, this, &MqttClient::onAppLogin);
    connect(guardTimer, &QTimer::timeout, this, &MqttClient::onGuardTimeout);
    connect(retryTimer, &QTimer::timeout, this, &MqttClient::onRetryTimeout);
    // Queued, so publishing happens later from this object's event loop and syncPublished is not
    // emitted inside the sender's own call.
    connect(MessageSigSlots::instance(), &MessageSigSlots::readSyncReady, this, &MqttClient::onSendMessageSync,
            Qt::QueuedConnection);
    // Only the retry timer fires once per start; the guard timer keeps repeating.
    retryTimer->setSingleShot(true);
}

MqttClient::~MqttClient()
{
    qCDebug(sensitiveCategory()) << "MqttClient::~MqttClient";
    {
        // Waits for a passive-logout callback that is emitting at this moment; later ones find
        // null and do nothing.
        QMutexLocker lock(&presence->lock);
        presence->client = nullptr;
    }
    delete client;
    guardTimer->stop();
    retryTimer->stop();
}

// Takes effect at the next connectBroker. The peer counts as online until a login sync says
// otherwise, so message syncs are sent from the start.
void MqttClient::setMqttInfo(const MqttInfo &newInfo)
{
    info = newInfo;
    peerOnline = true;
}

// These topics only address and recognize sync packets. Nothing is subscribed here: onConnected
// subscribes info.topics(), so subTopic has to be among those.
void MqttClient::setSyncTopics(const QString &pubTopic, const QString &subTopic)
{
    syncPubTopic = pubTopic;
    syncSubTopic = subTopic;
}

void MqttClient::setAccount(qint64 newAccount)
{
    if (newAccount == account)
        return;
    account = newAccount;
    // Packets held for the former account must not be replayed at the next account's login.
    // Setting the same account again keeps them.
    heldPackets.clear();
}

// The reference for handleLoginSync, in the same unit as the timestamps of login syncs; 0 makes it
// ignore them all.
void MqttClient::setLoginTime(qint64 time)
{
    loginTime = time;
}

bool MqttClient::retryPending() const
{
    return retryTimer->isActive();
}

// The delay drawn for the latest retry, also after it has fired; 0 before the first one.
int MqttClient::retryDelayMs() const
{
    return retryTimer->interval();
}

bool MqttClient::guardActive() const
{
    return guardTimer->isActive();
}

// Serves both a new login and a reconnect. With fresh set, the login has to be announced again,
// syncs are held until the next appLogin, and unacknowledged messages are reported as unsent.
// Without it that state survives, so a reconnect goes unnoticed by listeners of logStateChange.
void MqttClient::connectBroker(bool fresh)
{
    userLoggedOut = false;
    if (fresh) {
        loggedIn = false;
        appLoggedIn = false;
        dropPendingSyncs();
    }
    // onConnected subscribes all topics again, so their acknowledgements are counted from zero.
    subscribedCount = 0;
    // A persistent session: the broker keeps the subscriptions and queued messages of this client
    // id while it is away.
    client->setCleanSession(false);
    client->setHostName(info.host());
    client->setPort(info.port());
    client->setKeepAlive(keepAlive);
    client->setUsername(info.userName());
    client->setClientId(info.clientId());
    client->setPassword(info.password().toLocal8Bit());
    client->setVersion(QMQTT::V3_1_1);
    qCDebug(sensitiveCategory()) << "[MQTT] hostname:" << info.host();
    qCDebug(sensitiveCategory()) << "[MQTT] portNumber:" << info.port();
    qCDebug(sensitiveCategory()) << "[MQTT] userName:" << info.userName();
    qCDebug(sensitiveCategory()) << "[MQTT] clientId:" << info.clientId();
    client->connectToHost();
}

void MqttClient::logoutBroker()
{
    qDebug() << " [MQTT] MQTT client logout";
    loginTime = 0;
    // Set before disconnecting, so onDisconnected takes the loss as intended and neither reports a
    // failed login nor starts a retry.
    userLoggedOut = true;
    guardTimer->stop();
    retryTimer->stop();
    client->disconnectFromHost();
    subscribedCount = 0;
}

// Asks the account server which client logged in last, and reports a passive logout if it was
// another one. The id is copied now, because setMqttInfo may change info before the answer
// arrives.
void MqttClient::checkPassiveLogout()
{
    const std::shared_ptr<Presence> here = presence;
    const QString ownClientId = info.clientId();
    HttpRequest request(ServerInfo::instance().accountUrl(), ApiLastLoginDevice);
    request.get(
        [here, ownClientId](const HttpApiResult &result) {
            qCDebug(sensitiveCategory()) << "checkPassiveLogout, Status code: " << result.status;
            if (!namesAnotherClient(result, ownClientId))
                return;
            // In the HTTP thread: the lock keeps the client from going while it emits.
            QMutexLocker lock(&here->lock);
            if (here->client)
                emit here->client->mqttPassiveLogout();
        },
        [](const HttpApiResult &result) {
            qCWarning(sensitiveCategory()) << "checkPassiveLogout, Status code: " << result.status;
        });
}

// An answer that is not JSON, or has no clientId string, leaves last empty and counts as no. With
// own id "a", an answer of {"clientId":"b"} gives true and {"clientId":"a"} gives false.
bool MqttClient::namesAnotherClient(const HttpApiResult &result, const QString &ownClientId)
{
    if (result.error != QNetworkReply::NoError || result.status == 0)
        return false;
    const QString last = result.payload.toJsonObject().value(QLatin1String("clientId")).toString();
    qCDebug(sensitiveCategory()) << " [MQTT] last login client:" << last;
    return !last.isEmpty() && last != ownClientId;
}

// Runs after reconnects too, so the subscriptions do not depend on the broker having kept the
// session.
void MqttClient::onConnected()
{
    qDebug() << " [MQTT] Connected";
    for (const QString &topic : info.topics())
        client->subscribe(topic, qos);
}

void MqttClient::onSubscribed(const QString &topic, quint8 grantedQos)
{
    qCDebug(sensitiveCategory()) << " [MQTT]" << topic << "Subscribed " << grantedQos;
    ++subscribedCount;
    // With three topics, the first two acknowledgements return here and the third completes the
    // login. After a reconnect loggedIn is still true, so nothing is announced twice and the guard
    // timer is not restarted.
    if (loggedIn || subscribedCount != info.topics().size())
        return;
    qCDebug(sensitiveCategory()) << "emit logStateChange";
    emit logStateChange(LoggedIn);
    // Acknowledged subscriptions prove the network works; onDisconnected needs this flag to start
    // a retry.
    networkUp = true;
    loggedIn = true;
    // Minutes to milliseconds: a guardMinutes of 2 would give 120000.
    guardTimer->start(guardMinutes * 60000);
}

void MqttClient::onUnsubscribed(const QString &topic)
{
    qCDebug(sensitiveCategory()) << " [MQTT]" << topic << "unsubscribed ";
    ++unsubscribedCount;
    if (unsubscribedCount == info.topics().size())
        emit logStateChange(LoggedOut);
}

void MqttClient::onMessageReceived(const QMQTT::Message &message)
{
    qDebug() << " [MQTT] receive message";
    const QString topic = message.topic();
    // Sync packets carry data for the application and may have to wait. Messages on other topics
    // only raise a signal with their kind; their content is not passed on.
    if (topic == syncSubTopic) {
        if (appLoggedIn)
            handleSyncPacket(message.payload());
        else
            heldPackets.append(message.payload());
        return;
    }
    const bool system = topic == kSystemMessageTopic || topic == kSystemNoticeTopic;
    emit messageReceived(system ? SystemPush : AccountPush);
}

void MqttClient::onAppLogin(int64_t)
{
    // Set first, so packets arriving from now on skip the held list.
    appLoggedIn = true;
    // Replayed from a copy in order of arrival: a slot reached from handleSyncPacket may call
    // setAccount, which clears the member list and would break a loop over it.
    const QList<QByteArray> held = heldPackets;
    heldPackets.clear();
    for (const QByteArray &packet : held)
        handleSyncPacket(packet);
}

void MqttClient::onDisconnected()
{
    if (!userLoggedOut) {
        // A loss before login completed is a failed login and is not retried here. Later losses
        // start one retry, but only with the network up; otherwise onNetworkUp reconnects.
        if (!loggedIn) {
            emit logStateChange(LoginFailed);
        } else if (!retryTimer->isActive() && networkUp) {
            // bounded(10) yields 0 to 9, so the delay is 5 to 14 units; a draw of 3 waits 8 *
            // retryUnitMs. The spread keeps clients dropped together from returning together.
            const int seconds = 5 + int(QRandomGenerator::global()->bounded(10));
            retryTimer->start(seconds * retryUnitMs);
        }
    }
    qWarning() << " [MQTT] Disconnected";
}

void MqttClient::onRetryTimeout()
{
    qCDebug(sensitiveCategory()) << " [MQTT] login onRetryTimeout";
    connectBroker(false);
}

// The periodic fallback for a session that is down while nothing else has brought it back. A state
// other than connected, even one still connecting, is torn down and started anew.
void MqttClient::onGuardTimeout()
{
    const QMQTT::ConnectionState state = client->connectionState();
    qCDebug(sensitiveCategory()) << " [MQTT] onGuardTimeout " << enumName(state);
    if (!loggedIn || userLoggedOut || !networkUp || state == QMQTT::STATE_CONNECTED)
        return;
    client->disconnectFromHost();
    qDebug() << "login onGuardTimeout";
    connectBroker(false);
}

void MqttClient::onNetworkDown(bool)
{
    qDebug() << " [MQTT] MqttClient::onNetworkDown()";
    networkUp = false;
    // A retry without a network is pointless. loggedIn stays set, which is what lets onNetworkUp
    // reconnect later.
    retryTimer->stop();
}

void MqttClient::onNetworkUp(bool)
{
    qDebug() << " [MQTT] MqttClient::onNetworkUp()";
    // Only a change from down to up matters; a repeated report must not tear down a working
    // connection.
    if (networkUp)
        return;
    networkUp = true;
    // A signed-out session stays down: only the next login connects again.
    if (!loggedIn || userLoggedOut)
        return;
    // The old connection may still look open although the network beneath it is gone, so it is
    // dropped before connecting again.
    client->disconnectFromHost();
    qDebug() << "login onNetworkUp";
    connectBroker(false);
}

void MqttClient::onErrorChange(QMQTT::ClientError error)
{
    qDebug() << " [MQTT] error: " << enumName(error) << " state: " << enumName(client->connectionState());
    // Refused credentials may mean that another device has taken over the login, so the server is
    // asked. Other errors are only logged here.
    if (error == QMQTT::MqttBadUserNameOrPasswordError || error == QMQTT::MqttNotAuthorizedError)
        checkPassiveLogout();
}

// Wraps the message in a type 0 Sync, the type handleSyncPacket reads as a message sync, then
// frames and publishes it. The outcome goes back through syncPublished with the original bytes,
// not the packet, so the sender can match it.
void MqttClient::onSendMessageSync(const QByteArray &message)
{
    if (!peerOnline) {
        qCDebug(sensitiveCategory()) << " [MQTT] message sync is not sent because mobile is offline";
        emit syncPublished(message, false);
        return;
    }
    proto::Sync sync;
    sync.set_type(0);
    sync.set_data(message.constData(), size_t(message.size()));
    const std::string body = sync.SerializeAsString();
    const QByteArray packet = SyncPacket::frame(QByteArray(body.data(), int(body.size())));
    const quint16 id = client->publish(QMQTT::Message(0, syncPubTopic, packet, qos, false, false));
    qCDebug(sensitiveCategory()) << " [MQTT] publish message " << id;
    // Id 0 means the publish was not accepted; no acknowledgement will follow, so the failure is
    // reported now.
    if (id == 0) {
        emit syncPublished(message, false);
        return;
    }
    pendingSyncs.insert(id, message);
}

void MqttClient::onPublished(const QMQTT::Message &message)
{
    // An id that is not pending, such as one dropped by a new login, is ignored.
    const auto it = pendingSyncs.find(message.id());
    if (it == pendingSyncs.end())
        return;
    // Copied before the erase, which invalidates the iterator; the entry is gone by the time slots
    // run.
    const QByteArray sent = it.value();
    pendingSyncs.erase(it);
    emit syncPublished(sent, true);
}

void MqttClient::dropPendingSyncs()
{
    // A new login starts a new session; what the old one left unacknowledged counts as unsent.
    const QList<QByteArray> dropped = pendingSyncs.values();
    // Emptied before the signals go out, so a late acknowledgement cannot report the same message
    // a second time as sent.
    pendingSyncs.clear();
    for (const QByteArray &message : dropped)
        emit syncPublished(message, false);
}

bool MqttClient::flushPublishes(int msecs)
{
    return client->waitForPublished(msecs);
}

// Unpacks one packet in stages: header, protobuf envelope, then dispatch by type. A packet that
// fails a stage is dropped without an answer to the sender.
void MqttClient::handleSyncPacket(const QByteArray &packet)
{
    switch (SyncPacket::checkHeader(packet)) {
    case SyncPacket::Header::TooShort:
        return;
    case SyncPacket::Header::BadVersion:
        qWarning() << " [MQTT] message version is not 0";
        return;
    case SyncPacket::Header::BadPackageType:
        qWarning() << " [MQTT] PackageType: " << SyncPacket::packageType(packet) << " is not supported.";
        return;
    case SyncPacket::Header::Ok:
        break;
    }
    const QByteArray body = SyncPacket::body(packet);
    // A wrong length field is only logged; whether the packet is usable is decided by parsing the
    // bytes that really arrived.
    if (SyncPacket::declaredLength(packet) != quint32(body.size()))
        qDebug() << " [MQTT] sync packet length field" << SyncPacket::declaredLength(packet) << "differs from body size"
                 << body.size();
    proto::Sync sync;
    if (!sync.ParseFromArray(body.constData(), body.size()) || !sync.IsInitialized()) {
        qWarning() << " [MQTT] sync message protobuf parser error.";
        return;
    }
    const QByteArray data = QByteArray::fromStdString(sync.data());
    AppSignals *bus = AppSignals::instance();
    // Only the login sync is decoded here. The other known types pass their bytes on unopened, for
    // the listeners of AppSignals to parse.
    switch (sync.type()) {
    case 0:
        emit bus->messageSync(data);
        qCDebug(sensitiveCategory()) << " [MQTT] message sync is received.";
        break;
    case 1:
        handleLoginSync(data);
        qCDebug(sensitiveCategory()) << " [MQTT] login sync is received.";
        break;
    case 2:
        emit bus->friendSync(data);
        qCDebug(sensitiveCategory()) << " [MQTT] friend sync is received.";
        break;
    case 3:
        emit bus->configSync(data);
        qCDebug(sensitiveCategory()) << " [MQTT] config sync is received.";
        break;
    case 4:
        emit bus->accountSync(data);
        qCDebug(sensitiveCategory()) << " [MQTT] account sync is received.";
        break;
    default:
        qWarning() << " [MQTT] unsupported sync type: " << sync.type() << " is received.";
        break;
    }
}

// Applies a login or logout of the account's other device. With a loginTime of 1000, a sync
// stamped 1000 is ignored and one stamped 1001 is applied, so packets the broker queued before
// this login change nothing.
void MqttClient::handleLoginSync(const QByteArray &data)
{
    proto::LoginSync loginSync;
    if (!loginSync.ParseFromArray(data.constData(), data.size()) || !loginSync.IsInitialized()) {
        qWarning() << " [MQTT] login sync message protobuf parser error.";
        return;
    }
    qCDebug(sensitiveCategory()) << " [MQTT] login sync action: " << loginSync.action() << ",from:" << loginSync.from()
                                 << " is received.";
    qCDebug(sensitiveCategory()) << " [MQTT] message timestamp: " << loginSync.timestamp()
                                 << "login timestamp: " << loginTime;
    // Only a login of the other device newer than this device's own login counts.
    if (loginTime == 0 || quint64(loginSync.timestamp()) <= quint64(loginTime))
        return;
    switch (loginSync.action()) {
    case 0:
    case 2:
        setPeerOnline(true);
        break;
    case 1:
        emit AppSignals::instance()->peerLogout();
        emit AppSignals::instance()->peerOnlineStatus(false);
        break;
    case 3:
        setPeerOnline(false);
        break;
    default:
        qWarning() << " [MQTT] unsupported type :" << loginSync.action() << " is received.";
        break;
    }
}

void MqttClient::setPeerOnline(bool online)
{
    // Read by onSendMessageSync: while false, message syncs are reported as unsent without
    // reaching the broker. Stored before the signal, so slots already see the new state.
    peerOnline = online;
    emit AppSignals::instance()->peerOnlineStatus(online);
}

} // namespace velmora
