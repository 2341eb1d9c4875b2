// Messages received per second through the message service against the fake IM service
// over TLS on loopback: 10,000 one-to-one text messages wait in the account's mailbox,
// encrypted beforehand by the crypto library signed in as their sender. The timed part
// starts the service's pulls and ends when the last message is announced: each one is
// pulled (pages of 20, one transaction each), decrypted by the crypto library with the
// virtual group of the pair, read and written back DECRYPTED.

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "SealedTexts.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "TempHomeBench.h"

#include "business/message/MessageService.h"
#include "business/message/MessageSigSlots.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kWaitMs = 300000;

std::unique_ptr<test::FakeImService> g_im;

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

// The second account's texts, encrypted beforehand, filed in the first account's mailbox.
bool fillMailbox()
{
    const test::FakeAccount &sender = g_im->account(2);
    const test::FakeAccount &receiver = g_im->account(1);
    const std::vector<std::string> envelopes = bench::sealedTexts(*g_im, sender, receiver, kMessages);
    if (envelopes.empty())
        return false;
    for (const std::string &envelope : envelopes) {
        if (!g_im->imRoutes().fileFrom(sender.id, false, receiver.id, envelope)) {
            std::fprintf(stderr, "the fake refuses the envelope\n");
            return false;
        }
    }
    return true;
}

// Fills the mailbox of the fake's first account from the second, then signs in as the
// first; the service is not started yet.
bool prepare()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    // Connections kept between requests: the pulls go one at a time, and a TLS handshake per
    // pull would time the fake's handshakes rather than the receiver.
    test::FakeImService::Options options = test::FakeImService::withAccounts(2);
    options.keepConnections = true;
    g_im = std::make_unique<test::FakeImService>(options);
    if (!g_im->start() || !test::prepareServiceProcess(*g_im)) {
        std::fprintf(stderr, "cannot start the fake IM service: %s\n", g_im->error().c_str());
        return false;
    }
    if (!fillMailbox()) {
        std::fprintf(stderr, "cannot fill the mailbox\n");
        return false;
    }
    MessageService *service = MessageService::instance();
    if (test::signInToService(*g_im, g_im->account(1)).empty()) {
        std::fprintf(stderr, "cannot sign in\n");
        return false;
    }
    QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "items_per_second: one-to-one text messages received (pulled, stored, "
                                        "decrypted, written back DECRYPTED and announced) per second against the "
                                        "fake IM service on loopback.",
                                        &prepare, [] { g_im.reset(); });
}
