#pragma once
// Sends the acknowledgements the user's actions make: the read receipt of an incoming
// message that asks for one, and the recall of one of the user's own messages. Requests
// (priv::MessageSignals::sendReceipt) wait in a queue, first in first out; one
// acknowledgement is in flight at a time, and a request for a message that is already
// queued or in flight is dropped. The acknowledgement is a plain control message made in
// the cache for the request and dropped after the server's answer, never stored. Only a
// confirmed acknowledgement changes the message (needReceipt cleared, or isRecall set),
// written back and announced as updated; a failed one leaves it as it was, so that the
// user can ask again.
//
// Threads. Made by MessageService as its child; lives and works on "Message Service
// Thread". The HTTP reply only emits ackMessageApiResponse, whose slot runs there.
//
// Sign-ins. An answer of an earlier sign-in frees the queue for the next entry but touches
// no record: the cache may have freed them with that sign-in.
//
// Failures are logged; nothing is thrown and nothing is retried.

#include "business/message/MessageEnums.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

namespace velmora {

class Message;
class MessageCache;
class MessageNotifier;

struct AckMessageApiResponse {
    bool ok = false;
    QString messageId;  // the acknowledged message
    AckContentType type = AckContentType(0);
    Message *ack = nullptr;
    QString ackId;      // the acknowledgement's own global id
    uint64_t signInGeneration = 0;
};

class ReceiptSender : public QObject {
    Q_OBJECT
public:
    ReceiptSender(const std::atomic<int64_t> &account, MessageCache &cache, MessageNotifier &notifier,
                  QObject *parent = nullptr);

    // Drops the waiting requests; the one in flight ends with its answer.
    void logout();

signals:
    void ackMessageApiResponse(const velmora::AckMessageApiResponse &response);
    void recallMessageSent(const QString &messageId);

public slots:
    void sendReceipt(const QString &messageId, velmora::AckContentType type);
    void onAckMessageApiResponse(const velmora::AckMessageApiResponse &response);

private:
    struct Entry {
        QString messageId;
        AckContentType type;
    };

    void sendNext();
    // False when the acknowledged message is not found.
    bool send(const Entry &entry);
    void finish(const QString &messageId);
    void applyConfirmed(const AckMessageApiResponse &response);

    const std::atomic<int64_t> &m_account;
    MessageCache &m_cache;
    MessageNotifier &m_notifier;
    bool m_busy = false;
    QList<Entry> m_pending;
    QHash<QString, bool> m_queuedIds;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::AckMessageApiResponse)
