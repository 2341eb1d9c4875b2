// Signing in with a group list of 1,000 groups of 200 members each, each group with its
// key blob, served by the fake IM service over TLS: the chat-group service reads the list,
// imports the 1,000 keys and stores groups, cards and relations (200,000 of each) in the
// encrypted "group" database, all in "HTTP Control Thread", which meanwhile answers no
// other HTTP call. Reported: the longest time that thread was held (a probe posts to it
// every millisecond and keeps the longest wait) and the time from sign-in to
// groupListUpdated. Every run lists the groups with a newer change time, so every run
// stores them all.

#include "FakeImService.h"
#include "FakeKeyService.h"
#include "FakeService.h"
#include "GroupRecords.h"
#include "NetworkTestBed.h"
#include "ServiceSignIn.h"
#include "SignalWait.h"

#include "app/AppSignals.h"
#include "business/group/ChatGroupService.h"
#include "network/HttpController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace velmora;

constexpr int kGroups = 1000;
constexpr int kMembers = 200;
constexpr qint64 kFirstGroup = 100000;
constexpr int kWaitMs = 600000;

std::unique_ptr<test::FakeImService> g_im;
std::atomic<quint64> g_listTimestamp{1};

// Posts a no-op to the HTTP control thread every millisecond from a thread of its own and
// keeps the longest time one waited there.
class ControlThreadProbe {
public:
    ControlThreadProbe()
    {
        m_timer.setInterval(1);
        m_timer.moveToThread(&m_thread);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_pending.exchange(true))
                return;
            QElapsedTimer posted;
            posted.start();
            QMetaObject::invokeMethod(HttpController::instance(), [this, posted] {
                const qint64 waited = posted.elapsed();
                qint64 longest = m_longestMs.load();
                while (waited > longest && !m_longestMs.compare_exchange_weak(longest, waited)) {
                }
                m_pending = false;
            });
        });
        m_thread.start();
        QMetaObject::invokeMethod(&m_timer, [this] { m_timer.start(); }, Qt::BlockingQueuedConnection);
    }
    ~ControlThreadProbe()
    {
        QMetaObject::invokeMethod(&m_timer, [this] { m_timer.stop(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void reset() { m_longestMs = 0; }
    qint64 longestMs() const { return m_longestMs.load(); }

private:
    QThread m_thread;
    QTimer m_timer;
    std::atomic<bool> m_pending{false};
    std::atomic<qint64> m_longestMs{0};
};

// The list of the caller, its groups' key blobs made for the caller's session.
test::FakeResponse groupList(const test::FakeRequest &request)
{
    proto::GroupList list = test::numberedGroups(kFirstGroup, kGroups, kMembers, g_im->account(1).id);
    const quint64 timestamp = g_listTimestamp.load();
    for (proto::GroupContext &group : *list.mutable_groups()) {
        group.set_timestamp(timestamp);
        group.set_group_key(g_im->keys().blobFor(request.bearerToken(), std::to_string(group.group_id())));
    }
    return test::FakeResponse::ok(list.SerializeAsString());
}

void BM_SignInWithLargeGroupList(benchmark::State &state)
{
    ChatGroupService *service = ChatGroupService::instance();
    QSignalSpy updated(service, &ChatGroupService::groupListUpdated);
    ControlThreadProbe probe;
    qint64 longestHeldMs = 0;
    for (auto _ : state) {
        emit AppSignals::instance()->appLogout();
        test::drainHttpThreads();
        QMetaObject::invokeMethod(service, [] {}, Qt::BlockingQueuedConnection);
        ++g_listTimestamp;
        updated.clear();
        probe.reset();

        const auto start = std::chrono::steady_clock::now();
        if (test::signInToService(*g_im, g_im->account(1)).empty()
            || !test::waitForSignal(updated, 1, kWaitMs)) {
            state.SkipWithError("the group list was not stored");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The probe's post that waited through the store runs right after it.
        test::drainHttpThreads();
        longestHeldMs = std::max(longestHeldMs, probe.longestMs());
    }
    state.counters["groups"] = kGroups;
    state.counters["members"] = kGroups * kMembers;
    state.counters["control_thread_held_ms"] = double(longestHeldMs);
    std::printf("HTTP Control Thread held at most %lld ms while storing %d groups of %d members.\n",
                static_cast<long long>(longestHeldMs), kGroups, kMembers);
}
BENCHMARK(BM_SignInWithLargeGroupList)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // A private home, so the benchmark never writes into the user's data.
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        setenv(name, home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    // As in the program: no debug lines, no personal data in the log.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));

    g_im = std::make_unique<test::FakeImService>(test::FakeImService::withAccounts(1));
    if (!g_im->start() || !test::prepareServiceProcess(*g_im)) {
        std::fprintf(stderr, "cannot start the fake IM service: %s\n", g_im->error().c_str());
        return 1;
    }
    for (int i = 0; i < kGroups; ++i)
        g_im->keys().rotateGroupKey(std::to_string(kFirstGroup + i));
    g_im->http().on("GET", "/v1/groups/get/all/-1", &groupList);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_im.reset();
    return 0;
}
