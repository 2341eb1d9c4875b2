#include "FakeService.h"

#include "TestPki.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace velmora::test {

namespace {

FakeRequest toFakeRequest(const httplib::Request &req)
{
    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    for (const auto &h : req.headers)
        r.headers.emplace_back(h.first, h.second);
    return r;
}

bool routeMatches(const std::string &pattern, const std::string &path)
{
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

void pause(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool needsStreaming(const FakeResponse &r)
{
    return r.chunkSize > 0 || r.stallAfterBytes >= 0 || r.omitLength;
}

} // namespace

FakeService::FakeService(const TestPki &pki)
    : m_server(std::make_unique<httplib::SSLServer>(pki.serverCertPath().c_str(), pki.serverKeyPath().c_str()))
    , m_scheme("https")
{
    install();
}

FakeService::FakeService()
    : m_server(std::make_unique<httplib::Server>())
    , m_scheme("http")
{
    install();
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::install()
{
    // Held answers each keep a worker busy: leave room for many of them.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    // One request per connection: the library answers pipelined requests only after its
    // keep-alive wait, which clients that pipeline (Qt does) would sit out each time.
    m_server->set_keep_alive_max_count(1);
    m_server->set_keep_alive_timeout(1);

    const httplib::Server::Handler serve = [this](const httplib::Request &req, httplib::Response &res) {
        const FakeRequest request = toFakeRequest(req);
        Observer observer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            observer = m_observer;
        }
        if (observer)
            observer(request);

        const FakeResponse answer = dispatch(request);
        pause(answer.delayMs);
        if (answer.hang && !waitForRelease()) {
            res.status = 503;
            return;
        }
        res.status = answer.status;
        for (const auto &h : answer.headers)
            res.set_header(h.first, h.second);
        if (!needsStreaming(answer)) {
            res.set_content(answer.body, answer.contentType);
            return;
        }
        auto writeAll = [this, answer](size_t offset, httplib::DataSink &sink) {
            const std::string &body = answer.body;
            const size_t piece = std::max<size_t>(answer.chunkSize > 0 ? answer.chunkSize : body.size(), 1);
            bool stallAhead = answer.stallAfterBytes >= 0 && static_cast<size_t>(answer.stallAfterBytes) >= offset
                && static_cast<size_t>(answer.stallAfterBytes) <= body.size();
            const auto stallAt = static_cast<size_t>(std::max(answer.stallAfterBytes, 0L));
            size_t pos = offset;
            while (pos < body.size() || stallAhead) {
                size_t end = std::min(body.size(), pos + piece);
                if (stallAhead)
                    end = std::min(end, stallAt);
                if (end > pos && !sink.write(body.data() + pos, end - pos))
                    return false;
                pos = end;
                if (stallAhead && pos == stallAt) {
                    stallAhead = false;
                    if (!waitForRelease())
                        return false;
                }
                if (pos < body.size() && answer.chunkDelayMs > 0)
                    pause(answer.chunkDelayMs);
            }
            return true;
        };
        if (answer.omitLength) {
            res.set_chunked_content_provider(answer.contentType, [writeAll](size_t offset, httplib::DataSink &sink) {
                if (!writeAll(offset, sink))
                    return false;
                sink.done();
                return true;
            });
        } else {
            res.set_content_provider(answer.body.size(), answer.contentType,
                                     [writeAll](size_t offset, size_t, httplib::DataSink &sink) {
                                         return writeAll(offset, sink);
                                     });
        }
    };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    m_server->Put(".*", serve);
    m_server->Delete(".*", serve);
    m_server->Patch(".*", serve);
    m_server->Options(".*", serve);
}

bool FakeService::start(const std::string &host, int port)
{
    if (!m_server->is_valid())
        return false;
    if (port == 0) {
        m_port = m_server->bind_to_any_port(host);
        if (m_port < 0)
            return false;
    } else {
        if (!m_server->bind_to_port(host, port))
            return false;
        m_port = port;
    }
    m_listenEnded = false;
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    // The server ignores a stop that comes before its accept loop has begun, and the loop
    // would then run forever: return only once it runs (or has already given up).
    while (!m_server->is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !m_listenEnded;
}

void FakeService::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string FakeService::baseUrl(const std::string &host) const
{
    return m_scheme + "://" + host + ":" + std::to_string(m_port);
}

void FakeService::on(const std::string &method, const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.push_back({method, path, std::move(handler)});
}

void FakeService::on(const std::string &method, const std::string &path, const FakeResponse &response)
{
    on(method, path, [response](const FakeRequest &) { return response; });
}

void FakeService::clearRoutes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.clear();
}

void FakeService::setObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

std::vector<FakeRequest> FakeService::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<FakeRequest> FakeService::requests(const std::string &method, const std::string &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeRequest> found;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(found),
                 [&](const FakeRequest &r) { return r.method == method && routeMatches(path, r.path); });
    return found;
}

size_t FakeService::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

size_t FakeService::requestCount(const std::string &method, const std::string &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(), [&](const FakeRequest &r) {
        return r.method == method && routeMatches(path, r.path);
    }));
}

void FakeService::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void FakeService::releaseHeld()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_releaseGeneration;
    }
    m_released.notify_all();
}

size_t FakeService::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

FakeResponse FakeService::dispatch(const FakeRequest &request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_routes.rbegin(), m_routes.rend(), [&](const Route &route) {
            return route.method == request.method && routeMatches(route.path, request.path);
        });
        if (it != m_routes.rend())
            handler = it->handler;
    }
    if (!handler) {
        FakeResponse missing = FakeResponse::ok("no route for " + request.method + " " + request.path, "text/plain");
        missing.status = 404;
        return missing;
    }
    FakeResponse answer = handler(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &held : m_heldRoutes) {
        if (held.first == request.method && routeMatches(held.second, request.path))
            answer.hang = true;
    }
    return answer;
}

void FakeService::holdAnswers(const std::string &method, const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldRoutes.emplace_back(method, path);
}

bool FakeService::waitForRelease()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned generation = m_releaseGeneration;
    ++m_held;
    m_released.wait(lock, [&] { return m_stopping || m_releaseGeneration != generation; });
    --m_held;
    return !m_stopping;
}

} // namespace velmora::test
