// Storing and loading 100,000 messages through the message cache, on the encrypted
// "message" database of an account in a temporary data folder, and reports messages per
// second: storing in batches of 100 per transaction (as pulled pages are stored), loading
// history pages of 100 newest first (as the conversation view reads), and loading each
// message by its id into an empty cache (as the dialog list does).

#include "TempHomeBench.h"
#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageDB.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 100000;
constexpr int kBatch = 100;
constexpr int64_t kDialog = 10001;
constexpr int64_t kFullAccount = 7000;   // holds the messages the load benchmarks read
int64_t g_nextAccount = 8000;            // a fresh database for every store run

void signIn(int64_t account)
{
    DatabaseService::instance();
    emit AppSignals::instance()->accountLogin(account);
}

// An incoming, decrypted text message of the benchmark's conversation.
void fill(Message &m, int i)
{
    m.dialogId = kDialog;
    m.sourceId = kDialog;
    m.realSourceId = kDialog;
    m.targetId = 1;
    m.normalContentType = ContentText;
    m.cipherTextType = CipherTextEncrypted;
    m.cipherTextVersion = CipherLibrary;
    m.state = MessageDecrypted;
    m.recvTimestamp = 1700000000000 + i;
    m.body.content = QByteArray("a message of ordinary length, with some text in it: ") + QByteArray::number(i);
}

std::vector<QString> storeAll(MessageDB &db)
{
    MessageCache cache(db);
    std::vector<QString> ids;
    ids.reserve(kMessages);
    for (int first = 0; first < kMessages; first += kBatch) {
        cache.beginTransaction();
        for (int i = first; i < first + kBatch; ++i) {
            Message *m = cache.create(1, MessageTypeP2P);
            fill(*m, i);
            ids.push_back(m->messageId);
            cache.store(m->messageId);
        }
        cache.endTransaction(true);
    }
    return ids;
}

const std::vector<QString> &storedIds()
{
    static const std::vector<QString> ids = [] {
        signIn(kFullAccount);
        MessageDB db;
        db.createTables();
        return storeAll(db);
    }();
    return ids;
}

void BM_Store(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        signIn(g_nextAccount++);
        MessageDB db;
        db.createTables();
        state.ResumeTiming();
        benchmark::DoNotOptimize(storeAll(db).size());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_LoadPages(benchmark::State &state)
{
    storedIds();
    signIn(kFullAccount);
    MessageDB db;
    int64_t loaded = 0;
    for (auto _ : state) {
        MessageCache cache(db);
        std::vector<QString> page = cache.latestMessageIds(MessageTypeP2P, kDialog, kBatch);
        while (!page.empty()) {
            loaded += int64_t(page.size());
            page = cache.messageIdsBefore(MessageTypeP2P, kDialog, kBatch, page.back());
        }
    }
    state.SetItemsProcessed(loaded);
}

void BM_LoadById(benchmark::State &state)
{
    const std::vector<QString> &ids = storedIds();
    signIn(kFullAccount);
    MessageDB db;
    for (auto _ : state) {
        MessageCache cache(db);
        for (const QString &id : ids)
            benchmark::DoNotOptimize(cache.message(id));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LoadPages)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_LoadById)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv, "items_per_second is messages per second");
}
