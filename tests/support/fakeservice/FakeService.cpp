/*
 * Runs an HTTP or HTTPS test server on cpp-httplib and decides for each request what goes back and
 * when. One handler, installed for six methods, records the request, calls the observer, asks
 * dispatch for an answer and then sends it whole or in pieces. Worker threads and the test's own
 * thread share the routes, faults, records and hold state under m_mutex, which is let go before an
 * observer or route handler runs. Held answers sleep on m_released until releaseHeld or stop wakes
 * them. Shutdown has to wake them before it joins the listening threads.
 */
#include "FakeService.h"

#include "TestPki.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace velmora::test {

namespace {

// Qt pipelines to no server whose name starts so (QHttpNetworkConnectionChannel).
const char kServerName[] = "Rocket (velmora fake service: keeps connections, no pipelining)";

// Copies everything out of the library's request, since the record in m_requests outlives it. A
// header sent twice stays as two entries.
FakeRequest toFakeRequest(const httplib::Request &req, bool tls)
{
    FakeRequest r;
    r.tls = tls;
    r.remotePort = req.remote_port;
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

// A stallAfterBytes of 0 counts too: it stalls before the first body byte. Only a negative value
// means no stall.
bool needsStreaming(const FakeResponse &r)
{
    return r.chunkSize > 0 || r.stallAfterBytes >= 0 || r.omitLength;
}

} // namespace

FakeService::FakeService(const TestPki &pki)
    : m_scheme("https")
{
    // The library reads the certificate and key files here, so they must already be written. If it
    // cannot use them, the constructor still returns and listen later reports false through
    // is_valid.
    m_main.server = std::make_unique<httplib::SSLServer>(pki.serverCertPath().c_str(), pki.serverKeyPath().c_str());
    install(*m_main.server, true);
}

FakeService::FakeService()
    : m_scheme("http")
{
    m_main.server = std::make_unique<httplib::Server>();
    install(*m_main.server, false);
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::install(httplib::Server &server, bool tls)
{
    // Held answers, and kept connections while they wait for their next request, each keep
    // a worker busy: leave room for many of them.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Connections stay open between requests, as an HTTPS server keeps them, and answers
    // go without Nagle's delay, which would hold each for the client's delayed
    // acknowledgement. Over TLS the library answers a request pipelined behind another
    // only after its keep-alive wait, and then closes the connection: every answer names
    // a server that Qt keeps connections to but does not pipeline to, so that Qt sends a
    // connection's next request once the one before is answered.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(2);
    server.set_tcp_nodelay(true);
    server.set_default_headers({{"Server", kServerName}});

    // Runs on the library's worker threads, several at a time, so it touches the service's shared
    // members only under m_mutex or through atomics.
    const httplib::Server::Handler serve = [this, tls](const httplib::Request &req, httplib::Response &res) {
        const FakeRequest request = toFakeRequest(req, tls);
        Observer observer;
        {
            // The request is recorded before it is answered, so requests() and requestCount()
            // already include one whose answer is still delayed or held. The observer is copied
            // out and called without the lock: it may call back into the service, which would
            // deadlock on this non-recursive mutex otherwise.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            observer = m_observer;
        }
        if (observer)
            observer(request);

        // The answer is made before the delay and the hold, so changing a route meanwhile does not
        // alter it.
        const FakeResponse answer = dispatch(request);
        pause(answer.delayMs);
        // False means the service is stopping: a short 503 lets the worker finish, so that the
        // join in stopListening can return.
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
        // The library calls this after the handler has returned, so answer is captured by value.
        // One call sends everything from offset to the end of the body.
        auto writeAll = [this, answer](size_t offset, httplib::DataSink &sink) {
            const std::string &body = answer.body;
            // Without a chunkSize the whole rest goes as one piece. The minimum of 1 keeps the
            // piece size above zero for an empty body.
            const size_t piece = std::max<size_t>(answer.chunkSize > 0 ? answer.chunkSize : body.size(), 1);
            // A stall point beyond the end of the body is ignored, and so is one before offset,
            // which has already been passed.
            bool stallAhead = answer.stallAfterBytes >= 0 && static_cast<size_t>(answer.stallAfterBytes) >= offset
                && static_cast<size_t>(answer.stallAfterBytes) <= body.size();
            const auto stallAt = static_cast<size_t>(std::max(answer.stallAfterBytes, 0L));
            size_t pos = offset;
            // With a 10-byte body, chunkSize 4 and stallAfterBytes 6, this writes bytes 0-3, then
            // 4-5, waits for the release, then writes 6-9. The stallAhead condition keeps the loop
            // going when the stall point is the very end of the body, where pos alone would end
            // it.
            while (pos < body.size() || stallAhead) {
                size_t end = std::min(body.size(), pos + piece);
                if (stallAhead)
                    end = std::min(end, stallAt);
                // The piece is empty when the stall point is the current position, as with
                // stallAfterBytes 0; then nothing is written before the wait.
                if (end > pos && !sink.write(body.data() + pos, end - pos))
                    return false;
                pos = end;
                if (stallAhead && pos == stallAt) {
                    stallAhead = false;
                    if (!waitForRelease())
                        return false;
                }
                // The delay falls between pieces only, not after the last one.
                if (pos < body.size() && answer.chunkDelayMs > 0)
                    pause(answer.chunkDelayMs);
            }
            return true;
        };
        // Tested first, so an endless answer repeats its body whole and takes no notice of
        // chunkSize, chunkDelayMs or stallAfterBytes.
        if (answer.endless) {
            ++m_endless;
            // Ends when a write fails (the client went) or the server shuts down; the
            // release runs when the library drops the provider.
            res.set_chunked_content_provider(
                answer.contentType,
                [body = std::make_shared<std::string>(answer.body.empty() ? std::string(1, 'e') : answer.body)](
                    size_t, httplib::DataSink &sink) { return sink.write(body->data(), body->size()); },
                [this](bool) { --m_endless; });
        } else if (answer.omitLength) {
            // Sent chunked, without a Content-Length. The call to done() writes the closing chunk,
            // so a stall at the end of the body leaves the client waiting for that chunk.
            res.set_chunked_content_provider(answer.contentType, [writeAll](size_t offset, httplib::DataSink &sink) {
                if (!writeAll(offset, sink))
                    return false;
                sink.done();
                return true;
            });
        } else {
            // The full length is announced up front, so a client can tell during a stall that
            // bytes are still due.
            res.set_content_provider(answer.body.size(), answer.contentType,
                                     [writeAll](size_t offset, size_t, httplib::DataSink &sink) {
                                         return writeAll(offset, sink);
                                     });
        }
    };
    // The library's own routing is bypassed: each pattern takes every path, and dispatch chooses
    // the answer.
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Delete(".*", serve);
    server.Patch(".*", serve);
    server.Options(".*", serve);
}

// Returns false when the certificate was unusable, the port could not be bound or the accept loop
// ended at once. The thread keeps a reference to listener, which must therefore stay in place
// until stopListening has joined it.
bool FakeService::listen(Listener &listener, const std::string &host, int port)
{
    httplib::Server &server = *listener.server;
    if (!server.is_valid())
        return false;
    if (port == 0) {
        listener.port = server.bind_to_any_port(host);
        if (listener.port < 0)
            return false;
    } else {
        if (!server.bind_to_port(host, port))
            return false;
        listener.port = port;
    }
    // Reset before the thread starts; done later, it could wipe out the thread's own report that
    // it had ended.
    listener.listenEnded = false;
    listener.thread = std::thread([&listener] {
        listener.server->listen_after_bind();
        listener.listenEnded = true;
    });
    // The server ignores a stop that comes before its accept loop has begun, and the loop
    // would then run forever: return only once it runs (or has already given up).
    while (!server.is_running() && !listener.listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !listener.listenEnded;
}

// The joinable check comes first because a listener that was not started may have no server at
// all. It also makes a second call harmless, as when the destructor follows an explicit stop().
void FakeService::stopListening(Listener &listener)
{
    if (!listener.thread.joinable())
        return;
    listener.server->stop();
    listener.thread.join();
}

bool FakeService::start(const std::string &host, int port)
{
    return listen(m_main, host, port);
}

bool FakeService::startPlain()
{
    if (m_plain.server)
        return !m_plain.listenEnded;
    m_plain.server = std::make_unique<httplib::Server>();
    // Same handler and same members as the main listener; only the tls flag in the records
    // differs.
    install(*m_plain.server, false);
    return listen(m_plain, "127.0.0.1", 0);
}

void FakeService::stop()
{
    {
        // Set under the mutex, so a waiter cannot test the flag, miss the change and then sleep
        // through the notification. It is not cleared again: later holds end at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    stopListening(m_main);
    stopListening(m_plain);
}

// The port is known only once start() has succeeded; before that the URL carries port 0.
std::string FakeService::baseUrl(const std::string &host) const
{
    return m_scheme + "://" + host + ":" + std::to_string(m_main.port);
}

std::string FakeService::plainBaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_plain.port);
}

// Older routes to the same path stay in the list but are hidden, since dispatch searches from the
// back. The handler may run on several worker threads at once.
void FakeService::on(const std::string &method, const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.push_back({method, path, std::move(handler)});
}

void FakeService::on(const std::string &method, const std::string &path, const FakeResponse &response)
{
    on(method, path, [response](const FakeRequest &) { return response; });
}

// Leaves pending faults and the paths given to holdAnswers in force.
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
        // A counter rather than a flag, so there is nothing to reset and only the answers already
        // waiting are let go.
        ++m_releaseGeneration;
    }
    m_released.notify_all();
}

