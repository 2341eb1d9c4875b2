/*
 * Acts as one scripted client of the IM service: JSON commands come in through handle(), run over
 * the process's HTTP, MQTT and crypto services, and their outcomes go out as JSON events.
 * prepareProcess() must succeed before a Peer is made, since the constructor connects to the MQTT
 * client it waits for. Service callbacks touch the peer's state through onMain(), so that state
 * stays on the peer's own thread. Sign-in is a chain of requests ending in an MQTT login; after
 * it, notices and commands drive pull(), which fetches, decrypts and reports waiting mail.
 */
#include "Peer.h"

#include "MqttPeer.h"
#include "NetworkTestBed.h"
#include "PeerWire.h"
#include "ProgramReset.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "business/proto/MessageSignalList.pb.h"
#include "business/proto/sync.pb.h"
#include "network/ApiPaths.h"
#include "network/HttpController.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/MqttClient.h"
#include "network/MqttThread.h"
#include "network/NetworkMonitor.h"
#include "network/ServerInfo.h"
#include "network/restapi/AttachmentApi.h"
#include "network/restapi/GroupApi.h"
#include "network/restapi/MessageApi.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <memory>
#include <vector>

namespace velmora::test {

namespace {

// How many envelopes one pull asks for. A longer backlog is worked off by onPage, which pulls
// again while the server reports more waiting.
constexpr int kPageSize = 20;

// Streams the file through the hash, so its size does not matter for memory. A file that cannot be
// opened or read gives an empty string, which then stands in the event as its "sha256" instead of
// raising an error.
QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Without whitespace or line breaks, since the result travels as a string value inside another
// JSON body.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A missing key, or one that does not hold a string, gives empty bytes and no error; the caller
// learns of it only from what it does with them.
QByteArray utf8(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toUtf8();
}

// The password body of the sign-in request, as the desktop client signs it.
QString passwordBody(const QString &mobile, const QString &password)
{
    SecureService *crypto = SecureService::instance();
    const QString digest = base64(crypto->mac(password.toUtf8()));
    const QString spuk = base64(crypto->signingPublicKey());
    // The signed text is the mobile number, the digest, the public key and the algorithm name
    // joined in this order without separators. The digest and key are signed in the same base64
    // form that the body below carries, so a change to either must be made in both places.
    const QByteArray signature = crypto->sm2Signature((mobile + digest + spuk + QStringLiteral("V6VMPWD")).toUtf8());
    return compact({{"mobile", mobile},
                    {"password", digest},
                    {"sPuk", spuk},
                    {"alg", "V6VMPWD"},
                    {"signature", base64(signature)}});
}

// JSON numbers are doubles, so an id or time survives exactly up to 2^53: 9007199254740992 passes
// unchanged, while 9007199254740993 would come out as 9007199254740992.
double number(int64_t value)
{
    return static_cast<double>(value);
}

} // namespace

// Makes the process a client of the given server. The certificate and server settings are in place
// before the threads start. False means that the CA file could not be read, that the settings
// could not be written or that no MQTT client appeared in time.
bool Peer::prepareProcess(const Server &server)
{
    QFile ca(server.caPath);
    if (!ca.open(QIODevice::ReadOnly) || !trustOnlyCa(ca.readAll())
        || !writeServerInfo(server.baseUrl, server.mqttHost, server.mqttPort, server.serviceAccountId))
        return false;
    ProgramReset::install();
    presentConnectedNetwork();
    NetworkMonitor::instance()->checkAccessibility();
    EncDecThread::instance()->start();
    // A client made before (for another server, or one an application quit took) goes.
    ProgramReset::stopPushThread();
    // Started only after the old push thread is stopped; otherwise the wait below could be
    // satisfied by the client of the earlier server.
    MqttThread::instance()->start();
    // The client is made some time after start() returns, and the Peer constructor dereferences
    // it, so the process is not ready until the pointer is set.
    return waitUntil([] { return MqttThread::instance()->client() != nullptr; }, 10000);
}

// Binds the peer to the MQTT client that exists now. A client made later, after the MQTT thread is
// restarted, is not heard by this peer, so a new server needs a new peer.
Peer::Peer()
{
    // Queued: a notice posted before the peer retired can still arrive after.
    MqttClient *client = MqttThread::instance()->client();
    // The peer is the context object, so a signal from the client's thread runs the lambda on the
    // peer's thread. The retired flag is read when the lambda runs, not when the signal is sent.
    connect(client, &MqttClient::logStateChange, this, [this](quint8 state) {
        if (!m_retired)
            onMqttState(state);
    });
    connect(client, &MqttClient::messageReceived, this, [this](quint8 type) {
        if (!m_retired)
            onNotice(type);
    });
    connect(client, &MqttClient::syncPublished, this, [this](const QByteArray &message, bool delivered) {
        if (!m_retired)
            onSyncPublished(message, delivered);
    });
    // A process-wide signal, not one of the client's, which is why retire() has to cut it
    // separately.
    connect(AppSignals::instance(), &AppSignals::messageSync, this, [this](const QByteArray &data) {
        if (!m_retired)
            onReadPositions(data);
    });
}

Peer::~Peer() = default;

// Takes a peer out of service without destroying it. Requests and crypto jobs still under way hold
// a raw pointer to the peer and call onMain() on it when they finish, so freeing it here would
// leave them with a dangling pointer.
void Peer::retire(std::unique_ptr<Peer> peer)
{
    peer->m_retired = true;
    // Cuts the peer's outgoing signals, so listeners get no further events; the calls after it cut
    // the incoming ones.
    peer->disconnect();
    QObject::disconnect(AppSignals::instance(), nullptr, peer.get(), nullptr);
    // The push thread may already have been stopped, in which case there is no client left to
    // disconnect from.
    if (MqttClient *client = MqttThread::instance()->client())
        QObject::disconnect(client, nullptr, peer.get(), nullptr);
    // Never freed, and reachable, so no leak is reported either.
    static auto *kept = new std::vector<std::unique_ptr<Peer>>;
    kept->push_back(std::move(peer));
}

// The way back from a service callback to the peer's thread. The call is queued even when made on
// that thread, so fn runs after the current function has returned, and it is dropped if the peer
// has been retired by then.
void Peer::onMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (!m_retired)
                fn();
        },
        Qt::QueuedConnection);
}

