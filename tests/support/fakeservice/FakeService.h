#pragma once
// A local HTTPS service for tests, on cpp-httplib: it listens on a free loopback port with
// a certificate of a TestPki (or, made without one, speaks plain HTTP), answers from a
// route table that each test fills, records every request it receives, and can answer
// with faults (see FakeResponse). Connections stay open between requests, as an HTTPS
// server keeps them; requests pipelined on one are not answered in time, and the answers
// name the service so that Qt sends it none.
//
// Routes match on method and decoded path; a path ending in "*" matches every path with
// that prefix, and the route added last wins. Unrouted requests get 404.
//
// On request a service with a certificate also listens for plain HTTP on a port of its
// own, with the same routes, recording what arrives there (FakeRequest::tls false): the
// place where anything that must never travel without TLS would show up.

#include "FakeRequest.h"
#include "FakeResponse.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::test {

class TestPki;

class FakeService {
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;
    using Observer = std::function<void(const FakeRequest &)>;

    explicit FakeService(const TestPki &pki);
    // Plain HTTP, for clients that must not be asked to trust the test CA (web pages).
    FakeService();
    ~FakeService();

    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    // Binds host on port (0: any free port) and serves on a thread of its own.
    bool start(const std::string &host = "127.0.0.1", int port = 0);
    // Also serves plain HTTP on a free loopback port; true at once when it already does.
    bool startPlain();
    // Releases every held answer, stops serving and joins the threads.
    void stop();
    int port() const { return m_main.port; }
    // "https://127.0.0.1:<port>" ("http://" without a certificate), or with another host
    // name that the certificate names.
    std::string baseUrl(const std::string &host = "127.0.0.1") const;
    // "http://127.0.0.1:<port>" of the plain listener.
    std::string plainBaseUrl() const;

    void on(const std::string &method, const std::string &path, Handler handler);
    void on(const std::string &method, const std::string &path, const FakeResponse &response);
    void clearRoutes();
    // The next count requests to method and path (matched as routes are) get response in
    // place of their route's answer.
    void failNext(const std::string &method, const std::string &path, const FakeResponse &response, int count = 1);

    // Called on the serving thread for each request, before it is answered.
    void setObserver(Observer observer);

    std::vector<FakeRequest> requests() const;
    // The requests to one route (method and path matched as routes are), in the order received.
    std::vector<FakeRequest> requests(const std::string &method, const std::string &path) const;
    size_t requestCount() const;
    size_t requestCount(const std::string &method, const std::string &path) const;
    void clearRequests();

    // From now on, the answers of the routes to method and path (matched as routes are)
    // are made at once but held back, as with hang, until releaseHeld() or stop().
    void holdAnswers(const std::string &method, const std::string &path);
    // Lets every answer now held back by hang, stallAfterBytes or holdAnswers go on.
    void releaseHeld();
    // How many answers are held back right now.
    size_t heldCount() const;
    // How many endless answers are being sent right now.
    size_t endlessCount() const;

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };
    struct Listener {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
        std::atomic<bool> listenEnded{false};
        int port = 0;
    };

    void install(httplib::Server &server, bool tls);
    static bool listen(Listener &listener, const std::string &host, int port);
    static void stopListening(Listener &listener);
    FakeResponse dispatch(const FakeRequest &request);
    // Waits until releaseHeld() or stop(); false when the service is stopping.
    bool waitForRelease();

    Listener m_main;
    std::string m_scheme;
    Listener m_plain;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<Route> m_routes;
    struct Fault {
        std::string method;
        std::string path;
        FakeResponse response;
        int remaining = 0;
    };
    std::vector<Fault> m_faults;
    std::vector<std::pair<std::string, std::string>> m_heldRoutes; // method, path
    std::vector<FakeRequest> m_requests;
    Observer m_observer;
    unsigned m_releaseGeneration = 0;
    size_t m_held = 0;
    std::atomic<size_t> m_endless{0};
    bool m_stopping = false;
};

} // namespace velmora::test
