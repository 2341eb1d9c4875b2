#pragma once
// The messaging engine's internal bus: the hops from the callers' threads into "Message
// Service Thread". MessageSigSlots' slots and the message service's plain operations emit
// on it from any thread; the engine's parts, living on the message thread, receive with
// automatic connections, so an emission from another thread arrives queued. Nothing here
// but signals.

#include "business/message/MessageEnums.h"
#include "business/message/MessageSigSlots.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace velmora::priv {

class MessageSignals : public QObject {
    Q_OBJECT
public:
    static MessageSignals *instance();

    // Whether anything receives invokeFlushReadSync, that is, whether a flush will be
    // completed.
    bool hasReadSyncFlusher() const;

signals:
    // A pull is wanted: an MQTT notice, or a deletion made locally.
    void pullMessage();
    void sendReceipt(const QString &messageId, AckContentType type);
    void retryMessage(const QString &messageId);
    void activateMessages(MessageType type, int64_t dialogId);
    void markMessagesAsRead(MessageType type, int64_t dialogId);
    void sendReadSync(const MessageSigSlots::ReadSyncEntry &entry, bool pending);
    void invokeSendReadSync(MessageType type, int64_t dialogId, bool pending);
    // Flush the pending read position; when wait is set, a caller waits for flushId to
    // be completed (MessageSigSlots::notifyReadSyncWaiters).
    void invokeFlushReadSync(bool wait, quint64 flushId);

private:
    MessageSignals() = default;
};

} // namespace velmora::priv
