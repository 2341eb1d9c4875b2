/*
 * Collects what HTTP calls report and gives each test a fresh start on a shared test bed. The
 * callbacks append results under one mutex and the readers return copies, so a test may look while
 * calls are still running. The bed is made once per suite. Before each test the fake's routes and
 * requests are cleared, the network is shown as connected, and the layer's threads are drained.
 */
#include "HttpTestSupport.h"

#include "SignalWait.h"
#include "network/HttpController.h"
#include "network/NetworkMonitor.h"

#include <QMetaObject>

namespace velmora::test {

HttpResultCallback Outcomes::success()
{
    // The captured pointer needs an Outcomes already owned by a shared_ptr, as make() gives; on a
    // plain object shared_from_this() throws.
    return [self = shared_from_this()](HttpApiResult result) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_successes.push_back(std::move(result));
    };
}

HttpResultCallback Outcomes::failure()
{
    return [self = shared_from_this()](HttpApiResult result) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_failures.push_back(std::move(result));
    };
}

HttpProgressCallback Outcomes::progress()
{
    return [self = shared_from_this()](qint64 done, qint64 total) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_progress.emplace_back(done, total);
    };
}

std::vector<HttpApiResult> Outcomes::successes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_successes;
}

std::vector<HttpApiResult> Outcomes::failures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

std::vector<std::pair<qint64, qint64>> Outcomes::progressReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

size_t Outcomes::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_successes.size() + m_failures.size();
}

bool Outcomes::waitFor(size_t n, int timeoutMs) const
{
    // The mutex is held only inside count(), so callbacks can append between checks. Successes and
    // failures add up: one success and two failures satisfy n = 3, while progress reports do not
    // count.
    return waitUntil([&] { return count() >= n; }, timeoutMs);
}

NetworkTestBed *HttpTest::s_bed = nullptr;

void HttpTest::SetUpTestSuite()
{
    s_bed = new NetworkTestBed;
}

void HttpTest::TearDownTestSuite()
{
    delete s_bed;
    s_bed = nullptr;
}

void HttpTest::SetUp()
{
    ASSERT_TRUE(s_bed->ok());
    fake().clearRoutes();
    fake().clearRequests();
    HttpController::instance();
    // Earlier tests of the process may have taken the network away.
    presentConnectedNetwork();
    // Checks again now that the interface list is replaced, so that the assertion below does not
    // rest on an earlier test's state.
    NetworkMonitor::instance()->checkAccessibility();
    ASSERT_TRUE(NetworkMonitor::instance()->isAccessible());
    drainHttpThreads();
}

void HttpTest::TearDown()
{
    HttpController::instance()->logout();
    fake().releaseHeld();
}

} // namespace velmora::test
