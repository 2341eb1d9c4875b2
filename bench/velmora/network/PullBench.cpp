// Messages per second the pull path alone carries: the account's 10,000 one-to-one texts
// (encrypted beforehand, as a real mailbox holds them) fetched page by page (20) from the
// fake IM service over TLS on loopback through pullMessages: the HTTP layer's threads, the
// network manager, the service's answer and the page read into its list. Each page's
// callback asks for the next one at once, with the page's read pointer, so one request is
// in flight at a time, as in the receiver; nothing is stored or decrypted. Set beside
// bench_message_receive (the same pages, stored and decrypted) it shows what the network
// part of receiving costs.

#include "FakeImAccounts.h"
#include "FakeImService.h"
#include "ImBench.h"
#include "SignalWait.h"

#include "network/HttpController.h"
#include "network/restapi/MessageApi.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kPageSize = 20;
constexpr int kWaitMs = 300000;

// Pulls from the read pointer until the service has nothing left; the counts are read by
// the main thread once done is set.
class PullChain {
public:
    void start(qint64 pointer) { pull(pointer); }
    bool done() const { return m_done.load(); }
    bool failed() const { return m_failed.load(); }
    int received() const { return m_received.load(); }

private:
    void pull(qint64 pointer)
    {
        pullMessages(pointer, kPageSize, [this](bool ok, const proto::MessageSignalList &page) {
            if (!ok) {
                m_failed = true;
                m_done = true;
                return;
            }
            m_received += page.envelopes_size();
            if (page.unpulled_count() == 0 || page.envelopes_size() == 0) {
                m_done = true;
                return;
            }
            pull(qint64(page.read_pointer()));
        });
    }

    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_received{0};
};

void BM_PullPages(benchmark::State &state)
{
    int received = 0;
    for (auto _ : state) {
        PullChain chain;
        // From the start of the mailbox each time: the service answers what was pulled before.
        chain.start(0);
        if (!test::waitUntil([&] { return chain.done(); }, kWaitMs) || chain.failed()
            || chain.received() != kMessages) {
            state.SkipWithError("the mailbox was not pulled whole");
            return;
        }
        received += chain.received();
    }
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_PullPages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The texts filed in the first account's mailbox, and the first account's session tokens
// in the HTTP layer.
bool prepare(test::FakeImService &im, const std::vector<std::string> &envelopes)
{
    if (!bench::fileForAccountOne(im, envelopes))
        return false;
    const test::FakeSession session = im.accounts().openSession(im.account(1).id, test::FakeDevice::Pc);
    HttpController::instance()->setTokens(QString::fromStdString(session.accessToken),
                                          QString::fromStdString(session.refreshToken));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runReceiveBenchmarks(argc, argv,
                                       "items_per_second: messages pulled (pages of 20, one request in flight, "
                                       "read into the page list, not stored) per second from the fake IM service "
                                       "on loopback.",
                                       kMessages, &prepare);
}
