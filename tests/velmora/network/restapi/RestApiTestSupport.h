#pragma once
// Shared pieces of the REST call tests: a fixture that serves the fake IM routes over TLS
// with a signed-in token and the sensitive log category shown, and a thread-safe record of
// typed callback deliveries.

#include "FakeImRoutes.h"
#include "FileBytes.h"
#include "HttpTestSupport.h"
#include "LogCapture.h"
#include "NetworkTestBed.h"
#include "SignalWait.h"
#include "secure/CipherSettings.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace velmora::test {

// Example account-id key for tests only.
extern const char kAccountIdKey[];
extern const char kAccessToken[];

CipherSettings testCipherSettings();

// Every value a callback was called with, and the thread it ran on.
template <typename... Args>
class Delivery : public std::enable_shared_from_this<Delivery<Args...>> {
public:
    using Values = std::tuple<std::decay_t<Args>...>;

    static std::shared_ptr<Delivery> make() { return std::make_shared<Delivery>(); }

    std::function<void(Args...)> callback()
    {
        auto self = this->shared_from_this();
        return [self](Args... args) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_values.emplace_back(args...);
            self->m_threads.push_back(QThread::currentThread()->objectName());
        };
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.size();
    }
    bool wait(size_t n = 1, int timeoutMs = 15000) const
    {
        return waitUntil([this, n] { return count() >= n; }, timeoutMs);
    }
    Values at(size_t i = 0) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values.at(i);
    }
    template <size_t N>
    auto get(size_t i = 0) const
    {
        return std::get<N>(at(i));
    }
    QString threadName(size_t i = 0) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.at(i);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Values> m_values;
    std::vector<QString> m_threads;
};

// Emits the application tick n times.
void tick(int n);

// The HTTP client fixture with the IM routes installed and a signed-in token.
class RestApiTest : public HttpTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static FakeImRoutes &routes() { return *s_routes; }
    // A path in the test's temporary folder.
    static QString tempPath(const QString &name);
    // The requests the fake received for method and decoded path.
    static std::vector<FakeRequest> received(const std::string &method, const std::string &path);

    static FakeImRoutes *s_routes;
};

} // namespace velmora::test
