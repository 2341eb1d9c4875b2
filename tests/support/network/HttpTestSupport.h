#pragma once
// Helpers for the HTTP client tests: a thread-safe record of call outcomes, waits that
// let the layer's two threads work through what was queued to them, and a fixture that
// runs every test against one fake HTTPS service per process.

#include "NetworkTestBed.h"
#include "network/HttpApiResult.h"
#include "network/HttpCallbacks.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::test {

// Outcomes of calls, filled from the control thread. Hand out its callbacks by value:
// they keep the record alive.
class Outcomes : public std::enable_shared_from_this<Outcomes> {
public:
    static std::shared_ptr<Outcomes> make() { return std::make_shared<Outcomes>(); }

    HttpResultCallback success();
    HttpResultCallback failure();
    HttpProgressCallback progress();

    std::vector<HttpApiResult> successes() const;
    std::vector<HttpApiResult> failures() const;
    std::vector<std::pair<qint64, qint64>> progressReports() const;
    size_t count() const;
    // Waits until count() reaches n.
    bool waitFor(size_t n, int timeoutMs = 10000) const;

private:
    mutable std::mutex m_mutex;
    std::vector<HttpApiResult> m_successes;
    std::vector<HttpApiResult> m_failures;
    std::vector<std::pair<qint64, qint64>> m_progress;
};

class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static FakeService &fake() { return s_bed->fake(); }
    static QString base() { return s_bed->baseUrl(); }

    static NetworkTestBed *s_bed;
};

} // namespace velmora::test