// Copies the command's "tag" into the event, so that the sender can match an answer to its
// command. Events that answer no command pass an empty one and carry no tag.
void Peer::report(QJsonObject event, const QJsonObject &command)
{
    if (command.contains("tag"))
        event.insert("tag", command.value("tag"));
    // The parameter hides the signal of the same name, hence the explicit this.
    emit this->event(event);
}

// Reports an error event. A negative status or code means there is none and is left out, while 0
// is kept: a request that got no HTTP answer shows "status": 0. With an empty command the event
// has no "cmd" either.
void Peer::fail(const QJsonObject &command, const QString &message, int status, int code)
{
    QJsonObject error{{"event", "error"}, {"cmd", command.value("cmd")}, {"message", message}};
    if (status >= 0)
        error.insert("status", status);
    if (code >= 0)
        error.insert("code", code);
    report(error, command);
}

// One directory under the system's temporary path, made on demand and shared by the peers that run
// on this machine. Names in it must therefore be unique by themselves, which is why they are built
// from attachment or message ids.
QString Peer::fileDir() const
{
    const QString dir = QDir::tempPath() + QStringLiteral("/peer-files");
    QDir().mkpath(dir);
    return dir;
}

// Looks the command up by name and calls its method. The methods check their own arguments; what
// they share, a known name and a signed-in account, is checked here.
void Peer::handle(const QJsonObject &command)
{
    static const QHash<QString, Command> commands{
        {"signIn", &Peer::signIn},         {"sendText", &Peer::sendText}, {"sendFile", &Peer::sendFile},
        {"pull", &Peer::pullCommand},      {"receipt", &Peer::receipt},   {"recall", &Peer::recall},
        {"readPosition", &Peer::readPosition}, {"announceOnline", &Peer::announceOnline},
        {"signOut", &Peer::signOut},
        {"sendControl", &Peer::sendControl},   {"operateGroup", &Peer::operateGroup}};
    const auto it = commands.find(command.value("cmd").toString());
    if (it == commands.end()) {
        fail(command, QStringLiteral("unknown command"));
        return;
    }
    // signIn is the one command accepted without an account, so the others may rely on m_accountId
    // and the sync topics being set.
    if (it.value() != &Peer::signIn && !isSignedIn()) {
        fail(command, QStringLiteral("not signed in"));
        return;
    }
    (this->*it.value())(command);
}

// Sends one JSON request and hands the answer to done on the peer's thread. Success and failure
// share one callback, so done runs in both cases and has to look at ok; on failure the JSON may
// still hold the server's error code.
void Peer::callJson(int apiId, const QString &url, bool post, const QJsonObject &body, bool withToken, JsonReply done)
{
    HttpRequest request(apiId, QUrl(url));
    // The sign-in requests go out before there are tokens and pass false; logout passes true.
    request.worker->needsToken = withToken;
    const HttpResultCallback deliver = [this, done](const HttpApiResult &result) {
        // A status of 0 means that no HTTP answer came, so it counts as a failure even if no
        // network error was set.
        const bool ok = result.error == QNetworkReply::NoError && result.status != 0;
        const QJsonObject json = result.payload.toJsonObject();
        const int status = result.status;
        onMain([done, ok, status, json] { done(ok, status, json); });
    };
    // A GET sends an empty payload, so a body passed along with post false is ignored.
    request.send(post ? HttpPayload(body) : HttpPayload(), deliver, deliver, nullptr,
                 post ? &httpPostMethod : &httpGetMethod);
}

// Sign-in: status check, crypto id, the password request, key material, MQTT.
void Peer::signIn(const QJsonObject &command)
{
    // A non-empty m_signInCommand marks a sign-in under way. Each step that fails must clear it,
    // or later attempts would be refused here although no account is signed in.
    if (isSignedIn() || !m_signInCommand.isEmpty()) {
        fail(command, QStringLiteral("already signed in"));
        return;
    }
    const QString mobile = command.value("mobile").toString();
    const QString device = command.value("device").toString(QStringLiteral("pc"));
    if (mobile.isEmpty() || command.value("password").toString().isEmpty()
        || (device != QLatin1String("pc") && device != QLatin1String("phone"))) {
        fail(command, QStringLiteral("signIn needs mobile, password and device pc or phone"));
        return;
    }
    // Kept in a member because the last step is answered by an MQTT signal, which carries no
    // command; onMqttState reads the device, the "pulls" option and the tag from here.
    m_signInCommand = command;
    const QString url = apiUrl(ServerInfo::instance().accountUrl(), ApiCheckMobile);
    callJson(ApiCheckMobile, url, true, {{"mobile", mobile}}, false,
             [this, command](bool ok, int status, const QJsonObject &body) {
                 // Sign-in goes on with this one code only. A reply without a code reads as 0 and
                 // is refused.
                 if (!ok || body.value("code").toInt() != 10000400) {
                     m_signInCommand = {};
                     fail(command, QStringLiteral("status check refused"), status, body.value("code").toInt());
                     return;
                 }
                 requestCid(command);
             });
}

