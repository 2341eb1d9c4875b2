/*
 * Turns calls from the rest of the program into signals on the engine's inner bus, so most slots
 * here only emit and return before the work is done. Two calls can block instead. A flush files a
 * numbered entry, emits its request and sleeps until notifyReadSyncWaiters marks that number or
 * time runs out. The quit wait runs whatever function the message service installed. Each has its
 * own mutex, held neither while emitting nor while the installed function runs.
 */
#include "business/message/MessageSigSlots.h"

#include "business/message/MessageSignals.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaType>
#include <QMutexLocker>

#include <utility>

namespace velmora {

MessageSigSlots *MessageSigSlots::instance()
{
    static MessageSigSlots bus;
    return &bus;
}

MessageSigSlots::MessageSigSlots()
{
    // A queued connection copies its arguments by registered type; without these registrations Qt
    // would warn and drop the call.
    qDebug() << "Meta type ID (QVector<ReadSyncEntry>):"
             << qRegisterMetaType<QVector<ReadSyncEntry>>("QVector<ReadSyncEntry>");
    // What the signals of both buses carry by value to receivers on other threads.
    qRegisterMetaType<proto::GroupContext>("proto::GroupContext");
    qRegisterMetaType<proto::FriendContext>("proto::FriendContext");
    qRegisterMetaType<proto::UpdateMessageContent>("proto::UpdateMessageContent");
    qRegisterMetaType<ReadSyncEntry>("MessageSigSlots::ReadSyncEntry");
    qRegisterMetaType<MessageType>("MessageType");
    qRegisterMetaType<AckContentType>("AckContentType");
    qRegisterMetaType<int64_t>("int64_t");
}

MessageSigSlots::QuitWait MessageSigSlots::setServiceQuitWait(QuitWait wait)
{
    QMutexLocker locker(&quitWaitLock);
    std::swap(quitWait, wait);
    return wait;
}

bool MessageSigSlots::waitServiceQuit(int timeoutMs)
{
    QuitWait wait;
    {
        // Copied under the lock but called after it is released, so a long wait does not block
        // setServiceQuitWait.
        QMutexLocker locker(&quitWaitLock);
        wait = quitWait;
    }
    return !wait || wait(timeoutMs);
}

void MessageSigSlots::sendReceipt(const QString &messageId)
{
    emit priv::MessageSignals::instance()->sendReceipt(messageId, AckReadReceipt);
}

void MessageSigSlots::sendRecall(const QString &messageId)
{
    emit priv::MessageSignals::instance()->sendReceipt(messageId, AckRecall);
}

void MessageSigSlots::retryMessage(const QString &messageId)
{
    emit priv::MessageSignals::instance()->retryMessage(messageId);
}

void MessageSigSlots::activateMessages(MessageType type, int64_t dialogId)
{
    emit priv::MessageSignals::instance()->activateMessages(type, dialogId);
}

void MessageSigSlots::markMessagesAsRead(MessageType type, int64_t dialogId)
{
    emit priv::MessageSignals::instance()->markMessagesAsRead(type, dialogId);
}

void MessageSigSlots::sendReadSync(MessageType type, int64_t dialogId, bool pending)
{
    qDebug() << "Send read sync:" << type << dialogId << pending;
    emit priv::MessageSignals::instance()->invokeSendReadSync(type, dialogId, pending);
}

// Each waiting request has its own entry, taken out again when its caller stops waiting:
// a completion that comes after a time-out finds no entry and cannot end a later wait.
bool MessageSigSlots::flushReadSync(bool wait, int timeoutMs)
{
    qDebug() << "Flush read sync:" << wait;
    priv::MessageSignals *engine = priv::MessageSignals::instance();
    // Without a flusher nobody would report back and the caller would sit out the whole timeout.
    // Id 0 never matches a waiter, as ids start at 1.
    if (!wait || !engine->hasReadSyncFlusher()) {
        emit engine->invokeFlushReadSync(false, 0);
        return true;
    }
    quint64 flushId;
    {
        // The entry must exist before the emit, or a quick completion would find nothing to mark
        // and be lost.
        QMutexLocker locker(&flushLock);
        flushId = ++lastFlushId;
        flushWaiters[flushId] = false;
    }
    emit engine->invokeFlushReadSync(true, flushId);

    qDebug() << "Wait flush read sync";
    QMutexLocker locker(&flushLock);
    QDeadlineTimer deadline(timeoutMs);
    // All waiters share one condition: if requests 1 and 2 wait and 2 completes, both wake, and 1
    // sleeps again for what remains of its deadline.
    while (!flushWaiters[flushId]) {
        if (!flushDone.wait(&flushLock, deadline))
            break;
    }
    const bool done = flushWaiters[flushId];
    flushWaiters.erase(flushId);
    if (!done)
        qWarning() << "Read sync flush not done in" << timeoutMs << "ms";
    return done;
}

void MessageSigSlots::notifyReadSyncWaiters(quint64 flushId)
{
    qDebug() << "Notify send read sync waiters";
    QMutexLocker locker(&flushLock);
    // Indexing with [] would instead create an entry that nobody erases.
    const auto waiter = flushWaiters.find(flushId);
    if (waiter == flushWaiters.end())
        return;
    waiter->second = true;
    flushDone.wakeAll();
}

} // namespace velmora
