// Messages received per second through the message service against the fake IM service
// over TLS on loopback: 10,000 one-to-one text messages wait in the account's mailbox,
// encrypted beforehand by the crypto library signed in as their sender. The timed part
// starts the service's pulls and ends when the last message is announced: each one is
// pulled (pages of 20, one transaction each), decrypted by the crypto library with the
// virtual group of the pair, read and written back DECRYPTED.

#include "FakeImService.h"
#include "ImBench.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"

#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kWaitMs = 300000;

void BM_ReceiveTextMessages(benchmark::State &state)
{
    MessageService *service = MessageService::instance();
    std::atomic<int> announced{0};
    QObject context;
    QObject::connect(MessageSigSlots::instance(), &MessageSigSlots::messageReady, &context,
                     [&](const QVector<QString> &ids) { announced += ids.size(); }, Qt::DirectConnection);
    for (auto _ : state) {
        QMetaObject::invokeMethod(service, &MessageService::onSilenceTimeout, Qt::QueuedConnection);
        if (!test::waitUntil([&] { return announced.load() >= kMessages; }, kWaitMs)) {
            state.SkipWithError("the messages were not all received");
            return;
        }
    }
    state.SetItemsProcessed(announced.load());
}
BENCHMARK(BM_ReceiveTextMessages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Files the second account's texts in the first account's mailbox, then signs in as the
// first; the service is not started yet.
bool prepare(test::FakeImService &im, const std::vector<std::string> &envelopes)
{
    if (!bench::fileForAccountOne(im, envelopes))
        return false;
    // Made before the sign-in, so it hears the account's login.
    MessageService *service = MessageService::instance();
    if (test::signInToService(im, im.account(1)).empty()) {
        std::fprintf(stderr, "cannot sign in\n");
        return false;
    }
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runReceiveBenchmarks(argc, argv,
                                       "items_per_second: one-to-one text messages received (pulled, stored, "
                                       "decrypted, written back DECRYPTED and announced) per second against the "
                                       "fake IM service on loopback.",
                                       kMessages, &prepare);
}
