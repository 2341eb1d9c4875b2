// The conversation list's unread recount over 1,000 conversations on the encrypted "dialog"
// database: the model's full recount, which takes each listed conversation's count from the
// dialog service's entries, beside one read of all the stored rows, the cost a single query
// would have. Both are reported as conversations per second.

#include "TempHomeBench.h"
#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageService.h"
#include "models/DialogListModel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace velmora;

constexpr int kDialogs = 1000;
constexpr int64_t kAccount = 9200;

std::unique_ptr<DialogListModel> model;
DialogDB *db = nullptr;

// kDialogs conversations of several kinds with unread counts, a tenth muted, stored, then
// listed by the model as the service loads them at sign-in.
bool prepare()
{
    DatabaseService::instance();
    MessageService::instance();
    DialogService *service = DialogService::instance();
    model = std::make_unique<DialogListModel>(service);
    emit AppSignals::instance()->accountLogin(kAccount);
    db = new DialogDB;
    db->createTables();
    db->beginTransaction();
    const qint32 types[] = {DialogTypeP2P, DialogTypeGroup, DialogTypeP2P, DialogTypeNotification};
    for (int i = 0; i < kDialogs; ++i) {
        Dialog dialog;
        dialog.type = types[i % 4];
        dialog.id = 200000 + i;
        dialog.touch_timestamp = 1700000000000 + i;
        dialog.unreads = i % 9;
        dialog.silent = i % 10 == 0;
        db->dialogTable().insert(dialog);
        db->dialogTable().setUnreads(dialog);
        db->dialogTable().setSilent(dialog);
    }
    db->endTransaction(true);
    MessageService::instance()->database().createTables();
    emit AppSignals::instance()->appLogout();
    emit AppSignals::instance()->accountLogin(kAccount);
    QCoreApplication::processEvents();
    return model->rowCount() >= kDialogs;
}

void BM_ModelRecount(benchmark::State &state)
{
    for (auto _ : state) {
        model->recountTotalUnread();
        benchmark::DoNotOptimize(model->totalUnread());
    }
    state.SetItemsProcessed(state.iterations() * model->rowCount());
}
BENCHMARK(BM_ModelRecount)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_OneReadOfAllRows(benchmark::State &state)
{
    for (auto _ : state) {
        int total = 0;
        for (const Dialog &dialog : db->dialogTable().loadAll())
            total += dialog.silent ? 0 : dialog.unreads;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kDialogs);
}
BENCHMARK(BM_OneReadOfAllRows)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "items_per_second is conversations counted per second (1,000 per recount)",
                                        prepare, [] { model.reset(); });
}
