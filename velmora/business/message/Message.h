#pragma once
// The in-memory record of one chat message, outgoing or incoming, content or control:
// identifiers, kind, states, times and its body (MessageBody) with the attachment.
// Only MessageCache makes and frees records, and its header gives the one rule for
// touching a record from several threads; the record itself has no lock.
//
// toJson() is the form kept in the "json" column of table "message"; readJson() applies
// it to a record that MessageCache made from its id, type and direction. Fields marked
// "in memory" are never written there.

#include "util/CompactJsonObject.h"
#include "business/message/MessageBody.h"
#include "business/message/MessageEnums.h"
#include "secure/CipherTextVersion.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace velmora {

class MessageCache;

class Message {
public:
    Message(const Message &) = default;
    Message &operator=(const Message &) = default;

    // 32 lower-case hex digits: the MD5 of a fresh random UUID's 36-character text.
    static QString generateGlobalId();

    // "(@all|@所有人)": a mention of everybody.
    static QString mentionAllPattern();
    // "@name", U+0006, "(id)", U+0005: a mention of accountId, or of any account when the
    // id is below 1.
    static QString mentionPattern(int64_t accountId);
    // U+0006, "(id)", U+0005, with the same rule for the id.
    static QString mentionIdPattern(int64_t accountId);

    static bool hasFile(qint32 contentType);
    static bool hasThumbnail(qint32 contentType);
    bool hasFile() const { return hasFile(normalContentType); }
    bool hasThumbnail() const { return hasThumbnail(normalContentType); }
    // A text message that mentions accountId or everybody.
    bool mentions(int64_t accountId) const;
    // The direction as the signed-in account sees it: a pulled message that this account
    // sent from its other device counts as outgoing (0).
    qint32 effectiveDirection(int64_t accountId) const;

    QString stateName() const { return messageStateName(state); }
    QString typeName() const { return messageTypeName(type); }
    // The state as the wire envelope carries it: 1 before sending, 2 while sending, 3 sent
    // or failed, else 0.
    qint32 wireState() const;

    // Milliseconds since the epoch used for display, ordering, column "timestamp" and the
    // wire: the creation, send or server time by state for outgoing messages, the wire
    // time for incoming ones.
    int64_t timestamp() const;
    // Sets one of the time fields (e.g. &Message::sentTimestamp) to now and returns it.
    int64_t stampNow(int64_t Message::*field);

    QJsonObject toJson() const;
    // The same as the compact text QJsonDocument makes of it, written directly.
    QByteArray toCompactJson() const;
    // The members of toJson() and those of its "attachment" object (none unless the content
    // type has a file or a thumbnail), for a writer that puts members of its own.
    CompactJsonObject toJsonMembers() const;
    CompactJsonObject attachmentMembers() const;
    // Every key but "messageId", "type" and "direction", which made the record.
    void readJson(const QJsonObject &json);

    qint32 direction;                      // 0 outgoing, 1 incoming, -1 invalid
    MessageType type;
    qint32 controlType = 0;                // 0 content, 1 control
    NormalContentType normalContentType = ContentNone;
    qint32 controlContentType = 0;         // 4: acknowledgement
    qint32 durationType = 0;               // 1 ordinary
    CipherTextType cipherTextType = CipherTextType(0);
    CipherTextVersion cipherTextVersion = CipherNone;
    MessageState state = MessageStateInvalid;
    MessageReason reason = ReasonNone;
    QString messageId;                     // the global id
    int64_t dialogId = -1;                 // peer account (P2P) or group id (GROUP)
    int64_t sourceId = -1;
    int64_t realSourceId = -1;
    int64_t targetId = -1;
    QString cipherGroupId;                 // in memory
    int64_t workId = -1;                   // the server's id of the message
    QString reserved;
    bool isReceipt = false;                // the sender asked for read receipts
    bool needReceipt = false;              // this user still owes one
    bool isRecall = false;
    bool unsupported = false;
    bool retrying = false;                 // in memory
    AckContentType ackType = AckContentType(0);   // in memory, like the three below
    int64_t ackAccountId = -1;
    QString ackMessageId;
    int64_t ackTimestamp = 0;
    bool removeOrigin = false;             // outgoing
    int64_t createdTimestamp = 0;
    int64_t sentTimestamp = 0;
    int64_t localReplyTimestamp = 0;
    int64_t serverReplyTimestamp = 0;
    bool unread = true;                    // incoming
    int64_t recvTimestamp = 0;
    MessageBody body;

private:
    friend class MessageCache;
    Message(qint32 direction, MessageType type, const QString &globalId);

    // The members of toJson() put into a sink (a QJsonObject or the compact text).
    template <typename Sink>
    Sink jsonOf() const;
};

} // namespace velmora
