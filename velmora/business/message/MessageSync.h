#pragma once
// How far the user has read each conversation, agreed with the user's other device (the
// phone). It keeps the newest read position of every conversation in memory and in table
// "message_sync", sends the positions read here to the phone as serialised
// proto::MessageSync payloads (MessageSigSlots::readSyncReady, published by the push
// client) and announces the phone's positions to the conversations
// (MessageSigSlots::peerReadSyncReady), 2 s after the last of a burst. A position only
// ever gives way to a strictly newer one.
//
// Delivery. A position read here is stored unsynced and counts as sent only when the push
// client reports that very payload acknowledged by the broker (MqttClient::syncPublished);
// every report that the phone is online sends the unsynced positions again. So a position
// the phone was offline for, or one lost with the broker connection, goes out later.
//
// Flushes. A local position may wait as the pending entry; it is written at the next
// flush (another conversation, an explicit MessageSigSlots::flushReadSync, quit). A flush
// that a caller waits for is completed on every path, also when it has nothing to write;
// the hook set by setBeforeWaitedFlush runs just before (the sign-out's flush is the one
// waited for: the message service writes its waiting rows there, while the databases are
// still open).
//
// Threads. Made by MessageService as its child; lives and works on "Message Service
// Thread", where all its slots run. Failures (unreadable peer data, failed statements) are
// logged and drop what they concern.

#include "business/message/MessageEnums.h"
#include "business/message/MessageSigSlots.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>

#include <cstdint>
#include <functional>

namespace velmora {

class Message;
class MessageDB;
class SingleShotTimer;

class MessageSync : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeerDelayMs = 2000;

    // The session type that keys a conversation of the message type, and back.
    static int32_t sessionTypeOf(MessageType type);
    static MessageType messageTypeOf(int32_t sessionType);

    explicit MessageSync(MessageDB &db, QObject *parent = nullptr);

    // Sign-in: loads the stored positions. Sign-out: forgets them, with the pending entry
    // unflushed. Quit: flushes the pending entry, then signs out.
    void login();
    void logout();
    void quit();
    void setBeforeWaitedFlush(std::function<void()> hook) { m_beforeWaitedFlush = std::move(hook); }

    // Whether an incoming unread message was read on the other device already: its time is
    // not after the conversation's position.
    bool readOnOtherDevice(const Message &message) const;

public slots:
    void onSendReadSync(const velmora::MessageSigSlots::ReadSyncEntry &entry, bool pending);
    // notify: a caller waits for flushId to be completed.
    void doFlushReadSync(bool notify, quint64 flushId);
    void onPeerSync(const QByteArray &peerSyncData);
    void onPeerOnlineChanged(bool online);
    void onPeerSyncTimeout();
    // The push client's outcome for a payload of readSyncReady.
    void onSyncPublished(const QByteArray &message, bool delivered);

private:
    using Key = QPair<int32_t, qint64>;  // session type, session id
    struct Pending {
        Key key{0, 0};
        int64_t readTs = 0;
    };

    int64_t positionOf(const Key &key) const { return m_positions.value(key, 0); }
    void notifyReadSyncReady(const Key &key, int64_t readTs);

    MessageDB &m_db;
    std::function<void()> m_beforeWaitedFlush;
    bool m_loggedIn = false;
    bool m_peerOnline = false;
    QHash<Key, int64_t> m_positions;
    QHash<Key, int64_t> m_peerPending;
    SingleShotTimer *m_peerTimer = nullptr;
    QMetaObject::Connection m_timerConnection;
    Pending m_pending;  // session type 0: none
};

} // namespace velmora