// Fetches the id under which the crypto library is logged in. It has to be known before the
// password request, whose body is signed with that library.
void Peer::requestCid(const QJsonObject &command)
{
    const QString mobile = command.value("mobile").toString();
    // The number is percent-encoded because it stands in a query: the plus of +49123 goes out as
    // %2B, where a bare plus may be read as a space.
    const QString url = apiUrl(ServerInfo::instance().accountUrl(), ApiUserCid) + QStringLiteral("?create=false&mobile=")
        + QString::fromLatin1(QUrl::toPercentEncoding(mobile));
    callJson(ApiUserCid, url, false, {}, false, [this, command](bool ok, int status, const QJsonObject &body) {
        const QString cid = body.value("cid").toString();
        if (!ok || cid.isEmpty()) {
            m_signInCommand = {};
            fail(command, QStringLiteral("no crypto id"), status, body.value("code").toInt());
            return;
        }
        requestSignIn(command, cid);
    });
}

void Peer::requestSignIn(const QJsonObject &command, const QString &cid)
{
    // Must come before passwordBody() below, which takes its MAC, public key and signature from
    // the same crypto service.
    if (!SecureService::instance()->login(cid)) {
        m_signInCommand = {};
        fail(command, QStringLiteral("crypto library did not start"));
        return;
    }
    const QString device = command.value("device").toString(QStringLiteral("pc"));
    // The user agent is set for the whole process and before the request, so the sign-in and what
    // follows it carry the device, for example vm_peer-phone.
    HttpController::instance()->setUserAgent(QStringLiteral("vm_peer-") + device);
    const QString mobile = command.value("mobile").toString();
    QJsonObject body{{"mobile", mobile}, {"password", passwordBody(mobile, command.value("password").toString())}};
    // The body names the device only when it is not a PC: a phone adds "device": "phone", and a PC
    // sends no such field.
    if (device != QLatin1String("pc"))
        body.insert("device", device);
    const QString url = apiUrl(ServerInfo::instance().accountUrl(), ApiLoginWithPhone);
    callJson(ApiLoginWithPhone, url, true, body, false, [this, command](bool ok, int status, const QJsonObject &reply) {
        if (!ok) {
            m_signInCommand = {};
            fail(command, QStringLiteral("sign-in refused"), status, reply.value("code").toInt());
            return;
        }
        acceptSignIn(command, reply.value("extra").toObject());
    });
}

// Turns the sign-in reply into a working session: keys first, then the HTTP tokens, then the MQTT
// settings, and the MQTT login last. The outcome arrives later in onMqttState.
void Peer::acceptSignIn(const QJsonObject &command, const QJsonObject &extra)
{
    SecureService *crypto = SecureService::instance();
    const QJsonObject key = extra.value("baseKey").toObject();
    m_mqtt = extra.value("mqttInfo").toObject();
    QByteArray mqttPassword;
    // The order matters: the base key is imported first, and the MQTT password is decrypted only
    // if that worked. Either failure ends the sign-in before tokens are stored.
    if (!crypto->importBaseKey(utf8(key, "cPuk"), utf8(key, "ecPrk"), utf8(key, "eKdk"), utf8(key, "espk"))
        || !crypto->decryptMqttPassword(utf8(m_mqtt, "password"), mqttPassword)) {
        m_signInCommand = {};
        fail(command, QStringLiteral("key material does not open"));
        return;
    }
    HttpController::instance()->setTokens(extra.value("access_token").toString(),
                                          extra.value("refresh_token").toString());
    // Host and port come from the local server settings, not from the reply; the reply supplies
    // the credentials, the client id and the account's topics.
    MqttInfo info;
    info.setHost(ServerInfo::instance().mqttHost());
    info.setPort(quint16(ServerInfo::instance().mqttPort()));
    info.setUserName(m_mqtt.value("userName").toString());
    info.setClientId(m_mqtt.value("clientId").toString());
    info.setPassword(QString::fromUtf8(mqttPassword));
    info.setTopics({m_mqtt.value("topic").toString(), m_mqtt.value("syncSubTopic").toString(),
                    QStringLiteral("tellursystemmessage"), QStringLiteral("systemnotice")});
    MqttClient *client = MqttThread::instance()->client();
    // The client gets its login data, sync topics, account and login time before mqttLogin is
    // emitted, so that the login finds them complete.
    client->setMqttInfo(info);
    client->setSyncTopics(m_mqtt.value("syncPubTopic").toString(), m_mqtt.value("syncSubTopic").toString());
    client->setAccount(int64_t(m_mqtt.value("accountId").toDouble()));
    client->setLoginTime(int64_t(extra.value("timestamp").toDouble()));
    emit MqttThread::instance()->mqttLogin();
}

// Finishes a sign-in or ends it. State changes outside a sign-in, such as a reconnect or the
// disconnect after sign-out, are ignored by the first test.
void Peer::onMqttState(quint8 state)
{
    if (m_signInCommand.isEmpty() || isSignedIn())
        return;
    // Any state other than LoggedIn ends the attempt. The command is cleared, so a LoggedIn that
    // comes afterwards does not revive it.
    if (state != MqttClient::LoggedIn) {
        const QJsonObject command = m_signInCommand;
        m_signInCommand = {};
        fail(command, QStringLiteral("MQTT sign-in failed"));
        return;
    }
    // The account counts as signed in from here, but m_signInCommand stays set until the group
    // list is in, because the signedIn event still needs its tag.
    m_accountId = int64_t(m_mqtt.value("accountId").toDouble());
    m_device = m_signInCommand.value("device").toString(QStringLiteral("pc"));
    // With "pulls": false the peer still reports notices but leaves the mail on the server, as
    // pull() then returns at once.
    m_pulls = m_signInCommand.value("pulls").toBool(true);
    emit AppSignals::instance()->accountLogin(m_accountId);
    emit AppSignals::instance()->appLogin(m_accountId);
    loadGroups();
}

