// The messaging engine's buses: each public slot reaches the engine's bus with its
// arguments, also across threads; the signals keep the signatures receivers connect by;
// and a waiting read-sync flush ends only with the completion of its own request.

#include "business/message/MessageSigSlots.h"
#include "business/message/MessageSignals.h"

#include "SignalWait.h"

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test {
namespace {

using priv::MessageSignals;

// A QObject on a thread of its own, for receivers that must get queued calls.
class WorkerThread {
public:
    WorkerThread()
    {
        receiver.moveToThread(&thread);
        thread.start();
    }
    ~WorkerThread()
    {
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QObject receiver;
};

// Records what arrives on the worker thread, and on which thread.
struct Arrivals {
    QMutex lock;
    QVariantList args;
    bool onWorker = false;
    int count = 0;

    void record(QVariantList received, bool worker)
    {
        QMutexLocker locker(&lock);
        args = std::move(received);
        onWorker = worker;
        ++count;
    }
    int seen()
    {
        QMutexLocker locker(&lock);
        return count;
    }
};

struct SlotCase {
    const char *name;
    std::function<void()> call;
    // Connects the expected engine signal to record, queued into the worker.
    std::function<QMetaObject::Connection(QObject *, Arrivals &, QThread *)> listen;
    QVariantList expected;
};

template <typename... Args>
std::function<QMetaObject::Connection(QObject *, Arrivals &, QThread *)> listenTo(void (MessageSignals::*signal)(Args...))
{
    return [signal](QObject *receiver, Arrivals &arrivals, QThread *worker) {
        return QObject::connect(MessageSignals::instance(), signal, receiver, [&arrivals, worker](Args... args) {
            arrivals.record(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...},
                            QThread::currentThread() == worker);
        });
    };
}

TEST(MessageBus, EachSlotHandsItsRequestToTheEngineOnItsThread)
{
    MessageSigSlots *bus = MessageSigSlots::instance();
    const std::vector<SlotCase> cases = {
        {"sendReceipt", [bus] { bus->sendReceipt("m1"); }, listenTo(&MessageSignals::sendReceipt),
         {QString("m1"), QVariant::fromValue(AckContentType(2))}},
        {"sendRecall", [bus] { bus->sendRecall("m2"); }, listenTo(&MessageSignals::sendReceipt),
         {QString("m2"), QVariant::fromValue(AckContentType(4))}},
        {"retryMessage", [bus] { bus->retryMessage("m3"); }, listenTo(&MessageSignals::retryMessage),
         {QString("m3")}},
        {"activateMessages", [bus] { bus->activateMessages(MessageTypeGroup, 9007199254740993); },
         listenTo(&MessageSignals::activateMessages),
         {QVariant::fromValue(MessageTypeGroup), QVariant::fromValue(int64_t(9007199254740993))}},
        {"markMessagesAsRead", [bus] { bus->markMessagesAsRead(MessageTypeP2P, 77); },
         listenTo(&MessageSignals::markMessagesAsRead),
         {QVariant::fromValue(MessageTypeP2P), QVariant::fromValue(int64_t(77))}},
        {"sendReadSync", [bus] { bus->sendReadSync(MessageTypeNotification, 5, true); },
         listenTo(&MessageSignals::invokeSendReadSync),
         {QVariant::fromValue(MessageTypeNotification), QVariant::fromValue(int64_t(5)), true}},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerThread worker;
        Arrivals arrivals;
        const QMetaObject::Connection connection = c.listen(&worker.receiver, arrivals, &worker.thread);
        c.call();
        ASSERT_TRUE(waitUntil([&] { return arrivals.seen() == 1; }));
        QObject::disconnect(connection);
        QMutexLocker locker(&arrivals.lock);
        EXPECT_TRUE(arrivals.onWorker);
        ASSERT_EQ(arrivals.args.size(), c.expected.size());
        for (int i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(arrivals.args[i].userType(), c.expected[i].userType()) << i;
            EXPECT_EQ(arrivals.args[i], c.expected[i]) << i;
        }
    }
}

// Receivers on other threads (dialogs, the chat-group and account services) get the
// values queued.
TEST(MessageBus, SignalsCarryTheirValuesAcrossThreads)
{
    WorkerThread worker;
    QMutex lock;
    QVector<MessageSigSlots::ReadSyncEntry> entries;
    proto::GroupContext control;
    int received = 0;
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::peerReadSyncReady, &worker.receiver,
                     [&](const QVector<MessageSigSlots::ReadSyncEntry> &e) {
                         QMutexLocker locker(&lock);
                         entries = e;
                         ++received;
                     });
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::groupControl, &worker.receiver,
                     [&](const proto::GroupContext &c) {
                         QMutexLocker locker(&lock);
                         control = c;
                         ++received;
                     });
    emit MessageSigSlots::instance()->peerReadSyncReady({{1700000000123, 9007199254740993, MessageTypeGroup}});
    proto::GroupContext sent;
    sent.set_group_id(5001);
    sent.set_name("team");
    emit MessageSigSlots::instance()->groupControl(sent);
    ASSERT_TRUE(waitUntil([&] {
        QMutexLocker locker(&lock);
        return received == 2;
    }));
    QMutexLocker locker(&lock);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].readTimestamp, 1700000000123);
    EXPECT_EQ(entries[0].dialogId, 9007199254740993);
    EXPECT_EQ(entries[0].type, MessageTypeGroup);
    EXPECT_EQ(control.group_id(), 5001);
    EXPECT_EQ(control.name(), "team");
}