size_t FakeService::endlessCount() const
{
    return m_endless.load();
}

size_t FakeService::heldCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

// Faults are used up in the order added: two 500s and then one 503 for the same path come out as
// 500, 500, 503.
void FakeService::failNext(const std::string &method, const std::string &path, const FakeResponse &response,
                           int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({method, path, response, count});
}

// Looks for a pending fault first, then the newest matching route, then falls back to 404. Faults
// and the 404 return early and so are not affected by holdAnswers.
FakeResponse FakeService::dispatch(const FakeRequest &request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Fault &fault : m_faults) {
            if (fault.remaining > 0 && fault.method == request.method && routeMatches(fault.path, request.path)) {
                --fault.remaining;
                return fault.response;
            }
        }
        auto it = std::find_if(m_routes.rbegin(), m_routes.rend(), [&](const Route &route) {
            return route.method == request.method && routeMatches(route.path, request.path);
        });
        // Copied so that it can run after the lock is gone; a handler may then add routes or read
        // requests, and clearRoutes cannot destroy it while it runs.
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

// The entry stays after releaseHeld(), which frees only the answers waiting at that moment; the
// next matching request is held again.
void FakeService::holdAnswers(const std::string &method, const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldRoutes.emplace_back(method, path);
}

bool FakeService::waitForRelease()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Remembers the count at entry: a wait that starts at 3 ends when a release makes it 4, while
    // one that starts after that release waits for 5.
    const unsigned generation = m_releaseGeneration;
    ++m_held;
    m_released.wait(lock, [&] { return m_stopping || m_releaseGeneration != generation; });
    --m_held;
    return !m_stopping;
}

} // namespace velmora::test
