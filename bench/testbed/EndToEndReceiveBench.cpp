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
#include "SealedTexts.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"
#include "TempHomeBench.h"

#include "business/proto/MessageSignal.pb.h"

#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr int kMessages = 10000;
constexpr int kWaitMs = 300000;
constexpr const char *kPullRoute = "/v1/messages/pull/*";

std::unique_ptr<test::FakeImService> g_im;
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

std::unique_ptr<test::ChildLink> signedInClient(const test::FakeAccount &account)
{
    auto client = std::make_unique<test::ChildLink>(
        QStringLiteral(VM_CLIENT_PATH),
        QStringList{QStringLiteral("--base-url"), QString::fromStdString(g_im->baseUrl()), QStringLiteral("--ca"),
                    QString::fromStdString(g_im->caPath()), QStringLiteral("--mqtt-port"),
                    QString::number(g_im->mqttPort())},
        QStringLiteral("client"));
    if (client->waitFor(QStringLiteral("ready"), {}, kWaitMs).isEmpty())
        return nullptr;
    const QJsonObject signedIn = client->call({{"cmd", "signIn"},
                                               {"mobile", QString::fromStdString(account.mobile)},
                                               {"password", QString::fromStdString(account.password)}},
                                              QStringLiteral("signedIn"), kWaitMs);
    if (signedIn.value("event") != "signedIn")
        return nullptr;
    return client;
}

void BM_ReceiveEndToEnd(benchmark::State &state)
{
    const test::FakeAccount &peer = g_im->account(2);
    const test::FakeAccount &receiver = g_im->account(1);
    std::unique_ptr<test::ChildLink> client = signedInClient(receiver);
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
    for (auto _ : state) {
        g_im->imRoutes().fileFrom(peer.id, false, receiver.id, g_envelopes.back(), true);
        if (!test::waitUntil([&] { return decrypted() >= kMessages; }, kWaitMs)) {
            state.SkipWithError("the messages were not all received");
            return;
        }
    }
    state.SetItemsProcessed(decrypted());
    state.counters["pulls"] = double(g_im->http().requestCount("POST", kPullRoute) - pullsBefore);
    client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs);
    client->finish();
}
BENCHMARK(BM_ReceiveEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The fake with its broker, and the peer's texts encrypted by this process.
bool prepare()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    // The client's private folders go below the temporary home, never the shared /tmp.
    const QString temporary = QDir::homePath() + QStringLiteral("/tmp");
    if (!QDir().mkpath(temporary))
        return false;
    qputenv("TMPDIR", temporary.toLocal8Bit());
    // The client makes no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::FakeImService::Options options = test::FakeImService::withAccounts(2);
    // As in the receive benchmark: no TLS handshake per pull.
    options.keepConnections = true;
    g_im = std::make_unique<test::FakeImService>(options);
    if (!g_im->start() || !test::prepareServiceProcess(*g_im)) {
        std::fprintf(stderr, "cannot start the fake IM service: %s\n", g_im->error().c_str());
        return false;
    }
    g_envelopes = bench::sealedTexts(*g_im, g_im->account(2), g_im->account(1), kMessages);
    return !g_envelopes.empty();
}

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(argc, argv,
                                        "items_per_second: one-to-one text messages a headless client signed in "
                                        "through the login received (pulled on the MQTT notice, decrypted, stored "
                                        "DECRYPTED and reported) per second; pulls: pull requests of the timed part.",
                                        &prepare, [] { g_im.reset(); });
}
