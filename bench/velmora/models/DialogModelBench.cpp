// The open conversation's rows: a conversation of 1,000 or 10,000 stored text messages is
// opened and every row's JSON is read in order, newest first, as a view scrolling through
// the whole history reads it (pages load on the way). Each length runs with the peer
// stored as an account and with the peer unknown (no row, and no server to fetch it
// from). Each case runs 5 times; shown are the mean, median, spread of those runs, each as
// wall time per row and as the reading thread's CPU time per row (on a shared machine the
// wall time also holds the waits for a core). An untimed first read has already loaded the
// records from the database into the message cache; the timed reads read rows read before.
//
// Each conversation's rows must stay what they were as their reading gets faster: before
// the timed reads, one untimed read digests every row's JSON and the benchmark fails
// unless the digest is the one the rows had when it was recorded.

#include "BenchClock.h"
#include "TempHomeBench.h"
#include "app/AppSignals.h"
#include "app/SignInGeneration.h"
#include "business/account/AccountService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageService.h"
#include "models/DialogModel.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSet>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

using namespace velmora;

constexpr int64_t kAccount = 9200;
constexpr int64_t kStart = 1700000000000;
// The peer of a conversation: stored or unknown, and its length.
int64_t peerOf(bool stored, int messages)
{
    return (stored ? 9300 : 9400) + messages;
}

// messages texts with peer, alternately received and sent, 40 s apart, some mentioning
// the user.
bool storeConversation(MessageCache &cache, int64_t peer, int messages)
{
    const QString mention = QStringLiteral("@me%1(%2)%3 ").arg(QChar(6)).arg(kAccount).arg(QChar(5));
    cache.beginTransaction();
    for (int i = 0; i < messages; ++i) {
        const qint32 direction = i % 2;
        // Fixed ids, so that the rows' JSON is the same in every run.
        Message *m = cache.create(direction, MessageTypeP2P, QStringLiteral("m%1-%2").arg(peer).arg(i));
        if (!m)
            return false;
        m->dialogId = peer;
        m->sourceId = m->realSourceId = direction ? peer : kAccount;
        m->targetId = direction ? kAccount : peer;
        m->normalContentType = ContentText;
        m->state = direction ? MessageDecrypted : MessageSent;
        m->createdTimestamp = m->sentTimestamp = m->serverReplyTimestamp = m->recvTimestamp = kStart + i * 40000;
        m->body.content = ((i % 10 == 0 ? mention : QString()) + QStringLiteral("message <%1> with some text").arg(i)).toUtf8();
        if (cache.store(m->messageId) != 2)
            return false;
    }
    return cache.endTransaction(true);
}

// The stored peers' records, as a fetch delivers them, and the user's own.
void storeAccounts(const QList<int64_t> &ids)
{
    AccountService *accounts = AccountService::instance();
    for (const int64_t id : ids) {
        proto::PBAccount account;
        account.set_id(id);
        account.set_number("1" + std::to_string(id));
        account.set_nick_name("Peer " + std::to_string(id));
        account.set_state_bits(1);
        account.set_send_status(1);
        account.set_active_status(1);
        emit accounts->DBUpdated(account, UpdateFriend, SignInGeneration::current());
    }
    QMetaObject::invokeMethod(accounts, [] {}, Qt::BlockingQueuedConnection);
}

bool prepare()
{
    // The services' debug lines would bury the results and the load average printed first.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    DatabaseService::instance();
    MessageService *messages = MessageService::instance();
    DialogService::instance();
    AccountService::instance();
    emit AppSignals::instance()->accountLogin(kAccount);
    QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
    QList<int64_t> stored{kAccount};
    for (const int length : {1000, 10000}) {
        for (const bool known : {true, false}) {
            if (!storeConversation(messages->cache(), peerOf(known, length), length))
                return false;
        }
        stored << peerOf(true, length);
    }
    storeAccounts(stored);
    return true;
}

// The model of the open conversation, as the screens get it.
void openInto(DialogModel &model, const Dialog &dialog)
{
    model.onAccountLogin(kAccount);
    model.onDialogActivated(dialog);
}

// SHA-256 of every row's JSON in row order, each text followed by a line feed, in hex.
QByteArray rowsDigest(const Dialog &dialog)
{
    DialogModel model(DialogService::instance(), MessageService::instance(), nullptr);
    openInto(model, dialog);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int r = 0; r < model.rowCount(); ++r) {
        hash.addData(model.data(model.index(r), DialogModel::MessageRole).toString().toUtf8());
        hash.addData("\n", 1);
    }
    return hash.result().toHex();
}

// The digests of the rows as they were recorded, by length and peer.
QByteArray expectedDigest(int messages, bool stored)
{
    if (messages == 1000)
        return stored ? "d62bd08e895f5f79fdb42344367c8f3a1e1b7b364fbe50518f99613072bd2fd8"
                      : "7502e0cd23bc149d4006721399668ac20f62abe6453440e51143055dc884169b";
    return stored ? "8738e4af8a60066c7457832147f52ee690dcdd42049cdef19994ec0694b467c1"
                  : "494fe06d6e067bdbdb2e72a00bdd20d135a90b90c1a3a7e206625b1df3082ab2";
}

// Whether the conversation's rows are still those recorded; checked once per conversation.
bool rowsUnchanged(benchmark::State &state, const Dialog &dialog, int messages, bool stored)
{
    static QSet<int64_t> checked;
    if (checked.contains(dialog.id))
        return true;
    const QByteArray digest = rowsDigest(dialog);
    if (digest != expectedDigest(messages, stored)) {
        fprintf(stderr, "Rows of %d messages, %s peer: digest %s\n", messages, stored ? "stored" : "unknown",
                digest.constData());
        state.SkipWithError("the rows' JSON changed");
        return false;
    }
    checked.insert(dialog.id);
    return true;
}

// Arguments: the conversation's length, and 1 for a stored peer, 0 for an unknown one.
void BM_ReadAllRows(benchmark::State &state)
{
    const int messages = int(state.range(0));
    const bool stored = state.range(1) != 0;
    DialogService *dialogs = DialogService::instance();
    MessageService *service = MessageService::instance();
    Dialog dialog;
    dialog.type = DialogTypeP2P;
    dialog.id = peerOf(stored, messages);
    if (!rowsUnchanged(state, dialog, messages, stored))
        return;
    int64_t rows = 0;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        DialogModel model(dialogs, service, nullptr);
        openInto(model, dialog);
        if (model.rowCount() != messages) {
            state.SkipWithError("wrong number of rows");
            return;
        }
        for (int r = 0; r < messages; ++r)
            benchmark::DoNotOptimize(model.data(model.index(r), DialogModel::MessageRole));
        rows += messages;
    }
    const double cpuSeconds = threadCpuSeconds() - cpuStart;
    state.SetItemsProcessed(rows);
    state.counters["time_per_row"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_us_per_row"] = rows ? cpuSeconds * 1e6 / double(rows) : 0.0;
}

BENCHMARK(BM_ReadAllRows)
    ->ArgNames({"messages", "stored_peer"})
    ->ArgsProduct({{1000, 10000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(
        argc, argv,
        "time_per_row is the wall time to read one row's JSON (messages rows per read), cpu_us_per_row the "
        "reading thread's CPU time for it in microseconds; compare the medians, stored_peer:1 against 0, and "
        "against figures measured at a like load average (printed first)",
        prepare);
}
