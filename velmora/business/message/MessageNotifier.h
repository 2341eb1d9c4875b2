#pragma once
// Tells the rest of the program which messages are new (MessageSigSlots::messageReady)
// and which changed (messageUpdated), as batches of global ids, never records. The parts
// of the engine queue ids while they work; a batch goes out after 500 ms without a new id,
// or at once when 20 ids wait or a caller asks for it. An id waiting to be announced as
// new is not announced as changed too, and a changed id waits only once. A hook set by the
// owner runs before every batch goes out (the service writes waiting rows back there, so
// a message is stored as it is announced).
//
// Lives on "Message Service Thread", a child of the message service; only that thread
// queues and flushes. A batch flushed while nobody is signed in (the account reads -1) is
// dropped.

#include "business/message/MessageSigSlots.h"
#include "util/SingleShotTimer.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora {

class MessageNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 20;
    static constexpr int kQuietMs = 500;

    // account: the signed-in account of the service, -1 while nobody is signed in.
    explicit MessageNotifier(const std::atomic<int64_t> &account, QObject *parent = nullptr);

    void notifyReady(const QString &globalId, bool immediate);
    void notifyUpdated(const QString &globalId, bool immediate);
    // At quit: the timers go, so ids then wait for an immediate request or a full batch.
    void stop();
    // Runs before each batch is announced, on the message thread.
    void setBeforeAnnounce(std::function<void()> hook) { m_beforeAnnounce = std::move(hook); }

public slots:
    void flushReadyMessages();
    void flushUpdateMessages();

private:
    using Flush = void (MessageNotifier::*)();
    using Announce = void (MessageSigSlots::*)(const QVector<QString> &);

    // Appends the id, then restarts the timer or, for an immediate request or a full batch,
    // flushes at once.
    void queue(QVector<QString> &ids, SingleShotTimer *timer, Flush flush, const QString &globalId, bool immediate);
    void flushNow(QVector<QString> &ids, Announce announce);

    const std::atomic<int64_t> &m_account;
    QVector<QString> m_ready;
    QVector<QString> m_updated;
    SingleShotTimer *m_readyTimer;
    SingleShotTimer *m_updateTimer;
    std::function<void()> m_beforeAnnounce;
};

} // namespace velmora
