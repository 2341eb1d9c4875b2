/*
 * Sends read receipts and recalls one at a time, in the order they were asked for. sendReceipt
 * queues a message id, sendNext takes the oldest entry, and send builds a temporary
 * acknowledgement record and posts it; the answer returns as a signal, is applied to the
 * acknowledged message and starts the next entry. m_busy holds from taking an entry until its
 * answer, so the queue moves on only when the request's callback runs. m_queuedIds covers both the
 * waiting entries and the one in flight.
 */
#include "business/message/ReceiptSender.h"

#include "app/SignInGeneration.h"
#include "business/message/Message.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageNotifier.h"
#include "business/message/MessageSignals.h"
#include "business/message/MessageWire.h"
#include "network/restapi/MessageApi.h"
#include "util/base/SensitiveCategory.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

ReceiptSender::ReceiptSender(const std::atomic<int64_t> &account, MessageCache &cache, MessageNotifier &notifier,
                             QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_cache(cache)
    , m_notifier(notifier)
{
    const auto log = [](const char *name, int id) {
        qDebug().noquote() << QStringLiteral("Meta type ID (%1):").arg(QLatin1String(name)) << id;
    };
    // Registered by name so that these arguments can pass through a queued connection between
    // threads.
    log("AckMessageApiResponse", qRegisterMetaType<AckMessageApiResponse>("AckMessageApiResponse"));
    log("AckContentType", qRegisterMetaType<AckContentType>("AckContentType"));
    // The request's callback only emits; this automatic connection runs the slot on this object's
    // thread even when the callback comes on another.
    connect(this, &ReceiptSender::ackMessageApiResponse, this, &ReceiptSender::onAckMessageApiResponse);
    connect(priv::MessageSignals::instance(), &priv::MessageSignals::sendReceipt, this, &ReceiptSender::sendReceipt);
}

// Forgets only the waiting entries. One in flight keeps m_busy and its id until its answer
// arrives, and the generation check then keeps that answer from being applied to a later sign-in.
void ReceiptSender::logout()
{
    for (const Entry &entry : qAsConst(m_pending))
        m_queuedIds.remove(entry.messageId);
    m_pending.clear();
}

void ReceiptSender::sendReceipt(const QString &messageId, AckContentType type)
{
    // The id alone is the key, whatever the type, so a message has at most one entry waiting or in
    // flight.
    if (!m_queuedIds.contains(messageId)) {
        m_pending.append({messageId, type});
        m_queuedIds.insert(messageId, true);
        qDebug() << m_pending.size() << "messages queued to send receipt";
    }
    sendNext();
}

void ReceiptSender::sendNext()
{
    // Goes round again only past entries that could not be sent: if A is gone from the cache and B
    // is there, A is dropped with a warning and B is sent.
    while (!m_busy && !m_pending.isEmpty()) {
        const Entry entry = m_pending.takeFirst();
        // Set before send(), so that an answer arriving during that call clears it and is not
        // overwritten afterwards.
        m_busy = true;
        qDebug() << m_pending.size() << "messages still queued to send receipt";
        if (send(entry))
            return;
        qWarning() << "Fail to find the message to send receipt";
        qCWarning(sensitiveCategory) << "Fail to find the message" << entry.messageId << "to send receipt";
        finish(entry.messageId);
    }
}

bool ReceiptSender::send(const Entry &entry)
{
    const Message *acked = m_cache.message(entry.messageId);
    if (!acked)
        return false;
    Message *ack = m_cache.create(0, acked->type);
    if (!ack)
        return false;
    const int64_t self = m_account.load();
    // A receipt of a one-to-one message goes to its sender; anything else to its target.
    const bool toSender = entry.type == AckReadReceipt && acked->type == MessageTypeP2P;
    const int64_t target = toSender ? acked->realSourceId : acked->targetId;
    const int64_t ackedSender = acked->realSourceId;
    const QString ackedId = acked->messageId;
    m_cache.change(ack, [&](Message &m) {
        // serializeMessageSignal recognises an acknowledgement by this controlType and the
        // controlContentType below; change them only together with that test.
        m.controlType = 1;
        m.normalContentType = ContentNone;
        m.controlContentType = 4;
        m.durationType = 1;
        m.cipherTextType = CipherTextPlain;
        m.cipherTextVersion = CipherNone;
        m.sourceId = m.realSourceId = self;
        m.targetId = target;
        m.body.attachment.state = AttachmentNone;
        m.body.attachment.thumbState = AttachmentNone;
        m.ackType = entry.type;
        m.ackAccountId = ackedSender;
        m.ackMessageId = ackedId;
        m.ackTimestamp = QDateTime::currentMSecsSinceEpoch();
        m.state = MessageCreated;
    });
    // Serialised before the state moves to sending, so the envelope is built from a record still
    // marked as created.
    const QByteArray body = serializeMessageSignal(*ack, serializeAckContent(*ack));
    m_cache.change(ack, [](Message &m) { m.state = MessageSending; });

    const uint64_t generation = SignInGeneration::current();
    const QString ackId = ack->messageId;
    // Everything is captured by value: the caller's entry is gone by the time the answer comes.
    ackMessages(body, [this, entry, ack, ackId, generation](bool ok) {
        emit ackMessageApiResponse({ok, entry.messageId, entry.type, ack, ackId, generation});
    });
    return true;
}

void ReceiptSender::finish(const QString &messageId)
{
    m_busy = false;
    m_queuedIds.remove(messageId);
}

// The entry is released first and the next one started last, whatever the outcome, so a failed or
// outdated answer does not hold up the queue.
void ReceiptSender::onAckMessageApiResponse(const AckMessageApiResponse &response)
{
    finish(response.messageId);
    if (SignInGeneration::accepts(response.signInGeneration, "acknowledgement")) {
        applyConfirmed(response);
    } else if (Message *ack = m_cache.message(response.ackId)) {
        // Looked up by id: the record of the pointer may be gone with that sign-in.
        m_cache.evict(ack);
    }
    sendNext();
}

void ReceiptSender::applyConfirmed(const AckMessageApiResponse &response)
{
    // The temporary record is dropped on success and failure alike. A failure is not retried here,
    // but the id is free again, so the receipt can be requested anew.
    m_cache.evict(response.ack);
    if (!response.ok) {
        qWarning() << "Fail to send receipt of message";
        qCWarning(sensitiveCategory) << "Fail to send receipt of message" << response.messageId;
        return;
    }
    const QString &id = response.messageId;
    Message *acked = m_cache.message(id);
    if (!acked) {
        qWarning() << "Fail to fetch message to finish receipt sending";
        qCWarning(sensitiveCategory) << "Fail to fetch message" << id << "to finish receipt sending";
        return;
    }
    // The flags change only once the server has confirmed, so a failed request leaves the message
    // as it was.
    switch (response.type) {
    case AckReadReceipt:
        m_cache.change(acked, [](Message &m) { m.needReceipt = false; });
        qCDebug(sensitiveCategory) << "Receipt of message" << id << "sent";
        break;
    case AckRecall:
        m_cache.change(acked, [](Message &m) { m.isRecall = true; });
        qCDebug(sensitiveCategory) << "Recall message" << id << "sent";
        break;
    default:
        qWarning() << "Ack type:" << response.type << "is not implemented!";
        break;
    }
    m_cache.update(id);
    m_notifier.notifyUpdated(id, false);
}

} // namespace velmora
