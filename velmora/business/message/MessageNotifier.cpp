/*
 * Collects message ids in two lists, one for new and one for changed messages, and emits each list
 * as one batch signal. Both ways lead through queue(), which either leaves the id to the quiet
 * timer or flushes at once, and end in flushNow(), which empties the list before it announces
 * anything.
 */
#include "business/message/MessageNotifier.h"

#include <utility>

namespace velmora {

MessageNotifier::MessageNotifier(const std::atomic<int64_t> &account, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_readyTimer(SingleShotTimer::create(QStringLiteral("notifier ready"), kQuietMs, this))
    , m_updateTimer(SingleShotTimer::create(QStringLiteral("notifier update"), kQuietMs, this))
{
    connect(m_readyTimer, &SingleShotTimer::timeout, this, &MessageNotifier::flushReadyMessages);
    connect(m_updateTimer, &SingleShotTimer::timeout, this, &MessageNotifier::flushUpdateMessages);
}

void MessageNotifier::notifyReady(const QString &globalId, bool immediate)
{
    queue(m_ready, m_readyTimer, &MessageNotifier::flushReadyMessages, globalId, immediate);
}

void MessageNotifier::notifyUpdated(const QString &globalId, bool immediate)
{
    // The coming announcement of the new message covers the change.
    if (m_ready.contains(globalId)) {
        if (immediate)
            flushReadyMessages();
        return;
    }
    if (m_updated.contains(globalId)) {
        if (immediate)
            flushUpdateMessages();
        return;
    }
    queue(m_updated, m_updateTimer, &MessageNotifier::flushUpdateMessages, globalId, immediate);
}

void MessageNotifier::queue(QVector<QString> &ids, SingleShotTimer *timer, Flush flush, const QString &globalId,
                            bool immediate)
{
    ids.append(globalId);
    // The new id is already in the list: with 19 waiting, the next one goes out together with
    // them.
    if (immediate || ids.size() >= kBatchSize) {
        (this->*flush)();
        return;
    }
    // After stop() the timer is null, and the id just stays in its list.
    if (timer)
        timer->start();
}

void MessageNotifier::stop()
{
    delete m_readyTimer;
    delete m_updateTimer;
    m_readyTimer = nullptr;
    m_updateTimer = nullptr;
}

void MessageNotifier::flushReadyMessages()
{
    flushNow(m_ready, &MessageSigSlots::messageReady);
}

void MessageNotifier::flushUpdateMessages()
{
    flushNow(m_updated, &MessageSigSlots::messageUpdated);
}

void MessageNotifier::flushNow(QVector<QString> &ids, Announce announce)
{
    // Emptied first, so that ids queued by the hook or a receiver begin a new batch. A timer that
    // fires after an early flush finds nothing and ends here.
    const QVector<QString> taken = std::exchange(ids, {});
    if (m_account.load() == -1 || taken.isEmpty())
        return;
    if (m_beforeAnnounce)
        m_beforeAnnounce();
    emit(MessageSigSlots::instance()->*announce)(taken);
}

} // namespace velmora