// The group list with the keys of the groups, as sign-in loads it; then the mail that
// waited.
void Peer::loadGroups()
{
    HttpRequest request(ServerInfo::instance().imUrl(), ApiGroupsAll);
    const HttpResultCallback deliver = [this](const HttpApiResult &result) {
        const bool ok = result.error == QNetworkReply::NoError && result.status != 0;
        // A payload that does not parse becomes an empty list, so the loop below needs no separate
        // case for it.
        const proto::GroupList list = result.payload.toProto<proto::GroupList>().value_or(proto::GroupList());
        QJsonArray groups;
        for (const proto::GroupContext &group : list.groups()) {
            // Keys are imported before signedIn is reported and before the first pull, so waiting
            // group messages find them. A group without a key is still listed in the event.
            if (!group.group_key().empty())
                SecureService::instance()->importPushGroupKey(QByteArray::fromStdString(group.group_key()));
            groups.append(number(group.group_id()));
        }
        onMain([this, ok, groups] {
            // Clearing the command here closes the sign-in; state changes that come later are no
            // longer taken as its result.
            const QJsonObject command = m_signInCommand;
            m_signInCommand = {};
            // A failed list does not undo the sign-in: the error is reported first and signedIn
            // follows with the same tag, listing whatever groups were read.
            if (!ok)
                fail(command, QStringLiteral("group list failed"));
            report({{"event", "signedIn"}, {"account", number(m_accountId)}, {"device", m_device}, {"groups", groups}},
                   command);
            pull();
        });
    };
    request.get(deliver, deliver);
}

// Asks the server to log out, then drops the local session whatever the answer. A refusal is
// reported as an error, and signedOut still follows it.
void Peer::signOut(const QJsonObject &command)
{
    const QString url = apiUrl(ServerInfo::instance().accountUrl(), ApiLogout);
    callJson(ApiLogout, url, false, {}, true, [this, command](bool ok, int status, const QJsonObject &) {
        if (!ok)
            fail(command, QStringLiteral("logout refused"), status);
        emit MqttThread::instance()->mqttLogout();
        emit AppSignals::instance()->appLogout();
        m_accountId = 0;
        // Back to -1, so the next sign-in does not start pulling from the position the previous
        // account had reached.
        m_readPointer = -1;
        report({{"event", "signedOut"}}, command);
    });
}

// Reads the target of a command into group and target. "group" wins if both keys are present, and
// false means the error has already been reported, so the caller just returns.
bool Peer::targetOf(const QJsonObject &command, bool *group, int64_t *target)
{
    *group = command.contains("group");
    *target = int64_t(command.value(*group ? "group" : "to").toDouble());
    // A missing or non-numeric id reads as 0 and is refused here together with negative ones.
    if (*target <= 0) {
        fail(command, QStringLiteral("needs \"to\" (an account) or \"group\""));
        return false;
    }
    return true;
}

// The key id of a target: a group's id, or the virtual group of a peer, fetched (with its
// key) the first time.
void Peer::withKeyId(bool group, int64_t target, const QJsonObject &command, std::function<void(QString)> next)
{
    // For a group, and for a peer already known, next runs at once inside this call; otherwise it
    // runs later on the peer's thread. Callers must not count on either.
    if (group) {
        next(QString::number(target));
        return;
    }
    const auto known = m_virtualGroups.constFind(target);
    if (known != m_virtualGroups.constEnd()) {
        next(known.value());
        return;
    }
    // The key is imported before the hop to the peer's thread, so it is in the crypto service by
    // the time next encrypts under the id.
    fetchP2pGroup(target, [this, target, command, next](bool ok, const proto::GKRes &reply) {
        if (ok)
            SecureService::instance()->importPushGroupKey(QByteArray::fromStdString(reply.group_key()));
        const QString id = QString::fromStdString(reply.virtual_group_id());
        onMain([this, ok, id, target, command, next] {
            // A failed fetch or an empty id is not remembered, so the next send to the same
            // account asks the server again.
            if (!ok || id.isEmpty()) {
                fail(command, QStringLiteral("no virtual group"));
                return;
            }
            m_virtualGroups.insert(target, id);
            next(id);
        });
    });
}

void Peer::sendText(const QJsonObject &command)
{
    bool group = false;
    int64_t target = 0;
    if (!targetOf(command, &group, &target))
        return;
    // An empty string is a valid text; a missing value or a number is not.
    if (!command.value("text").isString()) {
        fail(command, QStringLiteral("sendText needs text"));
        return;
    }
    sendContent(group, target, kTextContent, textContent(command.value("text").toString().toStdString()), command, {});
}

// Encrypts content for the target and posts it: key id, encryption, then the envelope. The
// callbacks capture by value because they run after this call has returned. sentEvent holds extra
// fields for the final "sent" event, such as a file's hash.
void Peer::sendContent(bool group, int64_t target, uint32_t contentType, const std::string &content,
                       const QJsonObject &command, QJsonObject sentEvent)
{
    withKeyId(group, target, command, [=](const QString &keyId) {
        const EncryptCallback sealed = [=](int code, const QByteArray &cipher, CipherTextVersion, const QByteArray &) {
            // Back to the peer's thread before m_accountId is read and m_sent is changed in
            // postEnvelope.
            onMain([=] {
                if (code != 0) {
                    fail(command, QStringLiteral("encryption failed"));
                    return;
                }
                const auto type = group ? proto::MessageSignal::GROUP : proto::MessageSignal::P2P;
                postEnvelope(group,
                             contentEnvelope(type, m_accountId, target, contentType, cipher.toStdString(),
                                             command.value("receipt").toBool()),
                             command, sentEvent);
            });
        };
        const QByteArray plain = QByteArray::fromStdString(content);
        if (group)
            SecureService::instance()->encryptGroupMessage(CipherLibrary, keyId, plain, sealed);
        else
            SecureService::instance()->encryptPeerMessage(CipherLibrary, keyId, plain, sealed);
    });
}

