// Loading the conversation list of 2,000 dialogs from the encrypted "dialog" database: the
// table read alone, and the dialog service's whole sign-in (with each dialog's last message
// looked up), each reported as dialogs per second.

#include "TempHomeBench.h"
#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogDB.h"
#include "business/dialog/DialogService.h"
#include "business/message/MessageService.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velmora;

constexpr int kDialogs = 2000;
constexpr int64_t kAccount = 9100;

// The account's database with kDialogs conversations of several kinds, some with drafts,
// all with unread messages and a first unread message, stored at the first call.
DialogDB &preparedDb()
{
    static DialogDB db;
    static bool done = false;
    if (done)
        return db;
    done = true;
    DatabaseService::instance();
    emit AppSignals::instance()->accountLogin(kAccount);
    db.createTables();
    db.beginTransaction();
    const qint32 types[] = {DialogTypeP2P, DialogTypeGroup, DialogTypeP2P, DialogTypeNotification};
    for (int i = 0; i < kDialogs; ++i) {
        Dialog dialog;
        dialog.type = types[i % 4];
        dialog.id = 100000 + i;
        dialog.touch_timestamp = 1700000000000 + i;
        dialog.unreads = i % 7;
        dialog.first_unread_message = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        dialog.draft = i % 5 == 0 ? QStringLiteral("a draft of some length") : QString();
        db.dialogTable().insert(dialog);
        db.dialogTable().updateOnMessage(dialog);
        db.dialogTable().setDraft(dialog);
    }
    db.endTransaction(true);
    return db;
}

void BM_LoadAll(benchmark::State &state)
{
    DialogDB &db = preparedDb();
    int64_t loaded = 0;
    for (auto _ : state) {
        const QVector<Dialog> dialogs = db.dialogTable().loadAll();
        if (dialogs.size() != kDialogs) {
            state.SkipWithError("wrong number of dialogs loaded");
            return;
        }
        loaded += dialogs.size();
    }
    state.SetItemsProcessed(loaded);
}

BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_ServiceSignIn(benchmark::State &state)
{
    preparedDb();
    // The message tables the last-message lookups read (empty here).
    MessageService::instance()->database().createTables();
    DialogService *service = DialogService::instance();
    int added = 0;
    QObject::connect(service, &DialogService::dialogAdded, [&added] { ++added; });
    int64_t loaded = 0;
    for (auto _ : state) {
        added = 0;
        service->logout();
        service->login(kAccount);
        // The stored dialogs and the own dialog, which the first sign-in adds.
        if (added < kDialogs) {
            state.SkipWithError("wrong number of dialogs loaded");
            return;
        }
        loaded += kDialogs;
    }
    state.SetItemsProcessed(loaded);
}

BENCHMARK(BM_ServiceSignIn)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv, "items_per_second is dialogs loaded per second (2,000 per load)");
}
