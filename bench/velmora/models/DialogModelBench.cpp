// The open conversation's rows: a conversation of 10,000 stored text messages is opened
// and every row's JSON is read in order, newest first, as a view scrolling through the
// whole history reads it (pages load on the way). Reported as the time per row; the
// first read also loads the records from the database into the message cache.

#include "TempHomeBench.h"
#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageCache.h"
#include "business/message/MessageService.h"
#include "models/DialogModel.h"

#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int64_t kAccount = 9200;
constexpr int64_t kPeer = 9201;
constexpr int64_t kStart = 1700000000000;

// kMessages texts, alternately received and sent, 40 s apart, some mentioning the user.
bool storeConversation()
{
    DatabaseService::instance();
    MessageService *messages = MessageService::instance();
    DialogService::instance();
    emit AppSignals::instance()->accountLogin(kAccount);
    QMetaObject::invokeMethod(messages, [] {}, Qt::BlockingQueuedConnection);
    MessageCache &cache = messages->cache();
    const QString mention = QStringLiteral("@me%1(%2)%3 ").arg(QChar(6)).arg(kAccount).arg(QChar(5));
    cache.beginTransaction();
    for (int i = 0; i < kMessages; ++i) {
        const qint32 direction = i % 2;
        Message *m = cache.create(direction, MessageTypeP2P);
        if (!m)
            return false;
        m->dialogId = kPeer;
        m->sourceId = m->realSourceId = direction ? kPeer : kAccount;
        m->targetId = direction ? kAccount : kPeer;
        m->normalContentType = ContentText;
        m->state = direction ? MessageDecrypted : MessageSent;
        m->createdTimestamp = m->sentTimestamp = m->serverReplyTimestamp = m->recvTimestamp = kStart + i * 40000;
        m->body.content = ((i % 10 == 0 ? mention : QString()) + QStringLiteral("message <%1> with some text").arg(i)).toUtf8();
        if (cache.store(m->messageId) != 2)
            return false;
    }
    return cache.endTransaction(true);
}

void BM_ReadAllRows(benchmark::State &state)
{
    DialogService *dialogs = DialogService::instance();
    MessageService *messages = MessageService::instance();
    Dialog dialog;
    dialog.type = DialogTypeP2P;
    dialog.id = kPeer;
    int64_t rows = 0;
    for (auto _ : state) {
        DialogModel model(dialogs, messages, nullptr);
        model.onAccountLogin(kAccount);
        model.onDialogActivated(dialog);
        if (model.rowCount() != kMessages) {
            state.SkipWithError("wrong number of rows");
            return;
        }
        for (int r = 0; r < kMessages; ++r)
            benchmark::DoNotOptimize(model.data(model.index(r), DialogModel::MessageRole));
        rows += kMessages;
    }
    state.SetItemsProcessed(rows);
    state.counters["time_per_row"] =
        benchmark::Counter(double(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReadAllRows)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "time_per_row is the time to read one row's JSON (10,000 rows per read)",
                                        storeConversation);
}