void Peer::postEnvelope(bool group, const proto::MessageSignal &envelope, const QJsonObject &command,
                        QJsonObject sentEvent)
{
    const QString id = QString::fromStdString(envelope.message_id());
    // Recorded before the request goes out, so recall knows the id without waiting for the result,
    // and also knows it when the send failed. The entry holds the group flag, the sender and the
    // target.
    m_sent.insert(id, {group, m_accountId, envelope.target_id()});
    const MessageSendCallback done = [=](bool ok, const MessageSendResponse &response) {
        // Mutable because the lambda completes its own copy of sentEvent; fields already put in by
        // the caller are kept.
        onMain([=]() mutable {
            if (!ok) {
                fail(command, QStringLiteral("send failed"));
                return;
            }
            sentEvent.insert("event", "sent");
            sentEvent.insert("id", id);
            sentEvent.insert("type", group ? "group" : "p2p");
            sentEvent.insert("target", number(envelope.target_id()));
            sentEvent.insert("workId", response.workId);
            sentEvent.insert("time", number(response.time));
            sentEvent.insert("result", response.result);
            report(sentEvent, command);
        });
    };
    const QByteArray body = QByteArray::fromStdString(envelope.SerializeAsString());
    if (group)
        sendMessageToGroup(envelope.target_id(), body, done);
    else
        sendMessageToPeer(envelope.target_id(), body, done);
}

// A file: a new attachment, the file encrypted for the target and uploaded, then the
// message that names it.
void Peer::sendFile(const QJsonObject &command)
{
    bool group = false;
    int64_t target = 0;
    if (!targetOf(command, &group, &target))
        return;
    // Directories and missing paths both fail this test, so nothing is requested from the server
    // for them.
    const QFileInfo source(command.value("path").toString());
    if (!source.isFile()) {
        fail(command, QStringLiteral("sendFile needs the path of a file"));
        return;
    }
    // A file unless told otherwise (2: an image, 13: a file).
    const uint32_t contentType = uint32_t(command.value("contentType").toInt(int(kFileContent)));
    // The attachment is made first because its id names the sealed file and goes into the message,
    // and its location is where the upload goes.
    createAttachment(4, [=](bool ok, const NewAttachmentResponse &attachment) {
        onMain([=] {
            if (!ok) {
                fail(command, QStringLiteral("no attachment"));
                return;
            }
            withKeyId(group, target, command, [=](const QString &keyId) {
                // Named by attachment id, so sends of the same source file do not overwrite each
                // other: attachment 77 is sealed into out-77.encrypted.
                const QString sealedPath = fileDir() + QStringLiteral("/out-%1.encrypted").arg(attachment.id);
                // Encryption hands back the key of this one file. It travels inside the message
                // content, which is itself encrypted for the target, so the receiver can open the
                // download.
                const EncryptCallback sealed = [=](int code, const QByteArray &, CipherTextVersion, const QByteArray &key) {
                    const UploadAttachmentCallback uploaded = [=](bool stored, const UploadAttachmentResponse &) {
                        onMain([=] {
                            if (!stored) {
                                fail(command, QStringLiteral("upload failed"));
                                return;
                            }
                            // The message is built only once the upload has succeeded, so a
                            // receiver is not pointed at a file that is not there. Name and size
                            // are those of the plain source, not of the sealed copy.
                            const std::string content =
                                fileContent(attachment.id, source.fileName().toStdString(), uint64_t(source.size()),
                                            key.toStdString(), contentType);
                            // The hash is of the plain source file, so it can be compared with the
                            // "sha256" in the receiver's message event.
                            sendContent(group, target, contentType, content, command,
                                        {{"attachment", number(int64_t(attachment.id))},
                                         {"sha256", sha256Of(source.filePath())}});
                        });
                    };
                    // On an encryption error nothing is uploaded and no message is sent; the error
                    // takes the same route to the peer's thread as the other results.
                    if (code != 0) {
                        onMain([=] { fail(command, QStringLiteral("file encryption failed")); });
                        return;
                    }
                    uploadAttachment(sealedPath, attachment.location, uploaded, nullptr);
                };
                if (group)
                    SecureService::instance()->encryptGroupAttachment(CipherLibrary, keyId, source.filePath(),
                                                                      sealedPath, sealed);
                else
                    SecureService::instance()->encryptPeerAttachment(CipherLibrary, keyId, source.filePath(),
                                                                     sealedPath, sealed);
            });
        });
    });
}

// Sends a read receipt for a message this peer has pulled. The id is recorded before decryption,
// so a message that did not decrypt can be acknowledged too.
void Peer::receipt(const QJsonObject &command)
{
    const QString id = command.value("id").toString();
    const auto known = m_received.constFind(id);
    if (known == m_received.constEnd()) {
        fail(command, QStringLiteral("no received message with that id"));
        return;
    }
    sendAck(id, known.value(), kReadReceipt, known->source, command);
}

// Works on ids posted through postEnvelope, which covers texts, files and the controls sent that
// way. The acknowledged sender is this account itself.
void Peer::recall(const QJsonObject &command)
{
    const QString id = command.value("id").toString();
    const auto known = m_sent.constFind(id);
    if (known == m_sent.constEnd()) {
        fail(command, QStringLiteral("no sent message with that id"));
        return;
    }
    sendAck(id, known.value(), kRecall, m_accountId, command);
}

