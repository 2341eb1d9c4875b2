// Text messages sent per second through the message service against the fake IM service
// over TLS on loopback: each message is stored, its virtual group read from the table,
// encrypted by the crypto library, put to the server and written back SENT. One batch of
// 200 messages per iteration, waited for until the last one is SENT.

#include "FakeImService.h"
#include "ImBench.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "TempHomeBench.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"

#include <QDateTime>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace velmora;

constexpr int kBatch = 200;
constexpr int kWaitMs = 120000;

std::unique_ptr<test::FakeImService> g_im;

bool allSent(MessageService *service, const QStringList &ids)
{
    for (const QString &id : ids) {
        const std::optional<Message> m = service->cache().copy(id);
        if (!m || m->state != MessageSent)
            return false;
    }
    return true;
}

void BM_SendTextMessages(benchmark::State &state)
{
    MessageService *service = MessageService::instance();
    const int64_t to = g_im->account(2).id;
    int sent = 0;
    for (auto _ : state) {
        QStringList ids;
        for (int i = 0; i < kBatch; ++i) {
            Message *msg = service->cache().create(0, MessageTypeP2P);
            msg->targetId = msg->dialogId = to;
            msg->normalContentType = ContentText;
            msg->state = MessageCreated;
            msg->createdTimestamp = QDateTime::currentMSecsSinceEpoch();
            msg->body.content = QByteArray("benchmark message number ") + QByteArray::number(sent + i);
            ids << msg->messageId;
            emit service->sendMessage(msg, QString(), false);
        }
        if (!test::waitUntil([&] { return allSent(service, ids); }, kWaitMs)) {
            state.SkipWithError("the messages were not all sent");
            return;
        }
        sent += kBatch;
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_SendTextMessages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Signs in as the first account of the fake; the quiet after the sign-in is cut short.
bool prepare()
{
    g_im = bench::startBenchService();
    if (!g_im)
        return false;
    QSignalSpy friends(AccountService::instance(), &AccountService::friendListUpdated);
    MessageService *service = MessageService::instance();
    if (test::signInToService(*g_im, g_im->account(1)).empty() || !test::waitForSignal(friends, 1, kWaitMs)) {
        std::fprintf(stderr, "cannot sign in\n");
        return false;
    }
    QMetaObject::invokeMethod(service, &MessageService::onSilenceTimeout, Qt::BlockingQueuedConnection);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "items_per_second: text messages sent (stored, encrypted, put and answered "
                                        "SENT) per second against the fake IM service on loopback.",
                                        &prepare, [] { g_im.reset(); });
}
