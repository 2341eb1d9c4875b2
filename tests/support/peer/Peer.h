#pragma once
// A headless client of the IM service for two-client tests, over velmora_core's server
// access and crypto layers: HttpController with the REST calls, SecureService on its
// worker thread (EncDecThread) and the MQTT client with its sync packets. It signs in with
// the password request of the desktop client (as the account's PC, or as its phone), then
// takes commands and reports everything as events, both JSON objects. It builds and reads
// envelopes itself (PeerWire), apart from the message engine.
//
// Thread: lives in the thread that created it, whose event loop must run (the main
// thread); HTTP, crypto and MQTT results reach it queued. One Peer at a time, since the
// layers below are process-wide: prepareProcess() first, once per test in a test process,
// where ProgramReset returns the process to a fresh state when the test ends.
// Failures never end it: each one is an "error" event.
//
// Commands ("cmd" and its members; an optional "tag" is copied onto the events it causes):
//   signIn       mobile, password, [device "pc"|"phone"], [pulls false: the message
//                service of the process reads the mailbox, the peer never pulls]
//                                                         -> signedIn {account, device, groups}
//   sendText     to (account) | group, text, [receipt]    -> sent {id, type, target, workId, time, result}
//   sendFile     to | group, path, [contentType, 13 unless given]
//                                                         -> sent {..., attachment, sha256}
//   pull                                                  -> whatever the mailbox held
//   receipt      id (of a received message)               -> acked {id, ackType 2}
//   recall       id (of a sent message)                   -> acked {id, ackType 4}
//   sendControl  to | group, controlType, content (base64 of a serialised MessageContent),
//                [reserved]: a plain control as a client may file one; content holding an
//                acknowledgement goes to the acknowledgement route -> sent {id, type, target}
//   operateGroup context (base64 of a serialised GroupContext): the group-operate call
//                                                         -> operated {group, operation}
//   readPosition session, sessionType, readTs             -> published {delivered}
//   announceOnline: as the phone, tell the account's other device that this one is online
//                (a login sync stamped now)                -> announced {delivered}
//   signOut                                               -> signedOut
// Events of its own:
//   notice {type}          the broker's notice of new mail; a pull follows
//   message {id, type "p2p"|"group", from, to, time, workId, receipt,
//            text | contentType, [thumbnail {sha256, width, height}], file {name, size, sha256}}
//            (links and locations carry no file)
//   ack {id, ackType, ackedSender, from, time}           a receipt or recall arrived
//   groupControl {group, operation, members, operator, from, time}
//   readPosition {details [{session, sessionType, readTs}]}   from the account's other device
//   error {cmd, message, [status, code]}

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora {
namespace proto {
class MessageSignal;
class MessageSignalList;
} // namespace proto
struct HttpApiResult;
} // namespace velmora

namespace velmora::test {

class Peer : public QObject {
    Q_OBJECT
public:
    struct Server {
        QString baseUrl;  // account and IM server
        QString caPath;   // the only CA the peer trusts
        quint16 mqttPort = 0;
        QString mqttHost = QStringLiteral("127.0.0.1");
        int64_t serviceAccountId = 0; // the server's own account; written to serverinfo.ini when set
    };

    // Trusts only the server's CA, writes serverinfo.ini naming it and reads it again,
    // presents a connected network and starts the crypto and MQTT threads (the MQTT thread
    // anew, so that its client is made for this server); false when the CA cannot be read
    // or a thread does not come up.
    static bool prepareProcess(const Server &server);

    Peer();
    ~Peer() override;

    // Ends a peer of the test process whose calls may still be answered: each answer ends
    // in a queued call on the peer, so instead of being freed under them it stops hearing
    // and acting, its events reach nobody, and it is kept until the process ends.
    static void retire(std::unique_ptr<Peer> peer);

    void handle(const QJsonObject &command);
    bool isSignedIn() const { return m_accountId != 0; }

signals:
    void event(const QJsonObject &event);

private:
    // What the peer remembers of a message it sent or received.
    struct Known {
        bool group = false;
        int64_t source = 0;
        int64_t target = 0;
    };
    using JsonReply = std::function<void(bool ok, int status, const QJsonObject &body)>;
    using Command = void (Peer::*)(const QJsonObject &);

    void signIn(const QJsonObject &command);
    void sendText(const QJsonObject &command);
    void sendFile(const QJsonObject &command);
    void pullCommand(const QJsonObject &command);
    void receipt(const QJsonObject &command);
    void recall(const QJsonObject &command);
    void readPosition(const QJsonObject &command);
    void announceOnline(const QJsonObject &command);
    void sendControl(const QJsonObject &command);
    void operateGroup(const QJsonObject &command);
    void signOut(const QJsonObject &command);

    // The steps of the sign-in.
    void requestCid(const QJsonObject &command);
    void requestSignIn(const QJsonObject &command, const QString &cid);
    void acceptSignIn(const QJsonObject &command, const QJsonObject &extra);
    void onMqttState(quint8 state);
    void loadGroups();

    // Sending: the key id for the target, encryption, the envelope, the send.
    void withKeyId(bool group, int64_t target, const QJsonObject &command, std::function<void(QString)> next);
    void sendContent(bool group, int64_t target, uint32_t contentType, const std::string &content,
                     const QJsonObject &command, QJsonObject sentEvent);
    void postEnvelope(bool group, const proto::MessageSignal &envelope, const QJsonObject &command,
                      QJsonObject sentEvent);
    void sendAck(const QString &messageId, const Known &known, uint32_t ackType, int64_t ackedSender,
                 const QJsonObject &command);

    // Receiving.
    void onNotice(quint8 type);
    void pull();
    void onPage(bool ok, const proto::MessageSignalList &page);
    void readEnvelope(const std::string &bytes);
    void readContent(const proto::MessageSignal &envelope, const QByteArray &plain);
    void fetchFile(QJsonObject message, uint64_t attachmentId, const QByteArray &key, bool group);
    void onReadPositions(const QByteArray &data);
    void onSyncPublished(const QByteArray &message, bool delivered);

    // Runs fn in the peer's thread.
    void onMain(std::function<void()> fn);
    // A JSON request to the account or IM server; the reply comes back in the peer's thread.
    void callJson(int apiId, const QString &url, bool post, const QJsonObject &body, bool withToken, JsonReply done);
    void report(QJsonObject event, const QJsonObject &command = {});
    void fail(const QJsonObject &command, const QString &message, int status = -1, int code = -1);
    // The target of a send command ("to" or "group"); false (after an error event) when it has none.
    bool targetOf(const QJsonObject &command, bool *group, int64_t *target);
    QString fileDir() const;

    int64_t m_accountId = 0;
    QString m_device;
    QJsonObject m_mqtt; // the sign-in reply's "mqttInfo"
    QJsonObject m_signInCommand;
    int64_t m_readPointer = -1;
    bool m_pulling = false;
    bool m_pulls = true;
    bool m_pullAgain = false;
    QHash<int64_t, QString> m_virtualGroups; // peer -> virtual group id
    QHash<QString, Known> m_received;
    QHash<QString, Known> m_sent;
    QHash<QByteArray, QJsonObject> m_publishing; // read positions on their way -> command
    bool m_retired = false; // read and written in the peer's thread only
};

} // namespace velmora::test