// A receipt of a one-to-one message goes to its sender; a recall, and any acknowledgement
// in a group, to the message's target.
void Peer::sendAck(const QString &messageId, const Known &known, uint32_t ackType, int64_t ackedSender,
                   const QJsonObject &command)
{
    // For account 9, the receipt of a text from 7 is addressed to 7; the recall of its own text to
    // 7 is also addressed to 7, as that text's target. In group 50 both go to 50.
    const bool toSender = !known.group && ackType == kReadReceipt;
    const auto type = known.group ? proto::MessageSignal::GROUP : proto::MessageSignal::P2P;
    const proto::MessageSignal envelope =
        ackEnvelope(type, m_accountId, toSender ? known.source : known.target, ackType, ackedSender,
                    messageId.toStdString());
    // The event's "id" is that of the acknowledged message, not of the envelope that carries the
    // acknowledgement.
    ackMessages(QByteArray::fromStdString(envelope.SerializeAsString()), [=](bool ok) {
        onMain([=] {
            if (!ok) {
                fail(command, QStringLiteral("acknowledgement failed"));
                return;
            }
            report({{"event", "acked"}, {"id", messageId}, {"ackType", int(ackType)}}, command);
        });
    });
}

// A control of the test's making, filed as any client may file one: the server stamps the
// sender, nothing else is checked on the way.
void Peer::sendControl(const QJsonObject &command)
{
    bool group = false;
    int64_t target = 0;
    if (!targetOf(command, &group, &target))
        return;
    proto::MessageContent content;
    const QByteArray bytes = QByteArray::fromBase64(command.value("content").toString().toLatin1());
    // controlType has to be a JSON number, as toInt() would turn a missing one into 0. The content
    // is a serialised MessageContent in base64.
    if (!command.value("controlType").isDouble() || !content.ParseFromArray(bytes.constData(), bytes.size())) {
        fail(command, QStringLiteral("sendControl needs controlType and content"));
        return;
    }
    const proto::MessageSignal envelope =
        controlEnvelope(group ? proto::MessageSignal::GROUP : proto::MessageSignal::P2P, m_accountId, target,
                        uint32_t(command.value("controlType").toInt()), content,
                        command.value("reserved").toString(QStringLiteral("{}")).toStdString());
    // Content with an acknowledgement goes out by the acknowledgement request, other content as a
    // message. The first kind is not entered in m_sent, so it cannot be recalled, and its "sent"
    // event has no workId, time or result.
    if (!content.has_ack_content()) {
        postEnvelope(group, envelope, command, {});
        return;
    }
    const QString id = QString::fromStdString(envelope.message_id());
    ackMessages(QByteArray::fromStdString(envelope.SerializeAsString()), [=](bool ok) {
        onMain([=] {
            if (!ok) {
                fail(command, QStringLiteral("acknowledgement failed"));
                return;
            }
            report({{"event", "sent"}, {"id", id}, {"type", group ? "group" : "p2p"}, {"target", number(target)}},
                   command);
        });
    });
}

// Sends a group operation whose GroupContext the command supplies, serialised and in base64. The
// context is parsed straight into the content, so fields are passed on as the test set them.
void Peer::operateGroup(const QJsonObject &command)
{
    proto::MessageContent content;
    const QByteArray bytes = QByteArray::fromBase64(command.value("context").toString().toLatin1());
    if (!content.mutable_group_context()->ParseFromArray(bytes.constData(), bytes.size())) {
        fail(command, QStringLiteral("operateGroup needs a context"));
        return;
    }
    const int64_t group = int64_t(content.group_context().group_id());
    // A context without a group id, or with one that is not positive, is addressed to -1.
    const proto::MessageSignal envelope =
        controlEnvelope(proto::MessageSignal::GROUP, m_accountId, group > 0 ? group : -1, 1, content);
    operateGroup2(QByteArray::fromStdString(envelope.SerializeAsString()),
                  [=](bool ok, const proto::GroupContext &applied) {
                      // Taken from the server's answer and not from the request, so an operation
                      // sent without a group id is reported under the id in the answer.
                      const double id = number(int64_t(applied.group_id()));
                      const int operation = int(applied.operate_type());
                      onMain([=] {
                          if (!ok) {
                              fail(command, QStringLiteral("group operation refused"));
                              return;
                          }
                          report({{"event", "operated"}, {"group", id}, {"operation", operation}}, command);
                      });
                  });
}

// Publishes a read position over MQTT. Fields missing from the command go out as 0. The
// "published" event comes from onSyncPublished once the client tells how the publish ended.
void Peer::readPosition(const QJsonObject &command)
{
    proto::MessageSync sync;
    sync.set_type(0);
    proto::MessageSyncDetail *detail = sync.add_details();
    detail->set_session_id(int64_t(command.value("session").toDouble()));
    detail->set_session_type(uint32_t(command.value("sessionType").toInt()));
    detail->set_read_ts(int64_t(command.value("readTs").toDouble()));
    const QByteArray message = QByteArray::fromStdString(sync.SerializeAsString());
    // The serialised message is the key because syncPublished gives back those bytes and no
    // command. The entry must be made before the call is queued, or a quick answer would find no
    // tag.
    m_publishing.insert(message, command);
    // The slot is called by name on the client's thread, so renaming it or changing its parameter
    // still compiles and fails only at run time.
    QMetaObject::invokeMethod(MqttThread::instance()->client(), "onSendMessageSync", Qt::QueuedConnection,
                              Q_ARG(QByteArray, message));
}

void Peer::announceOnline(const QJsonObject &command)
{
    // A login sync stamped now: the PC sends read positions only once it heard of a login
    // of the phone newer than its own.
    const QByteArray packet = syncPacket(1, loginSync(QDateTime::currentMSecsSinceEpoch(), 2));
    const QString topic = m_mqtt.value("syncPubTopic").toString();
    MqttClient *client = MqttThread::instance()->client();
    // The publish and the connection to its acknowledgement are made on the client's thread; the
    // reports return through onMain.
    QMetaObject::invokeMethod(client, [=] {
        QMQTT::Client *protocol = client->protocolClient();
        // Shared, so the lambda below can hold the very connection it is called through and cut it
        // once its message is acknowledged.
        auto acked = std::make_shared<QMetaObject::Connection>();
        const quint16 id = protocol->publish(QMQTT::Message(0, topic, packet, 1));
        // An id of 0 means the message was not handed over, so no acknowledgement will follow and
        // the result is reported at once.
        if (id == 0) {
            onMain([=] { report({{"event", "announced"}, {"delivered", false}}, command); });
            return;
        }
        *acked = connect(protocol, &QMQTT::Client::published, protocol, [=](const QMQTT::Message &message) {
            // The signal fires for other publishes too, read positions among them; the id picks
            // out this one.
            if (message.id() != id)
                return;
            disconnect(*acked);
            onMain([=] { report({{"event", "announced"}, {"delivered", true}}, command); });
        });
    });
}

