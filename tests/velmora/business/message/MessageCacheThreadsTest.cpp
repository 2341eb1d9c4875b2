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
    constexpr int kWriters = 3;
    constexpr int kReaders = 2;
    constexpr int kPerWriter = 100;
    MessageCache shared(db, 32);
    QMutex idsLock;
    std::vector<QString> ids;
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    SpinBarrier start(kWriters + kReaders + 1);
    const auto writing = [&] { return writersLeft.load() > 0; };

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            start.arriveAndWait();
            for (int i = 0; i < kPerWriter; ++i) {
                Message *m = shared.create(0, MessageTypeP2P);
                if (!m) {
                    failures.fetch_add(1);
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
                QMutexLocker locker(&idsLock);
                ids.push_back(id);
            }
            writersLeft.fetch_sub(1);
        });
    }
    // Readers keep reading the newest records, the ones the next shrink frees.
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            start.arriveAndWait();
            QRandomGenerator random(quint32(r + 1));
            while (writing()) {
                QString id;
                {
                    QMutexLocker locker(&idsLock);
                    if (ids.empty())
                        continue;
                    id = ids[ids.size() - 1 - random.bounded(int(qMin(ids.size(), size_t(8))))];
                }
                const std::optional<Message> read = shared.copy(id);
                if (!read || read->messageId != id || read->state != MessageSent)
                    failures.fetch_add(1);
                shared.change(id, [](Message &m) { m.unread = false; });
                reads.fetch_add(1);
            }
        });
    }
    threads.emplace_back([&] {
        start.arriveAndWait();
        while (writing())
            shared.shrink(MessageTypeP2P, 0);
    });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    const std::set<QString> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), size_t(kWriters * kPerWriter));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(DISTINCT global_id) FROM message")).toInt(), kWriters * kPerWriter);
}

TEST_F(MessageCacheThreadsTest, RowLoadedByTwoThreadsAtOnceGivesBothTheSameRecord)
{
    constexpr int kRows = 200;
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
