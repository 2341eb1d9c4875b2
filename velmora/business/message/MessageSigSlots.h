#pragma once
// The messaging engine's public bus. The rest of the program listens to its signals (new
// and changed messages as lists of global ids, control messages for other services, read
// positions) and calls its slots (receipts, recalls, retries, read marks, read sync). Each
// slot runs on the caller's thread and hands its request on through the engine's own bus
// (priv::MessageSignals), which reaches the message thread queued. The signals are emitted
// on "Message Service Thread"; receivers elsewhere get queued calls.
//
// It also carries two waits that cross threads, both bounded:
//  - flushReadSync(true) waits for the flush of its own request, whoever completes
//    others; a request that timed out is never completed later by mistake.
//  - waitServiceQuit lets the push client wait for the end of the message service's quit.
// Neither may be entered on the message thread, which is the one that ends them.
//
// Argument types are written as registered ("MessageType", "proto::GroupContext",
// "QVector<ReadSyncEntry>"), so that string-based connections find them too.

#include "business/message/MessageEnums.h"
#include "business/proto/ProtoMetaTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include <cstdint>
#include <functional>
#include <map>

namespace velmora {

class MessageSigSlots : public QObject {
    Q_OBJECT
public:
    // One read position of a conversation.
    struct ReadSyncEntry {
        int64_t readTimestamp = 0;  // ms since the epoch of the newest incoming message read
        int64_t dialogId = 0;
        MessageType type = MessageTypeInvalid;  // the conversation's type, not the session type
    };

    // Waits at most timeoutMs; true once the service has quit.
    using QuitWait = std::function<bool(int timeoutMs)>;

    // How long flushReadSync(true) waits unless told otherwise.
    static constexpr int kFlushWaitMs = 5000;

    static MessageSigSlots *instance();

    // The message service installs how to wait for the end of its quit; an empty function
    // removes it again. Returns the wait it replaces.
    QuitWait setServiceQuitWait(QuitWait wait);
    // Waits at most timeoutMs for the message service to quit; true at once when no
    // service is installed. Never call it on the message service's own thread.
    bool waitServiceQuit(int timeoutMs);

public slots:
    void sendReceipt(const QString &messageId);
    void sendRecall(const QString &messageId);
    void retryMessage(const QString &messageId);
    void activateMessages(MessageType type, int64_t dialogId);
    void markMessagesAsRead(MessageType type, int64_t dialogId);
    void sendReadSync(MessageType type, int64_t dialogId, bool pending);
    // Asks the engine to flush the pending read position. With wait, blocks the caller at
    // most timeoutMs for that flush and returns whether it completed; without, returns true
    // at once. Also true at once when nothing in the process flushes read positions.
    bool flushReadSync(bool wait, int timeoutMs = kFlushWaitMs);
    // Called by the flusher when the flush of request flushId is done, on every path; a
    // request nobody waits for any more is ignored.
    void notifyReadSyncWaiters(quint64 flushId);

signals:
    void messageReady(const QVector<QString> &messageIds);
    void messageUpdated(const QVector<QString> &messageIds);
    // Control messages for the chat-group, account and address-book services and the
    // upgrade check.
    void groupControl(const proto::GroupContext &context);
    void friendControl(const proto::FriendContext &context);
    void updateNumberTypeControl(const proto::UpdateMessageContent &content);
    void addressBookNotificationControl(const QJsonObject &notification);
    void versionUpdateControl();
    // Read positions the user's other device reported, for the conversations.
    void peerReadSyncReady(const QVector<ReadSyncEntry> &entries);
    // A serialised proto::MessageSync with read positions for the user's other device.
    void readSyncReady(const QByteArray &message);

private:
    MessageSigSlots();

    QMutex quitWaitLock;
    QuitWait quitWait;

    QMutex flushLock;
    QWaitCondition flushDone;
    quint64 lastFlushId = 0;
    std::map<quint64, bool> flushWaiters;  // request -> completed, while its caller waits
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::MessageSigSlots::ReadSyncEntry)