void Peer::onSyncPublished(const QByteArray &message, bool delivered)
{
    // take() also removes the entry. For a message this peer has no entry for, it gives an empty
    // command, and the event goes out without a tag.
    const QJsonObject command = m_publishing.take(message);
    report({{"event", "published"}, {"delivered", delivered}}, command);
}

void Peer::onReadPositions(const QByteArray &data)
{
    proto::MessageSync sync;
    if (!sync.ParseFromArray(data.constData(), data.size())) {
        // No command is being answered here, so the error carries neither "cmd" nor "tag".
        fail({}, QStringLiteral("unreadable read positions"));
        return;
    }
    QJsonArray details;
    for (const proto::MessageSyncDetail &detail : sync.details())
        details.append(QJsonObject{{"session", number(detail.session_id())},
                                   {"sessionType", int(detail.session_type())},
                                   {"readTs", number(detail.read_ts())}});
    report({{"event", "readPosition"}, {"details", details}});
}

// Reports the notice whether or not the peer pulls; whether mail is then fetched is decided in
// pull().
void Peer::onNotice(quint8 type)
{
    report({{"event", "notice"}, {"type", int(type)}});
    pull();
}

// Has no answer event of its own: its effect shows in the untagged events of the mail it brings
// in, and an empty mailbox gives none.
void Peer::pullCommand(const QJsonObject &)
{
    pull();
}

// One pull at a time; asks that come meanwhile make one more.
void Peer::pull()
{
    if (!isSignedIn() || !m_pulls)
        return;
    // Asks made during a pull are merged: three notices arriving while one page is on its way lead
    // to one further pull, not three.
    if (m_pulling) {
        m_pullAgain = true;
        return;
    }
    m_pulling = true;
    pullMessages(m_readPointer, kPageSize, [this](bool ok, const proto::MessageSignalList &page) {
        onMain([this, ok, page] { onPage(ok, page); });
    });
}

void Peer::onPage(bool ok, const proto::MessageSignalList &page)
{
    // Cleared before anything else, because the pull() further down would otherwise only set
    // m_pullAgain and no request would go out.
    m_pulling = false;
    // The read pointer stays where it was, so the next pull asks for the same page again.
    if (!ok) {
        fail({{"cmd", "pull"}}, QStringLiteral("pull failed"));
        return;
    }
    for (const std::string &envelope : page.envelopes())
        readEnvelope(envelope);
    // An empty page leaves the pointer alone. The pointer moves on without waiting for decryption,
    // so a message that fails to decrypt is reported once and not pulled again.
    if (page.envelopes_size() > 0)
        m_readPointer = int64_t(page.read_pointer());
    // With 45 envelopes waiting and full pages, the counts left are 25, 5 and 0, so three pulls
    // empty the mailbox. A notice that came meanwhile adds one more, as its mail may be missing
    // from the page just read.
    if (page.unpulled_count() > 0 || m_pullAgain) {
        m_pullAgain = false;
        pull();
    }
}

// Sorts one pulled envelope: acknowledgements and group controls are reported at once, while
// messages are decrypted first and reported from readContent. One that cannot be read gives an
// error event, and the rest of the page is still handled.
void Peer::readEnvelope(const std::string &bytes)
{
    proto::MessageSignal envelope;
    if (!envelope.ParseFromString(bytes)) {
        fail({}, QStringLiteral("unreadable envelope"));
        return;
    }
    const bool group = envelope.type() == proto::MessageSignal::GROUP;
    const QJsonObject common{{"from", number(envelope.real_source_id())},
                             {"to", number(envelope.target_id())},
                             {"time", number(envelope.timestamp())},
                             {"workId", QString::fromStdString(envelope.work_id())}};
    if (envelope.control_type() == proto::MessageSignal::CONTROL) {
        QJsonObject event = common;
        // An acknowledgement sits in the envelope itself and has no content to parse. The event is
        // named after its first acknowledged message; sendAck sends one per envelope.
        if (envelope.ack_content().acked_messages_size() > 0) {
            const proto::Pair &pair = envelope.ack_content().acked_messages(0);
            event.insert("event", "ack");
            event.insert("id", QString::fromStdString(pair.message_id()));
            event.insert("ackedSender", number(pair.sender_id()));
            event.insert("ackType", int(envelope.ack_content().ack_type()));
            report(event);
            return;
        }
        proto::MessageContent content;
        // Control content is not encrypted and is parsed as it stands. A control without a group
        // context, which sendControl can produce, ends as an error event here.
        if (!content.ParseFromString(envelope.content()) || !content.has_group_context()) {
            fail({}, QStringLiteral("unknown control message"));
            return;
        }
        QJsonArray members;
        for (const proto::Contact &member : content.group_context().members())
            members.append(number(member.account_id()));
        event.insert("event", "groupControl");
        event.insert("group", number(content.group_context().group_id()));
        event.insert("operation", int(content.group_context().operate_type()));
        event.insert("members", members);
        event.insert("operator", number(content.group_context().operator_contact().account_id()));
        report(event);
        return;
    }
    // Tested before the message is recorded, so one in another cipher version cannot be
    // acknowledged with receipt later.
    if (envelope.cipher_text_version() != kLibraryCipher) {
        fail({}, QStringLiteral("unsupported cipher version %1").arg(envelope.cipher_text_version()));
        return;
    }
    const QString id = QString::fromStdString(envelope.message_id());
    // Kept for receipt, which needs the sender and the target after the envelope itself is gone.
    m_received.insert(id, {group, envelope.real_source_id(), envelope.target_id()});
    const QByteArray cipher = QByteArray::fromStdString(envelope.content());
    // The envelope is captured by value, since decryption may finish after this function has
    // returned.
    const DecryptCallback opened = [this, envelope](int code, const QByteArray &plain) {
        onMain([this, envelope, code, plain] {
            if (code != 0) {
                fail({}, QStringLiteral("decryption failed for %1").arg(QString::fromStdString(envelope.message_id())));
                return;
            }
            readContent(envelope, plain);
        });
    };
    // The library finds the key from the cipher text; the id only names the conversation.
    const int64_t peer = envelope.real_source_id() == m_accountId ? envelope.target_id() : envelope.real_source_id();
    // Both ends of a one-to-one conversation name the other side: a message from 7 to 9 is opened
    // under 9 by account 7 and under 7 by account 9.
    if (group)
        SecureService::instance()->decryptGroupMessage(CipherLibrary, QString::number(envelope.target_id()), cipher,
                                                       opened);
    else
        SecureService::instance()->decryptPeerMessage(CipherLibrary, QString::number(peer), cipher, opened);
}

