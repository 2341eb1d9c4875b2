// Messages received per second end to end: a headless velmora (vm_client, the program's
// whole engine) signs in through the login's password road against the fake IM service and
// its mosquitto broker over TLS on loopback. Its 10,000 one-to-one texts were encrypted
// beforehand in this process, by the crypto library signed in as the sending peer, and
// wait in its mailbox. The timed part files the last one with its MQTT notice and ends
// when the client has reported every message DECRYPTED: the notice makes it pull (pages of
// 20), decrypt with the pair's virtual group, store and announce.

#include "ChildLink.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "ImBench.h"
#include "PeerLaunch.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include "business/proto/MessageSignal.pb.h"

#include <QDir>
#include <QJsonObject>
#include <QSet>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kWaitMs = 300000;
constexpr const char *kPullRoute = "/v1/messages/pull/*";

test::FakeImService *g_im = nullptr;
std::vector<std::string> g_envelopes;

// How many of the queued messages the client has reported as received and DECRYPTED (its
// own tips are not counted), read on from where the last call stopped.
class DecryptedCount {
public:
    DecryptedCount(test::ChildLink &client, const std::vector<std::string> &envelopes) : m_client(client)
    {
        for (const std::string &bytes : envelopes) {
            proto::MessageSignal envelope;
            if (envelope.ParseFromString(bytes))
                m_queued.insert(QString::fromStdString(envelope.message_id()));
        }
    }

    int operator()()
    {
        const QList<QJsonObject> events = m_client.events();
        for (; m_seen < events.size(); ++m_seen) {
            const QJsonObject &e = events.at(m_seen);
            const QString id = e.value("id").toString();
            if (e.value("event") == "message" && e.value("state") == "DECRYPTED" && m_queued.contains(id))
                m_ids.insert(id);
        }
        return m_ids.size();
    }

private:
    test::ChildLink &m_client;
    QSet<QString> m_queued;
    int m_seen = 0;
    QSet<QString> m_ids;
};

// When the fake took the last pull request, in seconds after start(): far below the whole
// time, the client pulls ahead of what it decrypts and stores, and the pulls are not what
// limits the rate.
class LastPull {
public:
    LastPull()
    {
        g_im->http().setObserver([this](const test::FakeRequest &request) {
            if (request.method == "POST" && request.path.rfind("/v1/messages/pull/", 0) == 0)
                m_lastNs = now();
        });
    }
    ~LastPull() { g_im->http().setObserver({}); }

    void start() { m_startNs = now(); }
    double seconds() const { return double(m_lastNs.load() - m_startNs) / 1e9; }

private:
    static int64_t now()
    {
        const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    }

    std::atomic<int64_t> m_lastNs{0};
    int64_t m_startNs = 0;
};

void BM_ReceiveEndToEnd(benchmark::State &state)
{
    const test::FakeAccount &peer = g_im->account(2);
    const test::FakeAccount &receiver = g_im->account(1);
    std::unique_ptr<test::ChildLink> client =
        test::startSignedInClient(test::serverOf(*g_im), receiver, QStringLiteral("client"), kWaitMs);
    if (!client) {
        state.SkipWithError("the client does not sign in");
        return;
    }
    // The engine starts pulling after the quiet that follows the sign-in; the mailbox is
    // filled (without notices) only once that first pull found it empty.
    if (!test::waitUntil([] { return g_im->http().requestCount("POST", kPullRoute) >= 1; }, kWaitMs)) {
        state.SkipWithError("the client never pulls");
        return;
    }
    for (size_t i = 0; i + 1 < g_envelopes.size(); ++i) {
        if (!g_im->imRoutes().fileFrom(peer.id, false, receiver.id, g_envelopes[i])) {
            state.SkipWithError("the fake refuses an envelope");
            return;
        }
    }
    DecryptedCount decrypted(*client, g_envelopes);
    if (decrypted() != 0) {
        state.SkipWithError("messages arrived before the notice");
        return;
    }
    const size_t pullsBefore = g_im->http().requestCount("POST", kPullRoute);
    LastPull lastPull;
    for (auto _ : state) {
        lastPull.start();
        g_im->imRoutes().fileFrom(peer.id, false, receiver.id, g_envelopes.back(), true);
        if (!test::waitUntil([&] { return decrypted() >= kMessages; }, kWaitMs)) {
            state.SkipWithError("the messages were not all received");
            return;
        }
    }
    state.SetItemsProcessed(decrypted());
    state.counters["pulls"] = double(g_im->http().requestCount("POST", kPullRoute) - pullsBefore);
    state.counters["last_pull_s"] = lastPull.seconds();
    client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs);
    client->finish();
}
BENCHMARK(BM_ReceiveEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The client's private folders go below the temporary home, never the shared /tmp, and it
// makes no window.
bool prepare(test::FakeImService &im, std::vector<std::string> envelopes)
{
    const QString temporary = QDir::homePath() + QStringLiteral("/tmp");
    if (!QDir().mkpath(temporary))
        return false;
    qputenv("TMPDIR", temporary.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_im = &im;
    g_envelopes = std::move(envelopes);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return bench::runReceiveBenchmarks(argc, argv,
                                       "items_per_second: one-to-one text messages a headless client signed in "
                                       "through the login received (pulled on the MQTT notice, decrypted, stored "
                                       "DECRYPTED and reported) per second; pulls: pull requests of the timed "
                                       "part; last_pull_s: when the last of them reached the service, in seconds "
                                       "from the notice.",
                                       kMessages, &prepare);
}
