// The cache under several threads at once, on real per-thread database connections: ids
// stay unique, readers never meet a freed record while another thread shrinks, and a row
// loaded by two threads at once gives both the same record. Meant to run under ASan.

#include "MessageTestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

class MessageCacheThreadsTest : public MessageDbTest {};

// Lets count threads go on only once all of them have arrived, as often as needed.
class SpinBarrier {
public:
    explicit SpinBarrier(int count)
        : m_count(count)
    {
    }
    void arriveAndWait()
    {
        const int generation = m_generation.load();
        if (m_arrived.fetch_add(1) + 1 == m_count) {
            m_arrived.store(0);
            m_generation.fetch_add(1);
            return;
        }
        while (m_generation.load() == generation)
            std::this_thread::yield();
    }

private:
    const int m_count;
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_generation{0};
};

TEST_F(MessageCacheThreadsTest, CreateStoreAndReadWhileAnotherThreadShrinks)
{
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 150;
    MessageCache shared(db, 32);
    QMutex idsLock;
    std::vector<QString> ids;
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> failedReads{0};   // and failed creations
    SpinBarrier start(kWriters + 1);

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            start.arriveAndWait();
            QRandomGenerator random(quint32(w + 1));
            for (int i = 0; i < kPerWriter; ++i) {
                Message *m = shared.create(0, MessageTypeP2P);
                if (!m) {
                    failedReads.fetch_add(1);
                    continue;
                }
                const QString id = m->messageId;
                shared.change(m, [&](Message &r) {
                    r.dialogId = w * 100 + i % 5;
                    r.state = MessageSent;
                    r.serverReplyTimestamp = 1000 + i;
                    r.body.attachment.state = AttachmentUploading;
                });
                EXPECT_EQ(shared.store(id), 2);
                // Finished from now on, so the shrinking thread may free it: the pointer
                // is not used after this change.
                shared.change(m, [](Message &r) { r.body.attachment.state = AttachmentUploaded; });
                QString other;
                {
                    QMutexLocker locker(&idsLock);
                    ids.push_back(id);
                    other = ids[random.bounded(int(ids.size()))];
                }
                const std::optional<Message> read = shared.copy(other);
                if (!read || read->messageId != other || read->state != MessageSent)
                    failedReads.fetch_add(1);
                shared.change(other, [](Message &r) { r.unread = false; });
            }
            writersLeft.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        start.arriveAndWait();
        while (writersLeft.load() > 0) {
            shared.shrink(MessageTypeP2P, 0);
            std::this_thread::yield();
        }
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(failedReads.load(), 0);
    const std::set<QString> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), size_t(kWriters * kPerWriter));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(DISTINCT global_id) FROM message")).toInt(), kWriters * kPerWriter);
}

TEST_F(MessageCacheThreadsTest, RowLoadedByTwoThreadsAtOnceGivesBothTheSameRecord)
{
    constexpr int kRows = 300;
    std::vector<QString> ids;
    ASSERT_TRUE(cache.beginTransaction());
    for (int i = 0; i < kRows; ++i) {
        Message *m = cache.create(1, MessageTypeGroup);
        m->state = MessageDecrypted;
        ids.push_back(m->messageId);
        ASSERT_EQ(cache.store(m->messageId), 2);
    }
    ASSERT_TRUE(cache.endTransaction(true));

    MessageCache fresh(db);
    std::vector<const Message *> seen[2] = {std::vector<const Message *>(kRows), std::vector<const Message *>(kRows)};
    SpinBarrier sameRow(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                sameRow.arriveAndWait();   // both ask for row i at the same moment
                seen[t][i] = fresh.message(ids[i]);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    int missing = 0;
    int different = 0;
    for (int i = 0; i < kRows; ++i) {
        missing += !seen[0][i] + !seen[1][i];
        different += seen[0][i] != seen[1][i];
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(different, 0);
    EXPECT_EQ(fresh.liveCount(), kRows);
}

} // namespace
} // namespace velmora::test