// Turns decrypted content into a "message" event. Text and content without an attachment are
// reported here; a message with a file is handed to fetchFile, which reports it once the file is
// open.
void Peer::readContent(const proto::MessageSignal &envelope, const QByteArray &plain)
{
    proto::MessageContent content;
    if (!content.ParseFromArray(plain.constData(), plain.size()) || !content.has_message()) {
        fail({}, QStringLiteral("decrypted content unreadable"));
        return;
    }
    const bool group = envelope.type() == proto::MessageSignal::GROUP;
    const QJsonObject message{{"event", "message"},
                              {"id", QString::fromStdString(envelope.message_id())},
                              {"type", group ? "group" : "p2p"},
                              {"from", number(envelope.real_source_id())},
                              {"to", number(envelope.target_id())},
                              {"time", number(envelope.timestamp())},
                              {"workId", QString::fromStdString(envelope.work_id())},
                              {"receipt", envelope.receipt_flag() != 0}};
    const proto::Message &body = content.message();
    if (body.normal_content_type() == kTextContent) {
        QJsonObject text = message;
        text.insert("text", QString::fromStdString(body.text()));
        report(text);
        return;
    }
    QJsonObject file = message;
    file.insert("contentType", int(body.normal_content_type()));
    // Links and locations carry no file.
    if (body.attachment_id() == 0) {
        report(file);
        return;
    }
    // The thumbnail is part of the message, so it is hashed from memory and needs no download.
    if (!body.thumbnail().empty()) {
        const QByteArray thumb = QByteArray::fromStdString(body.thumbnail());
        file.insert("thumbnail", QJsonObject{{"sha256", QString::fromLatin1(QCryptographicHash::hash(
                                                            thumb, QCryptographicHash::Sha256).toHex())},
                                             {"width", int(body.width())},
                                             {"height", int(body.height())}});
    }
    // Name and size are what the sender stated. fetchFile adds the hash and path of the file
    // actually received to this same object.
    file.insert("file", QJsonObject{{"name", QString::fromStdString(body.file_name())},
                                    {"size", number(int64_t(body.file_size()))}});
    fetchFile(file, body.attachment_id(), QByteArray::fromStdString(body.attachment_key()), group);
}

// The attachment of a file message: its location, the download, the decryption; the
// message event then carries the plain file's SHA-256.
void Peer::fetchFile(QJsonObject message, uint64_t attachmentId, const QByteArray &key, bool group)
{
    // By message: a forwarded file reaches several conversations under one attachment.
    const QString name = message.value("id").toString();
    const QString sealedPath = fileDir() + QStringLiteral("/in-%1.encrypted").arg(name);
    const QString plainPath = fileDir() + QStringLiteral("/in-%1.decrypted").arg(name);
    // Usable from any of the callbacks below, as it moves to the peer's thread before reporting.
    const auto failed = [this](const QString &what) { onMain([this, what] { fail({}, what); }); };
    // The message event waits for the whole chain. If the location, the download or the decryption
    // fails, an untagged error is reported in its place.
    fetchAttachmentLocation(qint64(attachmentId), [=](bool located, const QString &url) {
        if (!located) {
            failed(QStringLiteral("no location for attachment %1").arg(attachmentId));
            return;
        }
        downloadAttachment(sealedPath, url, [=](bool downloaded) {
            if (!downloaded) {
                failed(QStringLiteral("download of attachment %1 failed").arg(attachmentId));
                return;
            }
            const DecryptCallback opened = [=](int code, const QByteArray &) {
                // Mutable because the message object, captured by value, gets its file entry
                // completed before it is reported.
                onMain([=]() mutable {
                    if (code != 0) {
                        fail({}, QStringLiteral("attachment %1 does not decrypt").arg(attachmentId));
                        return;
                    }
                    // value() returns a copy of the nested object, so the edited copy has to be
                    // inserted again or the hash and path would be lost.
                    QJsonObject file = message.value("file").toObject();
                    file.insert("sha256", sha256Of(plainPath));
                    file.insert("path", plainPath);
                    message.insert("file", file);
                    report(message);
                });
            };
            // The key is the one the message carried for this file, not the id of the conversation
            // that message decryption uses.
            if (group)
                SecureService::instance()->decryptGroupAttachment(CipherLibrary, key, sealedPath, plainPath, opened);
            else
                SecureService::instance()->decryptPeerAttachment(CipherLibrary, key, sealedPath, plainPath, opened);
        }, nullptr);
    });
}

} // namespace velmora::test