// Stands in for the engine's read-sync flush on a thread of its own: it records each
// request and, while completing is set, completes the waiting ones at once.
class Flusher {
public:
    Flusher()
    {
        connection = QObject::connect(MessageSignals::instance(), &MessageSignals::invokeFlushReadSync,
                                      &worker.receiver, [this](bool wait, quint64 flushId) {
                                          QMutexLocker locker(&lock);
                                          requests.push_back({wait, flushId});
                                          if (wait && completing)
                                              MessageSigSlots::instance()->notifyReadSyncWaiters(flushId);
                                      });
    }
    ~Flusher() { QObject::disconnect(connection); }

    void setCompleting(bool on)
    {
        QMutexLocker locker(&lock);
        completing = on;
    }
    std::vector<std::pair<bool, quint64>> seen()
    {
        QMutexLocker locker(&lock);
        return requests;
    }

private:
    WorkerThread worker;
    QMetaObject::Connection connection;
    QMutex lock;
    bool completing = true;
    std::vector<std::pair<bool, quint64>> requests;
};

TEST(MessageBusFlush, WithoutAFlusherNothingWaits)
{
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(true, 60000));
}

TEST(MessageBusFlush, AWaitEndsWithTheFlushOfItsRequest)
{
    Flusher flusher;
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(true, 60000));
    const auto requests = flusher.seen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].first);
}

TEST(MessageBusFlush, WithoutWaitTheCallerGoesOnAtOnce)
{
    Flusher flusher;
    flusher.setCompleting(false);
    EXPECT_TRUE(MessageSigSlots::instance()->flushReadSync(false, 60000));
    ASSERT_TRUE(waitUntil([&] { return flusher.seen().size() == 1; }));
    EXPECT_FALSE(flusher.seen()[0].first);
}

// A wait that timed out (a sign-out with a busy engine) must not leave a completion behind
// for the next one: its flush completes late, and the next wait still waits for its own.
TEST(MessageBusFlush, ALateCompletionDoesNotEndTheNextWait)
{
    MessageSigSlots *bus = MessageSigSlots::instance();
    Flusher flusher;
    flusher.setCompleting(false);
    EXPECT_FALSE(bus->flushReadSync(true, 50));
    ASSERT_TRUE(waitUntil([&] { return flusher.seen().size() == 1; }));
    const quint64 late = flusher.seen()[0].second;
    bus->notifyReadSyncWaiters(late);

    EXPECT_FALSE(bus->flushReadSync(true, 50));
    ASSERT_TRUE(waitUntil([&] { return flusher.seen().size() == 2; }));
    EXPECT_NE(flusher.seen()[1].second, late);

    flusher.setCompleting(true);
    EXPECT_TRUE(bus->flushReadSync(true, 60000));
}

} // namespace
} // namespace velmora::test
